// The print worker and what print control shares with it. The worker runs on
// its own thread, one per print; the main thread starts it, stops it and reaps
// it. Shared state is guarded by state_lock (include/netprinter.h) unless it
// says otherwise.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

// The running (or finished, not yet reaped) worker. Main thread only.
extern std::thread thread;
// Set by the stop, under state_lock, with state_cv notified; the worker checks
// it before every byte and inside the pacing wait. Cleared by each start.
extern std::atomic<bool> print_stop;

// Sets current_print to 0 and wakes whoever waits for an idle printer.
void Mark_Printer_Idle();

// The result file's name for a job file.
std::string Result_File_Name(const std::string& job);

// The page header written at each page break: page is the number of the page
// that begins.
std::string Page_Header(std::int64_t page);

enum class pace_result {
  released,  // the page may be printed
  stopped,   // the stop button was pressed during the wait
};

// Waits at a page break until current_page_info equals page_breaks (an early
// release that leaves mark alone), or until more than 999 ms have passed since
// mark on the tick counter (mark then moves to now), or until a stop.
pace_result Pace_Page(std::int64_t page_breaks, std::uint32_t& mark);

// The worker's body: prints the open job file job_fd (which it owns and
// closes) into the result file of job, paced by page, then ends the print.
// On a stop it closes its files and removes the job's queue entry, and leaves
// the rest to the stop.
int Make_Onpage(const std::string& job, int job_fd);
