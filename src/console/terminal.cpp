// The front end at a terminal: libedit reads the answers, this file owns the
// terminal's modes and the screen below the output. The main thread alone
// touches the terminal; the print worker posts its text (posted_lock) and
// writes a byte to the wake pipe, which the main thread polls beside standard
// input. Signal handlers only write to a pipe and set the terminal's modes.
#include "console/terminal.h"

#include <fcntl.h>
#include <histedit.h>
#include <langinfo.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <clocale>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <deque>
#include <iterator>
#include <mutex>
#include <thread>

#include "os/env.h"
#include "os/fd_guard.h"
#include "thread_annotations.h"

namespace {

// What stands on the cursor's line, so that a restore at any moment can end
// it cleanly.
enum cursor_state : int {
  at_line_start,  // nothing half drawn
  on_progress,    // a transient line, to be erased
  in_answer,      // an answer being edited, to be ended with a line end
};

// Set by Start_Terminal before any handler is installed or any other thread
// runs; read by the handlers and by the worker's posts.
termios original_settings{};
// The settings between answers: echo off, and Ctrl-D an end-of-line key.
termios quiet_settings{};
int wake_pipe[2] = {-1, -1};    // a byte: worker text is waiting
int signal_pipe[2] = {-1, -1};  // 'c' continued after a suspend, 'w' window resized
std::atomic<bool> active{false};
std::atomic<bool> restored{false};
std::atomic<int> screen_cursor{at_line_start};

// Text of other threads on its way to the main thread.
annotated_mutex posted_lock;
std::condition_variable posted_cv;
std::deque<std::string> posted GUARDED_BY(posted_lock);

// The front end's state. Main thread only.
struct front_end {
  EditLine* editor = nullptr;
  History* history = nullptr;
  std::thread::id main_thread;
  std::string typed;           // keys read from the terminal, not yet given to a prompt
  std::mbstate_t key_state{};  // a character whose bytes are still arriving
  std::string line;            // the answer line that the tokens are using up
  std::size_t used = 0;        // characters of line used so far
  bool line_edited = false;    // line was typed in the editor: a history entry
  bool line_secret = false;    // part of line answered a password prompt
  bool ended = false;          // the end of input was read
  std::string prompt_line;     // the last line of the current prompt
  answer_mode mode = answer_mode::plain;
  std::vector<std::string> words;  // completions of a command prompt
  bool editing = false;            // inside the editor
  bool hidden = false;             // reading a password
  std::string progress;            // the transient line on the screen, empty when none
};
front_end term;

// Signals handled while the front end runs, with the dispositions found.
struct handled_signal {
  int number;
  struct sigaction previous;
  bool installed;
};
handled_signal handled[] = {
    {SIGTSTP, {}, false},
    {SIGWINCH, {}, false},
    {SIGINT, {}, false},
    {SIGTERM, {}, false},
    {SIGHUP, {}, false},
    {SIGQUIT, {}, false},
    // A crash, too, leaves the terminal as it was found.
    {SIGABRT, {}, false},
    {SIGSEGV, {}, false},
    {SIGBUS, {}, false},
    {SIGFPE, {}, false},
    {SIGILL, {}, false},
};

// ---- writing to the screen ----

// Ends what stands on the cursor's line, as the screen_cursor state read
// says: a progress line is erased, an answer gets its line end. No stdio, so
// signal handlers may call it.
void End_Cursor_Line(int state) {
  if (state == on_progress) Write_All_Direct(STDOUT_FILENO, "\r\033[K");
  if (state == in_answer) Write_All_Direct(STDOUT_FILENO, "\r\n");
}

void Write_Screen(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

std::size_t Screen_Columns() {
  winsize size{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

void Erase_Progress() {
  if (term.progress.empty()) return;
  Write_Screen("\r\033[K");
  term.progress.clear();
  screen_cursor = at_line_start;
}

void Draw_Progress(std::string_view line) {
  std::size_t room = Screen_Columns() - 1;  // the cursor stays on the line
  std::string shown(line.substr(0, room));
  Write_Screen("\r" + shown + "\033[K");
  term.progress = shown;
  screen_cursor = shown.empty() ? at_line_start : on_progress;
}

// Clears the prompt line and the answer below it, prints text, then draws
// the prompt line and the answer again, the cursor where it was.
void Print_Above_Answer(std::string_view text) {
  std::string answer;
  if (term.editing) {
    const LineInfo* line = el_line(term.editor);
    answer.assign(line->buffer, line->cursor);
  }
  std::size_t up = Rows_Above_Cursor(term.prompt_line, answer, Screen_Columns());
  std::string out = "\r\033[" + std::to_string(up) + "A\033[J";
  out += text;
  if (!text.empty() && text.back() != '\n') out += '\n';
  out += term.prompt_line;
  out += '\n';
  Write_Screen(out);
  if (term.editing) el_set(term.editor, EL_REFRESH);
}

// After a suspend the cursor stands on a fresh line: the prompt line and the
// answer are drawn there again.
void Redraw_After_Continue() {
  if (term.editing || term.hidden) {
    Write_Screen("\r\033[J" + term.prompt_line + "\n");
    if (term.editing) el_set(term.editor, EL_REFRESH);
  } else if (!term.progress.empty()) {
    Draw_Progress(std::string(term.progress));
  }
}

void Drain(int fd, std::string* bytes = nullptr) {
  char buffer[64];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    if (bytes != nullptr) bytes->append(buffer, static_cast<std::size_t>(n));
  }
}

// Takes the handlers' events from their pipe and does a resize's work; true
// when the program was continued after a suspend.
bool Take_Signal_Events() {
  std::string events;
  Drain(signal_pipe[0], &events);
  if (events.find('w') != std::string::npos && term.editor != nullptr) el_resize(term.editor);
  return events.find('c') != std::string::npos;
}

// A continue that came while no answer was being edited needs no redraw at
// the next prompt; a resize still does its work.
void Forget_Stale_Signals() { Take_Signal_Events(); }

void Handle_Signals() {
  if (Take_Signal_Events()) Redraw_After_Continue();
}

// ---- signal handlers: only async-signal-safe calls ----

void Signal_Byte(char byte) {
  ssize_t n = ::write(signal_pipe[1], &byte, 1);
  static_cast<void>(n);  // a full pipe already holds a wake-up
}

void Install(handled_signal& entry, void (*handler)(int));

// Gives the signal its default action and raises it again: the program stops
// or ends as it would have without the handler.
void Raise_Default(int number) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(number, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, number);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(number);
}

// Ctrl-Z: the terminal gets its own settings back while the program is
// stopped, and the settings of the moment when it is continued; the main
// thread then redraws.
void On_Suspend(int) {
  int saved_errno = errno;
  termios now{};
  bool have = tcgetattr(STDIN_FILENO, &now) == 0;
  End_Cursor_Line(screen_cursor.load());
  tcsetattr(STDIN_FILENO, TCSADRAIN, &original_settings);
  Raise_Default(SIGTSTP);  // stopped here until continued
  Install(handled[0], On_Suspend);
  if (have) tcsetattr(STDIN_FILENO, TCSADRAIN, &now);
  Signal_Byte('c');
  errno = saved_errno;
}

void On_Resize(int) {
  int saved_errno = errno;
  Signal_Byte('w');
  errno = saved_errno;
}

// A signal that ends the program while nothing else handles it: the terminal
// is put back first, then the signal takes its default course.
void On_Fatal_Signal(int number) {
  Restore_Terminal();
  Raise_Default(number);
}

void Install(handled_signal& entry, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(entry.number, &action, nullptr);
}

void Install_Handlers() {
  for (auto& entry : handled) {
    entry.installed = false;
    if (sigaction(entry.number, nullptr, &entry.previous) != 0) continue;
    bool fatal = entry.number != SIGTSTP && entry.number != SIGWINCH;
    // The ending signals are left to whoever handles them already.
    if (fatal && entry.previous.sa_handler != SIG_DFL) continue;
    if (entry.number == SIGTSTP && entry.previous.sa_handler == SIG_IGN) continue;
    if (entry.number == SIGTSTP) {
      Install(entry, On_Suspend);
    } else if (entry.number == SIGWINCH) {
      Install(entry, On_Resize);
    } else {
      Install(entry, On_Fatal_Signal);
    }
    entry.installed = true;
  }
}

void Remove_Handlers() {
  for (auto& entry : handled) {
    if (entry.installed) sigaction(entry.number, &entry.previous, nullptr);
    entry.installed = false;
  }
}

// ---- reading keys ----

// Waits until the terminal has keys, showing worker text and redrawing after
// a suspend meanwhile, and adds them to term.typed. False at the end of input.
bool Read_Keys() {
  for (;;) {
    pollfd fds[3] = {
        {STDIN_FILENO, POLLIN, 0}, {wake_pipe[0], POLLIN, 0}, {signal_pipe[0], POLLIN, 0}};
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if ((fds[2].revents & POLLIN) != 0) Handle_Signals();
    if ((fds[1].revents & POLLIN) != 0) {
      Drain(wake_pipe[0]);
      Show_Posted();
    }
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      char buffer[256];
      ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) return false;
      term.typed.append(buffer, static_cast<std::size_t>(n));
      return true;
    }
  }
}

// libedit's source of keys: what was typed ahead first, then the terminal,
// decoded in the locale's character set. A byte that starts no character is
// dropped, as libedit's own reader does.
int Next_Key(EditLine*, wchar_t* key) {
  for (;;) {
    if (term.typed.empty() && !Read_Keys()) return 0;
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

// Tab: completes the word before the cursor; when several candidates share
// no longer beginning, lists them above the prompt.
unsigned char Complete(EditLine* editor, int) {
  if (term.mode != answer_mode::file && term.mode != answer_mode::command) return CC_REFRESH_BEEP;
  const LineInfo* line = el_line(editor);
  std::string_view before(line->buffer, static_cast<std::size_t>(line->cursor - line->buffer));
  auto blank = before.find_last_of(" \t");
  std::string_view word = blank == std::string_view::npos ? before : before.substr(blank + 1);
  std::vector<std::string> matches =
      Completions(word, term.mode == answer_mode::file ? File_Candidates(word) : term.words);
  if (matches.empty()) return CC_REFRESH_BEEP;
  std::string common = Common_Prefix(matches);
  if (common.size() > word.size()) {
    el_insertstr(editor, common.substr(word.size()).c_str());
    return CC_REFRESH;
  }
  if (matches.size() == 1) return CC_REFRESH;
  constexpr std::size_t most_listed = 100;
  std::string list;
  for (std::size_t i = 0; i < matches.size() && i < most_listed; ++i)
    list += (i == 0 ? "" : "  ") + matches[i];
  if (matches.size() > most_listed) list += "  ...";
  Print_Above_Answer(list + "\n");
  return CC_NORM;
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

// Reads one answer line in the editor. False at the end of input.
bool Read_Edited_Line(std::string& out) {
  term.editing = true;
  screen_cursor = in_answer;
  int count = 0;
  const char* text = el_gets(term.editor, &count);
  // libedit leaves the terminal in its own idea of the line mode, with Ctrl-D
  // the end-of-file key again; keys typed ahead of the next prompt must meet
  // the quiet settings (unless the program's end has put the terminal back).
  if (!restored.load()) tcsetattr(STDIN_FILENO, TCSADRAIN, &quiet_settings);
  term.editing = false;
  screen_cursor = at_line_start;
  if (text == nullptr || count <= 0) return false;
  out.assign(text, static_cast<std::size_t>(count));
  return true;
}

// Reads one line at a hidden prompt: keys typed ahead first, then the
// terminal, which stays in its quiet line mode, so the line discipline
// gathers the line and nothing is echoed. False at the end of input.
bool Read_Hidden_Line(std::string& out) {
  term.hidden = true;
  bool got = true;
  for (;;) {
    auto end = term.typed.find_first_of("\r\n\x04");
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
      Write_Screen("\n");  // the line end that was not echoed
      break;
    }
    if (!Read_Keys()) {
      out = Apply_Erase_Keys(term.typed);  // the last line, cut by the end of input
      term.typed.clear();
      got = !out.empty();
      break;
    }
  }
  term.hidden = false;
  return got;
}

// A line used up goes into the history, unless it answered a password.
void Keep_In_History() {
  if (!term.line_edited || term.line_secret) return;
  term.line_edited = false;
  std::string entry = term.line;
  while (!entry.empty() && (entry.back() == '\n' || entry.back() == '\r')) entry.pop_back();
  if (entry.find_first_not_of(" \t") == std::string::npos) return;
  HistEvent event{};
  history(term.history, &event, H_ENTER, entry.c_str());
}

// The terminal speaks the locale's character set; where the locale names
// none, UTF-8, so that names beyond ASCII can be typed.
void Choose_Character_Set() {
  // NOLINTNEXTLINE(concurrency-mt-unsafe): no other thread runs yet
  std::setlocale(LC_CTYPE, "");
  // NOLINTNEXTLINE(concurrency-mt-unsafe): no other thread runs yet
  std::string_view set = nl_langinfo(CODESET);
  // NOLINTNEXTLINE(concurrency-mt-unsafe): no other thread runs yet
  if (set == "ANSI_X3.4-1968") std::setlocale(LC_CTYPE, "C.UTF-8");
}

void Close_Pipes() {
  for (int* fds : {wake_pipe, signal_pipe}) {
    for (int i = 0; i < 2; ++i) {
      if (fds[i] >= 0) ::close(fds[i]);
      fds[i] = -1;
    }
  }
}

bool Set_Up_Editor() {
  term.editor = el_init("netprinter", stdin, stdout, stderr);
  if (term.editor == nullptr) return false;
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
  el_wset(term.editor, EL_ADDFN, L"netprinter-complete", L"Complete the answer", Complete);
  el_wset(term.editor, EL_ADDFN, L"netprinter-eof", L"End of input or delete", End_Or_Delete);
  el_set(term.editor, EL_BIND, "^I", "netprinter-complete", nullptr);
  el_set(term.editor, EL_BIND, "^D", "netprinter-eof", nullptr);
  el_set(term.editor, EL_BIND, "^W", "ed-delete-prev-word", nullptr);
  el_set(term.editor, EL_BIND, "^U", "vi-kill-line-prev", nullptr);
  return true;
}

void End_Editor() {
  if (term.editor != nullptr) el_end(term.editor);
  if (term.history != nullptr) history_end(term.history);
  term.editor = nullptr;
  term.history = nullptr;
}

}  // namespace

bool Start_Terminal() {
  if (active) return true;
  if (isatty(STDIN_FILENO) == 0 || isatty(STDOUT_FILENO) == 0) return false;
  // A terminal that cannot move its cursor cannot redraw an answer.
  // NOLINTNEXTLINE(concurrency-mt-unsafe): no other thread runs yet
  const char* type = std::getenv("TERM");
  if (type == nullptr || *type == '\0' || std::string_view(type) == "dumb") return false;
  if (tcgetattr(STDIN_FILENO, &original_settings) != 0) return false;
  if (pipe2(wake_pipe, O_CLOEXEC | O_NONBLOCK) != 0 ||
      pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    Close_Pipes();
    return false;
  }
  termios& quiet = quiet_settings;
  quiet = original_settings;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL);
  // Ctrl-D typed while no prompt reads must still end the input at the next
  // prompt. As the end-of-file key the line discipline keeps it as a mark
  // that the editor's raw mode reads as a NUL; as an end-of-line key it stays
  // the byte itself, which the editor and the hidden reader take as the end.
  if (quiet.c_cc[VEOF] != _POSIX_VDISABLE && quiet.c_cc[VEOL] == _POSIX_VDISABLE) {
    quiet.c_cc[VEOL] = quiet.c_cc[VEOF];
    quiet.c_cc[VEOF] = _POSIX_VDISABLE;
  }
  if (tcsetattr(STDIN_FILENO, TCSADRAIN, &quiet) != 0) {
    Close_Pipes();
    return false;
  }
  Choose_Character_Set();
  if (!Set_Up_Editor()) {
    End_Editor();
    tcsetattr(STDIN_FILENO, TCSADRAIN, &original_settings);
    Close_Pipes();
    return false;
  }
  term.main_thread = std::this_thread::get_id();
  restored = false;
  screen_cursor = at_line_start;
  active = true;
  Install_Handlers();
  return true;
}

void Stop_Terminal() {
  if (!active) return;
  Show_Posted();
  Erase_Progress();
  Remove_Handlers();
  End_Editor();
  Restore_Terminal();
  active = false;
  Close_Pipes();
}

void Restore_Terminal() {
  if (!active.load() || restored.exchange(true)) return;
  End_Cursor_Line(screen_cursor.exchange(at_line_start));
  tcsetattr(STDIN_FILENO, TCSADRAIN, &original_settings);
}

bool Terminal_Active() { return active.load(); }

void Terminal_Prompt(std::string_view prompt, answer_mode mode, std::vector<std::string> words) {
  if (!active) return;
  while (!prompt.empty() && prompt.back() == '\n') prompt.remove_suffix(1);
  auto start = prompt.rfind('\n');
  term.prompt_line =
      std::string(start == std::string_view::npos ? prompt : prompt.substr(start + 1));
  term.mode = mode;
  term.words = std::move(words);
}

int Terminal_Get_Char() {
  for (;;) {
    if (term.used < term.line.size()) {
      if (term.mode == answer_mode::password) term.line_secret = true;
      return static_cast<unsigned char>(term.line[term.used++]);
    }
    if (term.ended) return EOF;
    Keep_In_History();
    Forget_Stale_Signals();
    bool hidden = term.mode == answer_mode::password;
    bool got = hidden ? Read_Hidden_Line(term.line) : Read_Edited_Line(term.line);
    term.used = 0;
    term.line_secret = false;
    term.line_edited = got && !hidden;
    if (!got) {
      term.line.clear();
      term.ended = true;
      return EOF;
    }
  }
}

bool Terminal_Print(std::string_view text) {
  if (!active) return false;
  if (text.empty()) return true;
  if (std::this_thread::get_id() != term.main_thread) {
    {
      mutex_lock lock(posted_lock);
      posted.emplace_back(text);
    }
    posted_cv.notify_all();
    char byte = 'x';
    ssize_t n = ::write(wake_pipe[1], &byte, 1);
    static_cast<void>(n);  // a full pipe already holds a wake-up
    return true;
  }
  Show_Posted();
  if (term.editing || term.hidden) {
    Print_Above_Answer(text);
    return true;
  }
  Erase_Progress();
  Write_Screen(text);
  return true;
}

void Show_Progress(std::string_view line) {
  if (!active) return;
  Show_Posted();
  Draw_Progress(line);
}

void Clear_Progress() {
  if (active) Erase_Progress();
}

void Show_Posted() {
  if (!active) return;
  std::deque<std::string> texts;
  {
    mutex_lock lock(posted_lock);
    texts.swap(posted);
  }
  if (texts.empty()) return;
  std::string all;
  for (const auto& text : texts) all += text;
  if (term.editing || term.hidden) {
    Print_Above_Answer(all);
    return;
  }
  std::string progress = term.progress;
  Erase_Progress();
  Write_Screen(all);
  if (!progress.empty()) Draw_Progress(progress);
}

void Pause_Showing_Output(std::uint32_t ms) {
  if (!active) {
    Sleep_Ms(ms);
    return;
  }
  std::uint32_t start = Current_Env().Tick_Ms();
  for (;;) {
    std::uint32_t elapsed = Current_Env().Tick_Ms() - start;
    if (elapsed >= ms) return;
    {
      mutex_lock lock(posted_lock);
      auto waiting = []() REQUIRES(posted_lock) { return !posted.empty(); };
      Current_Env().Wait_For(lock.unique(), posted_cv, ms - elapsed, waiting);
    }
    Show_Posted();
  }
}

std::vector<std::string> Completions(std::string_view word,
                                     const std::vector<std::string>& candidates) {
  std::vector<std::string> matches;
  std::copy_if(candidates.begin(), candidates.end(), std::back_inserter(matches),
               [word](const std::string& candidate) {
                 return candidate.size() >= word.size() &&
                        candidate.compare(0, word.size(), word) == 0;
               });
  std::sort(matches.begin(), matches.end());
  matches.erase(std::unique(matches.begin(), matches.end()), matches.end());
  return matches;
}

std::string Common_Prefix(const std::vector<std::string>& words) {
  if (words.empty()) return {};
  std::string prefix = words.front();
  for (const auto& word : words) {
    std::size_t n = 0;
    while (n < prefix.size() && n < word.size() && prefix[n] == word[n]) ++n;
    prefix.resize(n);
  }
  return prefix;
}

namespace {

// Columns that the editor uses for text: a character of the locale takes its
// width; a control character shows as ^X.
std::size_t Display_Width(std::string_view text) {
  std::size_t width = 0;
  std::mbstate_t state{};
  while (!text.empty()) {
    wchar_t wide = 0;
    // NOLINTNEXTLINE(concurrency-mt-unsafe): the state is passed, none is kept inside
    std::size_t n = std::mbrtowc(&wide, text.data(), text.size(), &state);
    if (n == 0 || n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2)) {
      n = 1;  // a byte that is no character
      state = std::mbstate_t{};
      width += 2;
    } else {
      int columns = wcwidth(wide);
      width += columns < 0 ? 2 : static_cast<std::size_t>(columns);
    }
    text.remove_prefix(n);
  }
  return width;
}

}  // namespace

std::size_t Rows_Above_Cursor(std::string_view prompt_line, std::string_view before_cursor,
                              std::size_t columns) {
  if (columns == 0) columns = 1;
  std::size_t prompt_rows =
      std::max<std::size_t>(1, (Display_Width(prompt_line) + columns - 1) / columns);
  return prompt_rows + Display_Width(before_cursor) / columns;
}

std::string Apply_Erase_Keys(std::string_view keys) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  std::string out;
  for (char c : keys) {
    if (c == '\x7f' || c == '\b') {
      if (!out.empty()) out.pop_back();
    } else if (c == '\x15') {
      out.clear();
    } else if (c == '\x17') {
      while (!out.empty() && blank(out.back())) out.pop_back();
      while (!out.empty() && !blank(out.back())) out.pop_back();
    } else {
      out += c;
    }
  }
  return out;
}

std::vector<std::string> File_Candidates(std::string_view word) {
  std::vector<std::string> names;
  if (word.find('/') != std::string_view::npos) return names;  // names of this directory only
  std::vector<std::string> entries;
  if (Current_Env().Read_Folder(".", entries) != 0) return names;
  bool hidden = !word.empty() && word.front() == '.';
  for (const std::string& name : entries) {
    if (name.front() == '.' && !hidden) continue;
    // A name with white space cannot be one answer; one with control
    // characters would drive the terminal when listed.
    bool plain = std::none_of(name.begin(), name.end(), [](char c) {
      auto byte = static_cast<unsigned char>(c);
      return byte <= ' ' || byte == 0x7f;
    });
    if (!plain) continue;
    struct stat info {};
    if (Current_Env().Fstatat(AT_FDCWD, name.c_str(), info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(info.st_mode)) names.push_back(name);
  }
  return names;
}
