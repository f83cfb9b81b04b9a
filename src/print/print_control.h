// Print control: queues admitted jobs (print/job.h), starts the first in
// line on the print worker whenever the printer is idle, stops the running
// one, and ends every job, whether it is printed, stopped or refused at its
// start. Owns the printer's record, which every job of the process shares.
// A start runs on whichever thread finds the printer idle with a job first
// in line (the thread that queues it, the worker whose print ended, a stop,
// the end of a job's owner), never waiting on the thread of whoever asked for
// the job: a console that is suspended holds nobody up. Knows jobs and their
// observers only.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "console/printer_context.h"
#include "print/job.h"
#include "print/print_worker.h"
#include "store/file_io.h"
#include "store/print_log_tail.h"
#include "thread_annotations.h"

// The printer's shared state: one printer per process, shared by every job
// (printer_context::printer, built with the context). state_lock guards the
// fields marked so, and state_cv is notified whenever any of them changes.
// thread_lock is held only to set or take the worker's handle, never for a
// join.
//
// Locks a job's life takes, in the order they nest (the README's "Threads
// and locks" gives the order of every lock of the program): the data
// folder's lock before state_lock (a job's append puts it in line in the
// same step; the status snapshot reads the running job under both);
// thread_lock alone. state_lock is never held while thread_lock or the data
// folder's lock is taken, nor while anything is written to a console, nor
// across a call to a job's observer.
//
// A job's life on the printer: Queue_Job appends it to the wait queue and
// puts it in line (waiting_starts) in one step; whichever thread then finds
// the printer idle with a job first in line claims the printer for it
// (current_print 1, a new print_serial, running, starting_job, job_open),
// charges it and hands it to the worker; its print ends on the worker's
// thread (job_open false: its entry is gone) and, unless it was stopped,
// marks the printer idle there, and the worker goes on with the next in
// line; a stopped print is marked idle by the stop that stopped it, once it
// has reported, and the stopper starts the next.
// Where a started job prints: on a worker thread, or on the thread that
// starts it, which then returns once the print (and those of the jobs it
// started after it) has ended, as when no thread can be had. The worker is
// the program's choice; the other serves tests and fuzz targets that run on
// one thread.
enum class print_thread { worker, starting_thread };

struct printer_state {
  annotated_mutex state_lock;
  std::condition_variable state_cv;
  int current_print GUARDED_BY(state_lock) = 0;  // prints running, 0 or 1
  // Claims of the printer so far, so that a stop can tell its print from a
  // later one.
  std::uint64_t print_serial GUARDED_BY(state_lock) = 0;

  // The jobs waiting for the printer, in the order they were appended to the
  // wait queue: the first takes the printer when it is idle.
  std::deque<job> waiting_starts GUARDED_BY(state_lock);

  // The running job, from its claim until the printer is idle again (its
  // files are the print's): its name, its user (whom the printing board of
  // a request and the job's done board name), its pages (the line a wait
  // for the printer shows) and its observer, whom its end reports to.
  std::shared_ptr<const job> running GUARDED_BY(state_lock);
  // The job whose start is under way (claimed, its board not written yet),
  // 0 when none: whoever waits for a job's start waits for this too.
  std::uint64_t starting_job GUARDED_BY(state_lock) = 0;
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
  bool worker_running GUARDED_BY(state_lock) = false;  // from a print's start to its end handler's

  // The running (or finished, not yet reaped) worker. A start on another
  // thread reaps the last one and sets the next; Wait_For_Idle and the
  // program's orderly end reap it too.
  annotated_mutex thread_lock;
  std::thread thread GUARDED_BY(thread_lock);

  // Called, on any thread and with no lock held, whenever the printer may
  // have become idle (Set_Printer_Idle_Handler). Set before a second thread
  // starts.
  std::function<void()> idle_handler;
  std::atomic<print_thread> jobs_print_on{print_thread::worker};
};

// The printer's state as a print of admitted shares it: the pacing's early
// release watches admitted.page_release, and each page begun is told to its
// observer.
print_link Print_Link(printer_context& context, const std::shared_ptr<const job>& admitted);

// Appends admitted.name to the wait queue, taking the place it reserved at
// its queue check, and puts it in line behind the jobs appended before it,
// in one step, then starts the first in line if the printer is idle. False,
// appending nothing, when its observer is gone (checked under the folder's
// lock, so that an owner's end that removes its jobs after marking itself
// gone misses none). A queue that cannot be written is fatal.
bool Queue_Job(printer_context& context, job admitted)
    EXCLUDES(context.files.lock, context.printer.state_lock);

// Starts the first job in line while the printer is idle: claims the
// printer for it, opens its result (unless it holds one), charges it,
// tells its observer and hands it to the worker; a job refused at its start
// ends there and the next one is tried. Returns at once when the printer is
// busy, the line empty or the program ending. Any thread but the worker's.
void Start_Waiting_Jobs(printer_context& context)
    EXCLUDES(context.files.lock, context.printer.state_lock);

// Where job id stands: in line (and how many jobs are ahead of it, the
// running one counted), being started, or neither (started, ended or gone).
struct line_place {
  bool in_line = false;
  bool starting = false;
  long ahead = 0;
};
line_place Line_Place(const printer_state& printer, std::uint64_t id) REQUIRES(printer.state_lock);

// Takes job id out of the line, if it is still there, its queue entry
// removed: it will not start. True when it was in line (its owner then tells
// whom it concerns; the observer hears nothing). A queue that cannot be
// written is fatal.
bool Leave_Line(printer_context& context, std::uint64_t id)
    EXCLUDES(context.printer.state_lock, context.files.lock);

// The one end of every job that left the line for the printer: removes its
// queue entry, then tells its observer how it ended and, unless it was
// stopped, marks the printer idle. A stopped print only loses its entry and
// tells: the stop marks the printer idle once the print has ended.
void End_Job(printer_context& context, const job& ended, job_end how)
    EXCLUDES(context.printer.state_lock, context.files.lock);

// Sets current_print to 0, ends the running job's record, notes env's time
// as the printer's since and wakes whoever waits for an idle printer.
void Mark_Printer_Idle(printer_state& printer, Env& env) EXCLUDES(printer.state_lock);

// What a stop found: whether it finished a print (the first stop of it), and
// the observer of the job it stopped, when it was the finisher and the print
// had not ended by itself.
struct print_stop_result {
  bool finisher = false;
  std::uint64_t serial = 0;
  std::shared_ptr<const job> stopped;
};
// Stops the print that holds the printer, if any (only when its job's
// observer is of_observer, when given), and waits until the print has ended.
// The caller reports, then calls Finish_Stop.
print_stop_result Stop_Running_Print(printer_context& context,
                                     const job_observer* of_observer = nullptr)
    EXCLUDES(context.printer.state_lock);
// After a stop's report: the finisher marks the printer idle (unless a
// later print holds it) and starts the next job in line.
void Finish_Stop(printer_context& context, const print_stop_result& stop)
    EXCLUDES(context.printer.state_lock, context.files.lock);

// The ids of the jobs of observer in line, in line order.
std::vector<std::uint64_t> Observer_Jobs_In_Line(printer_state& printer,
                                                 const job_observer* observer)
    EXCLUDES(printer.state_lock);

// Blocks until no print is running and none waits in line (or the
// program's end has begun), then reaps the worker thread. For a process
// with one console (its end of input) and tests.
void Wait_For_Idle(printer_context& context) EXCLUDES(context.printer.state_lock);

// Wakes every wait on the printer's state, so that a wait of an owner that
// has just been marked gone finds it so. Any thread; never blocks on more
// than the state lock.
void Wake_Printer_Waits(printer_state& printer) EXCLUDES(printer.state_lock);

// Once the program's orderly end has begun, blocks the calling thread until
// the process exits, so that a paced step finished meanwhile (a refill's
// last pause, a start) writes nothing. Returns at once otherwise.
void Hold_If_Ending(printer_state& printer) EXCLUDES(printer.state_lock);

// Ends this process's jobs for the program's end, from any thread: no job
// starts from here on, the running print stops as the stop button stops it
// and is given a moment to end itself (unless the caller is the worker), then
// the queue entries of every job (jobs waiting for the printer, or one
// whose worker did not end in time) are removed. Returns holding the data
// folder's lock, which the caller keeps until the process exits, so no
// data-file rewrite is cut short and none starts.
void End_Jobs_For_Exit(printer_context& context) ACQUIRE(context.files.lock)
    EXCLUDES(context.printer.state_lock);

// True while a print runs, the printer is claimed for one, or a job waits
// in line for it: a printer that a console started may not end by itself.
bool Printer_Busy(printer_state& printer) EXCLUDES(printer.state_lock);

// Sets the function called, on any thread and with no lock held, whenever
// the printer may have become idle (a print's end, a stop, an owner's end),
// so that whoever waits to end an idle printer can look again. It must
// return at once. Set before a second thread starts.
void Set_Printer_Idle_Handler(printer_state& printer, std::function<void()> handler);
// Tells the idle handler that the printer may have become idle.
void Tell_Idle(const printer_state& printer);
