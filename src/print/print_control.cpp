// Print control: the printer's record (its state, guarded by its state_lock),
// the start and stop of a print, and the end that every job goes through.
// The worker thread's handle is the console thread's, under thread_lock.
#include "print/print_control.h"

#include <cstdint>
#include <memory>
#include <string>
#include <system_error>

#include "console/condition.h"
#include "console/output.h"
#include "console/terminal.h"
#include "netprinter.h"
#include "os/env.h"
#include "print/job_file.h"
#include "store/consumables_file.h"
#include "store/queue_file.h"

printer_state printer;

print_link Print_Link(console& c) {
  return print_link{printer.state_lock, printer.state_cv, printer.print_stop, printer.print_page,
                    c.current_page_info};
}

void Set_Current_Need(console& c, int ink, int pages) {
  c.current_ink_info = ink;
  {
    mutex_lock lock(printer.state_lock);
    c.current_page_info = pages;
  }
  printer.state_cv.notify_all();
}

namespace {

// How long the orderly end gives a stopped worker to end itself.
constexpr std::uint32_t exit_wait_ms = 2 * pace_ms;

bool Program_Ending() EXCLUDES(printer.state_lock) {
  mutex_lock lock(printer.state_lock);
  return printer.program_ending;
}

// Takes the worker's handle, so that it is joined outside thread_lock.
std::thread Take_Worker() EXCLUDES(printer.thread_lock) {
  mutex_lock lock(printer.thread_lock);
  return std::move(printer.thread);
}

// Joins a worker that has ended or is ending.
void Reap_Worker() EXCLUDES(printer.thread_lock) {
  std::thread worker = Take_Worker();
  if (worker.joinable()) worker.join();
}

// The end of the running job's print, on the worker's thread: the job's
// console hears how it ended.
void End_Running_Job(job_end how) EXCLUDES(printer.state_lock) {
  std::string job;
  console* owner = nullptr;
  {
    mutex_lock lock(printer.state_lock);
    job = printer.running_file;
    owner = printer.running_console;
  }
  End_Job(*owner, job, how);
  {
    mutex_lock lock(printer.state_lock);
    printer.worker_running = false;
  }
  printer.state_cv.notify_all();
}

// Waits until the printer is idle and claims it for c (current_print raised),
// or until c ends: false then. At a terminal the wait shows whose job it
// waits for and its page.
bool Claim_Printer(console& c) EXCLUDES(printer.state_lock) {
  bool claimed = false;
  {
    mutex_lock lock(printer.state_lock);
    const bool shown_at_terminal = Terminal_Active();
    std::int64_t shown_page = 0;
    auto idle = [&]() REQUIRES(printer.state_lock) {
      return printer.current_print == 0 && !printer.worker_running;
    };
    auto news = [&]() REQUIRES(printer.state_lock) {
      return idle() || c.ending || (shown_at_terminal && printer.print_page != shown_page);
    };
    for (;;) {
      if (c.ending) break;
      if (shown_at_terminal && !idle() && printer.print_page != shown_page) {
        shown_page = printer.print_page;
        std::string line = "waiting for " + printer.running_user + "'s job, page " +
                           std::to_string(shown_page) + " of " +
                           std::to_string(printer.running_pages);
        lock.unique().unlock();  // never print with the lock held
        Show_Progress(line);
        lock.unique().lock();
      }
      if (Current_Env().Wait_For(lock.unique(), printer.state_cv, pace_ms, news) && idle()) {
        printer.current_print = 1;
        claimed = true;
        break;
      }
    }
  }
  Clear_Progress();
  if (claimed) Reap_Worker();
  return claimed;
}

// Starts c's current job once the printer is idle: prints the job file that
// admission opened and estimated (c.admitted_job), whatever has become of its
// name since, and no further than its charge.
int Start_Job(console& c) {
  const bool claimed = Claim_Printer(c);
  const std::string job = c.pt.print_file;
  admitted_file input = std::move(c.admitted_job);
  c.admitted_job = admitted_file();
  if (!claimed) {
    // Its console ends while it waits: its entry goes, nothing is charged.
    Recalculate_Con_Requeue(0, 0, job, bookkeeping::end);
    return 0;
  }
  if (input.file.get() < 0) {
    End_Job(c, job, job_end::refused_no_file);
    return 0;
  }
  // A job that would start while the program ends is left to the end,
  // uncharged; its queue entry goes with the others of this run.
  if (Program_Ending()) return 0;
  const std::string user = Print_User(c);
  // The board shows the levels before the charge.
  Make_User_Condition(c, report::started, user);
  const int ink = c.current_ink_info;
  const int pages = c.current_page_info;
  Hold_If_Ending();
  Recalculate_Con_Requeue(ink, pages, job, bookkeeping::charge);
  {
    mutex_lock lock(printer.state_lock);
    // Ending since the charge: the job ends like a print stopped before its
    // first byte.
    if (printer.program_ending) return 0;
    if (!c.ending) {
      printer.print_stop = false;
      printer.print_page = 1;
      printer.running_file = job;
      printer.running_user = user;
      printer.running_pages = pages;
      printer.running_console = &c;
      printer.worker_running = true;
    }
  }
  if (c.ending) {
    // Its console ended since the charge: the charge stays, as a stop keeps it.
    Recalculate_Con_Requeue(0, 0, job, bookkeeping::end);
    Mark_Printer_Idle();
    return 0;
  }
  printer.state_cv.notify_all();
  print_limit limit{input.bytes, ink, std::int64_t{pages} - 1};
  const print_link link = Print_Link(c);
  // The job file stays in its guard until the worker takes it, so it is
  // closed whether or not a thread can be had.
  auto held = std::make_shared<fd_guard>(std::move(input.file));
  try {
    mutex_lock lock(printer.thread_lock);
    printer.thread = std::thread([link, job, held, limit] {
      Make_Onpage(link, job, std::move(*held), limit, End_Running_Job);
    });
  } catch (const std::system_error&) {
    // No thread to be had: print on this thread rather than lose the job.
    Make_Onpage(link, job, std::move(*held), limit, End_Running_Job);
  }
  return 0;
}

// Stops the running print before its next byte and reports the stop, to c
// and to the console of the job it stopped.
int Stop_Print(console& c) {
  bool printing = false;
  console* owner = nullptr;
  {
    mutex_lock lock(printer.state_lock);
    printing = printer.worker_running && !printer.stopping;
    if (printing) {
      printer.print_stop = true;
      printer.stopping = true;
      owner = printer.running_console;
    }
  }
  printer.state_cv.notify_all();
  Reap_Worker();
  Make_User_Condition(c, report::stop_button);
  // The owner's end waits while stopping is set, so its record is still there.
  if (owner != nullptr && owner != &c) Make_User_Condition(*owner, report::stop_button);
  if (printing) Mark_Printer_Idle();
  return 0;
}

// The report that ends a job, by how it ended.
report End_Report(job_end how) {
  switch (how) {
    case job_end::done: return report::ended;
    case job_end::refused_no_file: return report::no_file;
    case job_end::read_failed: return report::no_job_read;
    case job_end::no_result:
    case job_end::stopped: break;
  }
  return report::no_result_file;
}

}  // namespace

int Start_Print_Condition(console& c, print_control code) {
  switch (code) {
    case print_control::stop: return Stop_Print(c);
    case print_control::start: return Start_Job(c);
  }
  return 0;
}

int Recalculate_Con_Requeue(int ink, int pages, const std::string& file, bookkeeping mode) {
  switch (mode) {
    case bookkeeping::charge:
      if (Charge_Levels(ink, pages) != file_status::ok) Fatal_File_Error(cannot_open_message);
      break;
    case bookkeeping::end:
      if (Remove_Queue_Entry(file) != file_status::ok) Fatal_File_Error(queue_message);
      break;
  }
  return 0;
}

void End_Job(console& c, const std::string& job, job_end how) {
  Recalculate_Con_Requeue(0, 0, job, bookkeeping::end);
  if (how == job_end::stopped) return;
  Make_User_Condition(c, End_Report(how), Print_User(c));
  Mark_Printer_Idle();
}

void Mark_Printer_Idle() {
  {
    mutex_lock lock(printer.state_lock);
    printer.current_print = 0;
    printer.running_console = nullptr;
    printer.stopping = false;
  }
  printer.state_cv.notify_all();
}

// At a terminal the wait shows whose job it waits for and its page; the line
// changes when the worker begins a page and goes when the printer is idle.
void Wait_For_Idle() {
  {
    mutex_lock lock(printer.state_lock);
    const bool shown_at_terminal = Terminal_Active();
    std::int64_t shown_page = 0;
    auto idle = [&]() REQUIRES(printer.state_lock) { return printer.current_print == 0; };
    auto news = [&]() REQUIRES(printer.state_lock) {
      return idle() || (shown_at_terminal && printer.print_page != shown_page);
    };
    for (;;) {
      if (shown_at_terminal && !idle() && printer.print_page != shown_page) {
        shown_page = printer.print_page;
        std::string line = "waiting for " + printer.running_user + "'s job, page " +
                           std::to_string(shown_page) + " of " +
                           std::to_string(printer.running_pages);
        lock.unique().unlock();  // never print with the lock held
        Show_Progress(line);
        lock.unique().lock();
      }
      if (Current_Env().Wait_For(lock.unique(), printer.state_cv, pace_ms, news) && idle()) break;
    }
  }
  Clear_Progress();
  Reap_Worker();
}

void Hold_If_Ending() {
  mutex_lock lock(printer.state_lock);
  if (!printer.program_ending) return;
  // The end exits the process while this thread waits; nothing wakes it.
  printer.state_cv.wait(lock.unique(), [] { return false; });
}

void End_Jobs_For_Exit() {
  bool worker_ended = false;
  // The worker itself ends the program after a fatal error: it is not waited
  // for, and is let go below.
  bool on_worker = false;
  {
    mutex_lock lock(printer.thread_lock);
    on_worker = printer.thread.get_id() == std::this_thread::get_id();
  }
  {
    mutex_lock lock(printer.state_lock);
    printer.program_ending = true;
    if (printer.current_print != 0) printer.print_stop = true;
    printer.state_cv.notify_all();
    // The worker stops before its next byte, or at once in its pacing wait,
    // and removes its own entry. One that cannot (its output blocked, say)
    // is not waited for: its entry goes below like a waiting job's.
    auto ended = [&]() REQUIRES(printer.state_lock) { return !printer.worker_running; };
    std::uint32_t begin = Current_Env().Tick_Ms();
    for (;;) {
      std::uint32_t waited = Current_Env().Tick_Ms() - begin;
      if (ended() || on_worker || waited >= exit_wait_ms) break;
      Current_Env().Wait_For(lock.unique(), printer.state_cv, exit_wait_ms - waited, ended);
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

// Stand-ins for the printer's consoles: to be replaced by print control's
// own, which serve the queue and the stop across consoles.

void Wait_For_Own_Job(console& c) {
  mutex_lock lock(printer.state_lock);
  printer.state_cv.wait(lock.unique(), [&]() REQUIRES(printer.state_lock) {
    return c.ending || printer.running_console != &c;
  });
}

void End_Console_Jobs(console& c) {
  bool own = false;
  {
    mutex_lock lock(printer.state_lock);
    c.ending = true;
    own = printer.running_console == &c;
    if (own) printer.print_stop = true;
  }
  printer.state_cv.notify_all();
  if (!own) return;
  // The worker stops before its next byte and removes its own entry; a stop
  // pressed meanwhile on another console reports to this one first.
  Reap_Worker();
  {
    mutex_lock lock(printer.state_lock);
    printer.state_cv.wait(lock.unique(), [&]() REQUIRES(printer.state_lock) {
      return printer.running_console != &c || (!printer.worker_running && !printer.stopping);
    });
    own = printer.running_console == &c;
  }
  if (own) Mark_Printer_Idle();
}

bool Printer_Busy() {
  mutex_lock lock(printer.state_lock);
  return printer.current_print != 0 || printer.worker_running;
}
