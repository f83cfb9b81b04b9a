// The front end at a terminal: its start and stop, its modes and its signals.
// The terminal's settings belong to their owner (console/terminal_modes.h):
// the front end pushes its quiet settings there at the start and pops them
// at the stop. Its handlers take Ctrl-Z and a window's resize; they only set
// the terminal through the owner and write a byte to the signal pipe, which
// the reading thread polls. The end signals are the signal thread's and the
// crash signals the program's end's: the front end handles neither.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "console/front_end.h"

namespace {

front_end the_front_end;

// Signals handled while the front end runs, with the dispositions found.
struct handled_signal {
  int number;
  struct sigaction previous;
  bool installed;
};
handled_signal handled[] = {
    {SIGTSTP, {}, false},
    {SIGWINCH, {}, false},
};

void Signal_Byte(char byte) {
  ssize_t n = ::write(Front_End().signal_pipe[1], &byte, 1);
  static_cast<void>(n);  // a full pipe already holds a wake-up
}

void Install(int number, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(number, &action, nullptr);
}

// Gives SIGTSTP its default action and raises it again: the program stops
// here until it is continued.
void Stop_Here() {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(SIGTSTP, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTSTP);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(SIGTSTP);
}

// Ctrl-Z: the terminal gets its own settings back while the program is
// stopped, and the settings of the moment when it is continued; the reading
// thread then redraws. Only async-signal-safe calls.
void On_Suspend(int) {
  int saved_errno = errno;
  front_end& term = Front_End();
  termios now{};
  End_Cursor_Line(term.screen_cursor.load());
  term.modes->Lend(now);
  Stop_Here();
  Install(SIGTSTP, On_Suspend);
  term.modes->Take_Back(now);
  Signal_Byte('c');
  errno = saved_errno;
}

void On_Resize(int) {
  int saved_errno = errno;
  Signal_Byte('w');
  errno = saved_errno;
}

void Install_Handlers() {
  for (auto& entry : handled) {
    entry.installed = false;
    if (sigaction(entry.number, nullptr, &entry.previous) != 0) continue;
    if (entry.number == SIGTSTP && entry.previous.sa_handler == SIG_IGN) continue;
    Install(entry.number, entry.number == SIGTSTP ? On_Suspend : On_Resize);
    entry.installed = true;
  }
}

void Remove_Handlers() {
  for (auto& entry : handled) {
    if (entry.installed) sigaction(entry.number, &entry.previous, nullptr);
    entry.installed = false;
  }
}

// The handlers' events taken from their pipe.
struct signal_events {
  bool continued = false;  // after a suspend
  bool resized = false;
};

// Takes the handlers' events from their pipe and does a resize's work.
signal_events Take_Signal_Events(front_end& term) {
  std::string events;
  Drain_Pipe(term.signal_pipe[0], &events);
  signal_events taken;
  taken.resized = events.find('w') != std::string::npos;
  taken.continued = events.find('c') != std::string::npos;
  if (taken.resized) Resize_Editor(term);
  return taken;
}

void Close_Pipe(int (&fds)[2]) {
  for (int& fd : fds) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

void Close_Pipes(front_end& term) {
  Close_Pipe(term.wake_pipe);
  Close_Pipe(term.signal_pipe);
}

// The settings between answers: echo off, and Ctrl-D typed while no prompt
// reads must still end the input at the next prompt. As the end-of-file key
// the line discipline keeps it as a mark that the editor's raw mode reads as
// a NUL; as an end-of-line key it stays the byte itself, which the editor and
// the hidden reader take as the end.
termios Quiet_Settings(const termios& found) {
  termios quiet = found;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
  if (quiet.c_cc[VEOF] != _POSIX_VDISABLE && quiet.c_cc[VEOL] == _POSIX_VDISABLE) {
    quiet.c_cc[VEOL] = quiet.c_cc[VEOF];
    quiet.c_cc[VEOF] = _POSIX_VDISABLE;
  }
  return quiet;
}

// The settings at a hidden prompt: the quiet ones, but every key comes to
// the reader as it is typed, so that its erase keys and what it drops apply
// to the keys themselves, never to what the line discipline made of them.
termios Hidden_Settings(const termios& quiet) {
  termios hidden = quiet;
  hidden.c_lflag &= ~static_cast<tcflag_t>(ICANON);
  hidden.c_cc[VMIN] = 1;
  hidden.c_cc[VTIME] = 0;
  return hidden;
}

}  // namespace

front_end& Front_End() { return the_front_end; }

void Drain_Pipe(int fd, std::string* bytes) {
  char buffer[64];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    if (bytes != nullptr) bytes->append(buffer, static_cast<std::size_t>(n));
  }
}

void Handle_Signals(front_end& term) {
  signal_events taken = Take_Signal_Events(term);
  if (taken.continued) {
    Redraw_After_Continue(term);
  } else if (taken.resized) {
    Redraw_After_Resize(term);
  }
}

void Forget_Stale_Signals(front_end& term) { Take_Signal_Events(term); }

bool Start_Terminal() {
  front_end& term = Front_End();
  if (term.active) return true;
  if (isatty(STDIN_FILENO) == 0 || isatty(STDOUT_FILENO) == 0) return false;
  // A terminal that cannot move its cursor cannot redraw an answer.
  // NOLINTNEXTLINE(concurrency-mt-unsafe): no other thread runs yet
  const char* type = std::getenv("TERM");
  if (type == nullptr || *type == '\0' || std::string_view(type) == "dumb") return false;
  term.modes = &Standard_Input_Modes();
  if (!term.modes->Saved()) return false;
  if (pipe2(term.wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0 ||
      pipe2(term.signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    Close_Pipes(term);
    return false;
  }
  term.quiet_settings = Quiet_Settings(term.modes->Saved_Settings());
  term.hidden_settings = Hidden_Settings(term.quiet_settings);
  if (!term.modes->Push(term.quiet_settings)) {
    Close_Pipes(term);
    return false;
  }
  Choose_Character_Set();
  if (!Set_Up_Editor(term)) {
    End_Editor(term);
    term.modes->Pop();
    Close_Pipes(term);
    return false;
  }
  term.main_thread = std::this_thread::get_id();
  term.screen_cursor = at_line_start;
  term.active = true;
  Install_Handlers();
  return true;
}

void Stop_Terminal() {
  front_end& term = Front_End();
  if (!term.active) return;
  Show_Posted();
  Erase_Progress(term);
  Remove_Handlers();
  End_Editor(term);
  End_Cursor_Line(term.screen_cursor.exchange(at_line_start));
  term.modes->Pop();
  term.active = false;
  Close_Pipes(term);
}

void Restore_Terminal() {
  front_end& term = Front_End();
  if (term.active.load()) End_Cursor_Line(term.screen_cursor.exchange(at_line_start));
  Standard_Input_Modes().Restore();
}

bool Terminal_Active() { return Front_End().active.load(); }

front_end* Terminal_Front_End() { return Terminal_Active() ? &Front_End() : nullptr; }
