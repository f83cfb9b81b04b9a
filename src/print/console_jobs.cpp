// A console's jobs on the printer: its observer (the boards of a job's start
// and end, written on the console from whichever thread moves the job on),
// the start and stop asked at the console, the waits that show the running
// job at its terminal, and the console's end.
#include "print/console_jobs.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "console/condition.h"
#include "console/output.h"
#include "console/terminal.h"
#include "netprinter.h"
#include "os/env.h"
#include "print/job_file.h"

namespace {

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

// The boards of a console's jobs. The console outlives every job that names
// it: its end takes them off the printer before the console goes.
class console_observer final : public job_observer {
 public:
  explicit console_observer(console& c) : c_(c) {}

  void Job_Started(const job& started, const levels& before) override {
    unpaced_output unpaced;  // the caller holds the printer
    Print_Out(c_, User_Condition_Text_At(c_.context, report::started, before, started.user));
  }
  // The page shows on the console's own waits, which watch the printer.
  void Job_Page(const job&, std::int64_t) override {}
  // A stopped print's board is the stop's (Job_Told).
  void Job_Ended(const job& ended, job_end how) override {
    if (how == job_end::stopped) return;
    unpaced_output unpaced;
    Make_User_Condition(c_, End_Report(how), ended.user,
                        how == job_end::no_result ? Result_File_Name(ended.name) : std::string());
  }
  void Job_Told(const job&, std::string_view text) override {
    unpaced_output unpaced;
    Print_Out(c_, text);
  }
  bool Observer_Gone() const override { return c_.ending; }

 private:
  console& c_;
};

// Waits on the printer's state until done() holds. At the terminal of
// shown_on, the console that waits, the wait shows whose job runs and its
// page; the line changes when the worker begins a page and is erased when
// the wait ends. With in_line, the job of that id waits in line: the line
// also counts the jobs ahead of it and says that Ctrl-C cancels it.
void Wait_Showing_Progress(Env& env, printer_state& printer, mutex_lock& lock,
                           const std::function<bool()>& done, console* shown_on,
                           std::string_view doing = "waiting for", std::uint64_t in_line = 0)
    REQUIRES(printer.state_lock) {
  const bool shown_at_terminal = shown_on != nullptr && shown_on->io->Shows_Progress();
  std::int64_t shown_page = 0;
  long shown_ahead = 0;
  auto busy = [&]() REQUIRES(printer.state_lock) {
    return printer.current_print != 0 && printer.running != nullptr;
  };
  // The running job and the jobs in line before this one.
  auto ahead = [&]() REQUIRES(printer.state_lock) {
    if (in_line == 0) return 0L;
    line_place place = Line_Place(printer, in_line);
    return place.in_line ? place.ahead : 1 + static_cast<long>(printer.waiting_starts.size());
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
      std::string line = std::string(doing) + " " + printer.running->user + "'s job, page " +
                         std::to_string(shown_page) + " of " +
                         std::to_string(printer.running->pages);
      if (in_line != 0)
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

// How a wait for a job's start ended.
enum class start_wait { started, ending, cancelled };

// Waits until job id has left the line and its start is over, or c ends or
// asks to cancel while the job is still in line.
start_wait Wait_For_Start(console& c, std::uint64_t id, bool& waited)
    EXCLUDES(c.context.printer.state_lock) {
  printer_state& printer = c.context.printer;
  mutex_lock lock(printer.state_lock);
  auto over = [&]() REQUIRES(printer.state_lock) {
    line_place place = Line_Place(printer, id);
    return (!place.in_line && !place.starting) || c.ending || (place.in_line && c.cancel_asked);
  };
  waited = !over();
  Wait_Showing_Progress(c.context.env, printer, lock, over, &c, "waiting for", id);
  line_place place = Line_Place(printer, id);
  if (!place.in_line && !place.starting) return start_wait::started;
  if (c.ending) return start_wait::ending;
  return start_wait::cancelled;
}

// Queues c's admitted job and waits for its start. Throws console_ended or
// pass_cancelled as Start_Print_Condition says.
void Start_Job(console& c, job admitted) {
  printer_context& context = c.context;
  admitted.observer = Console_Observer(c);
  admitted.page_release = &c.current_page_info;
  const std::uint64_t id = admitted.id;
  if (!Queue_Job(context, std::move(admitted))) throw console_ended();
  bool waited = false;
  start_wait how = Wait_For_Start(c, id, waited);
  if (how == start_wait::started) {
    if (waited) Drop_Typed_Keys(c);
    return;
  }
  // Out of the line here, unless a start took it first: then it goes on,
  // and its console's end (or the cancel's next prompt) takes it from there.
  bool left = Leave_Line(context, id);
  if (how == start_wait::ending) throw console_ended();
  if (waited) Drop_Typed_Keys(c);
  if (!left) return;
  // Cancelled while it waited: nothing was charged and no result file made.
  Take_Cancel(c);
  Make_User_Condition(c, report::job_cancelled);
  throw pass_cancelled();
}

// Stops the running print before its next byte and reports the stop to c
// and, when it was another's job, the same bytes to its observer.
void Stop_Print(console& c) {
  // The report comes before the stopped print leaves the printer.
  unpaced_output unpaced;
  print_stop_result stop = Stop_Running_Print(c.context);
  // Rendered once the print has ended, so that it shows what the stop left.
  std::string text = User_Condition_Text(c.context, report::stop_button);
  Print_Out(c, text);
  if (stop.stopped && stop.stopped->observer && stop.stopped->observer != Console_Observer(c))
    stop.stopped->observer->Job_Told(*stop.stopped, text);
  Finish_Stop(c.context, stop);
}

}  // namespace

void Wake_Console(console& c, console_wake why) {
  Mark_Console(c, why);
  // A wait on the printer looks at c's flags under the state lock: taken
  // once here, the wait has either seen the flag or is waiting and hears
  // the notify.
  Wake_Printer_Waits(c.context.printer);
}

std::shared_ptr<job_observer> Console_Observer(console& c) {
  mutex_lock lock(c.wake_lock);
  if (!c.observer) c.observer = std::make_shared<console_observer>(c);
  return c.observer;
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

void Start_Print_Condition(console& c, print_control code, job admitted) {
  switch (code) {
    case print_control::stop: Stop_Print(c); return;
    case print_control::start: Start_Job(c, std::move(admitted)); return;
  }
}

void Wait_For_Own_Job(console& c, bool shown, bool until_ending) {
  printer_state& printer = c.context.printer;
  const std::shared_ptr<job_observer> own = Console_Observer(c);
  mutex_lock lock(printer.state_lock);
  auto left = [&]() REQUIRES(printer.state_lock) {
    return printer.running == nullptr || printer.running->observer != own ||
           (until_ending && c.ending);
  };
  Wait_Showing_Progress(c.context.env, printer, lock, left, shown ? &c : nullptr, "finishing");
}

void End_Console_Jobs(console& c) {
  printer_context& context = c.context;
  printer_state& printer = context.printer;
  // From here on nothing is written to c, its pauses throw and its jobs are
  // never queued.
  Wake_Console(c, console_wake::ending);  // a start of c waiting in line wakes and throws
  // The program's end ends every console itself and exits: this thread is
  // held here, as it is let go, rather than end c a second time.
  Hold_If_Ending(printer);
  const std::shared_ptr<job_observer> own = Console_Observer(c);
  print_stop_result stop = Stop_Running_Print(context, own.get());
  if (stop.finisher) {
    Finish_Stop(context, stop);
    // Another console's stop of this print finishes it: its report to c is
    // written (as nothing) before the printer leaves c.
  }
  Wait_For_Own_Job(c);
  for (std::uint64_t id : Observer_Jobs_In_Line(printer, own.get())) Leave_Line(context, id);
  Start_Waiting_Jobs(context);
  Tell_Idle(printer);  // its start may have left the line
}
