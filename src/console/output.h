// A console's output and the fatal file error, shared by the console's thread
// and the print worker: every prompt, report and board is written whole under
// the console's output lock and flushed at once, so the two threads never
// interleave inside a piece of text and the dialogue can be followed through
// a pipe.
#pragma once

#include <string_view>

#include "console/console.h"

// Writes text to the console's output in one piece and flushes it. When the
// write finds the output closed (EPIPE), it calls the console's closed-output
// handler.
void Print_Out(console& c, std::string_view text);
// Writes message to standard error, then the line of File_Failure_Reason
// when the failed operation noted one, and ends the program with exit status
// 1, from whichever thread meets the error.
[[noreturn]] void Fatal_File_Error(std::string_view message);
