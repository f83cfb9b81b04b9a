// Print control: the printer's state and the current job (guarded by
// state_lock, defined here beside it), the start and stop of a print, and the
// end that every job goes through. The worker thread's handle is the main
// thread's alone.
#include "print/print_control.h"

#include <cstdint>
#include <memory>
#include <string>
#include <system_error>

#include "console/condition.h"
#include "console/output.h"
#include "console/terminal.h"
#include "mainoperation/system.h"
#include "netprinter.h"
#include "print/job_file.h"
#include "store/consumables_file.h"
#include "store/queue_file.h"

annotated_mutex state_lock;
std::condition_variable state_cv;
print_table pt;
int current_print = 0;
int current_ink_info = 0;
int current_page_info = 0;

annotated_mutex thread_lock;
std::thread thread;

namespace {

// Whose job the running print is and its pages, for the line a start shows
// while it waits for the printer. Main thread only.
std::string running_user;
int running_pages = 0;

}  // namespace

void Set_Current_Need(int ink, int pages) {
  {
    mutex_lock lock(state_lock);
    current_ink_info = ink;
    current_page_info = pages;
  }
  state_cv.notify_all();
}

void Set_Print_User(const std::string& user) {
  mutex_lock lock(state_lock);
  pt.print_user = user;
}

std::string Get_Print_User() {
  mutex_lock lock(state_lock);
  return pt.print_user;
}

namespace {

// Set by the program's orderly end: no job starts after it.
bool program_ending GUARDED_BY(state_lock) = false;
// True from a worker's start until its end handler has run.
bool worker_running GUARDED_BY(state_lock) = false;
// How long the orderly end gives a stopped worker to end itself.
constexpr std::uint32_t exit_wait_ms = 2 * pace_ms;

bool Program_Ending() EXCLUDES(state_lock) {
  mutex_lock lock(state_lock);
  return program_ending;
}

// Takes the worker's handle, so that it is joined outside thread_lock.
std::thread Take_Worker() EXCLUDES(thread_lock) {
  mutex_lock lock(thread_lock);
  return std::move(thread);
}

// Joins a worker that has ended or is ending.
void Reap_Worker() EXCLUDES(thread_lock) {
  std::thread worker = Take_Worker();
  if (worker.joinable()) worker.join();
}

// Starts the current job once the printer is idle: prints the job file that
// admission opened and estimated (admitted_job), whatever has become of its
// name since, and no further than its charge.
int Start_Job() {
  Wait_For_Idle();
  const std::string job = pt.print_file;
  estimated_job input = std::move(admitted_job);
  if (input.file.get() < 0) {
    End_Job(job, job_end::refused_no_file, page_layout{});
    return 0;
  }
  // A job that would start while the program ends is left to the end,
  // uncharged; its queue entry goes with the others of this run.
  if (Program_Ending()) return 0;
  // The board shows the levels before the charge.
  Make_User_Condition(report::started);
  int ink = 0;
  int pages = 0;
  {
    mutex_lock lock(state_lock);
    ink = current_ink_info;
    pages = current_page_info;
  }
  Hold_If_Ending();
  Recalculate_Con_Requeue(ink, pages, job, bookkeeping::charge);
  {
    mutex_lock lock(state_lock);
    // Ending since the charge: the job ends like a print stopped before its
    // first byte.
    if (program_ending) return 0;
    current_print = 1;  // raised before the worker can lower it
    print_stop = false;
    print_page = 1;
    running_user = pt.print_user;
    running_pages = pages;
    worker_running = true;
  }
  print_limit limit{input.bytes, ink, std::int64_t{pages} - 1};
  print_end_handler end = [job](job_end how, const page_layout& counted) {
    End_Job(job, how, counted);
    {
      mutex_lock lock(state_lock);
      worker_running = false;
    }
    state_cv.notify_all();
  };
  // The job file stays in its guard until the worker takes it, so it is
  // closed whether or not a thread can be had.
  auto held = std::make_shared<fd_guard>(std::move(input.file));
  try {
    mutex_lock lock(thread_lock);
    thread =
        std::thread([job, held, limit, end] { Make_Onpage(job, std::move(*held), limit, end); });
  } catch (const std::system_error&) {
    // No thread to be had: print on this thread rather than lose the job.
    Make_Onpage(job, std::move(*held), limit, end);
  }
  return 0;
}

// Stops the running print before its next byte and reports the stop.
int Stop_Print() {
  bool printing = false;
  {
    mutex_lock lock(state_lock);
    printing = current_print != 0;
    if (printing) print_stop = true;
  }
  state_cv.notify_all();
  Reap_Worker();
  Make_User_Condition(report::stop_button);
  if (printing) Mark_Printer_Idle();
  return 0;
}

// The report that ends a job, by how it ended.
char End_Report(job_end how) {
  switch (how) {
    case job_end::done: return report::ended;
    case job_end::refused_no_file: return report::no_file;
    case job_end::no_result:
    case job_end::stopped: break;
  }
  return report::no_result_file;
}

}  // namespace

int Start_Print_Condition(char code) {
  if (code == print_control::stop) return Stop_Print();
  return Start_Job();
}

int Recalculate_Con_Requeue(int ink, int pages, const std::string& file, char mode) {
  if (mode == bookkeeping::charge) {
    if (Charge_Levels(ink, pages) != file_status::ok) Fatal_File_Error(cannot_open_message);
  } else if (mode == bookkeeping::end) {
    if (Remove_Queue_Entry(file) != file_status::ok) Fatal_File_Error(queue_message);
  }
  return 0;
}

void End_Job(const std::string& job, job_end how, const page_layout& counted) {
  Recalculate_Con_Requeue(Clamp_Count(counted.ink), Clamp_Count(counted.page_breaks), job,
                          bookkeeping::end);
  if (how == job_end::stopped) return;
  Make_User_Condition(End_Report(how));
  Mark_Printer_Idle();
}

void Mark_Printer_Idle() {
  {
    mutex_lock lock(state_lock);
    current_print = 0;
  }
  state_cv.notify_all();
}

// At a terminal the wait shows whose job it waits for and its page; the line
// changes when the worker begins a page and goes when the printer is idle.
void Wait_For_Idle() {
  {
    mutex_lock lock(state_lock);
    const bool shown_at_terminal = Terminal_Active();
    std::int64_t shown_page = 0;
    auto idle = [&]() REQUIRES(state_lock) { return current_print == 0; };
    auto news = [&]() REQUIRES(state_lock) {
      return idle() || (shown_at_terminal && print_page != shown_page);
    };
    for (;;) {
      if (shown_at_terminal && !idle() && print_page != shown_page) {
        shown_page = print_page;
        std::string line = "waiting for " + running_user + "'s job, page " +
                           std::to_string(shown_page) + " of " + std::to_string(running_pages);
        lock.unique().unlock();  // never print with the lock held
        Show_Progress(line);
        lock.unique().lock();
      }
      if (sys.wait_for(lock.unique(), state_cv, pace_ms, news) && idle()) break;
    }
  }
  Clear_Progress();
  Reap_Worker();
}

void Hold_If_Ending() {
  mutex_lock lock(state_lock);
  if (!program_ending) return;
  // The end exits the process while this thread waits; nothing wakes it.
  state_cv.wait(lock.unique(), [] { return false; });
}

void End_Jobs_For_Exit() {
  bool worker_ended = false;
  // The worker itself ends the program after a fatal error: it is not waited
  // for, and is let go below.
  bool on_worker = false;
  {
    mutex_lock lock(thread_lock);
    on_worker = thread.get_id() == std::this_thread::get_id();
  }
  {
    mutex_lock lock(state_lock);
    program_ending = true;
    if (current_print != 0) print_stop = true;
    state_cv.notify_all();
    // The worker stops before its next byte, or at once in its pacing wait,
    // and removes its own entry. One that cannot (its output blocked, say)
    // is not waited for: its entry goes below like a waiting job's.
    auto ended = [&]() REQUIRES(state_lock) { return !worker_running; };
    std::uint32_t begin = sys.tick_ms();
    for (;;) {
      std::uint32_t waited = sys.tick_ms() - begin;
      if (ended() || on_worker || waited >= exit_wait_ms) break;
      sys.wait_for(lock.unique(), state_cv, exit_wait_ms - waited, ended);
    }
    worker_ended = ended();
  }
  // A worker that has ended is reaped; one that has not is let go, and the
  // exit ends it. Either way no thread is left unaccounted for.
  std::thread worker = Take_Worker();
  if (worker.joinable() && worker_ended) worker.join();
  if (worker.joinable()) worker.detach();
  data_file_lock.lock();
  // A queue that cannot be rewritten now stays as it is: whole, with the
  // entries the administrator's queue command clears.
  Remove_Own_Queue_Entries_Locked();
}
