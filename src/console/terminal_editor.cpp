// The front end's libedit glue: libedit set up on the terminal (its streams,
// its key bindings and functions, its history) and ended, and an answer line
// read in it. The keys it reads come from the key reader
// (console/terminal_keys.h), its output joins the screen's unwritten text.
#include "console/terminal_editor.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "console/front_end.h"
#include "console/terminal_keys.h"
#include "os/fd_guard.h"

namespace {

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

// Guards libedit's start and end: they read and set the terminal database's
// state, which is the process's.
annotated_mutex& Editor_Setup_Lock() {
  static annotated_mutex lock;
  return lock;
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

std::FILE* Stream_On_Copy(int fd, const char* mode) {
  int copy = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  if (copy < 0) return nullptr;
  std::FILE* stream = fdopen(copy, mode);
  if (stream == nullptr) ::close(copy);
  return stream;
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
