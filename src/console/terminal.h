// The front end at a terminal, one per console. When a console's input and
// output are both terminals, its answers are read through libedit (line
// editing, a history of this console, Tab completion), echo stays off for the
// whole dialogue so that keys show only when a prompt reads them, and text of
// other threads is shown above the line being edited, which is then redrawn.
// Everything that touches a console's terminal runs on that console's thread
// (its reading thread): other threads only post their text to its front end
// (posted_lock) and wake it through a pipe, and the events of its terminal (a
// resize, a suspend, a resume) come as calls that any thread may make. Every
// function here that is given a console without a front end does nothing, so
// a pipe sees no change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct front_end;  // the front end's state (console/front_end.h)
struct console;    // console/console.h
class Env;         // os/env.h

// What a prompt reads; it decides echo, completion and history.
enum class answer_mode {
  plain,     // shown as typed, kept in the history
  password,  // never shown, never kept in the history
  file,      // Tab completes names of regular files in the working directory
  command,   // Tab completes the words given with the prompt
};

// The terminal a console's front end runs on. The descriptors stay the
// caller's and must outlive the front end; the front end reads, writes and
// sets the terminal through them, and gives libedit streams on copies.
struct terminal_setup {
  int input = -1;   // the console's input
  int output = -1;  // the console's output
  int errors = -1;  // where libedit may complain (an unknown TERM); -1: nowhere
  // The console's environment: TERM, and what picks its character set.
  std::optional<std::string> term, lc_all, lc_ctype, lang;
  // Called on the console's thread once it has let go of the terminal for a
  // suspend (the printer then tells the console program to stop); it must
  // return at once.
  std::function<void()> suspended;
  // Called on the console's thread once the terminal has left more than
  // screen_text_cap bytes of screen text unread: the console is then ended
  // as one whose piped output is not read; the screen writes nothing more.
  std::function<void()> output_unread;
};

// The screen text a terminal may leave unread, as piped output may.
inline constexpr std::size_t screen_text_cap = std::size_t{1} << 20;

// Starts a front end for c on setup's terminal when its input and output are
// both terminals, TERM names one that can move its cursor (not empty, not
// "dumb") and the owner of input's settings has them: pushes the quiet
// settings there (echo off) and makes the console's character set (LC_ALL,
// LC_CTYPE, LANG in that order; UTF-8 where it names none) the locale of
// the calling thread. c keeps the record and c.terminal points at it, and
// c.io becomes the front end's (console/terminal_io.h), over the I/O it had;
// the return is c.terminal, nullptr when no front end was started. c's thread,
// which from here on is the front end's reading thread, before c is read.
front_end* Start_Terminal(console& c, const terminal_setup& setup);
// Prints the text still waiting, ends the editor and the line on the cursor,
// pops the quiet settings and gives the thread its locale back. The reading
// thread, once the other threads no longer post to it. The record stays
// with its console, inactive.
void Stop_Terminal(front_end& term);
// Ends a half-drawn line of term (unless it is suspended) and has its owner
// put the settings saved at the start back, once. Any thread, also a signal
// handler: it only writes and sets the terminal.
void Restore_Terminal(front_end& term);
// Restore_Terminal for every front end of the process, and standard input's
// saved settings put back. The program's end and its crash handlers: any
// thread, also a signal handler.
void Restore_Terminals();

// A console's terminal changed its size (rows and columns, 0 when not known:
// the terminal is asked). The reading thread draws the prompt line and the
// answer again in place. Any thread; returns at once.
void Terminal_Resized(front_end& term, int rows, int columns);

// What another thread asks of a console's terminal.
enum class terminal_event {
  // Let go of the terminal, as for Ctrl-Z: the half-drawn line is ended and
  // the settings saved at the start are set; from then on the reading thread
  // writes nothing there, sets nothing and reads no key until a resume. The
  // setup's suspended handler is called once that is so.
  suspend,
  // Take the terminal back: the settings of the moment of the suspend set
  // again, the prompt line and the answer (or the progress line) drawn
  // again.
  resume,
};
// Queues event for term's reading thread, which takes it at its next wait
// (for keys, for posted text, for a resume) or before its next draw; returns
// at once, never waiting on the terminal. False when term no longer takes
// events (it has stopped): the caller acts for it. Any thread.
bool Post_Terminal_Event(front_end& term, terminal_event event);
// Post_Terminal_Event, then waits until the reading thread has taken the
// event (or the front end has stopped, or its console ends). Any thread but
// the reading one.
void Terminal_Suspend(front_end& term);
void Terminal_Resume(front_end& term);

// Names the prompt that the next characters of c answer: its last line is
// redrawn below posted text, and mode picks echo, completion and history.
// words are the completions of a command prompt. c's thread.
void Terminal_Prompt(console& c, std::string_view prompt, answer_mode mode,
                     std::vector<std::string> words = {});
// The next character of the answers typed at term, or EOF at the end of
// input. When the last answer line is used up, a new one is read at the
// current prompt. Throws pass_cancelled when a cancel comes while it reads
// keys: the answer being typed is dropped, and the keys typed ahead with it.
// The reading thread.
int Terminal_Get_Char(front_end& term);
// Drops the keys typed at c's terminal that no prompt has read yet: those
// the terminal holds and those the front end has taken from it. The answer
// line being used up stays. c's thread.
void Drop_Typed_Keys(console& c);

// Shows text at term: on the reading thread at once (after any posted text
// still waiting), from any other thread it is posted to the reading thread.
// False when term is not active; the caller then writes the text itself.
bool Terminal_Print(front_end& term, std::string_view text);
// Shows a transient line at the bottom of c's screen in place of the last
// one; it is erased before the next output. c's thread.
void Show_Progress(console& c, std::string_view line);
// Erases c's transient line, if one is shown. c's thread.
void Clear_Progress(console& c);
// Prints the text posted to c's front end. c's thread.
void Show_Posted(console& c);
// Sleeps ms milliseconds through the time seam; with a front end the sleep
// wakes for posted text, prints it and sleeps the rest. Throws
// console_ended, at once, when c is ending (Set_Console_Ending) before or
// during the pause, and pass_cancelled when a cancel is asked of it
// (Request_Cancel). c's thread.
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
std::vector<std::string> File_Candidates(Env& env, std::string_view word);
