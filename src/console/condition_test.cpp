/*
 * Pins the exact text that the console's renderers give for the status board and for error
 * reports. One test builds fixed calendar times with a helper and compares boards in their
 * waiting, printing and done forms, either whole or by the fragment that differs. The other walks
 * a table of report codes and checks each code's character value, error text and board form
 * together. Nothing here reads a clock, a printer or a file, so a failure points at the rendering
 * or at the mapping of codes.
 */
#include "console/condition.h"

#include <gtest/gtest.h>

#include "admin/admin_commands.h"
#include "admin/admin_report.h"
#include "console/output.h"
#include "dialogue/request_loop.h"
#include "netprinter.h"
#include "os/text.h"
#include "print/admission.h"
#include "print/print_control.h"
#include "store/consumables_file.h"
#include "store/file_io.h"
#include "store/queue_file.h"
#include "store/user_file.h"

namespace {

// Takes the date as people write it and converts to std::tm's offsets: 2026, 12 becomes tm_year
// 126, tm_mon 11. Fields not set here, such as the weekday, stay zero, and nothing normalises the
// result, so pass values already in range.
std::tm At(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return t;
}

// The whole waiting board. Although the test passes a user name, this form has no user line, and
// the comparison of the full text proves it.
const char* const waiting_board =
    "***************************************************************\n"
    "**********************Print Condition *************************\n"
    "*******************1. Time 2026-12-9day 7:5:9 *************\n"
    "***************************************************************\n"
    "*******************2. Remain ink is 3000,paper is 100***********\n"
    "***************************************************************\n"
    "*******************3.Waiting **********************************\n"
    "***************************************************************\n";

// The board's exact bytes: time fields without leading zeros, levels, form.
TEST(PrintCondition, RendersEachFormByteForByte) {
  std::tm morning = At(2026, 12, 9, 7, 5, 9);
  // The renderer's result is compared with this pointer by content, not by address.
  EXPECT_EQ(Render_Print_Condition(board::waiting, morning, {3000, 100}, "kim"), waiting_board);

  // Levels are printed as given: a negative ink level shows as -5 and is not clamped to zero.
  std::string printing = Render_Print_Condition(board::printing, morning, {-5, 0}, "kim");
  // Only the part from the levels line down is searched for, since the first check covers the
  // lines above. The stars after the levels are a fixed run of eleven, so the line's width changes
  // with the digits.
  EXPECT_NE(printing.find("*******************2. Remain ink is -5,paper is 0***********\n"
                          "***************************************************************\n"
                          "*******************3.Printing *********************************\n"
                          "***************************************************************\n"
                          "*******************4. User kim*********************************\n"
                          "***************************************************************\n"),
            std::string::npos)
      << printing;
  std::string done = Render_Print_Condition(board::done, morning, {1, 2}, "lee");
  EXPECT_NE(done.find("*******************3.Done Printing ****************************\n"
                      "***************************************************************\n"
                      "*******************4. User lee*********************************\n"),
            std::string::npos)
      << done;
  // A user name's control bytes are shown as '?'.
  std::string hostile =
      Render_Print_Condition(board::done, morning, {1, 2}, std::string("\x1b]0;P\a\0", 7));
  // The explicit length of 7 keeps the trailing NUL in the name. ESC, BEL and NUL each become one
  // '?', while the printable bytes between them stay.
  EXPECT_NE(hostile.find("*******************4. User ?]0;P??*********"), std::string::npos)
      << hostile;
  // Two-digit time fields beside a one-digit month, which must still print as 1, not 01.
  std::string evening = Render_Print_Condition(board::waiting, At(2027, 1, 31, 23, 59, 58), {}, "");
  EXPECT_NE(evening.find("1. Time 2027-1-31day 23:59:58 *"), std::string::npos) << evening;
}

// Each code is its letter and maps to its message and its board form.
TEST(UserCondition, CodesMapToMessageAndForm) {
  struct row {
    char letter;
    report code;
    // Null for codes that report no error.
    const char* message;
    board form;
  };
  // Letters are case-sensitive: 'A' is a bad command, 'a' an idle query.
  const row rows[] = {
      {'U', report::not_registered, "!!!!!Not registered User!!!!!", board::waiting},
      {'W', report::queue_full, "!!!!!Wait queue is full!!!!!", board::waiting},
      {'C', report::no_consumables, "!!!!!No Consumables!!!!!", board::waiting},
      {'F', report::no_file, "!!!!!File is not exist!!!!!", board::waiting},
      {'T', report::stop_button, "!!!!!Stop Button!!!!!", board::waiting},
      {'A', report::bad_command, "!!!!!give correct command!!!!!", board::waiting},
      {'L', report::too_long, "!!!!!Input is too long!!!!!", board::waiting},
      {'B', report::too_large, "!!!!!File is too large!!!!!", board::waiting},
      {'N', report::no_password, "!!!!!Admin password is not set!!!!!", board::waiting},
      {'X', report::wrong_password, "!!!!!Wrong Password!!!!!", board::waiting},
      {'R', report::no_result_file, "!!!!!Cannot write result file!!!!!", board::waiting},
      {'J', report::no_job_read, "!!!!!Cannot read job file!!!!!", board::waiting},
      {'K', report::job_cancelled, "!!!!!Job cancelled!!!!!", board::waiting},
      {'Z', report::printing_query, nullptr, board::printing},
      {'S', report::started, nullptr, board::printing},
      {'E', report::ended, nullptr, board::done},
      {'a', report::idle_query, nullptr, board::waiting},
  };
  for (const row& r : rows) {
    // Names the row's letter in a failure, as the checks below are shared by the whole table.
    SCOPED_TRACE(std::string(1, r.letter));
    EXPECT_EQ(static_cast<char>(r.code), r.letter);
    // A row with a message expects the banner line, the message and a newline; a null message
    // expects an empty string, so such codes must render no banner either.
    std::string expected =
        r.message
            ? std::string("****************************ERROR!*****************************\n") +
                  r.message + "\n"
            : "";
    EXPECT_EQ(Render_User_Error(r.code), expected);
    EXPECT_EQ(Board_Form_Of(r.code), r.form);
  }
  // The result's report names the file when it is given, its control bytes
  // shown as '?'.
  EXPECT_EQ(Render_User_Error(report::no_result_file, "result_of_a\x1b.txt"),
            "****************************ERROR!*****************************\n"
            "!!!!!Cannot write result file result_of_a?.txt!!!!!\n");
}

}  // namespace
