// A console: one dialogue with the printer, holding its own request, the job
// it is admitting, its I/O (console/console_io.h) and, when its input and
// output are a terminal, its front end (console/terminal.h). The printer
// makes one for each attached console program; the console's own thread runs
// its request loop, and the print worker of its job reads only the fields
// that say so.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <string>

#include "condition_codes.h"
#include "console/printer_context.h"
#include "os/fd_guard.h"
#include "store/file_io.h"
#include "thread_annotations.h"

// The console request of the current pass.
struct console_data {
  std::string id;           // answer to the ID prompt
  std::string txtfile;      // a user's file name or the administrator's command word
  std::string target_id;    // user name of the add and delete commands
  std::int32_t amount = 0;  // refill amount; keeps its value until a refill answer replaces it
  classify result = classify::valid;  // classification of the pass
};

// The names of the current job.
struct print_table {
  std::string print_file;  // the job's file name; the console's thread only
  // Guards print_user, so that any thread may read it. Taken alone: no other
  // lock is taken while it is held.
  mutable annotated_mutex user_lock;
  // The user of the job being admitted, set when the user passes the
  // registration check; a start fixes it as its job's user.
  std::string print_user GUARDED_BY(user_lock);
};

class job_observer;  // print/job.h
class console_io;    // console/console_io.h
class terminal_io;   // console/terminal_io.h

// Opens a console's job and result files somewhere else than in the
// printer: in the console program of another user, with its user's rights
// and the rules of Open_Job_File and Open_Result_File. Called on the
// console's own thread.
class job_opener {
 public:
  job_opener() = default;
  job_opener(const job_opener&) = delete;
  job_opener& operator=(const job_opener&) = delete;
  virtual ~job_opener() = default;
  // The job file name, open for reading and writing; nothing when it is no
  // job file this user can open (too_large, when given, set for a file
  // refused for its size alone).
  virtual fd_guard Open_Job(const std::string& name, bool* too_large) = 0;
  // The result file of the job file name, open for appending, made
  // exclusively when missing (created then set); nothing when it cannot be.
  virtual fd_guard Open_Result(const std::string& name, bool* created) = 0;
};

struct console {
  // A console of the printer that context describes, that reads its answers
  // and writes its output through io; both stay the caller's and outlive it.
  console(printer_context& context_in, console_io& io_in);
  ~console();
  console(const console&) = delete;
  console& operator=(const console&) = delete;

  printer_context& context;
  // Who opens the job and result files its answers name for a console of
  // another user: its own console program, with that user's rights. Null:
  // the printer opens them itself (Open_Job_File, Open_Result_File). Set
  // before its thread starts; outlives the console.
  job_opener* opener = nullptr;

  console_data cd;  // the console's thread only
  print_table pt;
  // The current request's need, set to 0 by each request and by its
  // estimate (Set_Current_Need). current_ink_info: the console's thread only.
  // current_page_info: written under the printer's state lock with its
  // condition variable notified; the pacing of the console's jobs watches it
  // (job::page_release).
  int current_ink_info = 0;
  std::atomic<int> current_page_info{0};

  // Where the answers are read, on the console's thread only, and the
  // output written whole, from any thread in the order given; every prompt,
  // transient line, hidden echo and paced pause of the console goes through
  // it too. The I/O the console was made with, until Start_Terminal puts its
  // front end's in its place (on the console's thread, before another thread
  // looks at it).
  console_io* io;
  bool input_ended =
      false;  // a read of this pass found the end of input; the console's thread only

  // The I/O of this console's terminal front end, when it has one
  // (Start_Terminal): it owns the front end, and io points at it.
  std::unique_ptr<terminal_io> own_terminal_io;

  // The administrator's password of the console program's environment;
  // null: this process's environment. Set before its thread starts.
  const std::string* admin_password = nullptr;
  // Set once, under wake_lock by a wake (Wake_Console), when the console ends before its input
  // does (a signal, a closed output, a lost connection): from then on nothing
  // is written to its output, and the waits of its pass (for the printer, a refill's
  // pause) return by throwing console_ended. Read by any thread.
  std::atomic<bool> ending{false};
  // Set under wake_lock by a wake (Ctrl-C at the console's terminal) and taken once
  // by the console's thread at its next prompt or wait: the pass is dropped
  // (pass_cancelled), a job waiting for the printer with it. Read by any
  // thread.
  std::atomic<bool> cancel_asked{false};
  // Wakes the console's own paced pauses when ending or cancel_asked is set.
  annotated_mutex wake_lock;
  std::condition_variable wake_cv;
  // The observer of the console's jobs (print/console_jobs.h), made at its
  // first job and kept for the console's life.
  std::shared_ptr<job_observer> observer GUARDED_BY(wake_lock);
};

// Thrown on a console's thread by a wait that finds the console ending; the
// request loop catches it at the top of the pass, which then ends with
// nothing more written. Thrown only from waits, never inside a data-file
// rewrite.
struct console_ended {};

// Thrown on a console's thread by a prompt or a wait that takes a cancel
// (Wake_Console); the request loop catches it at the top of the pass, which
// ends there, and the next pass asks for an ID. Thrown only from prompts and
// waits, never inside a data-file rewrite.
struct pass_cancelled {};

// What a wake of a console asks.
enum class console_wake {
  ending,  // the console ends (ending set)
  cancel,  // Ctrl-C at its terminal (cancel_asked set)
  // The program ends (ending set): its terminal has been put back already
  // and the exit follows, so its I/O is left alone; its reader is woken by
  // whoever ends it.
  program_end,
};
// The console's half of a wake (print/console_jobs.h's Wake_Console is the
// one call its wakers make): sets the flag of why under c.wake_lock, then
// wakes c's own pauses (wake_cv) and its I/O's waits (its read, its front
// end's). Any thread, once c's thread has set up its I/O.
void Mark_Console(console& c, console_wake why) EXCLUDES(c.wake_lock);
// Throws console_ended when c is ending.
void Throw_If_Ending(const console& c);
// Takes the cancel asked of c, if any: true once for each.
bool Take_Cancel(console& c);
// Throws pass_cancelled when a cancel was asked of c, taking it.
void Throw_If_Cancelled(console& c);

// Sets c.pt.print_user.
void Set_Print_User(console& c, const std::string& user);
