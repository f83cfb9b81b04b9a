// The front end at a terminal: its start and stop, its modes, its events and
// the list of live front ends. The terminal's settings belong to their owner
// (console/terminal_modes.h): the front end pushes its quiet settings there at
// the start and pops them at the stop. A suspend, a resume and a resize come
// as calls from any thread (the printer relays them for a console program);
// they let go of or take back the terminal under its screen_lock and write a
// byte to the signal pipe, which the reading thread polls. A front end that
// owns the process's signals has handlers of Ctrl-Z and a window's resize
// that do the same with async-signal-safe steps alone. The end signals are
// the signal thread's and the crash signals the program's end's: the front
// end handles neither.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "console/console.h"
#include "console/front_end.h"

namespace {

// The front ends that exist and are active, for the restores of the
// program's end: slots that a crash handler reads without a lock; the lock
// orders the changes.
constexpr std::size_t most_front_ends = 128;
std::mutex live_lock;
std::array<std::atomic<front_end*>, most_front_ends> live{};

void Add_Live(front_end* term) {
  std::lock_guard lock(live_lock);
  for (auto& slot : live) {
    if (slot.load() == nullptr) {
      slot.store(term);
      return;
    }
  }
}

void Remove_Live(const front_end* term) {
  std::lock_guard lock(live_lock);
  for (auto& slot : live)
    if (slot.load() == term) slot.store(nullptr);
}

void Signal_Byte(front_end& term, char byte) {
  ssize_t n = ::write(term.signal_pipe[1], &byte, 1);
  static_cast<void>(n);  // a full pipe already holds a wake-up
}

// The steps of a suspend and a resume, async-signal-safe: the line on the
// cursor ended and the saved settings set, the settings of the moment kept
// in now; then those set again and the reading thread told to redraw.
void Let_Go(front_end& term, termios& now) {
  End_Cursor_Line(term.output, term.screen_cursor.load());
  term.modes->Lend(now);
}

void Take_Back(front_end& term, const termios& now) {
  term.modes->Take_Back(now);
  Signal_Byte(term, 'c');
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

// What a start or a stop leaves behind: the editor, the pipes and the
// locale let go of.
void Let_Go_Of_Resources(front_end& term) {
  End_Editor(term);
  Close_Pipes(term);
  if (term.locale != nullptr) {
    if (uselocale(nullptr) == term.locale) uselocale(term.locale_before);
    freelocale(term.locale);
    term.locale = nullptr;
  }
}

bool Terminal_Type(const std::optional<std::string>& type) {
  // A terminal that cannot move its cursor cannot redraw an answer.
  return type.has_value() && !type->empty() && *type != "dumb";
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

front_end::~front_end() {
  Remove_Live(this);
  if (active.exchange(false)) modes->Pop();
  Let_Go_Of_Resources(*this);
}

front_end* Start_Terminal(console& c, const terminal_setup& setup) {
  if (c.terminal != nullptr) return c.terminal;
  if (isatty(setup.input) == 0 || isatty(setup.output) == 0) return nullptr;
  if (!Terminal_Type(setup.term)) return nullptr;
  auto made = std::make_unique<front_end>();
  front_end& term = *made;
  term.input = setup.input;
  term.output = setup.output;
  term.ending = &c.ending;
  term.own_modes = std::make_unique<terminal_modes>();
  term.own_modes->Save(setup.input);
  term.modes = term.own_modes.get();
  if (!term.modes->Saved()) return nullptr;
  if (pipe2(term.wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0 ||
      pipe2(term.signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
    return nullptr;
  term.quiet_settings = Quiet_Settings(term.modes->Saved_Settings());
  term.hidden_settings = Hidden_Settings(term.quiet_settings);
  term.locale = Character_Set(setup.lc_all, setup.lc_ctype, setup.lang);
  if (term.locale == nullptr) return nullptr;
  term.locale_before = uselocale(term.locale);
  if (!term.modes->Push(term.quiet_settings)) return nullptr;
  if (!Set_Up_Editor(term, *setup.term, setup.errors)) {
    term.modes->Pop();
    return nullptr;
  }
  term.reading_thread = std::this_thread::get_id();
  term.screen_cursor = at_line_start;
  term.active = true;
  Add_Live(&term);
  c.own_terminal = std::move(made);
  c.terminal = &term;
  return c.terminal;
}

void Stop_Terminal(front_end& term) {
  if (!term.active) return;
  Show_Posted(term);
  Erase_Progress(term);
  End_Editor(term);
  {
    screen_hold hold(term);
    if (!term.suspended) End_Cursor_Line(term.output, term.screen_cursor.exchange(at_line_start));
    term.modes->Pop();
  }
  term.active = false;
  Remove_Live(&term);
  Let_Go_Of_Resources(term);
}

void Restore_Terminal(front_end& term) {
  if (term.active.load() && !term.suspended.load())
    End_Cursor_Line(term.output, term.screen_cursor.exchange(at_line_start));
  term.modes->Restore();
}

void Restore_Terminals() {
  for (auto& slot : live) {
    front_end* term = slot.load();
    if (term != nullptr) Restore_Terminal(*term);
  }
}

void Terminal_Resized(front_end& term, int rows, int columns) {
  std::uint32_t size = 0;
  if (rows > 0 && columns > 0 && rows <= 0xffff && columns <= 0xffff)
    size = static_cast<std::uint32_t>(rows) << 16 | static_cast<std::uint32_t>(columns);
  if (size != 0) term.window.store(size);
  Signal_Byte(term, 'w');
}

void Terminal_Suspend(front_end& term) {
  std::lock_guard lock(term.screen_lock);
  if (!term.active || term.suspended) return;
  Let_Go(term, term.lent_settings);
  term.suspends.fetch_add(1);
  term.suspended = true;
}

void Terminal_Resume(front_end& term) {
  {
    std::lock_guard lock(term.screen_lock);
    if (!term.suspended) return;
    term.suspended = false;
    Take_Back(term, term.lent_settings);
  }
  term.screen_cv.notify_all();
}

screen_hold::screen_hold(front_end& term) : term_(term) {
  if (term_.screen_depth++ > 0) return;
  std::unique_lock lock(term_.screen_lock);
  term_.screen_cv.wait(lock, [this] { return !term_.suspended || term_.ending->load(); });
  lock.release();
}

screen_hold::~screen_hold() {
  if (--term_.screen_depth == 0) term_.screen_lock.unlock();
}

screen_release::screen_release(front_end& term) : term_(term), depth_(term.screen_depth) {
  term_.screen_depth = 0;
  if (depth_ > 0) term_.screen_lock.unlock();
}

screen_release::~screen_release() {
  if (depth_ == 0) return;
  std::unique_lock lock(term_.screen_lock);
  term_.screen_cv.wait(lock, [this] { return !term_.suspended || term_.ending->load(); });
  lock.release();
  term_.screen_depth = depth_;
}
