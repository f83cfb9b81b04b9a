// Each step of the console's I/O through its front end.
#include "console/terminal_io.h"

#include "console/front_end.h"
#include "console/terminal.h"
#include "os/signals.h"

terminal_io::terminal_io(front_end& term, console_io& fallback)
    : term_(term), fallback_(fallback) {}

int terminal_io::Next_Char() { return Terminal_Get_Char(term_); }

void terminal_io::Write_Out(std::string_view text, bool may_wait) {
  if (!Terminal_Print(term_, text)) fallback_.Write_Out(text, may_wait);
}

void terminal_io::Wake_Ending() {
  fallback_.Wake_Ending();
  // The front end's pause and its wait for a resume wait on posted_cv; they
  // check ending too.
  { mutex_lock lock(term_.posted_lock); }
  term_.posted_cv.notify_all();
  // One waiting for keys.
  Wake_Fd(term_.wake_pipe[1]);
}

void terminal_io::Wake_Cancel() {
  {
    // Its pipes go when it stops, under this lock.
    mutex_lock lock(term_.posted_lock);
    if (term_.active) Wake_Fd(term_.wake_pipe[1]);
  }
  term_.posted_cv.notify_all();
}

bool terminal_io::Post_Event(terminal_event event) { return Post_Terminal_Event(term_, event); }

void terminal_io::Resized(int rows, int columns) { Terminal_Resized(term_, rows, columns); }

void terminal_io::Let_Go(bool ended) {
  if (ended) {
    Restore_Terminal(term_);
  } else {
    Stop_Terminal(term_);
  }
}
