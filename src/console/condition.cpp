// Condition reports and the status board: an optional error report, then the
// board with the local time, the levels read from consumables.txt and what the
// printer is doing. Called from each console's thread and from the print
// worker.
#include "console/condition.h"

#include <string>

#include "console/output.h"
#include "os/env.h"
#include "os/text.h"

namespace {

constexpr std::string_view rule_line =
    "***************************************************************\n";

// The message line of each error code.
std::string_view Error_Message(report code) {
  // An empty result means the code has no error lines; Render_User_Error tests for exactly that,
  // so a code given no message here is reported by its board alone.
  switch (code) {
    case report::not_registered: return "!!!!!Not registered User!!!!!";
    case report::queue_full: return "!!!!!Wait queue is full!!!!!";
    case report::no_consumables: return "!!!!!No Consumables!!!!!";
    case report::no_file: return "!!!!!File is not exist!!!!!";
    case report::stop_button: return "!!!!!Stop Button!!!!!";
    case report::bad_command: return "!!!!!give correct command!!!!!";
    case report::too_long: return "!!!!!Input is too long!!!!!";
    case report::not_printable: return "!!!!!Input is not printable!!!!!";
    case report::too_large: return "!!!!!File is too large!!!!!";
    case report::no_password: return "!!!!!Admin password is not set!!!!!";
    case report::wrong_password: return "!!!!!Wrong Password!!!!!";
    case report::no_result_file: return "!!!!!Cannot write result file!!!!!";
    case report::no_job_read: return "!!!!!Cannot read job file!!!!!";
    case report::job_cancelled: return "!!!!!Job cancelled!!!!!";
    case report::printing_query:
    case report::started:
    case report::ended:
    case report::idle_query: break;
  }
  return {};
}

}  // namespace

levels Levels_Or_Fatal(data_folder& files, std::string_view open_message, bool writable) {
  levels value;
  // Relies on Fatal_File_Error not returning: there is no return after the switch, and a malformed
  // file would otherwise run on into the default case and be reported with open_message. Statuses
  // other than ok and malformed count as a failed open.
  switch (Read_Levels(files, value, writable)) {
    case file_status::ok: return value;
    case file_status::malformed: Fatal_File_Error(malformed_levels_message);
    default: Fatal_File_Error(open_message);
  }
}

std::string Render_User_Error(report code, std::string_view result_file) {
  std::string_view message = Error_Message(code);
  // Without a message the banner is left out too, so callers can put this result in front of a
  // board unconditionally: for started it adds nothing.
  if (message.empty()) return {};
  std::string text = "****************************ERROR!*****************************\n";
  // With no file name given, the code falls back to its general line from Error_Message.
  if (code == report::no_result_file && !result_file.empty()) {
    // The file named, so that the user knows which one to look at.
    text += "!!!!!Cannot write result file " + Shown_Name(result_file) + "!!!!!";
  } else {
    text += message;
  }
  text += '\n';
  return text;
}

board Board_Form_Of(report code) {
  switch (code) {
    // Three codes pick a board of their own; the rest, errors included, show the waiting board,
    // which drops the user. So stop_button with user kim gives the error lines and a board that
    // does not mention kim.
    case report::printing_query:
    case report::started: return board::printing;
    case report::ended: return board::done;
    case report::not_registered:
    case report::queue_full:
    case report::no_consumables:
    case report::no_file:
    case report::stop_button:
    case report::bad_command:
    case report::too_long:
    case report::not_printable:
    case report::too_large:
    case report::no_password:
    case report::wrong_password:
    case report::no_result_file:
    case report::no_job_read:
    case report::job_cancelled:
    case report::idle_query: break;
  }
  return board::waiting;
}

std::string Render_Print_Condition(board form, const std::tm& now, const levels& value,
                                   const std::string& user) {
  std::string text;
  text += rule_line;
  text += "**********************Print Condition *************************\n";
  // tm_year counts from 1900 and tm_mon from 0, hence the additions. Numbers are not padded: 5
  // March 2024 at 09:07:03 reads "2024-3-5day 9:7:3".
  text += "*******************1. Time " + std::to_string(now.tm_year + 1900) + "-" +
          std::to_string(now.tm_mon + 1) + "-" + std::to_string(now.tm_mday) + "day " +
          std::to_string(now.tm_hour) + ":" + std::to_string(now.tm_min) + ":" +
          std::to_string(now.tm_sec) + " *************\n";
  text += rule_line;
  text += "*******************2. Remain ink is " + std::to_string(value.ink) + ",paper is " +
          std::to_string(value.paper) + "***********\n";
  text += rule_line;
  // Built for every form but appended only by printing and done, which makes their boards ten
  // lines long against eight for waiting. Shown_Name keeps control bytes in a user's name from
  // reaching the terminal raw.
  std::string user_line =
      "*******************4. User " + Shown_Name(user) + "*********************************\n";
  switch (form) {
    case board::printing:
      text += "*******************3.Printing *********************************\n";
      text += rule_line;
      text += user_line;
      break;
    case board::done:
      text += "*******************3.Done Printing ****************************\n";
      text += rule_line;
      text += user_line;
      break;
    case board::waiting:
      text += "*******************3.Waiting **********************************\n";
      break;
  }
  text += rule_line;
  return text;
}

int Make_User_Condition(console& c, report code, const std::string& user,
                        std::string_view result_file) {
  // The rendered error is a temporary that Make_Print_Condition sees as a string_view; it lives
  // until the end of this full expression, so the view stays valid for the whole call.
  return Make_Print_Condition(c, Board_Form_Of(code), user, Render_User_Error(code, result_file));
}

// Passes no result file, so no_result_file yields its general line here. Each call takes a new
// time and reads the levels again; two calls may therefore differ, and a caller that needs
// identical bytes must reuse one returned string.
std::string User_Condition_Text(printer_context& context, report code, const std::string& user) {
  std::tm now = context.env.Local_Time();
  levels value = Levels_Or_Fatal(context.files, cannot_open_message);
  return Render_User_Error(code) + Render_Print_Condition(Board_Form_Of(code), now, value, user);
}

// Reads no file, so unreadable consumables cannot end the printer here, and the board shows the
// caller's levels even if the file has changed since.
std::string User_Condition_Text_At(printer_context& context, report code, const levels& value,
                                   const std::string& user) {
  std::tm now = context.env.Local_Time();
  return Render_User_Error(code) + Render_Print_Condition(Board_Form_Of(code), now, value, user);
}

int Make_Print_Condition(console& c, board form, const std::string& user, std::string_view before) {
  std::tm now = c.context.env.Local_Time();
  levels value = Levels_Or_Fatal(c.context.files, cannot_open_message);
  // Rendered whole first: a fatal read of the levels prints nothing of it.
  Print_Out(c, std::string(before) + Render_Print_Condition(form, now, value, user));
  return 0;
}
