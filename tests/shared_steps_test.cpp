// Changes of the data files from two consoles of one printer, through the
// real programs: each change is one step under the data-file lock, so a
// refill that pauses for seconds keeps whatever another console charged,
// refilled or added meanwhile, and two consoles adding one name add it once.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "session.h"
#include "temp_dir.h"
#include "test_text.h"

namespace {

constexpr const char* id_prompt = "Input Your ID(<=10)\n";
constexpr const char* report_end = "******************End of Admin Result*******************\n";
constexpr const char* already_box = "Already Registered User(Does not add)\n";

class SharedSteps : public testing::Test {
 protected:
  void SetUp() override {
    dir.Write("consumables.txt", "1000 100");
    dir.Write("registereduser.txt", "kim\nlee");
    dir.Write("waitqueue.txt", "");
    dir.Write("page.txt", "abcdefghijklmnopqrst\n");  // one page, 20 ink
  }

  // A console of the folder's printer that has shown its first prompt.
  std::unique_ptr<session> Console() {
    auto program = std::make_unique<session>(dir.path());
    EXPECT_TRUE(program->Wait_For(id_prompt)) << program->Out() << program->Err();
    return program;
  }

  // Ends program by the end of its input and checks that it ended well.
  static void End(session& program) {
    program.Close_Input();
    EXPECT_EQ(program.Wait_Exit(), 0) << program.Err();
    EXPECT_EQ(program.Err(), "");
  }

  temp_dir dir;
};

// A refill of ink or paper that spans another console's print: the print's
// charge stays, and the refill's amount is added to the levels it left.
TEST_F(SharedSteps, RefillKeepsAChargeMadeDuringItsPauses) {
  struct row {
    const char* name;
    const char* before;
    std::string input;
    const char* charged;  // the levels right after the print's charge
    const char* after;
  };
  const row rows[] = {
      {"ink", "1000 100", Admin_Pass("ink", "500"), "980 99", "1480 99"},
      {"paper", "1000 50", Admin_Pass("paper", "30"), "980 49", "980 79"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    dir.Write("consumables.txt", r.before);
    auto admin = Console();
    auto user = Console();
    admin->Send(r.input);
    // The board before the refill's pauses.
    ASSERT_TRUE(admin->Wait_For("3.Waiting")) << admin->Out();
    user->Send("kim\npage.txt\n");
    ASSERT_TRUE(user->Wait_For("3.Done Printing")) << user->Out();
    EXPECT_EQ(dir.Read("consumables.txt"), r.charged);
    ASSERT_EQ(admin->Count(report_end), 0) << "the refill ended before the print was charged";
    ASSERT_TRUE(admin->Wait_For(report_end, 15s)) << admin->Out();
    EXPECT_EQ(dir.Read("consumables.txt"), r.after);
    std::string after = r.after;
    EXPECT_NE(admin->Out().find("Remain ink is " + after.substr(0, after.find(' ')) +
                                ", Remain paper is " + after.substr(after.find(' ') + 1) + "\n"),
              std::string::npos)
        << admin->Out();
    End(*admin);
    End(*user);
  }
}

// Two refills paced at the same time on two consoles both count, of one
// level or of each.
TEST_F(SharedSteps, RefillsAtOnceBothCount) {
  struct row {
    const char* name;
    const char* before;
    std::string first;
    std::string second;
    const char* after;
  };
  const row rows[] = {
      {"ink and ink", "1000 20", Admin_Pass("ink", "500"), Admin_Pass("ink", "300"), "1800 20"},
      {"paper and paper", "1000 20", Admin_Pass("paper", "30"), Admin_Pass("paper", "40"),
       "1000 90"},
      {"ink and paper", "1000 20", Admin_Pass("ink", "300"), Admin_Pass("paper", "40"), "1300 60"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    dir.Write("consumables.txt", r.before);
    auto first = Console();
    auto second = Console();
    first->Send(r.first);
    second->Send(r.second);
    ASSERT_TRUE(first->Wait_For(report_end, 15s)) << first->Out();
    ASSERT_TRUE(second->Wait_For(report_end, 15s)) << second->Out();
    EXPECT_EQ(dir.Read("consumables.txt"), r.after);
    End(*first);
    End(*second);
  }
}

// Two consoles adding the same names at the same time add each once: one
// console adds it, the other is told it is registered already.
TEST_F(SharedSteps, TwoConsolesAddingOneNameAddItOnce) {
  constexpr int names = 10;
  std::string input;
  std::string expected = "kim\nlee";
  for (int i = 0; i < names; ++i) {
    input += Admin_Pass("add", "choi" + std::to_string(i));
    expected += "\nchoi" + std::to_string(i);
  }
  auto first = Console();
  auto second = Console();
  first->Send(input);
  second->Send(input);
  End(*first);
  End(*second);
  EXPECT_EQ(first->Count(report_end) + second->Count(report_end), 2 * names);
  EXPECT_EQ(first->Count(already_box) + second->Count(already_box), names);
  // Each console takes the names in order, so a name goes in only after
  // every name before it stands in the file.
  EXPECT_EQ(dir.Read("registereduser.txt"), expected);
}

}  // namespace
