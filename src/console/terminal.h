// The front end at a terminal, one per console. When a console's input and
// output are both terminals, its answers are read through libedit (line
// editing, a history of this console, Tab completion), echo stays off for the
// whole dialogue so that keys show only when a prompt reads them, and text of
// other threads is shown above the line being edited, which is then redrawn.
// Everything that touches a console's terminal runs on that console's thread
// (its reading thread): other threads only post their text to its front end
// (posted_lock) and wake it through a pipe, and the events of its terminal (a
// resize, a suspend, a resume) come as calls that any thread may make. The
// rest of the program reaches a front end only through the console's I/O
// (console/terminal_io.h), so a console without one sees no change.
#pragma once

#include <histedit.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/console_io.h"

struct front_end;  // the front end's state (console/front_end.h)
struct console;    // console/console.h
class Env;         // os/env.h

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
// the calling thread. c.io becomes the front end's (console/terminal_io.h),
// over the I/O it had; c keeps that I/O, which owns the record. Returns the
// record, nullptr when no front end was started. c's thread, which from here
// on is the front end's reading thread, before c is read.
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
// Restore_Terminal for every front end of the process that is active. The
// program's end and its crash handlers: any thread, also a signal handler.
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

// Names the prompt that the next characters typed at term answer: its last
// line is redrawn below posted text, and mode picks echo, completion and
// history. words are the completions of a command prompt. The reading
// thread.
void Terminal_Prompt(front_end& term, std::string_view prompt, answer_mode mode,
                     std::vector<std::string> words);
// The next character of the answers typed at term, or EOF at the end of
// input. When the last answer line is used up, a new one is read at the
// current prompt. Throws pass_cancelled when a cancel comes while it reads
// keys: the answer being typed is dropped, and the keys typed ahead with it.
// The reading thread.
int Terminal_Get_Char(front_end& term);
// Drops the keys typed at term that no prompt has read yet: those the
// terminal holds and those the front end has taken from it. The answer line
// being used up stays. The reading thread.
void Drop_Terminal_Keys(front_end& term);

// Shows text at term: on the reading thread at once (after any posted text
// still waiting), from any other thread it is posted to the reading thread.
// False when term is not active; the caller then writes the text itself.
bool Terminal_Print(front_end& term, std::string_view text);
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
// The candidates of a Tab list laid out for a screen of the given width: on
// one line two spaces apart when they fit there, otherwise in columns down
// then across, no row wider than the screen, one per line when a name is
// wider than it. Each line ends with a line end.
std::string Candidate_Columns(const std::vector<std::string>& names, std::size_t columns);
// The word Tab completes: the line's text before the cursor, from its last
// blank.
std::string_view Word_Before_Cursor(const LineInfo* line);
// What Tab lists of matches, the completions of word: each by its last part
// (the folder the word names is on the line), at most 100 of them, in
// columns of a screen columns wide, "...\n" after them when there are more.
std::string Tab_List(const std::vector<std::string>& matches, std::string_view word,
                     std::size_t columns);
// The names that a file prompt completes for word: regular files and
// folders (shown with a trailing "/") of the working directory or of a
// folder beneath it that word names ("sub/"), no link followed; no hidden
// names unless word asks for them, and never the data files or the
// program's own temporary files of the working directory; none with white
// space or control characters. Empty for an absolute name or one with "..".
std::vector<std::string> File_Candidates(Env& env, std::string_view word);
