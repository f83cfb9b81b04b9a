#include "dialogue/request_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <numeric>

#include "admin/admin_commands.h"
#include "admin/admin_report.h"
#include "console/condition.h"
#include "dialogue/console_input.h"
#include "dialogue/password_delay.h"
#include "fault_env.h"
#include "netprinter.h"
#include "os/env.h"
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
    if (r.ok) {
      EXPECT_EQ(value, r.value);
    }
  }
}

// A setting that no single answer can equal counts as unset.
TEST(Password, SettingMustBeTypableAsOneAnswer) {
  struct row {
    const char* name;
    std::string setting;
    bool typable;
  };
  const row rows[] = {
      {"plain", "choose-one", true},
      {"longest answer", std::string(1024, 'p'), true},
      {"one byte too long", std::string(1025, 'p'), false},
      {"space", "two words", false},
      {"tab", "a\tb", false},
      {"line end", "a\n", false},
      {"control byte", "a\x01", false},
      {"empty", "", false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(Password_Setting_Typable(r.setting), r.typable);
  }
}

// Waits in line for a wrong password's answer, as a console does, for a
// caller that cannot end meanwhile.
void Delay_Wrong_Password(password_line& line, Env& env, std::uint32_t given) {
  annotated_mutex lock;
  std::condition_variable cv;
  const std::atomic<bool> never{false};
  line.Wait_Turn(env, given, {lock, cv, never});
}

// Each wrong password is answered a second after it was given, and after the
// last wrong one: the waits go through the seam's clock and add up to the
// delay, whatever time has passed already.
TEST(Password, WrongPasswordsAreAnsweredASecondApart) {
  fake_clock_env clock;
  scoped_env use(clock);
  password_line line;
  auto waited = [&] {
    std::uint32_t sum = std::accumulate(clock.waits.begin(), clock.waits.end(), std::uint32_t{0});
    clock.waits.clear();
    return sum;
  };
  clock.now = 50'000;
  Delay_Wrong_Password(line, Test_Env(), 50'000);  // given just now
  EXPECT_EQ(waited(), 1000u);
  EXPECT_EQ(clock.now, 51'000u);
  Delay_Wrong_Password(line, Test_Env(),
                       50'600);  // given while the last was answered: a second after that
  EXPECT_EQ(waited(), 1000u);
  EXPECT_EQ(clock.now, 52'000u);
  clock.now = 52'700;
  Delay_Wrong_Password(line, Test_Env(), 52'400);  // typed a while ago: only the rest
  EXPECT_EQ(waited(), 700u);
  // cppcheck-suppress redundantAssignment ; the delay read the last one through the seam
  clock.now = 60'000;
  Delay_Wrong_Password(line, Test_Env(), 58'000);  // a second has passed already
  EXPECT_EQ(waited(), 0u);
  // A wait that returns early (here after 400 ms) is followed by one for the
  // rest, across the wrap of the tick counter.
  const std::uint32_t start = 0xffffff00u;
  // cppcheck-suppress redundantAssignment ; the delay read the last one through the seam
  clock.now = start;
  clock.on_wait = [&](std::size_t n) {
    if (n == 1) clock.now -= 600;
  };
  Delay_Wrong_Password(line, Test_Env(), start);
  EXPECT_EQ(clock.waits, (std::vector<std::uint32_t>{1000, 600}));
  EXPECT_EQ(static_cast<std::uint32_t>(clock.now - start), 1000u);
}

TEST(Password, ComparesWholeStrings) {
  EXPECT_TRUE(Constant_Time_Equal("secret", "secret"));
  EXPECT_FALSE(Constant_Time_Equal("secret", "secreT"));
  EXPECT_FALSE(Constant_Time_Equal("secret", "secret2"));
  EXPECT_FALSE(Constant_Time_Equal("secret", ""));
  EXPECT_FALSE(Constant_Time_Equal(std::string("a\0b", 3), "a"));
}

}  // namespace
