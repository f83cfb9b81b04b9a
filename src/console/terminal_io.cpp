// Each step of the console's I/O through its front end. A front end that
// has stopped (Stop_Terminal) shows nothing more: its text goes to the I/O
// the console had before, and its prompts, lines and pauses are nothing.
#include "console/terminal_io.h"

#include <utility>

#include "console/front_end.h"
#include "console/terminal.h"
#include "os/env.h"
#include "os/signals.h"

terminal_io::terminal_io(std::unique_ptr<front_end> term, console_io& fallback)
    : term_(std::move(term)), fallback_(fallback) {}

terminal_io::~terminal_io() = default;

int terminal_io::Next_Char() { return Terminal_Get_Char(*term_); }

void terminal_io::Write_Out(std::string_view text, bool may_wait) {
  if (!Terminal_Print(*term_, text)) fallback_.Write_Out(text, may_wait);
}

void terminal_io::Prompt(std::string_view prompt, answer_mode mode,
                         std::vector<std::string> words) {
  if (term_->active) Terminal_Prompt(*term_, prompt, mode, std::move(words));
}

void terminal_io::Show_Progress(std::string_view line) {
  if (!term_->active) return;
  Wait_Out_Suspend(*term_);
  Show_Posted(*term_);
  Draw_Progress(*term_, line);
}

void terminal_io::Clear_Progress() {
  if (term_->active) Erase_Progress(*term_);
}

void terminal_io::Drop_Typed_Keys() {
  if (term_->active) Drop_Terminal_Keys(*term_);
}

bool terminal_io::Pause_Showing_Posted(std::uint32_t ms) {
  if (!term_->active) return false;
  front_end& term = *term_;
  Env& env = *term.env;
  const std::uint32_t start = env.Tick_Ms();
  auto stopping = [&term] { return term.ending->load() || term.cancel_asked->load(); };
  for (;;) {
    const std::uint32_t elapsed = env.Tick_Ms() - start;
    if (elapsed >= ms) return true;
    {
      mutex_lock lock(term.posted_lock);
      auto waiting = [&]() REQUIRES(term.posted_lock) {
        return !term.posted.empty() || !term.events.empty() || stopping();
      };
      env.Wait_For(lock.unique(), term.posted_cv, ms - elapsed, waiting);
    }
    if (stopping()) return true;
    Take_Terminal_Events(term);
    Show_Posted(term);
  }
}

void terminal_io::Wake_Ending() {
  fallback_.Wake_Ending();
  // The front end's pause and its wait for a resume wait on posted_cv; they
  // check ending too.
  { mutex_lock lock(term_->posted_lock); }
  term_->posted_cv.notify_all();
  // One waiting for keys.
  Wake_Fd(term_->wake_pipe[1]);
}

void terminal_io::Wake_Cancel() {
  {
    // Its pipes go when it stops, under this lock.
    mutex_lock lock(term_->posted_lock);
    if (term_->active) Wake_Fd(term_->wake_pipe[1]);
  }
  term_->posted_cv.notify_all();
}

bool terminal_io::Post_Event(terminal_event event) { return Post_Terminal_Event(*term_, event); }

void terminal_io::Resized(int rows, int columns) { Terminal_Resized(*term_, rows, columns); }

void terminal_io::Let_Go(bool ended) {
  if (ended) {
    Restore_Terminal(*term_);
  } else {
    Stop_Terminal(*term_);
  }
}
