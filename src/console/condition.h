// Condition reports and the status board: an optional error report, then the
// board with the local time, the levels read from consumables.txt and what the
// printer is doing. Called from the main thread and from the print worker.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "store/consumables_file.h"

// Prints the error lines of code, if it has any, then the board of the form
// that code shows. Returns 0.
int Make_User_Condition(char code);
// Prints before (an error report, or nothing) and then the board of the given
// form, in one piece. The one function that prints a board. Returns 0.
int Make_Print_Condition(char form, std::string_view before = {});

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
