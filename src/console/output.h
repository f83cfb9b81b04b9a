// A console's output and the fatal file error. Every prompt, report and board
// goes to the console whole, in one piece, so that the console's thread and
// the print worker never interleave inside a piece of text. The transient
// line, the paced pause and the keys dropped after a wait go through the
// console's I/O as well, which does nothing where it cannot show them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "console/console.h"

// Writes text to the console's output in one piece: through its front end at
// a terminal, through its writer otherwise. Nothing once the console is
// ending.
void Print_Out(console& c, std::string_view text);
// Shows a transient line at the bottom of c's screen in place of the last
// one; it is erased before the next output. c's thread.
void Show_Progress(console& c, std::string_view line);
// Erases c's transient line, if one is shown. c's thread.
void Clear_Progress(console& c);
// Sleeps ms milliseconds through the time seam; at a terminal the sleep
// wakes for text of other threads, shows it and sleeps the rest. Throws
// console_ended, at once, when c is ending (Set_Console_Ending) before or
// during the pause, and pass_cancelled when a cancel is asked of it
// (Request_Cancel). c's thread.
void Pause_Showing_Output(console& c, std::uint32_t ms);
// Drops the keys typed at c's terminal that no prompt has read yet; the
// answer line being used up stays. c's thread.
void Drop_Typed_Keys(console& c);
// While one exists on a thread, Print_Out there never waits for a console's
// slow reader: the thread holds the printer that every console shares, which
// no reader may hold up. The text still counts toward the console's backlog,
// whose hard cap loses a console that never reads.
class unpaced_output {
 public:
  unpaced_output();
  ~unpaced_output();
  unpaced_output(const unpaced_output&) = delete;
  unpaced_output& operator=(const unpaced_output&) = delete;
};
// Ends the program with exit status 1 after a fatal file error, from
// whichever thread meets it: hands message to the fatal-error handler (the
// printer's end, which it installs), or, with none installed, puts the
// terminals back, writes the fatal lines and exits.
[[noreturn]] void Fatal_File_Error(std::string_view message);
// Sets the function Fatal_File_Error hands its message to; it must not
// return. Set it before a second thread starts.
void Set_Fatal_Error_Handler(void (*handler)(std::string_view message));
// The fatal lines on the process's standard error, written whole with no
// buffer: message, then reason (the line of File_Failure_Reason) when it is
// not empty.
void Write_Fatal_Lines(std::string_view message, const std::string& reason);
