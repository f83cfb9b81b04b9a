/*
 * Checks the small functions the request loop decides with: matching command words, recognising
 * the administrator's ID, parsing refill amounts and comparing passwords. Each test calls its
 * function directly with literal inputs, with no console or print worker, so the tests share no
 * state and can run in any order.
 */
#include "mainoperation/request_loop.h"

#include <gtest/gtest.h>

#include "admin/admin_commands.h"
#include "admin/admin_report.h"
#include "console/condition.h"
#include "mainoperation/console_input.h"
#include "netprinter.h"
#include "os/text.h"
#include "print/admission.h"
#include "print/print_control.h"

namespace {

// A beginning of a command word, the whole word included, selects it; a
// longer answer or another word matches nothing.
TEST(AdminCommand, MatchesBeginningsOfWords) {
  struct row {
    const char* answer;
    int number;
  };
  // The numbers are the indexes correct_command uses in admin_command, so reordering that table
  // changes them here too. The empty answer gives -1 although it begins every word, and "Ink" and
  // "Q" show that case counts.
  const row rows[] = {{"i", 0},       {"in", 0},         {"ink", 0},    {"inkjet", -1}, {"p", 1},
                      {"paper", 1},   {"papers", -1},    {"f", 2},      {"full", 2},    {"a", 3},
                      {"add", 3},     {"d", 4},          {"delete", 4}, {"c", 5},       {"cur", 5},
                      {"current", 5}, {"currently", -1}, {"Ink", -1},   {"x", -1},      {"", -1},
                      {"q", 6},       {"qu", 6},         {"queue", 6},  {"queues", -1}, {"Q", -1}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.answer);
    EXPECT_EQ(Match_Admin_Command(r.answer), r.number);
  }
}

TEST(AdminId, FirstFiveCharactersDecide) {
  EXPECT_TRUE(Is_Admin_Id("admin"));
  EXPECT_TRUE(Is_Admin_Id("admin2"));
  EXPECT_TRUE(Is_Admin_Id("administrator"));
  EXPECT_FALSE(Is_Admin_Id("Admin"));
  EXPECT_FALSE(Is_Admin_Id("admi"));
  EXPECT_FALSE(Is_Admin_Id("kim"));
}

// Refill amounts are whole decimal numbers in the signed 32-bit range.
TEST(RefillAmount, AcceptsOnlyDecimalIntegersInRange) {
  struct row {
    const char* text;
    bool ok;
    std::int32_t value;
  };
  // Both ends of the range are paired with the first value beyond them. The lowest is written
  // -2147483647 - 1 because 2147483648 does not fit an int literal.
  const row rows[] = {{"250", true, 250},
                      {"-200", true, -200},
                      {"+7", true, 7},
                      {"0", true, 0},
                      {"2147483647", true, 2147483647},
                      {"-2147483648", true, -2147483647 - 1},
                      {"2147483648", false, 0},
                      {"-2147483649", false, 0},
                      {"99999999999999999999", false, 0},
                      {"12abc", false, 0},
                      {"abc", false, 0},
                      {"-", false, 0},
                      {"", false, 0},
                      {"1.5", false, 0}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.text);
    std::int32_t value = 0;
    EXPECT_EQ(Parse_Int(r.text, value), r.ok);
    // For refused texts the value column is a filler, so nothing is asserted about what Parse_Int
    // leaves in value.
    if (r.ok) {
      EXPECT_EQ(value, r.value);
    }
  }
}

TEST(Password, ComparesWholeStrings) {
  EXPECT_TRUE(Constant_Time_Equal("secret", "secret"));
  EXPECT_FALSE(Constant_Time_Equal("secret", "secreT"));
  EXPECT_FALSE(Constant_Time_Equal("secret", "secret2"));
  EXPECT_FALSE(Constant_Time_Equal("secret", ""));
  // The explicit length 3 keeps the zero byte and the b in the string; a comparison stopping at
  // the zero byte would take it for "a".
  EXPECT_FALSE(Constant_Time_Equal(std::string("a\0b", 3), "a"));
}

}  // namespace
