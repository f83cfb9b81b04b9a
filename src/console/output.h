// A console's output and the fatal file error. Every prompt, report and board
// goes to the console whole, in one piece, so that the console's thread and
// the print worker never interleave inside a piece of text.
#pragma once

#include <string>
#include <string_view>

#include "console/console.h"

// Writes text to the console's output in one piece: through its front end at
// a terminal, through its writer otherwise. Nothing once the console is
// ending.
void Print_Out(console& c, std::string_view text);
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
