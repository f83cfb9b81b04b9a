// A console's jobs on the printer: the observer that shows a job's start and
// end on its console's boards, the start and stop asked at a console, its
// wait for its own job, and its end, which takes its jobs off the printer.
// Print control knows jobs only; this is where a console meets them.
#pragma once

#include <memory>

#include "condition_codes.h"
#include "console/console.h"
#include "print/job.h"
#include "print/print_control.h"
#include "thread_annotations.h"

// The observer of c's jobs, one for the console's life: it writes their
// boards on c (unpaced: from whichever thread moves the job on) and is gone
// once c is ending. Any thread.
std::shared_ptr<job_observer> Console_Observer(console& c) EXCLUDES(c.wake_lock);

// The one way to wake a console: marks c ending (nothing is written to it
// from then on, its waits throw console_ended and its jobs are never
// queued) or asks it to cancel (taken once by its thread at its next prompt
// or wait), then wakes every wait of c: its paced pauses, its I/O's reads
// and its front end's waits (Mark_Console), and its waits on the printer.
// Any thread, once c's thread has set up its I/O; never blocks on more than
// the console's wake lock and the printer's state lock, one at a time.
void Wake_Console(console& c, console_wake why) EXCLUDES(c.wake_lock, c.context.printer.state_lock);

// Sets c's current need (current_ink_info, current_page_info) and wakes a
// pacing wait that watches it.
void Set_Current_Need(console& c, int ink, int pages) EXCLUDES(c.context.printer.state_lock);

// print_control::stop stops the running print, whichever job it is, and
// reports the stop to c and, when the job was another's, the same bytes to
// its observer; print_control::start queues admitted (its observer c's) and
// waits until it has left the line for the printer: its start (or its
// refusal there) is reported on c by whichever thread started it, and the
// wait returns once that is written. The start throws console_ended when c
// ends while it waits (End_Console_Jobs), and pass_cancelled when a cancel
// asked of c takes it out of the line first (its queue entry removed, never
// charged, the cancel reported). At a terminal the wait shows the running
// job's page and the jobs ahead, and the keys typed while it waited are
// dropped when it ends.
void Start_Print_Condition(console& c, print_control code, job admitted = job());

// A console's end of input: blocks until c's own job, running or being
// started, has ended and the printer has left it; returns at once when the
// running job is another's or there is none. Any thread but the worker's.
// With shown, c's terminal says "finishing kim's job, page 3 of 9"
// meanwhile. With until_ending, it returns too once c is ending (its end
// then stops the job).
void Wait_For_Own_Job(console& c, bool shown = false, bool until_ending = false)
    EXCLUDES(c.context.printer.state_lock);

// Ends console c in order, from any thread but the worker's and c's own
// pass (c's thread may be blocked in the wait for the printer or in a
// refill's pause: it wakes and throws console_ended, writing nothing):
// c is marked ending (nothing is written to it from here on), its running
// print is stopped as the stop button stops it (the result keeps what was
// written, the charge stays, its entry goes) and waited for, and its jobs
// waiting in line leave it with their queue entries. Other consoles' jobs
// are untouched, and the next in line starts. When it returns nothing of the
// printer refers to c any more (a place its thread still holds in the queue
// goes back as that thread unwinds). Once the program's orderly end has
// begun, it marks c ending and holds the calling thread to the exit, which
// ends every console. A queue that cannot be written is fatal.
void End_Console_Jobs(console& c) EXCLUDES(c.context.printer.state_lock, c.context.files.lock);
