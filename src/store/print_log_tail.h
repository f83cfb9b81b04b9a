// The print log's bounded tail in memory: its last lines and the ink and
// pages charged per hour, for the printer's web page. Loaded once at the
// printer's start from a bounded read of the log's end (Read_Print_Log's
// window) and kept up to date from the printer's own appends, so that no
// request rereads the log. Lines that another process adds to the file (a
// hand edit) show from the next start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "store/file_io.h"
#include "store/print_log.h"
#include "thread_annotations.h"

// The lines the tail keeps.
inline constexpr std::size_t print_log_tail_lines = 20;
// The hours of charges kept, counted back from the latest: 62 days.
inline constexpr std::int64_t print_log_tail_hours = std::int64_t{62} * 24;
// A span of charges up to this many hours is charted per hour, a longer one
// per day.
inline constexpr std::int64_t print_log_hourly_span = 48;

// The charges of one hour (or day) of the chart.
struct print_log_bucket {
  std::int64_t hour = 0;  // hours since 1970-01-01T00 of the log's local times
  std::int64_t ink = 0;
  std::int64_t pages = 0;

  bool operator==(const print_log_bucket&) const = default;
};

// The tail's owner record. Its lock is taken alone, or after the data
// folder's lock, and never held while anything else is taken.
struct print_log_tail {
  annotated_mutex lock;
  std::deque<print_log_entry> lines GUARDED_BY(lock);   // the last ones, oldest first
  std::deque<print_log_bucket> hours GUARDED_BY(lock);  // by hour, ascending, none empty
};

// The hour of a log time "YYYY-MM-DDTHH:MM:SS" as counted in print_log_bucket;
// false when time is not of that form.
bool Print_Log_Hour(std::string_view time, std::int64_t& hour);
// The log's form of the start of an hour: "2024-05-01T09:00:00".
std::string Print_Log_Hour_Time(std::int64_t hour);

// Adds one appended entry: it becomes the last line (the oldest leaves past
// print_log_tail_lines) and its charge goes into its hour. An hour older than
// print_log_tail_hours before the latest is not kept.
void Add_To_Print_Log_Tail(print_log_tail& tail, const print_log_entry& entry) EXCLUDES(tail.lock);

// Fills tail from the log's end (Read_Print_Log's window), replacing what it
// held. A missing log is ok and leaves it empty.
file_status Load_Print_Log_Tail(data_folder& files, print_log_tail& tail)
    EXCLUDES(files.lock, tail.lock);

// What the page shows of the tail, copied in one step.
struct print_log_view {
  std::vector<print_log_entry> lines;   // oldest first
  std::vector<print_log_bucket> chart;  // every hour, or every day, from the first to the last
  bool daily = false;                   // chart's buckets are days (hour: the day's first)
};

// The tail's lines and its chart: per hour, every hour from the first charged
// to the last, when they lie at most print_log_hourly_span hours apart;
// otherwise per day, every day from the first to the last.
print_log_view View_Print_Log_Tail(print_log_tail& tail) EXCLUDES(tail.lock);
