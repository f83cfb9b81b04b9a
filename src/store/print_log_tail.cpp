// The print log's tail: a deque of the last lines and one of the hours with
// charges, both bounded, under the tail's lock.
#include "store/print_log_tail.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace {

// Checks no bounds, so callers must test the length first. On failure, out may hold a partial
// value.
bool Digits(std::string_view text, std::size_t at, std::size_t count, int& out) {
  out = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    out = out * 10 + (text[i] - '0');
  }
  return true;
}

// Days from 1970-01-01 to the civil date (proleptic Gregorian calendar).
std::int64_t Days_From_Civil(std::int64_t year, std::int64_t month, std::int64_t day) {
  // Years start in March here, which puts the leap day last: 2000-02-29 becomes day 365 of year
  // 1999 and comes out as 11016.
  year -= month <= 2 ? 1 : 0;
  // Division truncates toward zero, so a negative year is shifted first to round down: -1 falls in
  // era -1, as year 399 of it.
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const std::int64_t of_era = year - era * 400;
  const std::int64_t of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const std::int64_t of_cycle = of_era * 365 + of_era / 4 - of_era / 100 + of_year;
  return era * 146097 + of_cycle - 719468;
}

void Add_Locked(print_log_tail& tail, const print_log_entry& entry) REQUIRES(tail.lock) {
  // The line is kept before its time is parsed, so an entry with an unreadable time is still
  // listed but adds no charge.
  tail.lines.push_back(entry);
  if (tail.lines.size() > print_log_tail_lines) tail.lines.pop_front();
  std::int64_t hour = 0;
  if (!Print_Log_Hour(entry.time, hour)) return;
  std::deque<print_log_bucket>& hours = tail.hours;
  // With the latest hour at 2000, hour 512 is refused and 513 is kept, the same limit as the trim
  // below.
  if (!hours.empty() && hour <= hours.back().hour - print_log_tail_hours) return;
  // Entries may arrive out of order; inserting at the lower bound keeps the hours ascending and
  // unique.
  auto at = std::lower_bound(hours.begin(), hours.end(), hour,
                             [](const print_log_bucket& b, std::int64_t h) { return b.hour < h; });
  if (at == hours.end() || at->hour != hour) at = hours.insert(at, print_log_bucket{hour, 0, 0});
  // The charges of one hour cannot come near the range of the sums.
  at->ink += entry.ink;
  at->pages += entry.pages;
  while (hours.front().hour <= hours.back().hour - print_log_tail_hours) hours.pop_front();
}

}  // namespace

// Minutes and seconds are dropped: 1970-01-02T03:59:59 gives 27. hour is written only on success.
bool Print_Log_Hour(std::string_view time, std::int64_t& hour) {
  int year = 0;
  int month = 0;
  int day = 0;
  int h = 0;
  if (time.size() != 19 || time[4] != '-' || time[7] != '-' || time[10] != 'T' || time[13] != ':' ||
      time[16] != ':')
    return false;
  if (!Digits(time, 0, 4, year) || !Digits(time, 5, 2, month) || !Digits(time, 8, 2, day) ||
      !Digits(time, 11, 2, h))
    return false;
  if (month < 1 || month > 12 || day < 1 || day > 31 || h > 23) return false;
  hour = Days_From_Civil(year, month, day) * 24 + h;
  return true;
}

std::string Print_Log_Hour_Time(std::int64_t hour) {
  // The inverse of Days_From_Civil.
  const std::int64_t days = (hour >= 0 ? hour : hour - 23) / 24 + 719468;
  const std::int64_t h = hour - ((hour >= 0 ? hour : hour - 23) / 24) * 24;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t of_era = days - era * 146097;
  // Takes out the leap days before dividing. The last term matters on an era's final day, 146096,
  // which would otherwise give year 400 instead of 399.
  const std::int64_t of_cycle = (of_era - of_era / 1460 + of_era / 36524 - of_era / 146096) / 365;
  const std::int64_t of_year = of_era - (365 * of_cycle + of_cycle / 4 - of_cycle / 100);
  const std::int64_t shifted = (5 * of_year + 2) / 153;
  const std::int64_t day = of_year - (153 * shifted + 2) / 5 + 1;
  const std::int64_t month = shifted < 10 ? shifted + 3 : shifted - 9;
  // January and February were counted with the year before, so they get it back here.
  const std::int64_t year = of_cycle + era * 400 + (month <= 2 ? 1 : 0);
  char text[96];
  std::snprintf(text, sizeof text, "%04lld-%02lld-%02lldT%02lld:00:00",
                static_cast<long long>(year), static_cast<long long>(month),
                static_cast<long long>(day), static_cast<long long>(h));
  return text;
}

void Add_To_Print_Log_Tail(print_log_tail& tail, const print_log_entry& entry) {
  mutex_lock lock(tail.lock);
  Add_Locked(tail, entry);
}

file_status Load_Print_Log_Tail(data_folder& files, print_log_tail& tail) {
  std::vector<print_log_entry> entries;
  // No count limit: the hourly sums need more lines than the tail lists, and the read's window
  // already bounds them.
  file_status status =
      Read_Print_Log(files, std::numeric_limits<std::size_t>::max(), entries, nullptr);
  mutex_lock lock(tail.lock);
  // A failed read leaves entries empty, so the tail ends up empty too.
  tail.lines.clear();
  tail.hours.clear();
  for (const print_log_entry& entry : entries) Add_Locked(tail, entry);
  return status;
}

print_log_view View_Print_Log_Tail(print_log_tail& tail) {
  print_log_view view;
  std::vector<print_log_bucket> hours;
  {
    // Only the copying holds the lock; the chart is built afterwards without delaying appends.
    mutex_lock lock(tail.lock);
    view.lines.assign(tail.lines.begin(), tail.lines.end());
    hours.assign(tail.hours.begin(), tail.hours.end());
  }
  // Lines may exist without any charged hour; front() and back() below need at least one.
  if (hours.empty()) return view;
  const std::int64_t first = hours.front().hour;
  const std::int64_t last = hours.back().hour;
  view.daily = last - first > print_log_hourly_span;
  const std::int64_t width = view.daily ? 24 : 1;
  auto start_of = [width](std::int64_t hour) {
    // Rounds down for negative hours too: with width 24, -1 gives -24.
    return (hour >= 0 ? hour : hour - (width - 1)) / width * width;
  };
  // Quiet hours or days get zero buckets, so a bucket's index follows from its distance to the
  // first.
  for (std::int64_t at = start_of(first); at <= last; at += width)
    view.chart.push_back(print_log_bucket{at, 0, 0});
  for (const print_log_bucket& bucket : hours) {
    print_log_bucket& into =
        view.chart[static_cast<std::size_t>((start_of(bucket.hour) - start_of(first)) / width)];
    into.ink += bucket.ink;
    into.pages += bucket.pages;
  }
  return view;
}
