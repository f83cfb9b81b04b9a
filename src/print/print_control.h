// Print control: starts an admitted job on the print worker, stops the running
// one, and ends every job, whether it is printed, stopped or refused at its
// start. Owns the printer's record, which every console of the process
// shares: each console's thread starts and stops jobs here, End_Job runs on
// the worker's thread at a print's end, End_Console_Jobs and
// Wait_For_Own_Job on whichever thread ends a console, and End_Jobs_For_Exit
// on whichever thread ends the program.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "condition_codes.h"
#include "console/console.h"
#include "print/print_worker.h"
#include "store/file_io.h"
#include "store/print_log_tail.h"
#include "thread_annotations.h"

// The printer's shared state: one printer per process, shared by every
// console (printer_context::printer, built with the context). state_lock
// guards the fields marked so, and state_cv is notified whenever any of them
// changes. thread_lock is held only to set or take the worker's handle,
// never for a join. Order: the data folder's lock before state_lock (a job's
// append puts its start in line in the same step); state_lock is never held
// while thread_lock or the data folder's lock is taken.
//
// A job's life on the printer: its console appends it to the wait queue and
// puts its start in line (waiting_starts); the start that is first in line
// takes the printer once it is idle (the claim: current_print 1, a new
// print_serial, the running job's fields, job_open); its print ends on the
// worker's thread (job_open false: its entry is gone) and, unless it was
// stopped, marks the printer idle there; a stopped print is marked idle by
// the stop that stopped it, once it has reported.
// Where a started job prints: on a worker thread of its own, or on the thread
// of the console that starts it, which then returns once the print has
// ended, as when no thread can be had. The worker is the program's choice;
// the other serves tests and fuzz targets that run on one thread.
enum class print_thread { worker, starting_console };

struct printer_state {
  annotated_mutex state_lock;
  std::condition_variable state_cv;
  int current_print GUARDED_BY(state_lock) = 0;  // prints running, 0 or 1
  // Claims of the printer so far, so that a stop can tell its print from a
  // later one.
  std::uint64_t print_serial GUARDED_BY(state_lock) = 0;

  // The starts waiting for the printer, in the order their jobs were
  // appended to the wait queue: the first takes the printer when it is idle.
  std::deque<console*> waiting_starts GUARDED_BY(state_lock);

  // The running job, from its claim until the printer is idle again: its
  // file, its user (whom the printing board of a request and the job's done
  // board name), its pages (the line a start shows while it waits for the
  // printer) and the console it belongs to, which its end reports to.
  std::string running_file GUARDED_BY(state_lock);
  std::string running_user GUARDED_BY(state_lock);
  int running_pages GUARDED_BY(state_lock) = 0;
  console* running_console GUARDED_BY(state_lock) = nullptr;
  // From the claim to the end of the job's print (or its refusal at the
  // start), when its queue entry is gone.
  bool job_open GUARDED_BY(state_lock) = false;

  // Set by a stop and the program's end with state_cv notified under
  // state_lock, cleared by each claim; the worker reads it without the lock.
  std::atomic<bool> print_stop{false};
  // The page the running print is on, from 1: set at the start and by the
  // worker at each page break.
  std::int64_t print_page GUARDED_BY(state_lock) = 0;

  // The local time at which the printer last became busy or idle (its
  // start, until the first job), from the Env clock.
  std::tm since GUARDED_BY(state_lock){};

  // The print log's last lines and charges, kept from this printer's own
  // appends (Log_Job_End) for its web page; its lock is its own.
  print_log_tail log_tail;

  bool program_ending GUARDED_BY(state_lock) = false;  // no job starts after the orderly end began
  bool worker_running GUARDED_BY(state_lock) = false;  // from a worker's start to its end handler's

  // The running (or finished, not yet reaped) worker. The start that holds
  // the printer reaps the last one and sets the next; Wait_For_Idle and the
  // program's orderly end reap it too.
  annotated_mutex thread_lock;
  std::thread thread GUARDED_BY(thread_lock);

  // Called, on any thread and with no lock held, whenever the printer may
  // have become idle (Set_Printer_Idle_Handler). Set before a second thread
  // starts.
  std::function<void()> idle_handler;
  std::atomic<print_thread> jobs_print_on{print_thread::worker};
};

// The printer's state as a print of c's job shares it.
print_link Print_Link(console& c);

// Sets c's current need (current_ink_info, current_page_info) and wakes a
// pacing wait that watches it.
void Set_Current_Need(console& c, int ink, int pages) EXCLUDES(c.context.printer.state_lock);

// print_control::stop stops the running print, whichever console's job it
// is, and reports the stop to c and, when the job was another console's, the
// same bytes to that console; print_control::start starts c's current job
// once the printer is idle and every job queued before it has started.
// Always returns 0: a refusal or a stop is reported on c. The start throws
// console_ended when c ends while it waits (End_Console_Jobs).
int Start_Print_Condition(console& c, print_control code);

// Appends c.pt.print_file to the wait queue, taking the place c reserved at
// its queue check, and puts c's start in line behind the jobs appended
// before it, in one step. Throws console_ended, appending nothing, when c is
// ending. A queue that cannot be written is fatal.
void Queue_Job(console& c) EXCLUDES(c.context.files.lock, c.context.printer.state_lock);

// The one end of every job of c: removes its queue entry, then reports how
// it ended (a done board names user, the job's own) and marks the printer
// idle. A stopped print only loses its entry: the stop reports and marks the
// printer idle once the print has ended.
void End_Job(console& c, const std::string& job, const std::string& user, job_end how);

// Sets current_print to 0, ends the running job's record, notes env's time
// as the printer's since and wakes whoever waits for an idle printer.
void Mark_Printer_Idle(printer_state& printer, Env& env) EXCLUDES(printer.state_lock);

// Blocks until no print is running, then reaps the worker thread. For a
// process with one console (its end of input) and tests; with several,
// Wait_For_Own_Job. At the terminal of shown_on a transient line says what
// the wait is for, as "<doing> kim's job, page 3 of 9".
void Wait_For_Idle(printer_context& context, std::string_view doing = "waiting for",
                   console* shown_on = nullptr) EXCLUDES(context.printer.state_lock);

// A console's end of input: blocks until c's own job, running or being
// started, has ended and the printer has left it; returns at once when the
// running job is another console's or there is none. Any thread but the
// worker's. With shown, c's terminal says "finishing kim's job, page 3 of 9"
// meanwhile. With until_ending, it returns too once c is ending (its end
// then stops the job).
void Wait_For_Own_Job(console& c, bool shown = false, bool until_ending = false)
    EXCLUDES(c.context.printer.state_lock);

// Wakes every wait on the printer's state, so that a wait of a console that
// has just been marked ending finds it so. Any thread; never blocks on more
// than the state lock.
void Wake_Printer_Waits(printer_state& printer) EXCLUDES(printer.state_lock);

// Ends console c in order, from any thread but the worker's and c's own
// pass (c's thread may be blocked in the wait for the printer or in a
// refill's pause: it wakes and throws console_ended, writing nothing):
// c is marked ending (nothing is written to it from here on), its running
// print is stopped as the stop button stops it (the result keeps what was
// written, the charge stays, its entry goes) and waited for, its start
// leaves the line, and its other queue entries and reserved place are
// removed. Other consoles' jobs are untouched. When it returns nothing of
// the printer refers to c any more. A queue that cannot be written is
// fatal.
void End_Console_Jobs(console& c) EXCLUDES(c.context.printer.state_lock, c.context.files.lock);

// Once the program's orderly end has begun, blocks the calling thread until
// the process exits, so that a paced step finished meanwhile (a refill's
// last pause, a start that waited for the printer) writes nothing. Returns at
// once otherwise. The console's thread.
void Hold_If_Ending(printer_state& printer) EXCLUDES(printer.state_lock);

// Ends this process's jobs for the program's end, from any thread: no job
// starts from here on, the running print stops as the stop button stops it
// and is given a moment to end itself (unless the caller is the worker), then
// the queue entries of every console (jobs waiting for the printer, or one
// whose worker did not end in time) are removed. Returns holding the data
// folder's lock, which the caller keeps until the process exits, so no
// data-file rewrite is cut short and none starts.
void End_Jobs_For_Exit(printer_context& context) ACQUIRE(context.files.lock)
    EXCLUDES(context.printer.state_lock);

// True while a print runs, the printer is claimed for one, or a start waits
// in line for it: a printer that a console started may not end by itself.
bool Printer_Busy(printer_state& printer) EXCLUDES(printer.state_lock);
// Sets where printer's started jobs print (printer_state::jobs_print_on).
// Set while no job starts.
void Set_Print_Thread(printer_state& printer, print_thread where);

// Sets the function called, on any thread and with no lock held, whenever
// the printer may have become idle (a print's end, a stop, a console's end),
// so that whoever waits to end an idle printer can look again. It must
// return at once. Set before a second thread starts.
void Set_Printer_Idle_Handler(printer_state& printer, std::function<void()> handler);
