// Print control: starts an admitted job on the print worker, stops the running
// one, and ends every job, whether it is printed, stopped or refused at its
// start. Holds the printer's state (include/netprinter.h). Main thread, except
// End_Job, which a print's end runs on the worker's thread, and
// End_Jobs_For_Exit, which the program's end runs on whichever thread ends it.
#pragma once

#include <string>
#include <thread>

#include "netprinter.h"
#include "print/page_model.h"
#include "print/print_worker.h"

// The running (or finished, not yet reaped) worker. The main thread starts
// and reaps it; the program's orderly end reaps it from its own thread.
// thread_lock is held only to set or take the handle, never for a join.
extern annotated_mutex thread_lock;
extern std::thread thread GUARDED_BY(thread_lock);

// print_control::stop stops the running print and reports the stop; any other
// code starts the current job once the printer is idle. Returns 0.
int Start_Print_Condition(char code);

// Bookkeeping by mode: bookkeeping::charge subtracts ink and pages from the
// levels; bookkeeping::end removes the job file's entry from the wait queue.
// A file that cannot be changed is fatal. Returns 0.
int Recalculate_Con_Requeue(int ink, int pages, const std::string& file, char mode);

// The one end of every job: removes its queue entry, then reports how it
// ended and marks the printer idle. A stopped print only loses its entry: the
// stop reports and marks the printer idle once it has joined the worker.
void End_Job(const std::string& job, job_end how, const page_layout& counted);

// Sets current_print to 0 and wakes whoever waits for an idle printer.
void Mark_Printer_Idle();

// Blocks until no print is running, then reaps the worker thread.
void Wait_For_Idle();

// Once the program's orderly end has begun, blocks the calling thread until
// the process exits, so that a paced step finished meanwhile (a refill's
// last pause, a start that waited for the printer) writes nothing. Returns at
// once otherwise. Main thread.
void Hold_If_Ending() EXCLUDES(state_lock);

// Ends this run's jobs for the program's end, from any thread: no job starts
// from here on, the running print stops as the stop button stops it and is
// given a moment to end itself (unless the caller is the worker), then the
// queue entries this run still owns (a job waiting for the printer, or one
// whose worker did not end in time) are removed. Returns holding data_file_lock,
// which the caller keeps until the process exits, so no data-file rewrite is
// cut short and none starts.
void End_Jobs_For_Exit() ACQUIRE(data_file_lock) EXCLUDES(state_lock);
