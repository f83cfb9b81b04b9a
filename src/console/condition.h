// Condition reports and the status board: an optional error report, then the
// board with the local time, the levels read from consumables.txt and what the
// printer is doing, printed to a console. Called from the console's thread
// and from the print worker.
#pragma once

#include <ctime>
#include <string>
#include <string_view>

#include "condition_codes.h"
#include "console/console.h"
#include "store/consumables_file.h"

// Prints the error lines of code, if it has any, then the board of the form
// that code shows. user is whom a printing or done board names; the waiting
// board names no one. Always returns 0; consumables that cannot be read end
// the printer.
// A no_result_file report names result_file when it is given.
int Make_User_Condition(console& c, report code, const std::string& user = {},
                        std::string_view result_file = {});
// Prints before (an error report, or nothing) and then the board of the given
// form naming user, in one piece. The one function that prints a board.
// Always returns 0; consumables that cannot be read end the printer.
int Make_Print_Condition(console& c, board form, const std::string& user,
                         std::string_view before = {});

// The text Make_User_Condition prints for code, at the time and levels of
// now, for a caller that prints the same bytes to more than one console.
std::string User_Condition_Text(printer_context& context, report code,
                                const std::string& user = {});
// The text of code's report with the board at the given levels (those a
// charge read, say), at the time of now.
std::string User_Condition_Text_At(printer_context& context, report code, const levels& value,
                                   const std::string& user = {});

// Reads the levels; a file that cannot be opened is fatal with open_message,
// one that does not hold two integers with its own message.
levels Levels_Or_Fatal(data_folder& files, std::string_view open_message, bool writable = true);

// The error lines of a Make_User_Condition code, empty for codes without
// error lines. no_result_file names result_file, control bytes shown as '?',
// when it is given: "!!!!!Cannot write result file result_of_a.txt!!!!!".
std::string Render_User_Error(report code, std::string_view result_file = {});
// The status board of the given form at the given time.
std::string Render_Print_Condition(board form, const std::tm& now, const levels& value,
                                   const std::string& user);
// The board form that a Make_User_Condition code prints.
board Board_Form_Of(report code);
