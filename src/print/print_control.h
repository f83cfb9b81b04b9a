// Print control: starts an admitted job on the print worker, stops the running
// one, and ends every job, whether it is printed, stopped or refused at its
// start. Owns the printer's record. The console's thread, except End_Job,
// which a print's end runs on the worker's thread, and End_Jobs_For_Exit,
// which the program's end runs on whichever thread ends it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <string>
#include <thread>

#include "condition_codes.h"
#include "console/console.h"
#include "print/print_worker.h"
#include "store/file_io.h"
#include "thread_annotations.h"

// The printer's shared state: one printer per process. state_lock guards the
// fields marked so, and state_cv is notified whenever any of them changes.
// thread_lock is held only to set or take the worker's handle, never for a
// join. Order: state_lock is never held while thread_lock or data_file_lock
// is taken.
struct printer_state {
  annotated_mutex state_lock;
  std::condition_variable state_cv;
  int current_print GUARDED_BY(state_lock) = 0;  // prints running, 0 or 1

  // The running job, set at its start: its file, its user and pages (the
  // line a start shows while it waits for the printer) and the console it
  // belongs to, which its end reports to.
  std::string running_file GUARDED_BY(state_lock);
  std::string running_user GUARDED_BY(state_lock);
  int running_pages GUARDED_BY(state_lock) = 0;
  console* running_console GUARDED_BY(state_lock) = nullptr;

  // Set by the stop and the program's end with state_cv notified under
  // state_lock, cleared by each start; the worker reads it without the lock.
  std::atomic<bool> print_stop{false};
  // The page the running print is on, from 1: set at the start and by the
  // worker at each page break.
  std::int64_t print_page GUARDED_BY(state_lock) = 0;

  bool program_ending GUARDED_BY(state_lock) = false;  // no job starts after the orderly end began
  bool worker_running GUARDED_BY(state_lock) = false;  // from a worker's start to its end handler's
  bool stopping GUARDED_BY(state_lock) = false;  // a stop reports, until it marks the printer idle

  // The running (or finished, not yet reaped) worker. The console's thread
  // starts and reaps it; the program's orderly end reaps it from its own.
  annotated_mutex thread_lock;
  std::thread thread GUARDED_BY(thread_lock);
};
extern printer_state printer;

// The printer's state as a print of c's job shares it.
print_link Print_Link(console& c);

// Sets c's current need (current_ink_info, current_page_info) and wakes a
// pacing wait that watches it.
void Set_Current_Need(console& c, int ink, int pages) EXCLUDES(printer.state_lock);

// print_control::stop stops the running print and reports the stop;
// print_control::start starts c's current job once the printer is idle.
// Returns 0.
int Start_Print_Condition(console& c, print_control code);

// Bookkeeping by mode: bookkeeping::charge subtracts ink and pages from the
// levels; bookkeeping::end removes the job file's entry from the wait queue.
// A file that cannot be changed is fatal. Returns 0.
int Recalculate_Con_Requeue(int ink, int pages, const std::string& file, bookkeeping mode);

// The one end of every job of c: removes its queue entry, then reports how
// it ended and marks the printer idle. A stopped print only loses its entry:
// the stop reports and marks the printer idle once it has joined the worker.
void End_Job(console& c, const std::string& job, job_end how);

// Sets current_print to 0 and wakes whoever waits for an idle printer.
void Mark_Printer_Idle();

// Blocks until no print is running, then reaps the worker thread.
void Wait_For_Idle();

// Once the program's orderly end has begun, blocks the calling thread until
// the process exits, so that a paced step finished meanwhile (a refill's
// last pause, a start that waited for the printer) writes nothing. Returns at
// once otherwise. The console's thread.
void Hold_If_Ending() EXCLUDES(printer.state_lock);

// Ends this run's jobs for the program's end, from any thread: no job starts
// from here on, the running print stops as the stop button stops it and is
// given a moment to end itself (unless the caller is the worker), then the
// queue entries this run still owns (a job waiting for the printer, or one
// whose worker did not end in time) are removed. Returns holding data_file_lock,
// which the caller keeps until the process exits, so no data-file rewrite is
// cut short and none starts.
void End_Jobs_For_Exit() ACQUIRE(data_file_lock) EXCLUDES(printer.state_lock);

// A console's ends. Wait_For_Own_Job blocks until no print of c's runs (or c
// ends); another console's print never delays it. End_Console_Jobs ends c's
// part in the printer: c.ending set (its waits give up), its running print
// stopped as the stop button stops it and waited for (its entry removed);
// the start it waits in removes its own entry. Any thread but c's worker.
void Wait_For_Own_Job(console& c) EXCLUDES(printer.state_lock);
void End_Console_Jobs(console& c) EXCLUDES(printer.state_lock);
// True while a print runs or the printer is claimed for one.
bool Printer_Busy() EXCLUDES(printer.state_lock);
