// The front end's own state, one record per terminal, and the functions its
// four sources share: terminal.cpp (start, stop, modes and signals),
// terminal_screen.cpp (posted text, progress lines, redraw),
// terminal_editor.cpp (the libedit glue) and terminal_completion.cpp (Tab).
// Internal to console/; other modules use console/terminal.h.
#pragma once

#include <histedit.h>
#include <termios.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cwchar>
#include <deque>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "console/terminal.h"
#include "console/terminal_modes.h"
#include "thread_annotations.h"

// What stands on the cursor's line, so that a restore at any moment can end
// it cleanly.
enum cursor_state : int {
  at_line_start,  // nothing half drawn
  on_progress,    // a transient line, to be erased
  in_answer,      // an answer being edited, to be ended with a line end
};

struct front_end {
  // Set by Start_Terminal before any handler is installed or any other
  // thread runs; read by the handlers and by other threads' posts.
  terminal_modes* modes = nullptr;  // the owner of the terminal's settings
  termios quiet_settings{};         // between answers: echo off, Ctrl-D an end-of-line key
  termios hidden_settings{};        // at a hidden prompt: echo off, every key read as it comes
  int wake_pipe[2] = {-1, -1};      // a byte: text of another thread is waiting
  int signal_pipe[2] = {-1, -1};    // 'c' continued after a suspend, 'w' window resized
  std::atomic<bool> active{false};
  std::atomic<int> screen_cursor{at_line_start};

  // Text of other threads on its way to the reading thread.
  annotated_mutex posted_lock;
  std::condition_variable posted_cv;
  std::deque<std::string> posted GUARDED_BY(posted_lock);

  // The reading thread's alone.
  EditLine* editor = nullptr;
  History* history = nullptr;
  std::thread::id main_thread;    // the reading thread
  std::string typed;              // keys read from the terminal, not yet given to a prompt
  std::wstring editor_keys;       // what a key's sequence does, on its way to the editor
  std::mbstate_t key_state{};     // a character whose bytes are still arriving
  std::string line;               // the answer line that the tokens are using up
  std::size_t used = 0;           // characters of line used so far
  bool line_edited = false;       // line was typed in the editor: a history entry
  bool line_secret = false;       // part of line answered a password prompt
  bool ended = false;             // the end of input was read
  std::string prompt_line;        // the last line of the current prompt
  bool prompt_answered = false;   // a character of an answer was read since the prompt
  bool prompt_line_read = false;  // a line was read at the prompt (an empty one asks again)
  answer_mode mode = answer_mode::plain;
  std::vector<std::string> words;  // completions of a command prompt
  bool editing = false;            // inside the editor
  bool hidden = false;             // reading a password
  std::string progress;            // the transient line on the screen, empty when none
};

// The front end of the program's terminal: the one place that reaches it.
front_end& Front_End();

// ---- terminal.cpp: signals ----

// Reads what is waiting in a non-blocking pipe, into bytes when given.
void Drain_Pipe(int fd, std::string* bytes = nullptr);
// Takes the handlers' events and redraws after a continue. Reading thread.
void Handle_Signals(front_end& term);
// Takes the handlers' events without a redraw: a continue that came while no
// answer was being edited needs none; a resize still does its work.
void Forget_Stale_Signals(front_end& term);

// ---- terminal_screen.cpp ----

// Ends what stands on the cursor's line, as state says: a progress line is
// erased, an answer gets its line end. Async-signal-safe.
void End_Cursor_Line(int state);
// Writes text to the screen at once.
void Write_Screen(std::string_view text);
// The screen's width in columns.
std::size_t Screen_Columns();
// Columns that the editor uses for text: a character of the locale takes its
// width; a control character shows as ^X.
std::size_t Display_Width(std::string_view text);
void Erase_Progress(front_end& term);
void Draw_Progress(front_end& term, std::string_view line);
// Clears the prompt line and the answer below it, prints text, then draws
// the prompt line and the answer again, the cursor where it was.
void Print_Above_Answer(front_end& term, std::string_view text);
// After a suspend: the prompt line and the answer, or the progress line,
// drawn again on the fresh line.
void Redraw_After_Continue(front_end& term);
// After a resize: the prompt line and the answer drawn again in place. A
// terminal that rewraps its lines to the new width moves the cursor with its
// text, so the prompt line stands as many rows above it as the new width
// makes.
void Redraw_After_Resize(front_end& term);
// Ctrl-L: a clear screen with the prompt line and the answer at its top.
void Redraw_On_Clear(front_end& term);

// ---- terminal_editor.cpp ----

// Sets up libedit on the terminal; false when it cannot.
bool Set_Up_Editor(front_end& term);
void End_Editor(front_end& term);
// Tells the editor that the window's size changed.
void Resize_Editor(front_end& term);
// The terminal speaks the locale's character set; where the locale names
// none, UTF-8.
void Choose_Character_Set();

// ---- terminal_completion.cpp ----

// libedit's Tab function: completes the word before the cursor; when several
// candidates share no longer beginning, lists them above the prompt.
unsigned char Complete(EditLine* editor, int key);
