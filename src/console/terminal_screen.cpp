// The front end's screen: text shown above the answer being edited, which is
// then drawn again; the transient progress line at the bottom; text posted by
// other threads (posted_lock) and shown by the reading thread, which alone
// writes to the terminal; and the suspend and resume that the reading thread
// takes before it draws (Wait_Out_Suspend).
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <deque>

#include "console/console.h"
#include "console/front_end.h"
#include "os/env.h"
#include "os/fd_guard.h"
#include "os/signals.h"
#include "os/text.h"

// Tries the live size, then the low 16 bits of the last resize, then 80. The result is at least 1,
// so Draw_Progress can subtract one without wrapping around.
std::size_t Screen_Columns(const front_end& term) {
  winsize size{};
  if (ioctl(term.output, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  std::uint32_t told = term.window.load() & 0xffff;  // the last resize's, when known
  return told > 0 ? told : 80;
}

std::size_t Display_Width(std::string_view text) {
  std::size_t width = 0;
  std::mbstate_t state{};
  while (!text.empty()) {
    wchar_t wide = 0;
    // NOLINTNEXTLINE(concurrency-mt-unsafe): the state is passed, none is kept inside
    std::size_t n = std::mbrtowc(&wide, text.data(), text.size(), &state);
    // Zero (a NUL), an invalid byte and a cut-off sequence all advance by one byte: the first
    // would loop forever, the others would run past the end. The state is unusable after an error,
    // so it starts afresh.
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

void Take_Terminal_Events(front_end& term) {
  std::deque<terminal_event> taken;
  {
    mutex_lock lock(term.posted_lock);
    taken.swap(term.events);
  }
  if (taken.empty()) return;
  for (terminal_event event : taken) {
    if (event == terminal_event::suspend && !term.suspended) {
      End_Cursor_Line(term.output, term.screen_cursor.load());
      term.modes->Lend(term.lent_settings);
      term.suspends.fetch_add(1);
      term.suspended = true;
      if (term.on_suspended) term.on_suspended();
    } else if (event == terminal_event::resume && term.suspended) {
      term.suspended = false;
      term.modes->Take_Back(term.lent_settings);
      Wake_Fd(term.signal_pipe[1], 'c');  // the reading thread redraws
    }
  }
}

void Wait_Out_Suspend(front_end& term) {
  Take_Terminal_Events(term);
  while (term.suspended && !term.ending->load()) {
    {
      mutex_lock lock(term.posted_lock);
      term.posted_cv.wait(lock.unique(), [&]() REQUIRES(term.posted_lock) {
        return !term.events.empty() || term.ending->load();
      });
    }
    Take_Terminal_Events(term);
  }
}

// A progress line is wiped in place, an answer is kept and left behind on its own row; in other
// states the cursor needs no move.
void End_Cursor_Line(int output, int state) {
  if (state == on_progress) Write_All_Direct(output, "\r\033[K");
  if (state == in_answer) Write_All_Direct(output, "\r\n");
}

namespace {

// Writes what the terminal takes now of term.unwritten. Past
// screen_text_cap left unread, the text is dropped and the console's owner
// told, once.
void Write_Unwritten(front_end& term) {
  if (term.output_unread) {
    term.unwritten.clear();
    return;
  }
  while (!term.unwritten.empty()) {
    ssize_t n = ::write(term.unblocked_output, term.unwritten.data(), term.unwritten.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A terminal that is gone takes nothing more, ever.
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) term.unwritten.clear();
      break;
    }
    term.unwritten.erase(0, static_cast<std::size_t>(n));
  }
  if (term.unwritten.size() <= screen_text_cap) return;
  term.unwritten.clear();
  term.unwritten.shrink_to_fit();
  term.output_unread = true;
  if (term.on_output_unread) term.on_output_unread();
}

}  // namespace

void Write_Screen(front_end& term, std::string_view text) {
  Wait_Out_Suspend(term);
  // Held only while it is not suspended, or its console ends: nothing then.
  if (term.suspended) return;
  if (term.unblocked_output < 0) {
    Write_All_Direct(term.output, text);
    return;
  }
  term.unwritten += text;
  Write_Unwritten(term);
}

void Flush_Screen(front_end& term) {
  if (term.unblocked_output < 0) return;
  Write_Unwritten(term);
  // The terminal has taken all it was given: the redraw of the resizes
  // that came meanwhile, once.
  if (term.redraw_owed && term.unwritten.empty() && !term.output_unread) {
    term.redraw_owed = false;
    Redraw_After_Resize(term);
  }
}

int Ending_Output(const front_end& term) {
  return term.unblocked_output >= 0 ? term.unblocked_output : term.output;
}

namespace {

// Ends the line of an answer that a cancel dropped, where the cursor stayed,
// before text is written below it; text that begins with its own line end
// ends it.
void End_Dropped_Answer(front_end& term, std::string_view text) {
  if (term.screen_cursor != in_answer || term.editing || term.hidden) return;
  term.screen_cursor = at_line_start;
  if (text.empty() || text.front() != '\n') Write_Screen(term, "\n");
}

}  // namespace

void Erase_Progress(front_end& term) {
  if (term.progress.empty()) return;
  Write_Screen(term, "\r\033[K");
  term.progress.clear();
  term.screen_cursor = at_line_start;
}

void Draw_Progress(front_end& term, std::string_view line) {
  Wait_Out_Suspend(term);
  End_Dropped_Answer(term, {});
  std::size_t room = Screen_Columns(term) - 1;  // the cursor stays on the line
  // A typed name in the line must not drive the terminal.
  std::string shown = Shown_Name(line.substr(0, room));
  Write_Screen(term, "\r" + shown + "\033[K");
  term.progress = shown;
  term.screen_cursor = shown.empty() ? at_line_start : on_progress;
}

void Print_Above_Answer(front_end& term, std::string_view text) {
  Wait_Out_Suspend(term);
  std::string answer;
  if (term.editing) {
    const LineInfo* line = el_line(term.editor);
    answer.assign(line->buffer, line->cursor);
  }
  std::size_t up = Rows_Above_Cursor(term.prompt_line, answer, Screen_Columns(term));
  std::string out = "\r\033[" + std::to_string(up) + "A\033[J";
  out += text;
  if (!text.empty() && text.back() != '\n') out += '\n';
  out += term.prompt_line;
  out += '\n';
  Write_Screen(term, out);
  if (term.editing && !term.suspended) el_set(term.editor, EL_REFRESH);
}

void Redraw_After_Continue(front_end& term) {
  Wait_Out_Suspend(term);
  if (term.editing || term.hidden) {
    Write_Screen(term, "\r\033[J" + term.prompt_line + "\n");
    if (term.editing && !term.suspended) el_set(term.editor, EL_REFRESH);
  } else if (!term.progress.empty()) {
    Draw_Progress(term, std::string(term.progress));
  }
}

void Redraw_After_Resize(front_end& term) {
  Wait_Out_Suspend(term);
  // A terminal that has not taken the screen so far would get one redraw
  // after another: the last size's is drawn once it has.
  if (term.unblocked_output >= 0 && !term.unwritten.empty()) {
    term.redraw_owed = true;
    return;
  }
  if (term.editing || term.hidden) {
    Print_Above_Answer(term, "");
  } else if (!term.progress.empty()) {
    Draw_Progress(term, std::string(term.progress));
  }
}

void Redraw_On_Clear(front_end& term) {
  Wait_Out_Suspend(term);
  Write_Screen(term, "\033[H\033[2J" + term.prompt_line + "\n");
  if (term.editing && !term.suspended) el_set(term.editor, EL_REFRESH);
}

bool Terminal_Print(front_end& term, std::string_view text) {
  if (!term.active) return false;
  if (text.empty()) return true;
  if (std::this_thread::get_id() != term.reading_thread) {
    {
      mutex_lock lock(term.posted_lock);
      term.posted.emplace_back(text);
    }
    term.posted_cv.notify_all();
    Wake_Fd(term.wake_pipe[1]);
    return true;
  }
  Wait_Out_Suspend(term);
  Show_Posted(term);
  if (term.editing || term.hidden) {
    Print_Above_Answer(term, text);
    return true;
  }
  Erase_Progress(term);
  End_Dropped_Answer(term, text);
  Write_Screen(term, text);
  return true;
}

void Show_Posted(front_end& term) {
  if (!term.active) return;
  std::deque<std::string> texts;
  {
    mutex_lock lock(term.posted_lock);
    texts.swap(term.posted);
  }
  if (texts.empty()) return;
  std::string all;
  for (const auto& text : texts) all += text;
  Wait_Out_Suspend(term);
  if (term.editing || term.hidden) {
    Print_Above_Answer(term, all);
    return;
  }
  std::string progress = term.progress;
  Erase_Progress(term);
  End_Dropped_Answer(term, all);
  Write_Screen(term, all);
  if (!progress.empty()) Draw_Progress(term, progress);
}

std::size_t Rows_Above_Cursor(std::string_view prompt_line, std::string_view before_cursor,
                              std::size_t columns) {
  if (columns == 0) columns = 1;
  std::size_t prompt_rows =
      std::max<std::size_t>(1, (Display_Width(prompt_line) + columns - 1) / columns);
  // The prompt rounds up, as a newline follows it: 25 columns on a width of 10 take 3 rows. The
  // answer rounds down, as the cursor's own row is not climbed: 79 of 80 adds 0, while 80 adds 1.
  return prompt_rows + Display_Width(before_cursor) / columns;
}
