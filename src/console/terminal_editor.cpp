// The front end's line-editor glue: libedit reads the answers of visible
// prompts, keys typed ahead of a prompt are kept for it, a password is read
// past the editor with echo off, and the answer lines are handed out one
// character at a time to the token reader. Reading thread only.
#include <langinfo.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>

#include "console/front_end.h"

namespace {

// Waits until the terminal has keys, showing posted text and redrawing after
// a suspend meanwhile, and adds them to term.typed. False at the end of input.
bool Read_Keys(front_end& term) {
  for (;;) {
    pollfd fds[3] = {{STDIN_FILENO, POLLIN, 0},
                     {term.wake_pipe[0], POLLIN, 0},
                     {term.signal_pipe[0], POLLIN, 0}};
    if (poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if ((fds[2].revents & POLLIN) != 0) Handle_Signals(term);
    if ((fds[1].revents & POLLIN) != 0) {
      Drain_Pipe(term.wake_pipe[0]);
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
  front_end& term = Front_End();
  for (;;) {
    if (term.typed.empty() && !Read_Keys(term)) return 0;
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

// Reads one answer line in the editor. False at the end of input.
bool Read_Edited_Line(front_end& term, std::string& out) {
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
// terminal, which stays in its quiet line mode, so the line discipline
// gathers the line and nothing is echoed. False at the end of input.
bool Read_Hidden_Line(front_end& term, std::string& out) {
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
    if (!Read_Keys(term)) {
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
void Keep_In_History(front_end& term) {
  if (!term.line_edited || term.line_secret) return;
  term.line_edited = false;
  std::string entry = term.line;
  while (!entry.empty() && (entry.back() == '\n' || entry.back() == '\r')) entry.pop_back();
  if (entry.find_first_not_of(" \t") == std::string::npos) return;
  HistEvent event{};
  history(term.history, &event, H_ENTER, entry.c_str());
}

}  // namespace

void Choose_Character_Set() {
  // NOLINTNEXTLINE(concurrency-mt-unsafe): no other thread runs yet
  std::setlocale(LC_CTYPE, "");
  // NOLINTNEXTLINE(concurrency-mt-unsafe): no other thread runs yet
  std::string_view set = nl_langinfo(CODESET);
  // NOLINTNEXTLINE(concurrency-mt-unsafe): no other thread runs yet
  if (set == "ANSI_X3.4-1968") std::setlocale(LC_CTYPE, "C.UTF-8");
}

bool Set_Up_Editor(front_end& term) {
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

void End_Editor(front_end& term) {
  if (term.editor != nullptr) el_end(term.editor);
  if (term.history != nullptr) history_end(term.history);
  term.editor = nullptr;
  term.history = nullptr;
}

void Resize_Editor(front_end& term) {
  if (term.editor != nullptr) el_resize(term.editor);
}

void Terminal_Prompt(std::string_view prompt, answer_mode mode, std::vector<std::string> words) {
  front_end& term = Front_End();
  if (!term.active) return;
  while (!prompt.empty() && prompt.back() == '\n') prompt.remove_suffix(1);
  auto start = prompt.rfind('\n');
  term.prompt_line =
      std::string(start == std::string_view::npos ? prompt : prompt.substr(start + 1));
  term.mode = mode;
  term.words = std::move(words);
}

int Terminal_Get_Char() {
  front_end& term = Front_End();
  for (;;) {
    if (term.used < term.line.size()) {
      if (term.mode == answer_mode::password) term.line_secret = true;
      return static_cast<unsigned char>(term.line[term.used++]);
    }
    if (term.ended) return EOF;
    Keep_In_History(term);
    Forget_Stale_Signals(term);
    bool hidden = term.mode == answer_mode::password;
    bool got = hidden ? Read_Hidden_Line(term, term.line) : Read_Edited_Line(term, term.line);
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
