// The front end's own state, one record per terminal, and the functions that
// terminal_screen.cpp (posted text, progress lines, redraw) and
// terminal_completion.cpp (Tab) share with its other sources: terminal.cpp
// (start, stop, modes and signals), terminal_answers.cpp (the prompts'
// answers), terminal_keys.cpp (the key reader and its waits),
// terminal_editor.cpp (the libedit glue), terminal_password.cpp (the hidden
// prompt's reader), terminal_escape.cpp (the keys' escape sequences) and
// terminal_locale.cpp (the character set), each with its header. Internal to
// console/; other modules use console/terminal.h and console/terminal_io.h.
#pragma once

#include <histedit.h>
#include <locale.h>
#include <termios.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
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
  front_end() = default;
  front_end(const front_end&) = delete;
  front_end& operator=(const front_end&) = delete;
  // Lets go of what a front end never stopped still holds.
  ~front_end();

  // Set by Start_Terminal before the record is published (the list of live
  // front ends, a handler, another thread's post); read by any thread.
  int input = -1;  // the terminal's descriptors, the console's
  int output = -1;
  // The output terminal opened again as a description of the printer's own,
  // non-blocking, so that no write of the screen waits on a terminal that
  // takes no output (stopped by Ctrl-S, or never read); -1 when it cannot
  // be opened, and the screen then writes to output itself.
  int unblocked_output = -1;
  // Screen text the terminal has not taken yet, in order; the reading
  // thread only.
  std::string unwritten;
  terminal_modes* modes = nullptr;            // the owner of the terminal's settings
  std::unique_ptr<terminal_modes> own_modes;  // that owner, when it is this front end's
  const std::atomic<bool>* ending = nullptr;  // the console's ending flag
  Env* env = nullptr;                         // the console's Env, which completion reads through
  std::atomic<bool>* cancel_asked = nullptr;  // the console's cancel, taken by a read of keys
  termios quiet_settings{};     // between answers: echo off, Ctrl-D an end-of-line key
  termios hidden_settings{};    // at a hidden prompt: echo off, every key read as it comes
  int wake_pipe[2] = {-1, -1};  // a byte: text of another thread is waiting
  // 'c' continued after a suspend, 'w' window resized, 'e' an event posted
  int signal_pipe[2] = {-1, -1};
  // Called on the reading thread once it has let go of the terminal for a
  // suspend; it must return at once.
  std::function<void()> on_suspended;
  // Called on the reading thread when the screen text left unread passes
  // screen_text_cap (terminal_setup::output_unread).
  std::function<void()> on_output_unread;
  // Written under posted_lock, so that a post never meets a front end that
  // has stopped reading its events; read by any thread.
  std::atomic<bool> active{false};
  std::atomic<int> screen_cursor{at_line_start};
  // The window's size of the last resize, rows << 16 | columns; 0 when none
  // was told.
  std::atomic<std::uint32_t> window{0};

  // Text and events of other threads on their way to the reading thread;
  // posted_cv is notified for each, for the front end's stop and for the
  // console's end.
  annotated_mutex posted_lock;
  std::condition_variable posted_cv;
  std::deque<std::string> posted GUARDED_BY(posted_lock);
  std::deque<terminal_event> events GUARDED_BY(posted_lock);

  // The terminal is let go of and taken back by the reading thread alone,
  // when it takes a suspend or a resume; while suspended it draws nothing,
  // sets nothing and reads no key.
  std::atomic<bool> suspended{false};      // written by the reading thread; read by any
  termios lent_settings{};                 // those of the suspend's moment
  std::atomic<std::uint32_t> suspends{0};  // suspends so far

  // The reading thread's alone.
  locale_t locale = nullptr;         // the console's character set, the thread's locale
  locale_t locale_before = nullptr;  // the thread's locale before the start
  // libedit's streams: input and errors on copies of the descriptors, its
  // output into the screen's unwritten text.
  std::FILE* editor_in = nullptr;
  std::FILE* editor_out = nullptr;
  std::FILE* editor_errors = nullptr;
  EditLine* editor = nullptr;
  History* history = nullptr;
  std::thread::id reading_thread;
  std::string typed;              // keys read from the terminal, not yet given to a prompt
  std::wstring editor_keys;       // what a key's sequence does, on its way to the editor
  std::mbstate_t key_state{};     // a character whose bytes are still arriving
  std::string line;               // the answer line that the tokens are using up
  std::size_t used = 0;           // characters of line used so far
  bool line_edited = false;       // line was typed in the editor: a history entry
  bool line_secret = false;       // part of line answered a password prompt
  bool ended = false;             // the end of input was read
  bool cancelled = false;         // a read of keys took a cancel: the answer is dropped
  std::string prompt_line;        // the last line of the current prompt
  bool prompt_answered = false;   // a character of an answer was read since the prompt
  bool prompt_line_read = false;  // a line was read at the prompt (an empty one asks again)
  answer_mode mode = answer_mode::plain;
  std::vector<std::string> words;  // completions of a command prompt
  bool editing = false;            // inside the editor
  bool hidden = false;             // reading a password
  std::string progress;            // the transient line on the screen, empty when none
  // A resize came while the terminal had screen text unread: its redraw is
  // drawn once that text is taken, in place of one redraw for each resize.
  bool redraw_owed = false;
  bool output_unread = false;  // past screen_text_cap: the screen writes nothing more
};

// ---- terminal_screen.cpp ----

// Prints the posted text of term. The reading thread.
void Show_Posted(front_end& term);

// Takes the events posted to term: a suspend lets go of the terminal (the
// line on the cursor ended, the saved settings set) and calls on_suspended;
// a resume takes it back (the settings of the suspend's moment set again,
// the redraw asked for on the signal pipe). The reading thread.
void Take_Terminal_Events(front_end& term);
// Takes the events posted to term and, while it is suspended, waits for its
// resume (or the console's end). The reading thread, before each step that
// draws on the terminal or sets it.
void Wait_Out_Suspend(front_end& term);

// Ends what stands on the cursor's line, as state says: a progress line is
// erased, an answer gets its line end. Async-signal-safe.
void End_Cursor_Line(int output, int state);
// Writes text to term's screen (waiting out a suspend): as much as the
// terminal takes now, the rest kept in order for the next write or the wait
// for keys; never waits on the terminal.
void Write_Screen(front_end& term, std::string_view text);
// Writes what the terminal takes now of the screen's unwritten text.
void Flush_Screen(front_end& term);
// The descriptor for the last words of an end: one that never waits.
int Ending_Output(const front_end& term);
// The width of term's screen in columns.
std::size_t Screen_Columns(const front_end& term);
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

// ---- terminal_completion.cpp ----

// Tab at term's editor: completes the word before the cursor; when several
// candidates share no longer beginning, lists them above the prompt. Returns
// what libedit's key function returns.
unsigned char Complete(front_end& term, EditLine* editor);
