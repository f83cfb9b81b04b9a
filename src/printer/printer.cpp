// The printer: the folder lock, the socket, the serving thread of the console
// link (printer/printer_server.h) and one session per attached console.
// Threads: main reaps the sessions that have ended; the serving thread runs
// the link; each session has its console's thread (the request loop), its
// writer's thread and, when it ends from outside, an ender. The sessions
// live in one record on Run_Printer's frame (printer_sessions), handed to
// every handler and session; its lock guards them and is never held while a
// thread is joined.
#include "printer/printer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "console/console.h"
#include "console/console_io.h"
#include "console/console_stream.h"
#include "console/output.h"
#include "console/terminal.h"
#include "dialogue/password_delay.h"
#include "dialogue/request_loop.h"
#include "link/console_link.h"
#include "link/printer_start.h"
#include "os/env.h"
#include "os/fd_guard.h"
#include "os/lock_holder.h"
#include "os/text.h"
#include "os/unix_socket.h"
#include "print/print_control.h"
#include "printer/printer_server.h"
#include "printer/process.h"
#include "printer/program_end.h"
#include "printer/status_answer.h"

namespace {

// How long a console's end waits for its output to be written.
constexpr int drain_ms = 1000;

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
struct session {
  session(printer_sessions& all_in, attached_console&& link_in);

  printer_sessions& all;
  int id;
  attached_console link;       // its descriptors 0, 1 and 2, and its hello
  std::string admin_password;  // empty when the console program has none
  console_reader reader;
  console_writer writer;
  pipe_io io;  // the console's I/O until a front end takes it
  console record;
  std::thread thread;  // the request loop, and the console's end
  // The first end to come takes this and runs to the exit status.
  std::atomic<bool> end_claimed{false};
  // Guarded by all.lock (reached through the list of sessions, where the
  // analysis cannot name it): the console's thread has set up its record
  // (its terminal's front end): until then no other thread looks at the
  // record, and an end from outside waits in end_event for it.
  bool set_up = false;
  // Guarded by all.lock: the end from outside that claimed the console (a
  // signal's number, or a lost console), which its own thread runs.
  std::optional<std::pair<int, bool>> end_event;
  // Guarded by all.lock: the console's thread has read the end of its input;
  // from here on Ctrl-C ends it as SIGINT does.
  bool input_over = false;
};

std::thread Take_Serving_Thread(printer_sessions& all) {
  mutex_lock hold(all.lock);
  return std::move(all.serving_thread);
}

// Joins the serving thread, which has ended, unless the printer's end for
// every console has begun and lets it go instead. Main thread.
void Join_Serving_Thread(printer_sessions& all) {
  mutex_lock hold(all.lock);
  if (!all.ending_every_console && all.serving_thread.joinable()) all.serving_thread.join();
}

void Request_End(printer_sessions& all, int id, int signal_number, bool lost);
void Claim_End(printer_sessions& all, session& s, int signal_number, bool lost) REQUIRES(all.lock);

session::session(printer_sessions& all_in, attached_console&& link_in)
    : all(all_in),
      id(link_in.id),
      link(std::move(link_in)),
      reader(link.descriptors[0].get()),
      writer(link.descriptors[1].get(), link.descriptors[2].get(),
             [&all = all_in, id = link.id](int signal_number) {
               // A closed output ends the console as SIGPIPE ends a program;
               // a backlog past its cap loses it.
               if (signal_number != 0) {
                 Request_End(all, id, signal_number, false);
               } else {
                 Request_End(all, id, 0, true);
                 all.server->Drop(id);
               }
             }),
      io(reader, writer),
      record(all_in.context, io) {
  if (link.hello.admin_password) admin_password = link.hello.admin_password->text();
  link.hello.admin_password.reset();
  record.admin_password = &admin_password;
}

void Wipe_Password(session& s) {
  Wipe_Bytes(s.admin_password.data(), s.admin_password.size());
  s.admin_password.clear();
}

// Hands the session to main's reaper.
void Post_Finished(printer_sessions& all, int id) {
  {
    mutex_lock hold(all.lock);
    all.finished.push_back(id);
  }
  all.cv.notify_all();
}

// The console's last steps: its output written out, its descriptors let go
// (so its readers see the end), the status sent.
void Finish(session& s, std::optional<int> status) {
  s.writer.Drain(drain_ms);
  s.writer.Stop();
  Wipe_Password(s);
  for (fd_guard& fd : s.link.descriptors) fd.Reset(-1);
  if (status) s.all.server->Send_Exit(s.id, *status);
  Post_Finished(s.all, s.id);
}

// Wakes every wait of the console's thread so that it finds the console
// ending: its read, its writer's wait for room, its pauses, its wait for the
// printer. Never blocks; all is named for the lock it requires.
void Wake_Ending([[maybe_unused]] printer_sessions& all, session& s) REQUIRES(all.lock) {
  s.writer.Set_Owner(std::thread::id());
  Set_Console_Ending(s.record);
  Wake_Printer_Waits(s.record.context.printer);
}

// Writes text, a line shorter than a pipe's atomic size, to fd when fd has
// room for it at once; never waits.
void Write_If_Room(int fd, std::string_view text) {
  pollfd polled{fd, POLLOUT, 0};
  if (::poll(&polled, 1, 0) != 1 || (polled.revents & POLLOUT) == 0) return;
  [[maybe_unused]] ssize_t ignored = ::write(fd, text.data(), text.size());
}

// An end from outside, on the console's own thread once its pass has
// unwound: a signal forwarded (its line, status 128 + n), a closed output
// (SIGPIPE), or a lost console (no line, no status).
void Run_End(session& s, int signal_number, bool lost) {
  End_Console_Jobs(s.record);
  if (lost) {
    s.writer.Stop();
    Finish(s, std::nullopt);
    return;
  }
  std::string_view line = End_Message(signal_number);
  if (s.writer.Drain(drain_ms)) {
    s.writer.Write(console_writer::stream::err, line);
  } else {
    // Its output is not being read: the line goes past what waits there,
    // when its stderr has room for it now.
    s.writer.Stop();
    Write_If_Room(s.link.descriptors[2].get(), line);
  }
  Finish(s, 128 + signal_number);
}

// The console's thread: the banner and the passes, then, at the end of
// input, the wait for its own print and exit status 0; or the end from
// outside, whenever it comes.
void Run_Session(session& s) {
  console& c = s.record;
  s.writer.Set_Owner(std::this_thread::get_id());
  // At a terminal the console has the whole front end on its own terminal,
  // with the console program's TERM and locale.
  const console_hello& hello = s.link.hello;
  if (hello.stdin_terminal && hello.stdout_terminal) {
    terminal_setup setup;
    setup.input = s.link.descriptors[0].get();
    setup.output = s.link.descriptors[1].get();
    setup.errors = s.link.descriptors[2].get();
    setup.term = hello.term;
    setup.lc_all = hello.lc_all;
    setup.lc_ctype = hello.lc_ctype;
    setup.lang = hello.lang;
    setup.suspended = [&all = s.all, id = s.id] { all.server->Send_Stop(id); };
    Start_Terminal(c, setup);
  }
  {
    // From here on other threads may look at the record; an end that came
    // meanwhile wakes it now.
    mutex_lock hold(s.all.lock);
    s.set_up = true;
    if (s.end_event) Wake_Ending(s.all, s);
    // A Ctrl-C that came meanwhile, with no front end to cancel at.
    if (!c.io->Cancels_At_Prompt() && Take_Cancel(c)) Claim_End(s.all, s, SIGINT, false);
  }
  Print_Out(c, "Welcome to Network Printer\n");
  while (!c.ending && user_or_admin(c) == 2) {
  }
  {
    // A Ctrl-C that no prompt or wait took before the end of input was read
    // came after it: it ends the console, as one from here on does.
    mutex_lock hold(s.all.lock);
    s.input_over = true;
    if (Take_Cancel(c)) Claim_End(s.all, s, SIGINT, false);
  }
  // At a terminal: "finishing kim's job, page 3 of 9"; an end from outside
  // cuts the wait short, and stops the print below.
  if (!c.ending) Wait_For_Own_Job(c, true, true);
  // At a terminal, ended from outside, the terminal is the console
  // program's again as it stands.
  c.io->Let_Go(c.ending);
  if (!s.end_claimed.exchange(true)) {
    Finish(s, 0);
    return;
  }
  std::pair<int, bool> end{0, true};
  {
    mutex_lock hold(s.all.lock);
    if (s.end_event) end = *s.end_event;
  }
  Run_End(s, end.first, end.second);
}

// A suspend or resume of a console's terminal: posted to its front end,
// whose reading thread lets go of the terminal (and then has the console
// told to stop) or takes it back. A console with no front end stops at once.
void Control_Terminal(printer_sessions& all, int id, bool suspend) {
  mutex_lock hold(all.lock);
  auto found = all.sessions.find(id);
  if (found == all.sessions.end()) return;
  session& s = *found->second;
  bool posted = s.set_up &&
                s.record.io->Post_Event(suspend ? terminal_event::suspend : terminal_event::resume);
  if (!posted && suspend) all.server->Send_Stop(id);
}

void Resize_Terminal(printer_sessions& all, int id, const window_size& window) {
  mutex_lock hold(all.lock);
  auto found = all.sessions.find(id);
  if (found == all.sessions.end() || !found->second->set_up) return;
  found->second->record.io->Resized(window.rows, window.columns);
}

// Claims the console for an end from outside and wakes its thread, which
// runs the end. Never blocks: the serving thread and a writer's thread call
// it.
void Request_End(printer_sessions& all, int id, int signal_number, bool lost) {
  mutex_lock hold(all.lock);
  auto found = all.sessions.find(id);
  if (found == all.sessions.end()) return;
  Claim_End(all, *found->second, signal_number, lost);
}

void Claim_End(printer_sessions& all, session& s, int signal_number, bool lost) {
  if (s.end_claimed.exchange(true)) return;
  s.end_event.emplace(signal_number, lost);
  if (s.set_up) Wake_Ending(all, s);
}

// Ctrl-C typed at a console's terminal: while its front end reads its input,
// a cancel for its thread, taken at its next prompt or wait; otherwise the
// end that SIGINT brings. Before the console is set up the cancel waits on
// its record, and the set-up decides. Never blocks: the serving thread.
void Interrupt_Console(printer_sessions& all, int id) {
  mutex_lock hold(all.lock);
  auto found = all.sessions.find(id);
  if (found == all.sessions.end()) return;
  session& s = *found->second;
  if (!s.set_up) {
    s.record.cancel_asked = true;
    return;
  }
  if (!s.record.io->Cancels_At_Prompt() || s.input_over) {
    Claim_End(all, s, SIGINT, false);
    return;
  }
  if (s.end_claimed) return;
  Request_Cancel(s.record);
  Wake_Printer_Waits(s.record.context.printer);
}

void On_Attached(printer_sessions& all, attached_console&& link) {
  int id = link.id;
  auto made = std::make_unique<session>(all, std::move(link));
  session& s = *made;
  mutex_lock hold(all.lock);
  all.sessions.emplace(id, std::move(made));
  bool started = s.writer.Start();
  if (started) {
    try {
      s.thread = std::thread([&s] { Run_Session(s); });
    } catch (const std::system_error&) {
      started = false;
    }
  }
  if (!started) {
    s.end_claimed = true;
    s.writer.Stop();
    for (fd_guard& fd : s.link.descriptors) fd.Reset(-1);
    all.server->Send_Exit(id, 1);
    all.finished.push_back(id);
    all.cv.notify_all();
  }
}

void On_Message(printer_sessions& all, int id, const console_message& message) {
  switch (message.type) {
    case frame_type::signal: Request_End(all, id, message.signal_number, false); break;
    case frame_type::suspend: Control_Terminal(all, id, true); break;
    case frame_type::resume: Control_Terminal(all, id, false); break;
    case frame_type::resize: Resize_Terminal(all, id, message.window); break;
    case frame_type::interrupt: Interrupt_Console(all, id); break;
    default: break;
  }
}

bool Busy(printer_sessions& all) {
  {
    mutex_lock hold(all.lock);
    if (!all.sessions.empty()) return true;
  }
  return Printer_Busy(all.context.printer);
}

// Joins and removes the sessions that have ended, until the serving thread
// has ended (returns 0) or has read an end signal (returns its number).
// Main thread.
int Reap_Sessions(printer_sessions& all) {
  for (;;) {
    std::vector<std::unique_ptr<session>> done;
    {
      mutex_lock hold(all.lock);
      all.cv.wait(hold.unique(), [&all]() REQUIRES(all.lock) {
        return !all.finished.empty() || all.serving_ended || all.end_signal != 0;
      });
      if (all.end_signal != 0) return all.end_signal;
      if (all.finished.empty() && all.serving_ended) return 0;
      for (int id : all.finished) {
        auto found = all.sessions.find(id);
        if (found == all.sessions.end()) continue;
        done.push_back(std::move(found->second));
        all.sessions.erase(found);
      }
      all.finished.clear();
    }
    for (const auto& s : done)
      if (s->thread.joinable()) s->thread.join();
    done.clear();
    all.server->Wake();  // the idle end looks again
  }
}

// The printer's end for every console still attached, from the thread that
// ends the program: each console's waits give up, text (the fatal lines, or
// the end signal's line) goes to its stderr, its output is written out (for
// at most a second or two) and it is sent status. Then the connections are
// closed. Returns once done; the caller exits.
void End_Every_Console(printer_sessions& all, std::string_view text, int status) {
  std::vector<session*> ending;
  // Consoles whose own thread has already claimed their end (their input
  // ended) and is writing out their output before it sends their status.
  std::vector<int> finishing;
  {
    mutex_lock hold(all.lock);
    all.ending_every_console = true;
    for (auto& [id, s] : all.sessions) {
      if (!s->end_claimed.exchange(true))
        ending.push_back(s.get());
      else if (std::find(all.finished.begin(), all.finished.end(), id) == all.finished.end())
        finishing.push_back(id);
    }
  }
  // Sessions are only reaped by main, which waits while the program ends.
  for (session* s : ending) {
    printer_state& printer = s->record.context.printer;
    {
      mutex_lock hold(printer.state_lock);
      s->record.ending = true;
    }
    printer.state_cv.notify_all();
    s->reader.Wake();
    s->writer.Set_Owner(std::thread::id());
    s->writer.Write(console_writer::stream::err, text);
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(2 * drain_ms);
  for (session* s : ending) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    s->writer.Drain(static_cast<int>(std::max<long long>(left.count(), 0)));
    s->writer.Stop();
    // Its descriptors stay open: its thread may still be reading them, and
    // the exit that follows closes them all.
    all.server->Send_Exit(s->id, status);
    // Its thread may wait on a lock the end holds to the exit: it is let go.
    if (s->thread.joinable() && s->thread.get_id() != std::this_thread::get_id())
      s->thread.detach();
  }
  {
    // Their statuses go out before the connections close, so that none of
    // them takes the printer's end for a loss.
    mutex_lock hold(all.lock);
    all.cv.wait_until(hold.unique(), deadline, [&all, &finishing]() REQUIRES(all.lock) {
      for (int id : finishing)
        if (std::find(all.finished.begin(), all.finished.end(), id) == all.finished.end())
          return false;
      return true;
    });
    // Main reaps no more: the threads of the consoles that ended by
    // themselves are let go too, as the process ends.
    for (auto& [id, s] : all.sessions)
      if (s->thread.joinable() && s->thread.get_id() != std::this_thread::get_id())
        s->thread.detach();
  }
  all.server->Stop();
  {
    mutex_lock hold(all.lock);
    all.cv.wait_for(hold.unique(), std::chrono::milliseconds(2 * drain_ms),
                    [&all]() REQUIRES(all.lock) { return all.serving_ended; });
  }
  std::thread serving = Take_Serving_Thread(all);
  if (serving.joinable()) serving.detach();
}

std::string Folder_Name(Env& env) {
  std::string path = env.Current_Folder();
  return path.empty() ? std::string(".") : path;
}

// The refusal for a folder held by anything but a printer of this user;
// empty for a printer of this user.
std::string Held_Folder_Message(Env& env, const lock_holder& holder) {
  std::string folder = Folder_Name(env);
  if (holder.found && holder.uid_known && holder.uid == ::geteuid() && holder.printer) return {};
  if (holder.found && holder.uid_known && holder.uid != ::geteuid())
    return holder.printer ? "A printer of " + User_Name(holder.uid) + " serves " + folder + "\n"
                          : "The folder " + folder + " is locked by a program of " +
                                User_Name(holder.uid) + " (pid " + std::to_string(holder.pid) +
                                ")\n";
  if (holder.found && holder.uid_known)
    return "The folder " + folder + " is locked by another program (pid " +
           std::to_string(holder.pid) + ")\n";
  return "The folder " + folder + " is locked by a program this user cannot see\n";
}

int Fail_Start(int ready_fd, const std::string& message) {
  if (ready_fd >= 0) {
    Report_Printer_Failed(ready_fd, message);
  } else {
    Write_Stderr(message);
  }
  return 1;
}

}  // namespace

int Run_Printer(Env& env, bool started_by_console, int ready_fd) {
  folder_lock lock = Lock_Working_Folder(env);
  if (lock == folder_lock::held) {
    lock_holder holder = Find_Lock_Holder();
    std::string message = Held_Folder_Message(env, holder);
    // A printer, this user's or another's, has the folder: the console that
    // started this one attaches to it (it finds the holder itself).
    if (message.empty() || (started_by_console && holder.printer)) {
      // Another printer of this user has the folder: a console attaches to it.
      if (ready_fd >= 0) ::close(ready_fd);
      if (!started_by_console) Write_Stderr("A printer already serves " + Folder_Name(env) + "\n");
      return 1;
    }
    return Fail_Start(ready_fd, message);
  }
  if (lock != folder_lock::taken) return Fail_Start(ready_fd, Folder_Lock_Message(env, lock));
  printer_place place;
  std::string place_message = Find_Printer_Place(Socket_Root(), place);
  if (!place_message.empty()) return Fail_Start(ready_fd, place_message);
  const std::string& path = place.socket;

  // The printer's record, its data folder, its line of wrong passwords and
  // its sessions, which every console shares; they live until the exit.
  data_folder files(env);
  printer_state printer;
  password_line wrong_passwords;
  printer_context context{env, files, printer, wrong_passwords};
  printer_sessions all(context);

  server_handlers handlers;
  handlers.attached = [&all](attached_console&& link) { On_Attached(all, std::move(link)); };
  handlers.message = [&all](int id, const console_message& message) {
    On_Message(all, id, message);
  };
  handlers.lost = [&all](int id) { Request_End(all, id, 0, true); };
  handlers.busy = [&all] { return Busy(all); };
  // A console of another user attaches when its user can write the data
  // files: it proves it with consumables.txt open for writing.
  handlers.proves_writer = [](int proof_fd) { return Proves_Writer(proof_fd, "consumables.txt"); };
  handlers.status = [&all](int id) { Answer_Status(all.context, *all.server, id); };
  handlers.signal = [&all](int number) {
    {
      mutex_lock hold(all.lock);
      if (all.end_signal == 0) all.end_signal = number;
    }
    all.cv.notify_all();
  };
  // The end signals stay blocked in every thread; the serving poll reads
  // them here and main runs the end.
  fd_guard signals = Block_End_Signals();
  if (signals.get() < 0) return Fail_Start(ready_fd, "Cannot read the printer's signals\n");
  server_options options;
  options.signal_fd = signals.get();
  options.end_when_idle = started_by_console;
  // The console that started it connects as soon as it hears of the start.
  options.first_console_grace = std::chrono::milliseconds(3000);
  printer_server server(std::move(handlers), options);
  all.server = &server;
  Set_Printer_Idle_Handler(printer, [&server] { server.Wake(); });
  // Consoles of the users who can write the data files reach the socket by
  // its name: the folder opens to 0711 (no one else can make a name in it),
  // the socket to the group of consumables.txt.
  gid_t group = static_cast<gid_t>(-1);
  if (struct stat data {};
      Open_Socket_Folder_To_Others(place.folder) && ::stat("consumables.txt", &data) == 0)
    group = data.st_gid;
  switch (server.Listen(path, group)) {
    case listen_status::ok: break;
    case listen_status::occupied:
      return Fail_Start(ready_fd, "The socket of this folder's printer, " + path +
                                      ", is taken by something that is not a socket\n");
    case listen_status::failed: return Fail_Start(ready_fd, "Cannot listen at " + path + "\n");
  }
  Prepare_Program_End(
      context, [&all](std::string_view text, int status) { End_Every_Console(all, text, status); });
  try {
    mutex_lock starting(all.lock);
    all.serving_thread = std::thread([&all] {
      all.server->Serve();
      {
        mutex_lock hold(all.lock);
        all.serving_ended = true;
      }
      all.cv.notify_all();
    });
  } catch (const std::system_error&) {
    return Fail_Start(ready_fd, "Cannot start the printer's thread\n");
  }
  if (ready_fd >= 0) Report_Printer_Ready(ready_fd);
  if (!started_by_console)
    Write_Stderr("The printer of " + Shown_Name(Folder_Name(env)) + " listens at " +
                 Shown_Name(path) + "\n");
  if (int number = Reap_Sessions(all); number != 0) End_Program(end_cause::end_signal, number);
  Join_Serving_Thread(all);
  // No console is attached and none can come: the printer ends as at the
  // end of input, once the running print is done.
  End_Program(end_cause::input_ended);
  return 0;  // not reached: the end exits
}
