// The front end's key reader: the reading thread's waits for keys and for
// the terminal to take the screen's text (both take the terminal's events
// and show the text of other threads while they wait), the keys given to
// libedit one at a time, and the keys typed ahead dropped.
#include "console/terminal_keys.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cwchar>
#include <string>

#include "console/front_end.h"
#include "console/terminal_editor.h"
#include "console/terminal_escape.h"

namespace {

// Reads what is waiting in a non-blocking pipe, into bytes when given.
void Drain_Pipe(int fd, std::string* bytes = nullptr) {
  char buffer[64];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    if (bytes != nullptr) bytes->append(buffer, static_cast<std::size_t>(n));
  }
}

// Takes the signal pipe's events and redraws after a continue or a resize.
void Handle_Signals(front_end& term) {
  signal_events taken = Take_Signal_Events(term);
  if (taken.continued) {
    Redraw_After_Continue(term);
  } else if (taken.resized) {
    Redraw_After_Resize(term);
  }
}

// How long the rest of a key's sequence may take to follow its ESC; an ESC
// alone after that is dropped.
constexpr int sequence_wait_ms = 100;

// The keys that the editor is given for what a sequence does: its own
// control keys where they do it, sequences bound in Set_Up_Editor otherwise.
std::wstring_view Editor_Keys(key_action action) {
  switch (action) {
    case key_action::left: return L"\x02";
    case key_action::right: return L"\x06";
    case key_action::home: return L"\x01";
    case key_action::end: return L"\x05";
    case key_action::history_back: return L"\x10";
    case key_action::history_forward: return L"\x0e";
    case key_action::word_left:
      return L"\x1b"
             L"b";
    case key_action::word_right:
      return L"\x1b"
             L"f";
    case key_action::delete_word_left: return L"\x1b\x7f";
    case key_action::delete_word_right:
      return L"\x1b"
             L"d";
    case key_action::delete_next: return L"\x1b[3~";
    case key_action::none:
    case key_action::text: break;
  }
  return {};
}

// Takes the key whose sequence begins term.typed (at an ESC) and queues for
// the editor what it does; a sequence never reaches the editor as text.
// False at the end of input.
bool Take_Escape_Key(front_end& term) {
  for (;;) {
    escape_key key = Read_Escape_Key(term.typed);
    if (key.length > 0) {
      term.typed.erase(0, key.length);
      if (key.action == key_action::text) {
        term.editor_keys.push_back(static_cast<wchar_t>(key.text));
      } else {
        term.editor_keys.append(Editor_Keys(key.action));
      }
      return true;
    }
    keys_wait got = Read_Keys(term, sequence_wait_ms);
    if (got == keys_wait::ended || got == keys_wait::cancelled) return false;
    if (got == keys_wait::timed_out) {
      term.typed.clear();  // an ESC alone, or a sequence cut short: nothing
      return true;
    }
  }
}

}  // namespace

signal_events Take_Signal_Events(front_end& term) {
  std::string events;
  Drain_Pipe(term.signal_pipe[0], &events);
  Take_Terminal_Events(term);
  // A resume taken just now asked for its redraw on the pipe.
  Drain_Pipe(term.signal_pipe[0], &events);
  signal_events taken;
  taken.resized = events.find('w') != std::string::npos;
  taken.continued = events.find('c') != std::string::npos;
  if (taken.resized) Resize_Editor(term);
  return taken;
}

keys_wait Read_Keys(front_end& term, int timeout_ms) {
  // What the screen holds for the terminal goes before any key is read.
  Wait_Written(term);
  using clock = std::chrono::steady_clock;
  const auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // A console that ends reads nothing more, as its end of input.
    if (term.ending->load()) return keys_wait::ended;
    if (term.cancel_asked->exchange(false)) {
      term.cancelled = true;
      return keys_wait::cancelled;
    }
    std::uint32_t suspends = term.suspends.load();
    int wait = -1;
    if (timeout_ms >= 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now());
      if (left.count() <= 0) return keys_wait::timed_out;
      wait = static_cast<int>(left.count());
    }
    // While suspended the keys are another program's: only the pipes.
    pollfd fds[3] = {{term.wake_pipe[0], POLLIN, 0},
                     {term.signal_pipe[0], POLLIN, 0},
                     {term.suspended ? -1 : term.input, POLLIN, 0}};
    int ready = poll(fds, 3, wait);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return keys_wait::ended;
    }
    if (ready == 0) return keys_wait::timed_out;
    // A suspend while it polled: what it found may be gone; it polls again.
    if (term.suspends.load() != suspends) fds[2].revents = 0;
    if ((fds[1].revents & POLLIN) != 0) Handle_Signals(term);
    if ((fds[0].revents & POLLIN) != 0) {
      Drain_Pipe(term.wake_pipe[0]);
      Show_Posted(term);
    }
    if ((fds[2].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      char buffer[256];
      ssize_t n = ::read(term.input, buffer, sizeof buffer);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) return keys_wait::ended;
      term.typed.append(buffer, static_cast<std::size_t>(n));
      return keys_wait::read;
    }
  }
}

int Next_Key(EditLine* editor, wchar_t* key) {
  front_end& term = Editor_Front_End(editor);
  for (;;) {
    if (!term.editor_keys.empty()) {
      *key = term.editor_keys.front();
      term.editor_keys.erase(0, 1);
      return 1;
    }
    if (term.typed.empty() && Read_Keys(term) != keys_wait::read) return 0;
    if (term.typed.front() == '\x1b' && std::mbsinit(&term.key_state) != 0) {
      if (!Take_Escape_Key(term)) return 0;
      continue;
    }
    char byte = term.typed.front();
    term.typed.erase(0, 1);
    wchar_t wide = 0;
    // NOLINTNEXTLINE(concurrency-mt-unsafe): the state is passed, none is kept inside
    std::size_t n = std::mbrtowc(&wide, &byte, 1, &term.key_state);
    if (n == static_cast<std::size_t>(-2)) continue;  // more bytes of one character
    if (n == static_cast<std::size_t>(-1)) {
      term.key_state = std::mbstate_t{};
      continue;
    }
    *key = wide;
    return 1;
  }
}

void Wait_Written(front_end& term) {
  for (;;) {
    Flush_Screen(term);
    if (term.unwritten.empty()) return;
    if (term.ending->load()) {
      term.unwritten.clear();  // nobody is left to read it
      return;
    }
    pollfd fds[3] = {{term.wake_pipe[0], POLLIN, 0},
                     {term.signal_pipe[0], POLLIN, 0},
                     {term.unblocked_output, POLLOUT, 0}};
    int ready = poll(fds, 3, -1);
    if (ready < 0 && errno != EINTR) return;
    if ((fds[1].revents & POLLIN) != 0) Handle_Signals(term);
    if ((fds[0].revents & POLLIN) != 0) {
      Drain_Pipe(term.wake_pipe[0]);
      Show_Posted(term);
    }
    if ((fds[2].revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
      term.unwritten.clear();  // a terminal that is gone
      return;
    }
  }
}

void Drop_Terminal_Keys(front_end& term) {
  // While suspended the terminal's keys are another program's.
  if (!term.suspended) tcflush(term.input, TCIFLUSH);
  term.typed.clear();
  term.editor_keys.clear();
  term.key_state = std::mbstate_t{};
}
