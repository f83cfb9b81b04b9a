// The console program's own line editor at its terminal, for a printer of
// another user: libedit on standard input and output, run on a thread for
// one answer line at a time, woken through a pipe to end early.
#include "client/answer_editor.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cwchar>

#include "console/terminal.h"
#include "console/terminal_editor.h"
#include "os/env.h"

namespace {

char* Empty_Prompt(EditLine*) {
  // The printer has written the prompt's text already.
  static char empty[] = "";
  return empty;
}

bool Make_Pipe(fd_guard (&ends)[2]) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  ends[0].Reset(fds[0]);
  ends[1].Reset(fds[1]);
  return true;
}

// The mode of the answer being read, for Tab; the reading thread's own.
thread_local answer_mode reading_mode = answer_mode::plain;

}  // namespace

answer_editor::answer_editor() {
  if (!Make_Pipe(done_) || !Make_Pipe(wake_) || ::tcgetattr(STDIN_FILENO, &found_) != 0) return;
  has_modes_ = true;
  quiet_ = found_;
  quiet_.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON);
  quiet_.c_cc[VMIN] = 1;
  quiet_.c_cc[VTIME] = 0;
  in_ = Stream_On_Copy(STDIN_FILENO, "r");
  out_ = Stream_On_Copy(STDOUT_FILENO, "w");
  errors_ = std::fopen("/dev/null", "we");
  if (in_ == nullptr || out_ == nullptr || errors_ == nullptr) return;
  editor_ =
      el_init_fd("netprinter", in_, out_, errors_, STDIN_FILENO, STDOUT_FILENO, fileno(errors_));
  if (editor_ == nullptr) return;
  el_set(editor_, EL_CLIENTDATA, this);
  history_ = history_init();
  HistEvent event{};
  if (history_ != nullptr) {
    history(history_, &event, H_SETSIZE, 200);
    history(history_, &event, H_SETUNIQUE, 1);
    el_set(editor_, EL_HIST, history, history_);
  }
  el_set(editor_, EL_EDITOR, "emacs");
  el_set(editor_, EL_SIGNAL, 0);
  el_set(editor_, EL_PROMPT, Empty_Prompt);
  el_set(editor_, EL_GETCFN, Next_Key);
  el_wset(editor_, EL_ADDFN, L"netprinter-complete", L"Complete the answer", Complete_Key);
  el_set(editor_, EL_BIND, "^I", "netprinter-complete", nullptr);
  el_set(editor_, EL_BIND, "^W", "ed-delete-prev-word", nullptr);
  el_set(editor_, EL_BIND, "^U", "vi-kill-line-prev", nullptr);
  Quiet();
}

void answer_editor::Quiet() {
  if (has_modes_) ::tcsetattr(STDIN_FILENO, TCSADRAIN, &quiet_);
}

void answer_editor::Loud() {
  if (has_modes_) ::tcsetattr(STDIN_FILENO, TCSADRAIN, &found_);
}

answer_editor::~answer_editor() {
  Stop();
  Loud();
  if (editor_ != nullptr) el_end(editor_);
  if (history_ != nullptr) history_end(history_);
  for (std::FILE* stream : {in_, out_, errors_})
    if (stream != nullptr) std::fclose(stream);
}

void answer_editor::Start(answer_mode mode) {
  if (!Ready() || Reading()) return;
  got_ = false;
  woken_ = false;
  line_.clear();
  reader_ = std::thread([this, mode] { Read_Line(mode); });
}

bool answer_editor::Take(std::string& line) {
  if (reader_.joinable()) reader_.join();
  // The one done byte of this answer.
  char byte = 0;
  while (::read(done_[0].get(), &byte, 1) < 0 && errno == EINTR) {
  }
  line = std::move(line_);
  line_.clear();
  return got_;
}

void answer_editor::Pause() {
  if (!reader_.joinable()) return;
  char byte = 'w';
  if (::write(wake_[1].get(), &byte, 1) != 1) return;
  reader_.join();
  // The wake and the done byte are spent.
  for (int fd : {wake_[0].get(), done_[0].get()}) {
    pollfd ready{fd, POLLIN, 0};
    while (::poll(&ready, 1, 0) == 1 && ::read(fd, &byte, 1) == 1) {
    }
  }
}

void answer_editor::Stop() {
  Pause();
  kept_.clear();
}

void answer_editor::Read_Line(answer_mode mode) {
  if (mode == answer_mode::password) {
    Read_Hidden(line_);
  } else {
    reading_mode = mode;
    if (!kept_.empty()) el_push(editor_, kept_.c_str());
    kept_.clear();
    int count = 0;
    const char* text = el_gets(editor_, &count);
    // libedit puts back the settings it found at its start: quiet again.
    Quiet();
    if (woken_) {
      const LineInfo* typed = el_line(editor_);
      kept_.assign(typed->buffer, static_cast<std::size_t>(typed->lastchar - typed->buffer));
    } else if (text != nullptr && count > 0) {
      line_.assign(text, static_cast<std::size_t>(count));
      got_ = true;
      std::string entry = line_;
      while (!entry.empty() && (entry.back() == '\n' || entry.back() == '\r')) entry.pop_back();
      HistEvent event{};
      if (history_ != nullptr && !entry.empty()) history(history_, &event, H_ENTER, entry.c_str());
    }
  }
  char byte = 'd';
  while (::write(done_[1].get(), &byte, 1) < 0 && errno == EINTR) {
  }
}

// The password: the terminal's own line editing with its echo off; none of
// its keys goes through libedit or into the history.
void answer_editor::Read_Hidden(std::string& out) {
  termios saved{};
  bool hidden = false;
  if (::tcgetattr(STDIN_FILENO, &saved) == 0) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ICANON;
    hidden = ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet) == 0;
  }
  char byte = 0;
  while (Next_Byte(byte) == 1) {
    out += byte;
    if (byte == '\n') break;
  }
  if (hidden) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
  if (woken_) {
    out.clear();
    return;
  }
  got_ = !out.empty();
  // The line end that was not echoed.
  if (got_) Write_All_Direct(STDOUT_FILENO, "\n");
}

int answer_editor::Next_Byte(char& byte) {
  for (;;) {
    pollfd polled[2] = {{STDIN_FILENO, POLLIN, 0}, {wake_[0].get(), POLLIN, 0}};
    int count = ::poll(polled, 2, -1);
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 || polled[1].revents != 0) {
      woken_ = true;
      return 0;
    }
    ssize_t got = ::read(STDIN_FILENO, &byte, 1);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    return got == 1 ? 1 : 0;
  }
}

int answer_editor::Next_Key(EditLine* editor, wchar_t* key) {
  void* data = nullptr;
  el_get(editor, EL_CLIENTDATA, &data);
  auto& self = *static_cast<answer_editor*>(data);
  std::mbstate_t state{};
  char bytes[MB_LEN_MAX];
  std::size_t have = 0;
  for (;;) {
    if (self.Next_Byte(bytes[have]) != 1) return 0;
    ++have;
    // NOLINTNEXTLINE(concurrency-mt-unsafe): its state is this call's own
    std::size_t made = std::mbrtowc(key, bytes, have, &state);
    if (made == static_cast<std::size_t>(-2) && have < sizeof bytes) continue;
    // Not a character of the locale: the first byte stands for itself.
    if (made == static_cast<std::size_t>(-1) || made == static_cast<std::size_t>(-2))
      *key = static_cast<wchar_t>(static_cast<unsigned char>(bytes[0]));
    return 1;
  }
}

// Tab at a file prompt: the names File_Candidates finds with this program's
// own rights, completed as far as they agree, listed when several remain.
unsigned char answer_editor::Complete_Key(EditLine* editor, int) {
  if (reading_mode != answer_mode::file) return CC_REFRESH_BEEP;
  std::string_view word = Word_Before_Cursor(el_line(editor));
  std::vector<std::string> matches = Completions(word, File_Candidates(Posix_Env(), word));
  if (matches.empty()) return CC_REFRESH_BEEP;
  std::string common = Common_Prefix(matches);
  if (common.size() > word.size()) {
    el_insertstr(editor, common.substr(word.size()).c_str());
    return CC_REFRESH;
  }
  if (matches.size() == 1) return CC_REFRESH;
  winsize window{};
  std::size_t columns =
      ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &window) == 0 && window.ws_col > 0 ? window.ws_col : 80;
  std::string list = "\n" + Tab_List(matches, word, columns);
  Write_All_Direct(STDOUT_FILENO, list);
  return CC_REDISPLAY;
}
