// The front end's line-editor glue: libedit reads the answers of visible
// prompts, keys typed ahead of a prompt are kept for it, a password is read
// past the editor with echo off, and the answer lines are handed out one
// character at a time to the token reader. Reading thread only: it takes the
// terminal's events (a suspend, a resume, a resize) while it waits for keys,
// and waits out a suspend before the editor draws.
#include <fcntl.h>
#include <langinfo.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <mutex>

#include "console/console.h"
#include "console/front_end.h"
#include "os/fd_guard.h"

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

// What the signal pipe said.
struct signal_events {
  bool continued = false;  // after a suspend
  bool resized = false;
};

// Takes the bytes of the signal pipe and the events posted, and does a
// resize's work.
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

// Takes the signal pipe's events and redraws after a continue or a resize.
void Handle_Signals(front_end& term) {
  signal_events taken = Take_Signal_Events(term);
  if (taken.continued) {
    Redraw_After_Continue(term);
  } else if (taken.resized) {
    Redraw_After_Resize(term);
  }
}

// What a wait for keys found.
enum class keys_wait { read, ended, timed_out, cancelled };

// Waits until the terminal has keys, showing posted text and redrawing after
// a suspend or a resize meanwhile, and adds them to term.typed; with
// timeout_ms not negative it gives up after about that long. A cancel asked
// of the console is taken here, once: term.cancelled says so.
keys_wait Read_Keys(front_end& term, int timeout_ms = -1) {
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

// libedit's source of keys: what was typed ahead first, then the terminal,
// decoded in the locale's character set. A byte that starts no character is
// dropped, as libedit's own reader does; a key's escape sequence is given as
// what it does.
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

char* Empty_Prompt(EditLine*) {
  static char empty[] = "";
  return empty;
}

// Ctrl-D: the end of input on an empty answer, otherwise it deletes the
// character under the cursor.
unsigned char End_Or_Delete(EditLine* editor, int) {
  const LineInfo* line = el_line(editor);
  if (line->buffer == line->lastchar) return CC_EOF;
  if (line->cursor == line->lastchar) return CC_REFRESH_BEEP;
  el_cursor(editor, 1);
  el_deletestr(editor, 1);
  return CC_REFRESH;
}

// Tab: the completion of the answer's word.
unsigned char Complete_Key(EditLine* editor, int) {
  return Complete(Editor_Front_End(editor), editor);
}

// Ctrl-L: the screen cleared, the prompt line and the answer drawn at its
// top, the cursor where it was.
unsigned char Clear_And_Redraw(EditLine* editor, int) {
  Redraw_On_Clear(Editor_Front_End(editor));
  return CC_NORM;
}

// Reads one answer line in the editor. False at the end of input, or when
// a cancel drops the line (term.cancelled).
bool Read_Edited_Line(front_end& term, std::string& out) {
  Wait_Out_Suspend(term);
  // The editor writes its prompt itself: the screen's text goes first.
  Wait_Written(term);
  term.editing = true;
  term.screen_cursor = in_answer;
  int count = 0;
  const char* text = el_gets(term.editor, &count);
  // libedit leaves the terminal in its own idea of the line mode, with Ctrl-D
  // the end-of-file key again; keys typed ahead of the next prompt must meet
  // the quiet settings (the owner sets none once the program's end has put
  // the terminal back).
  term.modes->Reassert();
  term.editing = false;
  term.screen_cursor = at_line_start;
  if (text == nullptr || count <= 0) return false;
  out.assign(text, static_cast<std::size_t>(count));
  return true;
}

// Reads one line at a hidden prompt: keys typed ahead first, then the
// terminal, with echo off and every key read as it comes: only text and the
// erase keys make the answer (Apply_Erase_Keys), Ctrl-L draws the prompt
// again on a clear screen. False at the end of input, or when a cancel drops
// the line (term.cancelled).
bool Read_Hidden_Line(front_end& term, std::string& out) {
  Wait_Out_Suspend(term);
  term.hidden = true;
  bool pushed = term.modes->Push(term.hidden_settings);
  bool got = true;
  for (;;) {
    auto end = term.typed.find_first_of("\r\n\x04");
    auto clear = term.typed.find('\x0c');  // Ctrl-L
    if (clear != std::string::npos && clear < end) {
      term.typed.erase(clear, 1);
      Redraw_On_Clear(term);
      continue;
    }
    if (end != std::string::npos && term.typed[end] == '\x04') {
      // Ctrl-D: the end of input on an empty answer, otherwise nothing.
      std::string before = Apply_Erase_Keys(std::string_view(term.typed).substr(0, end));
      term.typed.erase(end, 1);
      if (!before.empty()) continue;
      term.typed.erase(0, end);
      out.clear();
      got = false;
      break;
    }
    if (end != std::string::npos) {
      out = Apply_Erase_Keys(std::string_view(term.typed).substr(0, end)) + "\n";
      term.typed.erase(0, end + 1);
      Write_Screen(term, "\n");  // the line end that was not echoed
      break;
    }
    keys_wait got_keys = Read_Keys(term);
    if (got_keys == keys_wait::cancelled) {
      out.clear();
      got = false;
      break;
    }
    if (got_keys != keys_wait::read) {
      out = Apply_Erase_Keys(term.typed);  // the last line, cut by the end of input
      term.typed.clear();
      got = !out.empty();
      break;
    }
  }
  if (pushed) term.modes->Pop();
  term.hidden = false;
  return got;
}

// A line used up goes into the history, unless it answered a password.
void Keep_In_History(front_end& term) {
  if (!term.line_edited || term.line_secret) return;
  term.line_edited = false;
  std::string entry = term.line;
  while (!entry.empty() && (entry.back() == '\n' || entry.back() == '\r')) entry.pop_back();
  if (entry.find_first_not_of(" \t") == std::string::npos) return;
  HistEvent event{};
  history(term.history, &event, H_ENTER, entry.c_str());
}

// Guards libedit's start and end: they read and set the terminal database's
// state, which is the process's.
annotated_mutex& Editor_Setup_Lock() {
  static annotated_mutex lock;
  return lock;
}

// A stream on a copy of fd, so that closing it leaves fd open.
std::FILE* Stream_On_Copy(int fd, const char* mode) {
  int copy = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) return nullptr;
  std::FILE* stream = fdopen(copy, mode);
  if (stream == nullptr) ::close(copy);
  return stream;
}

// libedit's output: its text joins the screen's unwritten text, in order,
// so that the editor never waits on a terminal that takes no output either.
ssize_t Write_Editor_Text(void* cookie, const char* data, std::size_t size) {
  auto& term = *static_cast<front_end*>(cookie);
  if (term.unblocked_output < 0)
    return Write_All_Direct(term.output, std::string_view(data, size)) ? static_cast<ssize_t>(size)
                                                                       : -1;
  term.unwritten.append(data, size);
  Flush_Screen(term);
  return static_cast<ssize_t>(size);
}

std::FILE* Editor_Output(front_end& term) {
  cookie_io_functions_t io{nullptr, Write_Editor_Text, nullptr, nullptr};
  return fopencookie(&term, "w", io);
}

}  // namespace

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

locale_t Character_Set(const std::optional<std::string>& lc_all,
                       const std::optional<std::string>& lc_ctype,
                       const std::optional<std::string>& lang) {
  std::string name;
  for (const auto* setting : {&lc_all, &lc_ctype, &lang}) {
    if (setting->has_value() && !(*setting)->empty()) {
      name = **setting;
      break;
    }
  }
  locale_t made = name.empty() ? nullptr : newlocale(LC_CTYPE_MASK, name.c_str(), nullptr);
  if (made != nullptr && std::string_view(nl_langinfo_l(CODESET, made)) != "ANSI_X3.4-1968")
    return made;
  if (made != nullptr) freelocale(made);
  made = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
  return made != nullptr ? made : newlocale(LC_CTYPE_MASK, "C", nullptr);
}

bool Set_Up_Editor(front_end& term, const std::string& type, int errors) {
  term.editor_in = Stream_On_Copy(term.input, "r");
  term.editor_out = Editor_Output(term);
  term.editor_errors = errors >= 0 ? Stream_On_Copy(errors, "w") : std::fopen("/dev/null", "we");
  if (term.editor_in == nullptr || term.editor_out == nullptr || term.editor_errors == nullptr)
    return false;
  {
    // The terminal database that libedit reads is the process's.
    mutex_lock lock(Editor_Setup_Lock());
    term.editor = el_init_fd("netprinter", term.editor_in, term.editor_out, term.editor_errors,
                             term.input, term.output, fileno(term.editor_errors));
    if (term.editor == nullptr) return false;
    el_set(term.editor, EL_TERMINAL, type.c_str());
  }
  el_set(term.editor, EL_CLIENTDATA, &term);
  term.history = history_init();
  if (term.history == nullptr) return false;
  HistEvent event{};
  history(term.history, &event, H_SETSIZE, 200);
  history(term.history, &event, H_SETUNIQUE, 1);
  el_set(term.editor, EL_EDITOR, "emacs");
  el_set(term.editor, EL_SIGNAL, 0);
  el_set(term.editor, EL_PROMPT, Empty_Prompt);
  el_set(term.editor, EL_GETCFN, Next_Key);
  el_set(term.editor, EL_HIST, history, term.history);
  // Between answers echo stays off: libedit puts back these settings.
  el_set(term.editor, EL_SETTY, "-x", "-echo", "-echonl", nullptr);
  // The wide form keeps these names as they are; the narrow one copies them
  // and never frees the copies.
  el_wset(term.editor, EL_ADDFN, L"netprinter-complete", L"Complete the answer", Complete_Key);
  el_wset(term.editor, EL_ADDFN, L"netprinter-eof", L"End of input or delete", End_Or_Delete);
  el_set(term.editor, EL_BIND, "^I", "netprinter-complete", nullptr);
  el_set(term.editor, EL_BIND, "^D", "netprinter-eof", nullptr);
  el_set(term.editor, EL_BIND, "^W", "ed-delete-prev-word", nullptr);
  el_set(term.editor, EL_BIND, "^U", "vi-kill-line-prev", nullptr);
  el_wset(term.editor, EL_ADDFN, L"netprinter-clear", L"Clear the screen and redraw",
          Clear_And_Redraw);
  el_set(term.editor, EL_BIND, "^L", "netprinter-clear", nullptr);
  // What the key reader gives for the sequences of the word keys and Delete
  // (Editor_Keys); no other sequence reaches the editor.
  el_set(term.editor, EL_BIND, "\033b", "ed-prev-word", nullptr);
  el_set(term.editor, EL_BIND, "\033f", "em-next-word", nullptr);
  el_set(term.editor, EL_BIND, "\033d", "em-delete-next-word", nullptr);
  el_set(term.editor, EL_BIND, "\033\177", "ed-delete-prev-word", nullptr);
  el_set(term.editor, EL_BIND, "\033[3~", "ed-delete-next-char", nullptr);
  return true;
}

front_end& Editor_Front_End(EditLine* editor) {
  void* data = nullptr;
  el_get(editor, EL_CLIENTDATA, &data);
  return *static_cast<front_end*>(data);
}

void End_Editor(front_end& term) {
  if (term.editor != nullptr) {
    mutex_lock lock(Editor_Setup_Lock());
    el_end(term.editor);
  }
  if (term.history != nullptr) history_end(term.history);
  term.editor = nullptr;
  term.history = nullptr;
  for (std::FILE** stream : {&term.editor_in, &term.editor_out, &term.editor_errors}) {
    if (*stream != nullptr) std::fclose(*stream);
    *stream = nullptr;
  }
}

void Resize_Editor(front_end& term) {
  if (term.editor != nullptr) el_resize(term.editor);
}

void Terminal_Prompt(front_end& term, std::string_view prompt, answer_mode mode,
                     std::vector<std::string> words) {
  term.prompt_answered = false;
  term.prompt_line_read = false;
  while (!prompt.empty() && prompt.back() == '\n') prompt.remove_suffix(1);
  auto start = prompt.rfind('\n');
  term.prompt_line =
      std::string(start == std::string_view::npos ? prompt : prompt.substr(start + 1));
  term.mode = mode;
  term.words = std::move(words);
}

int Terminal_Get_Char(front_end& term) {
  for (;;) {
    if (term.used < term.line.size()) {
      if (term.mode == answer_mode::password) term.line_secret = true;
      auto ch = static_cast<unsigned char>(term.line[term.used++]);
      if (ch != ' ' && ch != '\t' && ch != '\n' && ch != '\r') term.prompt_answered = true;
      return ch;
    }
    if (term.ended) return EOF;
    Keep_In_History(term);
    // A continue that came while no answer was being edited needs no
    // redraw; a resize still does its work, and a suspend is taken.
    Take_Signal_Events(term);
    // A line that answered nothing: the prompt is asked again below it.
    if (term.prompt_line_read && !term.prompt_answered) Write_Screen(term, term.prompt_line + "\n");
    term.prompt_line_read = true;
    bool hidden = term.mode == answer_mode::password;
    bool got = hidden ? Read_Hidden_Line(term, term.line) : Read_Edited_Line(term, term.line);
    term.used = 0;
    term.line_secret = false;
    term.line_edited = got && !hidden;
    if (term.cancelled) {
      // The answer is dropped with whatever was typed after it. An edited
      // one stays on its line, the cursor after it: the next output's line
      // end ends it.
      term.cancelled = false;
      term.line.clear();
      term.typed.clear();
      term.editor_keys.clear();
      term.key_state = std::mbstate_t{};
      if (!hidden) term.screen_cursor = in_answer;
      throw pass_cancelled();
    }
    if (!got) {
      term.line.clear();
      term.ended = true;
      return EOF;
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

std::string Apply_Erase_Keys(std::string_view keys) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  auto continuation = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
  std::string out;
  while (!keys.empty()) {
    char c = keys.front();
    std::size_t used = 1;
    if (c == '\x7f' || c == '\b') {
      // A whole character, however many bytes it took.
      while (!out.empty() && continuation(out.back())) out.pop_back();
      if (!out.empty()) out.pop_back();
    } else if (c == '\x15') {
      out.clear();
    } else if (c == '\x17') {
      while (!out.empty() && blank(out.back())) out.pop_back();
      while (!out.empty() && !blank(out.back())) out.pop_back();
    } else if (c == '\x1b') {
      escape_key key = Read_Escape_Key(keys);
      used = key.length > 0 ? key.length : keys.size();  // cut by the line's end: all of it
      if (key.action == key_action::text && key.text != '\r') out += key.text;
    } else if (static_cast<unsigned char>(c) >= 0x20) {
      out += c;
    }
    keys.remove_prefix(used);
  }
  return out;
}

namespace {

// The key that xterm's parameters name: the first is the key of a "~"
// sequence, the second its modifiers plus one (2 Shift, 3 Alt, 5 Ctrl, ...).
int Sequence_Number(std::string_view params, std::size_t index) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < index; ++i) {
    start = params.find(';', start);
    if (start == std::string_view::npos) return 0;
    ++start;
  }
  int value = 0;
  for (std::size_t i = start; i < params.size() && params[i] >= '0' && params[i] <= '9'; ++i)
    value = value > 1000 ? value : value * 10 + (params[i] - '0');
  return value;
}

// The arrows: a word with Ctrl or Alt, a character otherwise; up and down
// with a modifier do nothing.
key_action Arrow(char final_byte, int modifiers) {
  bool word = modifiers > 1 && ((modifiers - 1) & (2 | 4)) != 0;
  switch (final_byte) {
    case 'A': return modifiers > 1 ? key_action::none : key_action::history_back;
    case 'B': return modifiers > 1 ? key_action::none : key_action::history_forward;
    case 'C': return word ? key_action::word_right : key_action::right;
    case 'D': return word ? key_action::word_left : key_action::left;
    default: return key_action::none;
  }
}

key_action Csi_Action(std::string_view params, char final_byte) {
  if (!params.empty() && (params[0] < '0' || params[0] > '9') && params[0] != ';')
    return key_action::none;  // private sequences, replies of the terminal
  int modifiers = Sequence_Number(params, 1);
  switch (final_byte) {
    case 'A':
    case 'B':
    case 'C':
    case 'D': return Arrow(final_byte, modifiers);
    case 'c': return key_action::right;  // rxvt's Shift with the arrows
    case 'd': return key_action::left;
    case 'H': return key_action::home;
    case 'F': return key_action::end;
    case '~':
      switch (Sequence_Number(params, 0)) {
        case 1:
        case 7: return key_action::home;
        case 3: return key_action::delete_next;
        case 4:
        case 8: return key_action::end;
        default: return key_action::none;  // Insert, PgUp, PgDn, F1-F20, paste marks
      }
    default: return key_action::none;  // F1-F4 with modifiers, Shift-Tab, the rest
  }
}

key_action Ss3_Action(char final_byte, char& text) {
  switch (final_byte) {
    case 'A':
    case 'B':
    case 'C':
    case 'D': return Arrow(final_byte, 1);
    case 'c': return key_action::word_right;  // rxvt's Ctrl with the arrows
    case 'd': return key_action::word_left;
    case 'H': return key_action::home;
    case 'F': return key_action::end;
    case 'M': text = '\r'; return key_action::text;
    default: break;
  }
  // The application keypad: j to y stand for * + , - . / and the digits,
  // X for =.
  static constexpr std::string_view keypad = "*+,-./0123456789";
  if (final_byte >= 'j' && final_byte <= 'y') {
    text = keypad[static_cast<std::size_t>(final_byte - 'j')];
    return key_action::text;
  }
  if (final_byte == 'X') {
    text = '=';
    return key_action::text;
  }
  return key_action::none;  // F1-F4 and the rest
}

}  // namespace

escape_key Read_Escape_Key(std::string_view bytes) {
  escape_key key;
  if (bytes.size() < 2) return key;
  std::size_t at = 1;
  bool alt = false;
  if (bytes[1] == '\x1b' && bytes.size() > 2 && (bytes[2] == '[' || bytes[2] == 'O')) {
    alt = true;  // Alt with a key of its own sequence
    at = 2;
  }
  char kind = bytes[at];
  if (kind != '[' && kind != 'O') {
    // Alt with a key: the word keys of Emacs, and nothing for the rest.
    key.length = 2;
    auto byte = static_cast<unsigned char>(kind);
    if (byte >= 0x80 || (byte < 0x20 && kind != '\x1b' && kind != '\b')) {
      // A character of its own goes on as typed; Escape, then a control key,
      // keeps that key's meaning.
      key.length = 1;
    } else if (kind == 'b' || kind == 'B') {
      key.action = key_action::word_left;
    } else if (kind == 'f' || kind == 'F') {
      key.action = key_action::word_right;
    } else if (kind == 'd' || kind == 'D') {
      key.action = key_action::delete_word_right;
    } else if (kind == '\x7f' || kind == '\b') {
      key.action = key_action::delete_word_left;
    }
    return key;
  }
  constexpr std::size_t longest = 32;  // longer than any key's sequence
  std::size_t params = at + 1;
  for (std::size_t i = params; i < bytes.size(); ++i) {
    auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte >= 0x40 && byte <= 0x7e) {
      key.length = i + 1;
      std::string_view inside = bytes.substr(params, i - params);
      if (kind == '[') {
        key.action = Csi_Action(inside, bytes[i]);
      } else {
        key.action = Ss3_Action(bytes[i], key.text);
      }
      if (alt && key.action == key_action::left) key.action = key_action::word_left;
      if (alt && key.action == key_action::right) key.action = key_action::word_right;
      return key;
    }
    if (byte < 0x20 || byte > 0x7e || i - params >= longest) {
      key.length = i;  // cut short: the byte that ends it is a key of its own
      return key;
    }
  }
  return key;  // not whole yet
}
