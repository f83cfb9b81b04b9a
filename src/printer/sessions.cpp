// The sessions of the printer's consoles: each one's set-up, passes and end
// on its console's thread, the ends from outside that the serving thread and
// the writers' threads claim for it, and the reaping of the ended ones on
// Run_Printer's thread. The sessions' lock guards the list and is never held
// while a thread is joined.
#include "printer/sessions.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <string_view>
#include <system_error>

#include "console/output.h"
#include "console/terminal.h"
#include "dialogue/request_loop.h"
#include "os/fd_guard.h"
#include "print/console_jobs.h"
#include "print/print_control.h"
#include "printer/process.h"

namespace {

void Claim_End(printer_sessions& all, session& s, int signal_number, bool lost)
    REQUIRES(all.lock, s.all.lock);

}  // namespace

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
  if (link.peer.uid != ::geteuid()) {
    // Another user's console: the files it names are opened with its
    // user's rights, and the administrator's password is the one of the
    // printer's own environment, whatever the console's hello says.
    opener = std::make_unique<link_opener>(*all_in.server, all_in.context.env, link.id);
    record.opener = opener.get();
    // Its terminal stays in its console program, which hides the echo of
    // the password's answer when told.
    io.Relay_Echo([&server = *all_in.server, id = link.id](bool shown) {
      server.Send_Echo(id, shown);
      return true;
    });
    io.Relay_Prompt([&server = *all_in.server, id = link.id](answer_mode mode) {
      server.Send_Prompt(id, static_cast<int>(mode));
    });
    link.hello.admin_password.reset();
    return;
  }
  if (link.hello.admin_password) admin_password = link.hello.admin_password->text();
  link.hello.admin_password.reset();
  record.admin_password = &admin_password;
}

namespace {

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
  Wake_Console(s.record, console_wake::ending);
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
    // A terminal that leaves its screen unread loses the console, as a
    // backlog of piped output past its cap does.
    setup.output_unread = [&all = s.all, id = s.id] {
      Request_End(all, id, 0, true);
      all.server->Drop(id);
    };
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
  // What it wrote goes out before its own end is claimed: a closed output
  // found by the last writes ends it as SIGPIPE does, however soon its
  // input ended.
  if (!c.ending) s.writer.Drain(drain_ms);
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
  s.all.lock.Assert_Held();  // all.lock, held above
  bool posted = s.set_up &&
                s.record.io->Post_Event(suspend ? terminal_event::suspend : terminal_event::resume);
  if (!posted && suspend) all.server->Send_Stop(id);
}

void Resize_Terminal(printer_sessions& all, int id, const window_size& window) {
  mutex_lock hold(all.lock);
  auto found = all.sessions.find(id);
  if (found == all.sessions.end()) return;
  session& s = *found->second;
  s.all.lock.Assert_Held();  // all.lock, held above
  if (!s.set_up) return;
  s.record.io->Resized(window.rows, window.columns);
}

}  // namespace

// Claims the console for an end from outside and wakes its thread, which
// runs the end. Never blocks: the serving thread and a writer's thread call
// it.
void Request_End(printer_sessions& all, int id, int signal_number, bool lost) {
  mutex_lock hold(all.lock);
  auto found = all.sessions.find(id);
  if (found == all.sessions.end()) return;
  session& s = *found->second;
  s.all.lock.Assert_Held();  // all.lock, held above
  Claim_End(all, s, signal_number, lost);
}

namespace {

void Claim_End(printer_sessions& all, session& s, int signal_number, bool lost) {
  // An open its thread waits for is not answered any more.
  if (s.opener) s.opener->Gone();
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
  s.all.lock.Assert_Held();  // all.lock, held above
  if (!s.set_up) {
    // Its I/O is not set up yet, so nothing can be woken: the set-up takes
    // the cancel.
    mutex_lock lock(s.record.wake_lock);
    s.record.cancel_asked = true;
    return;
  }
  if (!s.record.io->Cancels_At_Prompt() || s.input_over) {
    Claim_End(all, s, SIGINT, false);
    return;
  }
  if (s.end_claimed) return;
  Wake_Console(s.record, console_wake::cancel);
}

}  // namespace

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

void On_Opened(printer_sessions& all, int id, open_outcome outcome, fd_guard file) {
  mutex_lock hold(all.lock);
  auto found = all.sessions.find(id);
  if (found == all.sessions.end()) return;
  session& s = *found->second;
  if (s.opener) s.opener->Answered(outcome, std::move(file));
}

fd_guard link_opener::Ask(open_kind kind, const std::string& name, open_outcome& outcome) {
  outcome = open_outcome::missing;
  // A name the frame cannot carry is none the console's user can have typed.
  if (name.empty() || name.size() > hello_text_cap || name.find('\0') != std::string::npos)
    return fd_guard();
  mutex_lock lock(lock_);
  if (gone_) return fd_guard();
  asking_ = true;
  outcome_.reset();
  file_.Reset(-1);
  server_.Send_Open(id_, kind, name);
  auto answered = [this]() REQUIRES(lock_) { return outcome_.has_value() || gone_; };
  env_.Wait_For(lock.unique(), cv_, open_answer_ms, answered);
  asking_ = false;
  if (!outcome_) {
    // No answer in time: a console program that does not answer is broken,
    // and a late answer must not pass for the next request's.
    if (!gone_) server_.Drop(id_);
    gone_ = true;
    return fd_guard();
  }
  outcome = *outcome_;
  return std::move(file_);
}

void link_opener::Answered(open_outcome outcome, fd_guard file) {
  {
    mutex_lock lock(lock_);
    if (!asking_ || outcome_) return;
    outcome_ = outcome;
    file_ = std::move(file);
  }
  cv_.notify_all();
}

void link_opener::Gone() {
  {
    mutex_lock lock(lock_);
    gone_ = true;
  }
  cv_.notify_all();
}

namespace {

// Whether fd is a regular file open with the given access: what a console
// program passed must be the kind of file it was asked for.
bool Is_Open_File(int fd, bool for_reading) {
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  const int access = flags & O_ACCMODE;
  return for_reading ? access == O_RDWR : (access == O_WRONLY || access == O_RDWR);
}

}  // namespace

fd_guard link_opener::Open_Job(const std::string& name, bool* too_large) {
  open_outcome outcome = open_outcome::missing;
  fd_guard file = Ask(open_kind::job, name, outcome);
  if (too_large != nullptr) *too_large = outcome == open_outcome::too_large;
  if (outcome != open_outcome::opened || !Is_Open_File(file.get(), true)) return fd_guard();
  return file;
}

fd_guard link_opener::Open_Result(const std::string& name, bool* created) {
  open_outcome outcome = open_outcome::missing;
  fd_guard file = Ask(open_kind::result, name, outcome);
  if (!Carries_Descriptor(outcome) || !Is_Open_File(file.get(), false)) return fd_guard();
  if (created != nullptr) *created = outcome == open_outcome::created;
  return file;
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

bool Sessions_Busy(printer_sessions& all) {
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
