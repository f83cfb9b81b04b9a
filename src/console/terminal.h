// The front end at a terminal. When standard input and standard output are
// both terminals, answers are read through libedit (line editing, a history of
// this run, Tab completion), echo stays off for the whole run so that keys show
// only when a prompt reads them, and text of the print worker is shown above
// the line being edited, which is then redrawn. Everything that touches the
// terminal runs on the main thread: other threads only post their text here
// (posted_lock) and wake the main thread through a pipe. When the front end is
// not active every function here but Restore_Terminal does nothing, so a pipe
// sees no change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct front_end;  // the front end's state (console/front_end.h)
struct console;    // console/console.h

// What a prompt reads; it decides echo, completion and history.
enum class answer_mode {
  plain,     // shown as typed, kept in the history
  password,  // never shown, never kept in the history
  file,      // Tab completes names of regular files in the working directory
  command,   // Tab completes the words given with the prompt
};

// Starts the front end when standard input and output are both terminals and
// the owner of standard input's settings (console/terminal_modes.h) has saved
// them: pushes the quiet settings there (echo off). True when it is active.
// Main thread, once, before any other thread runs.
bool Start_Terminal();
// Prints the worker text still waiting, ends the editor and the line on the
// cursor, and pops the quiet settings. Main thread, after the worker has
// ended.
void Stop_Terminal();
// The program's end: ends a half-drawn line of the front end, then has the
// owner put the settings saved at the start back, once. Safe to call more
// than once, from any thread and from a signal handler (it only writes and
// sets the terminal).
void Restore_Terminal();
// True while the front end is active.
bool Terminal_Active();
// The front end's record while it is active, for the console record of the
// terminal it runs on; nullptr otherwise.
front_end* Terminal_Front_End();

// Names the prompt that the next characters answer: its last line is redrawn
// below worker text, and mode picks echo, completion and history. words are
// the completions of a command prompt. Main thread.
void Terminal_Prompt(std::string_view prompt, answer_mode mode,
                     std::vector<std::string> words = {});
// The next character of the typed answers, or EOF at the end of input. When
// the last answer line is used up, a new one is read at the current prompt.
// Main thread.
int Terminal_Get_Char();

// Shows text: on the main thread at once (after any worker text still
// waiting), from any other thread it is posted to the main thread. False when
// the front end is not active; the caller then writes the text itself.
bool Terminal_Print(std::string_view text);
// Shows a transient line at the bottom of the screen in place of the last
// one; it is erased before the next output. Main thread.
void Show_Progress(std::string_view line);
// Erases the transient line, if one is shown. Main thread.
void Clear_Progress();
// Prints the worker text that is waiting. Main thread.
void Show_Posted();
// Sleeps ms milliseconds through the time seam; with the front end active the
// sleep wakes for worker text, prints it and sleeps the rest. Throws
// console_ended, at once, when c is ending (Set_Console_Ending) before or
// during the pause. c's thread.
void Pause_Showing_Output(console& c, std::uint32_t ms);

// Pure helpers of the front end, tested on their own.

// The candidates that begin with word, sorted, each once.
std::vector<std::string> Completions(std::string_view word,
                                     const std::vector<std::string>& candidates);
// The longest beginning that all the words share.
std::string Common_Prefix(const std::vector<std::string>& words);
// How many rows the cursor stands below the start of the prompt line, when
// the prompt line is followed by a line end and the answer typed so far up to
// the cursor, on a screen of the given width.
std::size_t Rows_Above_Cursor(std::string_view prompt_line, std::string_view before_cursor,
                              std::size_t columns);
// The line that keys typed at a hidden prompt make: erase (DEL or Ctrl-H),
// Ctrl-U and Ctrl-W act on what was typed before them; every other control
// key and every escape sequence is dropped.
std::string Apply_Erase_Keys(std::string_view keys);

// What the escape sequence of a key does to an answer.
enum class key_action {
  none,  // nothing: PgUp, Insert, the function keys, unknown sequences
  left,  // one character
  right,
  word_left,  // Ctrl or Alt with an arrow
  word_right,
  home,
  end,
  delete_next,        // Delete
  delete_word_left,   // Alt-Backspace
  delete_word_right,  // Alt-D
  history_back,       // Up
  history_forward,    // Down
  text,               // a key of the application keypad that stands for a character
};
struct escape_key {
  std::size_t length = 0;  // bytes of the sequence; 0 while it is not whole
  key_action action = key_action::none;
  char text = 0;  // the character, for key_action::text
};
// Reads the key whose sequence starts bytes, which begins with ESC: a CSI or
// SS3 sequence (xterm's modifiers included), Alt with a key (ESC and the
// key), or Alt with a sequence (ESC ESC [ D). A byte that cannot continue a
// sequence ends it there, as a sequence of nothing.
escape_key Read_Escape_Key(std::string_view bytes);

// The candidates of a Tab list laid out for a screen of the given width: on
// one line two spaces apart when they fit there, otherwise in columns down
// then across, no row wider than the screen, one per line when a name is
// wider than it. Each line ends with a line end.
std::string Candidate_Columns(const std::vector<std::string>& names, std::size_t columns);
// The names that a file prompt completes for word: regular files and
// folders (shown with a trailing "/") of the working directory or of a
// folder beneath it that word names ("sub/"), no link followed; no hidden
// names unless word asks for them, and never the data files or the
// program's own temporary files of the working directory; none with white
// space or control characters. Empty for an absolute name or one with "..".
std::vector<std::string> File_Candidates(std::string_view word);
