// Print control: the printer's record (its state, guarded by its state_lock),
// the start and stop of a print, and the end that every job goes through.
// The worker thread's handle is the console thread's, under thread_lock.
#include "print/print_control.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "console/condition.h"
#include "console/output.h"
#include "console/terminal.h"
#include "netprinter.h"
#include "os/env.h"
#include "os/fd_guard.h"
#include "os/text.h"
#include "print/job_file.h"
#include "store/consumables_file.h"
#include "store/print_log.h"
#include "store/queue_file.h"

namespace {
// Tells the idle handler that the printer may have become idle.
void Tell_Idle(const printer_state& printer) {
  if (printer.idle_handler) printer.idle_handler();
}
}  // namespace

void Set_Printer_Idle_Handler(printer_state& printer, std::function<void()> handler) {
  printer.idle_handler = std::move(handler);
}

void Set_Print_Thread(printer_state& printer, print_thread where) { printer.jobs_print_on = where; }

print_link Print_Link(console& c) {
  printer_state& printer = c.context.printer;
  return print_link{c.context.env,      printer.state_lock, printer.state_cv,
                    printer.print_stop, printer.print_page, c.current_page_info};
}

void Set_Current_Need(console& c, int ink, int pages) {
  printer_state& printer = c.context.printer;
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

bool Program_Ending(printer_state& printer) EXCLUDES(printer.state_lock) {
  mutex_lock lock(printer.state_lock);
  return printer.program_ending;
}

// Takes the worker's handle, so that it is joined outside thread_lock.
std::thread Take_Worker(printer_state& printer) EXCLUDES(printer.thread_lock) {
  mutex_lock lock(printer.thread_lock);
  return std::move(printer.thread);
}

// Joins a worker that has ended or is ending.
void Reap_Worker(printer_state& printer) EXCLUDES(printer.thread_lock) {
  std::thread worker = Take_Worker(printer);
  if (worker.joinable()) worker.join();
}

// Takes c's start out of the line for the printer, wherever it stands.
void Leave_Line(printer_state& printer, console& c) REQUIRES(printer.state_lock) {
  auto& line = printer.waiting_starts;
  line.erase(std::remove(line.begin(), line.end(), &c), line.end());
}

// The job's print has ended (its entry is gone): a stop waiting for it may
// report. The printer stays busy until whoever ends the job marks it idle.
void Close_Job(printer_state& printer) EXCLUDES(printer.state_lock) {
  {
    mutex_lock lock(printer.state_lock);
    printer.job_open = false;
  }
  printer.state_cv.notify_all();
}

// The end of c's print, on the worker's thread: c hears how it ended, naming
// the user the job started with.
void End_Running_Job(console& c, const std::string& job, const std::string& user, job_end how)
    EXCLUDES(c.context.printer.state_lock) {
  printer_state& printer = c.context.printer;
  End_Job(c, job, user, how);
  {
    mutex_lock lock(printer.state_lock);
    // An end other than the stop has marked the printer idle, which closed
    // the job in the same step.
    if (how == job_end::stopped) printer.job_open = false;
    printer.worker_running = false;
  }
  printer.state_cv.notify_all();
  Tell_Idle(printer);
}

// Waits on the printer's state until done() holds. At the terminal of
// shown_on, the console that waits, the wait shows whose job runs and its
// page; the line changes when the worker begins a page and is erased when
// the wait ends. With in_line, shown_on's start waits in line: the line
// also counts the jobs ahead of it and says that Ctrl-C cancels it.
void Wait_Showing_Progress(Env& env, printer_state& printer, mutex_lock& lock,
                           const std::function<bool()>& done, console* shown_on,
                           std::string_view doing = "waiting for", bool in_line = false)
    REQUIRES(printer.state_lock) {
  const bool shown_at_terminal = shown_on != nullptr && shown_on->terminal != nullptr;
  std::int64_t shown_page = 0;
  long shown_ahead = 0;
  auto busy = [&]() REQUIRES(printer.state_lock) { return printer.current_print != 0; };
  // The running job and the starts in line before shown_on's.
  auto ahead = [&]() REQUIRES(printer.state_lock) {
    if (!in_line) return 0L;
    auto first = printer.waiting_starts.begin();
    return 1 + static_cast<long>(std::find(first, printer.waiting_starts.end(), shown_on) - first);
  };
  auto changed = [&]() REQUIRES(printer.state_lock) {
    return shown_at_terminal && busy() &&
           (printer.print_page != shown_page || ahead() != shown_ahead);
  };
  auto news = [&]() REQUIRES(printer.state_lock) { return done() || changed(); };
  bool shown = false;
  while (!done()) {
    if (changed()) {
      shown_page = printer.print_page;
      shown_ahead = ahead();
      std::string line = std::string(doing) + " " + printer.running_user + "'s job, page " +
                         std::to_string(shown_page) + " of " +
                         std::to_string(printer.running_pages);
      if (in_line)
        line += "; " + std::to_string(shown_ahead) + (shown_ahead == 1 ? " job" : " jobs") +
                " ahead; Ctrl-C cancels yours";
      lock.unique().unlock();  // never print with the lock held
      Show_Progress(*shown_on, line);
      shown = true;
      lock.unique().lock();
      continue;
    }
    env.Wait_For(lock.unique(), printer.state_cv, pace_ms, news);
  }
  if (!shown) return;
  lock.unique().unlock();
  Clear_Progress(*shown_on);
  lock.unique().lock();
}

// Cancels c's job, which was waiting for the printer and has left the line:
// its queue entry goes, and c hears of it; nothing was charged and no result
// file was made. Throws pass_cancelled.
[[noreturn]] void Cancel_Waiting_Job(console& c, const std::string& job) {
  if (Remove_Queue_Entry(c.context.files, job, &c) != file_status::ok)
    Fatal_File_Error(queue_message);
  Tell_Idle(c.context.printer);  // its start may have been the last in line
  Make_User_Condition(c, report::job_cancelled);
  throw pass_cancelled();
}

// Waits until the printer is idle and c's start is first in line (a start
// not in line yet joins it at its end), then takes the printer for c's job:
// it is running from here on. Throws console_ended, out of the line, when c
// ends meanwhile. A cancel asked of c before it takes the printer cancels
// the job: out of the line, its queue entry removed, never charged, the
// cancel reported; pass_cancelled is thrown. At a terminal the keys typed
// while it waited are dropped when the wait ends.
void Take_Printer(console& c, const std::string& job, const std::string& user, int pages)
    EXCLUDES(c.context.printer.state_lock) {
  printer_state& printer = c.context.printer;
  bool waited = false;
  bool cancelled = false;
  {
    mutex_lock lock(printer.state_lock);
    auto& line = printer.waiting_starts;
    if (std::find(line.begin(), line.end(), &c) == line.end()) line.push_back(&c);
    auto turn = [&]() REQUIRES(printer.state_lock) {
      return c.ending || c.cancel_asked ||
             (printer.current_print == 0 && printer.waiting_starts.front() == &c);
    };
    waited = !turn();
    Wait_Showing_Progress(c.context.env, printer, lock, turn, &c, "waiting for", true);
    if (c.ending) {
      Leave_Line(printer, c);
      throw console_ended();
    }
    // A cancel and the turn at once: the job has not started, and is
    // cancelled.
    cancelled = Take_Cancel(c);
    if (cancelled) {
      Leave_Line(printer, c);
    } else {
      line.pop_front();
      printer.current_print = 1;  // raised before the worker can lower it
      ++printer.print_serial;
      printer.print_stop = false;
      printer.print_page = 1;
      printer.running_file = job;
      printer.running_user = user;
      printer.running_pages = pages;
      printer.running_console = &c;
      printer.job_open = true;
    }
  }
  printer.state_cv.notify_all();
  if (waited) Drop_Typed_Keys(c);
  if (cancelled) Cancel_Waiting_Job(c, job);
}

// True when a stop came since c's job took the printer: the job then ends
// as a print stopped before its first byte, its entry removed, and the stop
// reports. Throws console_ended when c is ending.
bool Stopped_At_Start(console& c, const std::string& job) {
  printer_state& printer = c.context.printer;
  if (!printer.print_stop) return false;
  End_Job(c, job, Print_User(c), job_end::stopped);
  Close_Job(printer);
  Throw_If_Ending(c);
  return true;
}

// Charges c's job in one step with the check that the levels still cover it
// (another console's job may have been charged since its admission). True
// when charged; before receives the levels before the charge.
bool Charge_Job(data_folder& files, int ink, int pages, levels& before) {
  bool charged = false;
  file_status status = Charge_Levels_If_Covered(files, ink, pages, before, charged);
  if (status == file_status::malformed) Fatal_File_Error(malformed_levels_message);
  if (status != file_status::ok) Fatal_File_Error(cannot_open_message);
  return charged;
}

// Appends the end of a charged job to the accounting log, with the ink and
// pages charged. A log that cannot be written (a link in its place, say)
// loses the line and nothing else: it is accounting, not the printer's state,
// and the job's end goes on. The loss is said on the job's console and on
// the printer's standard error, its log, so that it is never silent.
void Log_Job_End(console& c, const std::string& job, const std::string& user, std::int64_t ink,
                 std::int64_t pages, job_end how) {
  printer_context& context = c.context;
  print_outcome outcome = print_outcome::printed;
  switch (how) {
    case job_end::done: break;
    case job_end::stopped: outcome = print_outcome::stopped; break;
    case job_end::no_result: outcome = print_outcome::write_failed; break;
    case job_end::read_failed: outcome = print_outcome::read_failed; break;
    case job_end::refused_no_file:
    case job_end::refused_no_consumables: return;  // refused at the start: never charged
  }
  const print_log_entry entry{
      Print_Log_Time(context.env.Local_Time()), user, job, ink, pages, outcome};
  if (Append_Print_Log(context.files, entry) == file_status::ok) return;
  const int error = errno;
  const std::string line = "Cannot write " + std::string(print_log_file) + " (" +
                           std::generic_category().message(error) + "): the line of " +
                           Shown_Name(user) + "'s " + Shown_Name(job) + " is lost\n";
  Print_Out(c, line);
  Write_All_Direct(STDERR_FILENO, line);
}

// Starts the worker on c's job, which holds the printer and has been
// charged: prints input into output (the result file the start opened)
// within limit; its end names user.
void Launch_Worker(console& c, const std::string& job, const std::string& user, admitted_file input,
                   fd_guard output, const print_limit& limit) {
  printer_state& printer = c.context.printer;
  {
    mutex_lock lock(printer.state_lock);
    printer.worker_running = true;
  }
  const print_link link = Print_Link(c);
  console* owner = &c;
  // The log's line is in the file before the end reports.
  print_end_handler end = [owner, job, user, ink = limit.ink,
                           pages = limit.page_breaks + 1](job_end how) {
    Log_Job_End(*owner, job, user, ink, pages, how);
    End_Running_Job(*owner, job, user, how);
  };
  // The job and result files stay in their guards until the worker takes
  // them, so they are closed whether or not a thread can be had.
  auto held = std::make_shared<fd_guard>(std::move(input.file));
  auto result = std::make_shared<fd_guard>(std::move(output));
  bool on_worker = printer.jobs_print_on == print_thread::worker;
  if (on_worker) {
    try {
      mutex_lock lock(printer.thread_lock);
      printer.thread = std::thread([link, held, result, limit, end] {
        Make_Onpage(link, std::move(*held), std::move(*result), limit, end);
      });
    } catch (const std::system_error&) {
      on_worker = false;  // no thread to be had: printed here rather than lost
    }
  }
  if (!on_worker) Make_Onpage(link, std::move(*held), std::move(*result), limit, end);
}

// Starts c's current job once it has the printer: prints the job file that
// admission opened and estimated (c.admitted_job), whatever has become of its
// name since, and no further than its charge.
int Start_Job(console& c) {
  printer_state& printer = c.context.printer;
  // From its claim the job holds the printer: its boards never wait for a
  // slow reader of c.
  unpaced_output unpaced;
  const std::string job = c.pt.print_file;
  admitted_file input = std::move(c.admitted_job);
  c.admitted_job = admitted_file();
  const std::string user = Print_User(c);
  const int ink = c.current_ink_info;
  const int pages = c.current_page_info;
  Take_Printer(c, job, user, pages);
  // The last print's worker has ended its job; it is joined before the next
  // handle is set.
  Reap_Worker(printer);
  if (input.file.get() < 0) {
    End_Job(c, job, user, job_end::refused_no_file);
    return 0;
  }
  // A job that would start while the program ends is left to the end,
  // uncharged; its queue entry goes with the others of this run.
  if (Program_Ending(printer)) return 0;
  if (Stopped_At_Start(c, job)) return 0;
  // The result is opened before the board and the charge, so a job whose
  // result cannot be had ends here uncharged. An empty job opens none.
  fd_guard output;
  bool created = false;
  if (input.bytes > 0) {
    output = Open_Result_File(c.Job_Env(), Result_File_Name(job), input.file.get(), &created);
    if (output.get() < 0) {
      End_Job(c, job, user, job_end::no_result);
      return 0;
    }
  }
  Hold_If_Ending(printer);
  levels before;
  if (!Charge_Job(c.context.files, ink, pages, before)) {
    // Never printed: a result this start made goes again while empty.
    if (created) Remove_Unused_Result(c.Job_Env(), Result_File_Name(job), output.get());
    End_Job(c, job, user, job_end::refused_no_consumables);
    return 0;
  }
  // The board shows the levels before the charge.
  Print_Out(c, User_Condition_Text_At(c.context, report::started, before, user));
  // Ending since the charge: the job ends like a print stopped before its
  // first byte.
  if (Program_Ending(printer)) return 0;
  const print_limit limit{input.bytes, ink, std::int64_t{pages} - 1};
  Launch_Worker(c, job, user, std::move(input), std::move(output), limit);
  return 0;
}

// Stops the print that holds the printer, if any (only when it is of_console's
// job, when given), for stopper (a console's stop button, or the end of the
// job's console), and waits until the print has ended. The first stop of a
// print finishes it: once the print has ended it reports (when reported: to
// stopper and, the same bytes, to the job's console) and marks the printer
// idle. A later stop of the same print only reports to stopper, and so does a
// stop with no print running.
void Stop_And_Report(console& stopper, bool reported, const console* of_console = nullptr)
    EXCLUDES(stopper.context.printer.state_lock) {
  printer_state& printer = stopper.context.printer;
  std::uint64_t serial = 0;
  bool finisher = false;
  console* owner = nullptr;
  {
    mutex_lock lock(printer.state_lock);
    bool printing = printer.current_print != 0 &&
                    (of_console == nullptr || printer.running_console == of_console);
    if (printing) {
      serial = printer.print_serial;
      finisher = !printer.print_stop;
      printer.print_stop = true;
      printer.state_cv.notify_all();
      auto ended = [&]() REQUIRES(printer.state_lock) {
        return !printer.job_open || printer.print_serial != serial;
      };
      while (!ended())
        stopper.context.env.Wait_For(lock.unique(), printer.state_cv, pace_ms, ended);
      // A print that ended by itself meanwhile has left the printer already.
      if (finisher && printer.print_serial == serial) owner = printer.running_console;
    }
  }
  if (reported) {
    // Rendered once the print has ended, so that it shows what the stop left.
    std::string text = User_Condition_Text(stopper.context, report::stop_button);
    Print_Out(stopper, text);
    if (owner != nullptr && owner != &stopper) Print_Out(*owner, text);
  }
  if (!finisher) return;
  {
    mutex_lock lock(printer.state_lock);
    if (printer.print_serial == serial && printer.current_print != 0) {
      printer.current_print = 0;
      printer.running_console = nullptr;
    }
  }
  printer.state_cv.notify_all();
  Tell_Idle(printer);
}

// Stops the running print before its next byte and reports the stop.
int Stop_Print(console& c) {
  // The report comes before the stopped print leaves the printer.
  unpaced_output unpaced;
  Stop_And_Report(c, true);
  return 0;
}

// The report that ends a job, by how it ended.
report End_Report(job_end how) {
  switch (how) {
    case job_end::done: return report::ended;
    case job_end::refused_no_file: return report::no_file;
    case job_end::refused_no_consumables: return report::no_consumables;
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

void Queue_Job(console& c) {
  printer_state& printer = c.context.printer;
  file_status status = file_status::ok;
  {
    mutex_lock files(c.context.files.lock);
    // Under the folder's lock: a console's end removes its entries under it
    // after marking it ending, so none is appended after that removal.
    if (!c.ending) {
      std::vector<std::string> names;  // the queue as written; nothing reads it
      status = Append_Queue_Locked(c.context.files, c.pt.print_file, names, &c);
      if (Content_Replaced(status)) {
        mutex_lock lock(printer.state_lock);
        printer.waiting_starts.push_back(&c);
      }
    }
  }
  if (c.ending) {
    // Ended between its check above and its place in line: the end's
    // removal of its entries, under the folder's lock, comes after this append,
    // but its start must not stay in line, where it would keep every later
    // start waiting.
    mutex_lock lock(printer.state_lock);
    Leave_Line(printer, c);
  }
  printer.state_cv.notify_all();
  Throw_If_Ending(c);
  if (status != file_status::ok) Fatal_File_Error(queue_message);
}

void End_Job(console& c, const std::string& job, const std::string& user, job_end how) {
  if (Remove_Queue_Entry(c.context.files, job, &c) != file_status::ok)
    Fatal_File_Error(queue_message);
  if (how == job_end::stopped) return;
  Make_User_Condition(c, End_Report(how), user,
                      how == job_end::no_result ? Result_File_Name(job) : std::string());
  Mark_Printer_Idle(c.context.printer);
}

void Mark_Printer_Idle(printer_state& printer) {
  {
    mutex_lock lock(printer.state_lock);
    printer.current_print = 0;
    printer.running_console = nullptr;
    printer.job_open = false;
  }
  printer.state_cv.notify_all();
  Tell_Idle(printer);
}

// At a terminal the wait shows what it is for, whose job it waits for and its
// page.
void Wait_For_Idle(printer_context& context, std::string_view doing, console* shown_on) {
  printer_state& printer = context.printer;
  {
    mutex_lock lock(printer.state_lock);
    Wait_Showing_Progress(
        context.env, printer, lock,
        [&]() REQUIRES(printer.state_lock) { return printer.current_print == 0; }, shown_on, doing);
  }
  Reap_Worker(printer);
}

void Wait_For_Own_Job(console& c, bool shown, bool until_ending) {
  printer_state& printer = c.context.printer;
  mutex_lock lock(printer.state_lock);
  auto left = [&]() REQUIRES(printer.state_lock) {
    return printer.running_console != &c || (until_ending && c.ending);
  };
  Wait_Showing_Progress(c.context.env, printer, lock, left, shown ? &c : nullptr, "finishing");
}

void Wake_Printer_Waits(printer_state& printer) {
  { mutex_lock lock(printer.state_lock); }
  printer.state_cv.notify_all();
}

void End_Console_Jobs(console& c) {
  printer_state& printer = c.context.printer;
  // From here on nothing is written to c, and its pauses throw.
  Set_Console_Ending(c);
  bool own_print = false;
  {
    mutex_lock lock(printer.state_lock);
    // A start of c waiting for the printer wakes, finds c ending and throws.
    Leave_Line(printer, c);
    own_print = printer.current_print != 0 && printer.running_console == &c;
  }
  printer.state_cv.notify_all();
  if (own_print) {
    Stop_And_Report(c, false, &c);
    // Another console's stop of this print finishes it: its report to c is
    // written (as nothing) before the printer leaves c.
    Wait_For_Own_Job(c);
  }
  if (Remove_Owner_Queue_Entries(c.context.files, &c) != file_status::ok)
    Fatal_File_Error(queue_message);
  {
    // A start that joined the line after the first look (its append raced
    // this end) leaves it too.
    mutex_lock lock(printer.state_lock);
    Leave_Line(printer, c);
  }
  printer.state_cv.notify_all();
  Tell_Idle(printer);  // its start may have left the line
}

bool Printer_Busy(printer_state& printer) {
  mutex_lock lock(printer.state_lock);
  return printer.current_print != 0 || printer.worker_running || !printer.waiting_starts.empty();
}

void Hold_If_Ending(printer_state& printer) {
  mutex_lock lock(printer.state_lock);
  if (!printer.program_ending) return;
  // The end exits the process while this thread waits; nothing wakes it.
  printer.state_cv.wait(lock.unique(), [] { return false; });
}

void End_Jobs_For_Exit(printer_context& context) {
  printer_state& printer = context.printer;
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
    std::uint32_t begin = context.env.Tick_Ms();
    for (;;) {
      std::uint32_t waited = context.env.Tick_Ms() - begin;
      if (ended() || on_worker || waited >= exit_wait_ms) break;
      context.env.Wait_For(lock.unique(), printer.state_cv, exit_wait_ms - waited, ended);
    }
    worker_ended = ended();
  }
  // A worker that has ended is reaped; one that has not is let go, and the
  // exit ends it. Either way no thread is left unaccounted for.
  std::thread worker = Take_Worker(printer);
  if (worker.joinable() && worker_ended) worker.join();
  if (worker.joinable()) worker.detach();
  context.files.lock.lock();
  // A queue that cannot be rewritten now stays as it is: whole, with the
  // entries the administrator's queue command clears.
  Remove_Own_Queue_Entries_Locked(context.files);
}
