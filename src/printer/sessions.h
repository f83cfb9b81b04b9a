// The printer's sessions: one for each attached console, with its reader,
// writer, console record and thread, all in one record (printer_sessions)
// that Run_Printer builds on its frame and hands to the link's handlers,
// to each session and to the end of every console. A session runs the
// whole dialogue on its console's thread; its ends (the end of its input, a
// forwarded signal, a closed output, a lost connection) end that console
// alone, on that same thread. Main reaps the sessions that have ended.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "console/console.h"
#include "console/console_io.h"
#include "console/console_stream.h"
#include "link/console_link.h"
#include "printer/printer_server.h"
#include "thread_annotations.h"

// How long a console's end waits for its output to be written.
inline constexpr int drain_ms = 1000;

struct session;

// The printer's attached consoles, and what main, the serving thread and the
// ends tell each other about them. Built on Run_Printer's frame, which
// outlives every thread that reaches it: once the serving thread has started,
// the process exits before that frame ends.
struct printer_sessions {
  explicit printer_sessions(printer_context& context_in) : context(context_in) {}

  printer_context& context;
  printer_server* server = nullptr;  // set before the serving thread starts

  annotated_mutex lock;
  std::condition_variable cv;
  std::map<int, std::unique_ptr<session>> sessions GUARDED_BY(lock);
  std::vector<int> finished GUARDED_BY(lock);  // sessions to reap
  bool serving_ended GUARDED_BY(lock) = false;
  int end_signal GUARDED_BY(lock) = 0;  // the end signal the serving poll read
  // The serving thread: main joins it after the idle end, the printer's end
  // lets it go; whoever comes first. Main joins it under lock, once it has
  // ended, so that no end can exit the process between main taking it and
  // joining it.
  std::thread serving_thread GUARDED_BY(lock);
  // Set by the printer's end for every console: main then leaves the serving
  // thread to it.
  bool ending_every_console GUARDED_BY(lock) = false;
};

// One attached console.
// How long a console's thread waits for its console program to answer an
// open request before it takes the file as missing and drops the console.
inline constexpr std::uint32_t open_answer_ms = 10000;

// Opens the files a console of another user names in its console program,
// with that user's rights: the console's thread asks over the link (an open
// frame) and waits for the answer (an opened frame, with the descriptor),
// which the serving thread hands in. The printer itself never opens them.
class link_opener final : public job_opener {
 public:
  link_opener(printer_server& server, Env& env, int id) : server_(server), env_(env), id_(id) {}
  fd_guard Open_Job(const std::string& name, bool* too_large) override;
  fd_guard Open_Result(const std::string& name, bool* created) override;
  // The serving thread: the console program's answer to the open asked.
  void Answered(open_outcome outcome, fd_guard file) EXCLUDES(lock_);
  // The console has gone or is ending: an open waiting, and any after it,
  // find nothing.
  void Gone() EXCLUDES(lock_);

 private:
  // Asks for name as kind and waits for the answer; outcome says how it
  // went (missing when no answer came).
  fd_guard Ask(open_kind kind, const std::string& name, open_outcome& outcome) EXCLUDES(lock_);

  printer_server& server_;
  Env& env_;
  int id_;
  annotated_mutex lock_;
  std::condition_variable cv_;
  bool asking_ GUARDED_BY(lock_) = false;
  std::optional<open_outcome> outcome_ GUARDED_BY(lock_);
  fd_guard file_ GUARDED_BY(lock_);
  bool gone_ GUARDED_BY(lock_) = false;
};

struct session {
  session(printer_sessions& all_in, attached_console&& link_in);

  printer_sessions& all;
  int id;
  attached_console link;       // its descriptors 0, 1 and 2, and its hello
  std::string admin_password;  // empty when the console program has none
  console_reader reader;
  console_writer writer;
  pipe_io io;  // the console's I/O until a front end takes it
  // For a console of another user: its console program opens the files it
  // names. Null for a console of the printer's own user.
  std::unique_ptr<link_opener> opener;
  console record;
  std::thread thread;  // the request loop, and the console's end
  // The first end to come takes this and runs to the exit status.
  std::atomic<bool> end_claimed{false};
  // The console's thread has set up its record (its terminal's front end):
  // until then no other thread looks at the record, and an end from outside
  // waits in end_event for it. The threads that reach the session through
  // the list of sessions hold all.lock under the list's name and say so
  // with all.lock.Assert_Held().
  bool set_up GUARDED_BY(all.lock) = false;
  // The end from outside that claimed the console (a signal's number, or a
  // lost console), which its own thread runs.
  std::optional<std::pair<int, bool>> end_event GUARDED_BY(all.lock);
  // The console's thread has read the end of its input; from here on Ctrl-C
  // ends it as SIGINT does.
  bool input_over GUARDED_BY(all.lock) = false;
};

// The link's handlers, on the serving thread; none blocks.
// A console attached: its session is added and its thread started; when no
// thread can be had it is sent status 1 at once.
void On_Attached(printer_sessions& all, attached_console&& link);
// A console's message: a forwarded signal, a suspend or resume of its
// terminal, a resize, or Ctrl-C typed at its terminal.
void On_Message(printer_sessions& all, int id, const console_message& message);
// A console program's answer to the open its console's thread asked.
void On_Opened(printer_sessions& all, int id, open_outcome outcome, fd_guard file);
// Claims console id for an end from outside (a signal's, or a lost
// console's when lost) and wakes its thread, which runs the end. Also
// called from a writer's thread.
void Request_End(printer_sessions& all, int id, int signal_number, bool lost);
// True while a console is attached or a job prints or waits: the printer
// started by a console does not end by itself then.
bool Sessions_Busy(printer_sessions& all);

// Joins and removes the sessions that have ended, until the serving thread
// has ended (returns 0) or has read an end signal (returns its number).
// Run_Printer's thread.
int Reap_Sessions(printer_sessions& all);
// Joins the serving thread, which has ended, unless the printer's end for
// every console has begun and lets it go instead. Run_Printer's thread.
void Join_Serving_Thread(printer_sessions& all);
// Takes the serving thread's handle out of all (the end of every console
// lets it go).
std::thread Take_Serving_Thread(printer_sessions& all);
