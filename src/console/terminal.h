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
// Ctrl-U and Ctrl-W act on what was typed before them.
std::string Apply_Erase_Keys(std::string_view keys);
// The names in the working directory that a file prompt completes: regular
// files (a link is not followed), no hidden names unless word asks for them,
// none with white space. Empty when word names another directory.
std::vector<std::string> File_Candidates(std::string_view word);
