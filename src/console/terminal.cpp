// The front end at a terminal: its start and stop, its modes, its events and
// the list of live front ends. The terminal's settings belong to their owner
// (console/terminal_modes.h): the front end pushes its quiet settings there at
// the start and pops them at the stop. A suspend, a resume and a resize come
// as calls from the serving thread (the printer relays them for a console
// program): each is posted under the front end's posted_lock, and a byte on
// its signal pipe wakes the console's own thread, which takes it between two
// draws. The end signals are the printer's serving poll's and the crash
// signals the program end's: the front end handles neither.
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "console/console.h"
#include "console/front_end.h"
#include "console/terminal_editor.h"
#include "console/terminal_io.h"
#include "console/terminal_keys.h"
#include "console/terminal_locale.h"
#include "os/signals.h"

namespace {

// The front ends that exist and are active, for the restores of the
// program's end: slots that a crash handler reads without a lock; the lock
// orders the changes.
constexpr std::size_t most_front_ends = 128;
annotated_mutex live_lock;
std::array<std::atomic<front_end*>, most_front_ends> live{};

void Add_Live(front_end* term) {
  mutex_lock lock(live_lock);
  for (auto& slot : live) {
    if (slot.load() == nullptr) {
      slot.store(term);
      return;
    }
  }
}

void Remove_Live(const front_end* term) {
  mutex_lock lock(live_lock);
  for (auto& slot : live)
    if (slot.load() == term) slot.store(nullptr);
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

// The terminal at fd opened again, write-only and non-blocking, as a
// description of this process's own (a flag set on fd itself would reach
// the console program and its shell); -1 when it cannot be.
int Open_Unblocked(int fd) {
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  int opened = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (opened < 0) return -1;
  if (isatty(opened) == 0) {
    ::close(opened);
    return -1;
  }
  return opened;
}

// What a start or a stop leaves behind: the editor, the pipes, the
// unblocked output and the locale let go of.
void Let_Go_Of_Resources(front_end& term) {
  End_Editor(term);
  Close_Pipes(term);
  if (term.unblocked_output >= 0) ::close(term.unblocked_output);
  term.unblocked_output = -1;
  term.unwritten.clear();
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

front_end::~front_end() {
  Remove_Live(this);
  bool was_active = false;
  {
    mutex_lock lock(posted_lock);
    was_active = active.exchange(false);
  }
  if (was_active) modes->Pop();
  Let_Go_Of_Resources(*this);
}

front_end* Start_Terminal(console& c, const terminal_setup& setup) {
  if (c.own_terminal_io != nullptr) return &c.own_terminal_io->Front_End();
  if (isatty(setup.input) == 0 || isatty(setup.output) == 0) return nullptr;
  if (!Terminal_Type(setup.term)) return nullptr;
  auto made = std::make_unique<front_end>();
  front_end& term = *made;
  term.input = setup.input;
  term.output = setup.output;
  term.unblocked_output = Open_Unblocked(setup.output);
  term.ending = &c.ending;
  term.env = &c.context.env;
  term.cancel_asked = &c.cancel_asked;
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
  term.on_suspended = setup.suspended;
  term.on_output_unread = setup.output_unread;
  {
    mutex_lock lock(term.posted_lock);
    term.active = true;
  }
  Add_Live(&term);
  c.own_terminal_io = std::make_unique<terminal_io>(std::move(made), *c.io);
  c.io = c.own_terminal_io.get();
  return &term;
}

void Stop_Terminal(front_end& term) {
  if (!term.active) return;
  Show_Posted(term);
  Erase_Progress(term);
  Wait_Written(term);
  End_Editor(term);
  Wait_Out_Suspend(term);
  if (!term.suspended)
    End_Cursor_Line(Ending_Output(term), term.screen_cursor.exchange(at_line_start));
  term.modes->Pop();
  std::deque<terminal_event> left;
  {
    mutex_lock lock(term.posted_lock);
    term.active = false;
    left.swap(term.events);
  }
  term.posted_cv.notify_all();
  // A suspend that came too late for the front end stops the console as it
  // stands.
  for (terminal_event event : left)
    if (event == terminal_event::suspend && term.on_suspended) term.on_suspended();
  Remove_Live(&term);
  Let_Go_Of_Resources(term);
}

void Restore_Terminal(front_end& term) {
  if (term.active.load() && !term.suspended.load())
    End_Cursor_Line(Ending_Output(term), term.screen_cursor.exchange(at_line_start));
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
  mutex_lock lock(term.posted_lock);
  if (!term.active) return;  // its pipes may be gone
  Wake_Fd(term.signal_pipe[1], 'w');
}

bool Post_Terminal_Event(front_end& term, terminal_event event) {
  mutex_lock lock(term.posted_lock);
  if (!term.active) return false;
  term.events.push_back(event);
  Wake_Fd(term.signal_pipe[1], 'e');
  term.posted_cv.notify_all();
  return true;
}
