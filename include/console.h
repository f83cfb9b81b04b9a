// Console output: every prompt, report and board is written whole, under one
// output lock, and flushed at once, so the two threads never interleave
// inside a piece of text and the dialogue can be followed through a pipe.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

struct levels;

// Writes text to standard output in one piece and flushes it.
void Print_Out(std::string_view text);
// Writes message to standard error and ends the program with exit status 1,
// from whichever thread meets the error.
[[noreturn]] void Fatal_File_Error(std::string_view message);

// Reads the levels; a file that cannot be opened is fatal with open_message,
// one that does not hold two integers with its own message.
levels Levels_Or_Fatal(std::string_view open_message, bool writable = true);

// The error lines of a Make_User_Condition code, empty for codes without
// error lines.
std::string Render_User_Error(char code);
// The status board of the given form at the given time.
std::string Render_Print_Condition(char form, const std::tm& now, const levels& value,
                                   const std::string& user);
// The board form that a Make_User_Condition code prints.
char Board_Form_Of(char code);
