// A console's output and the fatal file error, shared by the console's thread
// and the print worker: every prompt, report and board is written whole under
// the console's output lock and flushed at once, so the two threads never
// interleave inside a piece of text and the dialogue can be followed through
// a pipe.
#pragma once

#include <string>
#include <string_view>

#include "console/console.h"

// Writes text to the console's output in one piece and flushes it. When the
// write finds the output closed (EPIPE), it calls the console's closed-output
// handler.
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
// program's one end, which main installs), or, with none installed, puts the
// terminal back and writes the fatal lines itself.
[[noreturn]] void Fatal_File_Error(std::string_view message);
// Sets the function Fatal_File_Error hands its message to; it must not
// return. Set it before a second thread starts.
void Set_Fatal_Error_Handler(void (*handler)(std::string_view message));
// The fatal lines on standard error, written whole under the output lock
// once standard output is flushed: message, then reason (the line of
// File_Failure_Reason) when it is not empty.
void Write_Fatal_Lines(std::string_view message, const std::string& reason);
