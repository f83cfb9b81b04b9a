// Standard output and the fatal file error, shared by both threads: every
// prompt, report and board is written whole under one output lock and flushed
// at once, so the two threads never interleave inside a piece of text and the
// dialogue can be followed through a pipe.
#pragma once

#include <string_view>

// Writes text to standard output in one piece and flushes it. When the write
// finds standard output closed (EPIPE), it calls the closed-output handler.
void Print_Out(std::string_view text);
// Sets the function Print_Out calls when standard output has been closed;
// nullptr (the default) calls nothing. Set it before a second thread starts;
// it must return at once.
void Set_Closed_Output_Handler(void (*handler)());
// Writes message to standard error, then the line of File_Failure_Reason
// when the failed operation noted one, and ends the program with exit status
// 1, from whichever thread meets the error.
[[noreturn]] void Fatal_File_Error(std::string_view message);
