// Standard output and the fatal file error, shared by both threads: every
// prompt, report and board is written whole under one output lock and flushed
// at once, so the two threads never interleave inside a piece of text and the
// dialogue can be followed through a pipe.
#pragma once

#include <string_view>

// Writes text to standard output in one piece and flushes it.
void Print_Out(std::string_view text);
// Writes message to standard error, then the line of File_Failure_Reason
// when the failed operation noted one, and ends the program with exit status
// 1, from whichever thread meets the error.
[[noreturn]] void Fatal_File_Error(std::string_view message);
