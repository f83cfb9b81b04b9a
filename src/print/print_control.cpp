// Print control: the printer's record (its state, guarded by its state_lock),
// the line of jobs waiting for the printer, their start on whichever thread
// finds the printer idle, the stop of a print, and the end that every job
// goes through. The worker thread's handle is under thread_lock.
#include "print/print_control.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "console/output.h"
#include "netprinter.h"
#include "os/env.h"
#include "os/fd_guard.h"
#include "os/text.h"
#include "print/job_file.h"
#include "store/consumables_file.h"
#include "store/print_log.h"
#include "store/queue_file.h"

void Tell_Idle(const printer_state& printer) {
  if (printer.idle_handler) printer.idle_handler();
}

void Set_Printer_Idle_Handler(printer_state& printer, std::function<void()> handler) {
  printer.idle_handler = std::move(handler);
}

print_link Print_Link(printer_context& context, const std::shared_ptr<const job>& admitted) {
  printer_state& printer = context.printer;
  print_link link{context.env,        printer.state_lock, printer.state_cv,
                  printer.print_stop, printer.print_page, admitted->page_release};
  if (admitted->observer) {
    link.page_begun = [admitted](std::int64_t page) {
      admitted->observer->Job_Page(*admitted, page);
    };
  }
  return link;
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

// True on the worker thread itself.
bool On_Worker(printer_state& printer) EXCLUDES(printer.thread_lock) {
  mutex_lock lock(printer.thread_lock);
  return printer.thread.get_id() == std::this_thread::get_id();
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

// The end of a print, on the worker's thread: the job's observer hears how
// it ended.
void End_Running_Job(printer_context& context, const job& ended, job_end how)
    EXCLUDES(context.printer.state_lock) {
  printer_state& printer = context.printer;
  End_Job(context, ended, how);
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

// Charges a job in one step with the check that the levels still cover it
// (another job may have been charged since its admission). True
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
// and the job's end goes on. The loss is told to whoever the job reports to
// and written on the printer's standard error, its log, so that it is never
// silent.
void Log_Job_End(printer_context& context, const job& ended, std::int64_t ink, std::int64_t pages,
                 job_end how) {
  const std::string& job = ended.name;
  const std::string& user = ended.user;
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
  if (Append_Print_Log(context.files, entry) == file_status::ok) {
    Add_To_Print_Log_Tail(context.printer.log_tail, entry);
    return;
  }
  const int error = errno;
  const std::string line = "Cannot write " + std::string(print_log_file) + " (" +
                           std::generic_category().message(error) + "): the line of " +
                           Shown_Name(user) + "'s " + Shown_Name(job) + " is lost\n";
  if (ended.observer) ended.observer->Job_Told(ended, line);
  Write_All_Direct(STDERR_FILENO, line);
}

// A job that holds the printer and has been charged, ready for its print.
struct ready_print {
  std::shared_ptr<const job> running;  // the job, its files moved out below
  fd_guard input;                      // the job file
  fd_guard output;                     // its result file, or nothing for an empty job
  // cppcheck-suppress unusedStructMember ; read by Print_Until_Idle through the optional
  print_limit limit;
};

// Claims the printer for the first job in line when it is idle and the
// program is not ending: the job is running from here on. Nothing when the
// printer is busy or the line empty. The claim's time is env's.
std::optional<job> Claim_First(printer_state& printer, Env& env) EXCLUDES(printer.state_lock) {
  std::optional<job> claimed;
  {
    mutex_lock lock(printer.state_lock);
    if (printer.current_print != 0 || printer.program_ending || printer.waiting_starts.empty())
      return claimed;
    claimed.emplace(std::move(printer.waiting_starts.front()));
    printer.waiting_starts.pop_front();
    printer.current_print = 1;  // raised before the worker can lower it
    printer.since = env.Local_Time();
    ++printer.print_serial;
    printer.print_stop = false;
    printer.print_page = 1;
    printer.job_open = true;
    printer.starting_job = claimed->id;
    // The record without its files: those go to the print.
    auto shown = std::make_shared<job>();
    shown->id = claimed->id;
    shown->name = claimed->name;
    shown->user = claimed->user;
    shown->source = claimed->source;
    shown->ink = claimed->ink;
    shown->pages = claimed->pages;
    shown->bytes = claimed->bytes;
    shown->observer = claimed->observer;
    shown->page_release = claimed->page_release;
    printer.running = std::move(shown);
  }
  printer.state_cv.notify_all();
  return claimed;
}

// The start of a job that has just claimed the printer: refused when it
// holds no file or its result cannot be had or the levels no longer cover
// it, stopped at once when a stop came since its claim, otherwise charged,
// its observer told, and ready to print. Nothing when it ended here (the
// printer is idle again, unless it was stopped: the stop marks it idle) or
// the program is ending (the job is left to the end, uncharged; its queue
// entry goes with the others of this run).
std::optional<ready_print> Start_Claimed(printer_context& context, job claimed)
    EXCLUDES(context.printer.state_lock, context.files.lock) {
  printer_state& printer = context.printer;
  std::shared_ptr<const job> running;
  {
    mutex_lock lock(printer.state_lock);
    running = printer.running;
  }
  if (claimed.file.get() < 0) {
    End_Job(context, *running, job_end::refused_no_file);
    return std::nullopt;
  }
  if (Program_Ending(printer)) return std::nullopt;
  if (printer.print_stop) {
    // A stop came since the claim: the job ends as a print stopped before
    // its first byte, and the stop reports.
    End_Job(context, *running, job_end::stopped);
    Close_Job(printer);
    return std::nullopt;
  }
  // The result is opened before the charge, so a job whose result cannot be
  // had ends here uncharged. An empty job opens none.
  fd_guard output = std::move(claimed.result);
  bool created = claimed.result_created;
  if (claimed.bytes > 0 && output.get() < 0) {
    output =
        Open_Result_File(context.env, Result_File_Name(claimed.name), claimed.file.get(), &created);
    if (output.get() < 0) {
      End_Job(context, *running, job_end::no_result);
      return std::nullopt;
    }
  }
  // The orderly end has begun since the claim: the job is left to it,
  // uncharged. Never a wait here: the thread may be the worker, going on to
  // the next job in line, which the end joins.
  if (Program_Ending(printer)) {
    if (created) Remove_Unused_Result(context.env, Result_File_Name(claimed.name), output.get());
    return std::nullopt;
  }
  levels before;
  if (!Charge_Job(context.files, claimed.ink, claimed.pages, before)) {
    // Never printed: a result made for it goes again while it is empty.
    if (created) Remove_Unused_Result(context.env, Result_File_Name(claimed.name), output.get());
    End_Job(context, *running, job_end::refused_no_consumables);
    return std::nullopt;
  }
  // The board shows the levels before the charge.
  if (running->observer) running->observer->Job_Started(*running, before);
  // Ending since the charge: the job ends like a print stopped before its
  // first byte.
  if (Program_Ending(printer)) return std::nullopt;
  return ready_print{running, std::move(claimed.file), std::move(output),
                     print_limit{claimed.bytes, claimed.ink, std::int64_t{claimed.pages} - 1}};
}

// Claims and starts jobs from the line until one is ready to print, the
// line is empty, the printer is busy or the program ends.
std::optional<ready_print> Next_Print(printer_context& context)
    EXCLUDES(context.printer.state_lock, context.files.lock) {
  printer_state& printer = context.printer;
  for (;;) {
    std::optional<job> claimed = Claim_First(printer, context.env);
    if (!claimed) return std::nullopt;
    std::optional<ready_print> ready = Start_Claimed(context, std::move(*claimed));
    {
      mutex_lock lock(printer.state_lock);
      printer.starting_job = 0;
      if (ready) printer.worker_running = true;
    }
    printer.state_cv.notify_all();
    if (ready) return ready;
  }
}

// Prints ready, then the jobs that are first in line whenever its print has
// made the printer idle, on the calling thread (the worker, or the starting
// thread when jobs print there).
void Print_Until_Idle(printer_context& context, std::optional<ready_print> ready)
    EXCLUDES(context.printer.state_lock, context.files.lock) {
  while (ready) {
    std::shared_ptr<const job> running = ready->running;
    const print_link link = Print_Link(context, running);
    // The log's line is in the file before the end reports.
    print_end_handler end = [&context, running, limit = ready->limit](job_end how) {
      Log_Job_End(context, *running, limit.ink, limit.page_breaks + 1, how);
      End_Running_Job(context, *running, how);
    };
    Make_Onpage(link, std::move(ready->input), std::move(ready->output), ready->limit, end);
    ready = Next_Print(context);
  }
}

// Starts the worker on ready, which holds the printer and has been charged.
// The last print's worker has ended its job; it is joined before the next
// handle is set.
void Launch_Worker(printer_context& context, ready_print ready)
    EXCLUDES(context.printer.state_lock, context.printer.thread_lock) {
  printer_state& printer = context.printer;
  Reap_Worker(printer);
  // The job and result files stay in their guards until the worker takes
  // them, so they are closed whether or not a thread can be had.
  auto held = std::make_shared<ready_print>(std::move(ready));
  bool on_worker = printer.jobs_print_on == print_thread::worker;
  if (on_worker) {
    try {
      mutex_lock lock(printer.thread_lock);
      printer.thread =
          std::thread([&context, held] { Print_Until_Idle(context, std::move(*held)); });
    } catch (const std::system_error&) {
      on_worker = false;  // no thread to be had: printed here rather than lost
    }
  }
  if (!on_worker) Print_Until_Idle(context, std::move(*held));
}

// The report that ends a job's entry in the queue: its owner's, or any of
// its name.
void Remove_Entry(printer_context& context, const job& ended) EXCLUDES(context.files.lock) {
  if (Remove_Queue_Entry(context.files, ended.name, ended.id) != file_status::ok)
    Fatal_File_Error(queue_message);
}

}  // namespace

bool Queue_Job(printer_context& context, job admitted) {
  printer_state& printer = context.printer;
  const std::uint64_t id = admitted.id;
  std::shared_ptr<job_observer> observer = admitted.observer;
  auto gone = [&observer] { return observer && observer->Observer_Gone(); };
  file_status status = file_status::ok;
  bool queued = false;
  {
    mutex_lock files(context.files.lock);
    // Under the folder's lock: an owner's end removes its jobs after marking
    // itself gone, so none is appended after that removal.
    if (!gone()) {
      std::vector<std::string> names;  // the queue as written; nothing reads it
      status = Append_Queue_Locked(context.files, admitted.name, names, id);
      admitted.place.Taken();
      if (Content_Replaced(status)) {
        mutex_lock lock(printer.state_lock);
        printer.waiting_starts.push_back(std::move(admitted));
        queued = true;
      }
    }
  }
  printer.state_cv.notify_all();
  if (status != file_status::ok) Fatal_File_Error(queue_message);
  // Gone between the check above and its place in line: the end's removal
  // of its jobs may have come before the push, and it must not stay in line,
  // where it would start for nobody.
  if (queued && gone()) {
    Leave_Line(context, id);
    return false;
  }
  if (!queued) return false;
  Start_Waiting_Jobs(context);
  return true;
}

void Start_Waiting_Jobs(printer_context& context) {
  std::optional<ready_print> ready = Next_Print(context);
  if (ready) Launch_Worker(context, std::move(*ready));
}

line_place Line_Place(const printer_state& printer, std::uint64_t id) {
  line_place place;
  place.starting = printer.starting_job == id;
  const auto& line = printer.waiting_starts;
  auto at = std::find_if(line.begin(), line.end(), [id](const job& j) { return j.id == id; });
  place.in_line = at != line.end();
  if (place.in_line) place.ahead = 1 + static_cast<long>(at - line.begin());
  return place;
}

bool Leave_Line(printer_context& context, std::uint64_t id) {
  printer_state& printer = context.printer;
  std::optional<job> left;
  {
    mutex_lock lock(printer.state_lock);
    auto& line = printer.waiting_starts;
    auto at = std::find_if(line.begin(), line.end(), [id](const job& j) { return j.id == id; });
    if (at != line.end()) {
      left.emplace(std::move(*at));
      line.erase(at);
    }
  }
  printer.state_cv.notify_all();
  if (!left) return false;
  // It never printed: a result made for it goes again while it is empty.
  if (left->result_created)
    Remove_Unused_Result(context.env, Result_File_Name(left->name), left->result.get());
  if (Remove_Owner_Queue_Entries(context.files, id) != file_status::ok)
    Fatal_File_Error(queue_message);
  Tell_Idle(printer);  // it may have been the last in line
  return true;
}

std::vector<std::uint64_t> Observer_Jobs_In_Line(printer_state& printer,
                                                 const job_observer* observer) {
  std::vector<std::uint64_t> ids;
  mutex_lock lock(printer.state_lock);
  for (const job& waiting : printer.waiting_starts)
    if (waiting.observer.get() == observer) ids.push_back(waiting.id);
  return ids;
}

void End_Job(printer_context& context, const job& ended, job_end how) {
  Remove_Entry(context, ended);
  if (ended.observer) ended.observer->Job_Ended(ended, how);
  if (how == job_end::stopped) return;
  Mark_Printer_Idle(context.printer, context.env);
}

void Mark_Printer_Idle(printer_state& printer, Env& env) {
  const std::tm now = env.Local_Time();
  {
    mutex_lock lock(printer.state_lock);
    printer.since = now;
    printer.current_print = 0;
    printer.running.reset();
    printer.job_open = false;
  }
  printer.state_cv.notify_all();
  Tell_Idle(printer);
}

print_stop_result Stop_Running_Print(printer_context& context, const job_observer* of_observer) {
  printer_state& printer = context.printer;
  print_stop_result result;
  mutex_lock lock(printer.state_lock);
  bool printing = printer.current_print != 0 &&
                  (of_observer == nullptr ||
                   (printer.running && printer.running->observer.get() == of_observer));
  if (!printing) return result;
  const std::uint64_t serial = printer.print_serial;
  result.serial = serial;
  result.finisher = !printer.print_stop;
  printer.print_stop = true;
  printer.state_cv.notify_all();
  auto ended = [&]() REQUIRES(printer.state_lock) {
    return !printer.job_open || printer.print_serial != serial;
  };
  while (!ended()) context.env.Wait_For(lock.unique(), printer.state_cv, pace_ms, ended);
  // A print that ended by itself meanwhile has left the printer already.
  if (result.finisher && printer.print_serial == serial) result.stopped = printer.running;
  return result;
}

void Finish_Stop(printer_context& context, const print_stop_result& stop) {
  printer_state& printer = context.printer;
  if (!stop.finisher) return;
  const std::tm now = context.env.Local_Time();
  {
    mutex_lock lock(printer.state_lock);
    if (printer.print_serial == stop.serial && printer.current_print != 0) {
      printer.current_print = 0;
      printer.since = now;
      printer.running.reset();
    }
  }
  printer.state_cv.notify_all();
  Tell_Idle(printer);
  // The stopped worker may be the one to go on with the line; if it has
  // ended, the next start is this thread's.
  if (!On_Worker(printer)) Start_Waiting_Jobs(context);
}

void Wait_For_Idle(printer_context& context) {
  printer_state& printer = context.printer;
  {
    mutex_lock lock(printer.state_lock);
    auto idle = [&]() REQUIRES(printer.state_lock) {
      return printer.current_print == 0 &&
             (printer.waiting_starts.empty() || printer.program_ending);
    };
    while (!idle()) context.env.Wait_For(lock.unique(), printer.state_cv, pace_ms, idle);
  }
  Reap_Worker(printer);
}

void Wake_Printer_Waits(printer_state& printer) {
  { mutex_lock lock(printer.state_lock); }
  printer.state_cv.notify_all();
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
