// The print worker: copies a job file into its result file through the page
// model, one worker thread per print. Print control starts it and hands it
// the job's open file, the printer's state it shares (print_link) and the
// function to call when the print ends; the worker knows nothing else of
// print control.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "netprinter.h"
#include "os/env.h"
#include "os/fd_guard.h"
#include "print/job.h"
#include "print/page_model.h"
#include "thread_annotations.h"

// The printer's state that a print shares, lent by print control for the
// length of the print.
struct print_link {
  Env& env;  // the clock of the pacing, the reads of the job and the writes of the result
  annotated_mutex& state_lock;
  std::condition_variable& state_cv;  // notified whenever the state below changes
  // Set by the stop, with state_cv notified under state_lock; the worker
  // checks it before every byte and inside the pacing wait.
  const std::atomic<bool>& print_stop;
  // The page the print is on, from 1: set by the worker at each page break,
  // with state_cv notified. A start that waits for the printer shows it.
  std::int64_t& print_page GUARDED_BY(state_lock);
  // The need the pacing's early release watches (job::page_release),
  // written under state_lock with state_cv notified; null: none.
  const std::atomic<int>* page_release;
  // Told, with no lock held, of each page the print begins after its first;
  // may be empty.
  std::function<void(std::int64_t page)> page_begun = {};
};

// How far a print may go: the bytes its estimate read, and the ink and page
// breaks it was charged for. The print ends, as at the end of its file,
// before the first byte, printable byte or page break beyond any of them.
struct print_limit {
  std::int64_t bytes = INT64_MAX;
  std::int64_t ink = INT64_MAX;
  std::int64_t page_breaks = INT64_MAX;
};

// The most of the printed bytes the worker holds before it writes them to
// the result file. Besides, it writes them at each page break, before the
// pacing wait, and at the print's end, a stop included.
inline constexpr std::size_t result_block_size = std::size_t{64} << 10;

// Called once when a print ends, on the worker's thread, with how it ended.
using print_end_handler = std::function<void(job_end how)>;

// The page header written at each page break: page is the number of the page
// that begins.
std::string Page_Header(std::int64_t page);

enum class pace_result {
  released,  // the page may be printed
  stopped,   // the stop button was pressed during the wait
};

// Waits at a page break until *link.page_release equals page_breaks (an
// early release that leaves mark alone), or until more than 999 ms have
// passed since mark on the tick counter (mark then moves to now), or until a
// stop. Sets link.print_page to the page that the break begins.
pace_result Pace_Page(const print_link& link, std::int64_t page_breaks, std::uint32_t& mark)
    EXCLUDES(link.state_lock);

// The worker's body: prints the open job file input, from its start and
// within limit, into the result file output that the start opened
// (Open_Result_File; nothing for an empty job, and a print that has a byte
// to write and no output ends as no_result), paced by page, closes both,
// then calls end. Always returns 0: how the print ended goes to end.
int Make_Onpage(const print_link& link, fd_guard input, fd_guard output, const print_limit& limit,
                const print_end_handler& end);
