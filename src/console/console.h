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

// A job file held open from its estimate to its print: the print reads that
// open file, whatever happens to the name meanwhile, and no further than the
// estimate read.
struct admitted_file {
  fd_guard file;           // the open job file, or nothing
  std::int64_t bytes = 0;  // bytes the estimate read
};

struct front_end;  // the terminal front end's state (console/terminal)
class console_io;  // console/console_io.h

struct printer_state;  // print/print_control.h: the printer's record
class password_line;   // dialogue/password_delay.h

// What every console of one printer shares, built by whoever runs the
// printer (Run_Printer; a test, a fuzz target) and outliving every console
// it hands to: the Env every clock, sleep and file call goes through, the
// data folder, the printer's record and its one line of wrong administrator
// passwords.
struct printer_context {
  Env& env;
  data_folder& files;
  printer_state& printer;
  password_line& wrong_passwords;
};

struct console {
  // A console of the printer that context describes, that reads its answers
  // and writes its output through io; both stay the caller's and outlive it.
  console(printer_context& context_in, console_io& io_in);
  ~console();
  console(const console&) = delete;
  console& operator=(const console&) = delete;

  printer_context& context;
  // The Env through which the job and result files its answers name are
  // opened: a console of another user opens them with that user's rights
  // (os/user_rights_env.h). Null: context.env. Set before its thread starts.
  Env* job_env = nullptr;
  Env& Job_Env() const { return job_env != nullptr ? *job_env : context.env; }

  console_data cd;  // the console's thread only
  print_table pt;
  // The current job's need, set to 0 by each request and by its estimate
  // (Set_Current_Need). current_ink_info: the console's thread only.
  // current_page_info: written under the printer's state lock with its
  // condition variable notified; the pacing of the console's print reads it.
  int current_ink_info = 0;
  std::atomic<int> current_page_info{0};
  admitted_file admitted_job;  // the job admission estimated last; the console's thread only

  // Where the answers are read, on the console's thread only, and the
  // output written whole, from any thread in the order given: the I/O the
  // console was made with, until Start_Terminal puts its front end's in its
  // place (on the console's thread, before another thread looks at it).
  console_io* io;
  bool input_ended =
      false;  // a read of this pass found the end of input; the console's thread only

  // The terminal front end of this console, when it has one
  // (Start_Terminal): the record is the console's, terminal points at it.
  std::unique_ptr<front_end> own_terminal;
  front_end* terminal = nullptr;
  std::unique_ptr<console_io> own_terminal_io;  // the front end's I/O

  // The administrator's password of the console program's environment;
  // null: this process's environment. Set before its thread starts.
  const std::string* admin_password = nullptr;
  // Set once, by Set_Console_Ending, when the console ends before its input
  // does (a signal, a closed output, a lost connection): from then on nothing
  // is written to its output, and the waits of its pass (for the printer, a refill's
  // pause) return by throwing console_ended. Read by any thread.
  std::atomic<bool> ending{false};
  // Set by Request_Cancel (Ctrl-C at the console's terminal) and taken once
  // by the console's thread at its next prompt or wait: the pass is dropped
  // (pass_cancelled), a job waiting for the printer with it. Read by any
  // thread.
  std::atomic<bool> cancel_asked{false};
  // Wakes the console's own paced pauses when ending or cancel_asked is set.
  annotated_mutex wake_lock;
  std::condition_variable wake_cv;
};

// Thrown on a console's thread by a wait that finds the console ending; the
// request loop catches it at the top of the pass, which then ends with
// nothing more written. Thrown only from waits, never inside a data-file
// rewrite.
struct console_ended {};

// Thrown on a console's thread by a prompt or a wait that takes a cancel
// (Request_Cancel); the request loop catches it at the top of the pass, which
// ends there, and the next pass asks for an ID. Thrown only from prompts and
// waits, never inside a data-file rewrite.
struct pass_cancelled {};

// Marks c as ending and wakes its own pauses (and at a terminal the front
// end's). The printer's waits are woken by print control. Any thread.
void Set_Console_Ending(console& c) EXCLUDES(c.wake_lock);
// Throws console_ended when c is ending.
void Throw_If_Ending(const console& c);
// Asks c's thread to cancel what it is doing and wakes its prompt, its
// pauses and its front end; the printer's waits are woken by print control.
// Any thread.
void Request_Cancel(console& c) EXCLUDES(c.wake_lock);
// Takes the cancel asked of c, if any: true once for each.
bool Take_Cancel(console& c);
// Throws pass_cancelled when a cancel was asked of c, taking it.
void Throw_If_Cancelled(console& c);

// Sets c.pt.print_user.
void Set_Print_User(console& c, const std::string& user);
// Returns c.pt.print_user.
std::string Print_User(const console& c);
