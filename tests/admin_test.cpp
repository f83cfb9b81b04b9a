// The administrator's commands through the real program: the exact reports,
// the data files they change, the pacing of refills and the fatal file errors.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "session.h"
#include "temp_dir.h"
#include "test_text.h"

namespace {

// The newline at the front belongs to the prompt, so it also separates a pass from the output
// before it. Expected outputs end with this text too: once a pass is over, the program asks for
// the next ID and finds the end of input there.
constexpr const char* prompt = "\nInput Your ID(<=10)\n";

// The prompts of one administrator pass, up to the board.
std::string Admin_Prompts(const std::string& extra_prompt) {
  // The order is the one the program asks in: ID, password, file name or command. The typed
  // answers are not part of the text, since only the program's own output is compared.
  std::string text = std::string(prompt) + "Input Admin Password\nInput Your Txtfile(<=20)\n";
  // Commands that ask nothing further, such as "current", pass an empty string, so no stray blank
  // line is expected.
  if (!extra_prompt.empty()) text += extra_prompt + "\n";
  return text;
}

// The message is passed without a newline, which is added here. The refusal of a bad amount is not
// framed this way; it is built from error_rule instead.
std::string Box(const std::string& message) {
  return "$$$$$$$$$$$$$$$$$$$$$ERROR!$$$$$$$$$$$$$$$$$\n" + message +
         "\n$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$\n";
}

// Both arguments come without a line end. Each user entry ends in a space, so callers must keep
// the trailing space, as in "1. User kim ", or the comparison fails.
std::string Report(const std::string& levels, const std::string& users) {
  return "*******************Current Admin Result*****************\n" + levels + "\n" +
         "*******************Registered User List*****************\n" + users +
         "\n******************End of Admin Result*******************\n";
}

class AdminSession : public testing::Test {
 protected:
  // Tests that use this directory write the levels and users themselves; an empty queue is all
  // they share.
  void SetUp() override { dir.Write("waitqueue.txt", ""); }
  // The test framework builds a new fixture for each test, but the rows within one test share this
  // directory, so a row must rewrite whatever an earlier row may have changed.
  temp_dir dir;
};

// Every command prints the board as the request found the printer, then its
// report byte for byte, and leaves the data files exactly as expected.
TEST_F(AdminSession, CommandsPrintExactReportsAndChangeFilesExactly) {
  struct row {
    const char* name;
    const char* levels;
    const char* users;
    std::string input;
    const char* extra_prompt;
    std::string reports;
    const char* levels_after;
    const char* users_after;
  };
  // The trailing space lets the add row append "3. User park " directly.
  const std::string pair = "1. User kim 2. User lee ";
  const std::string at_500 = "Remain ink is 500, Remain paper is 50";
  // Amounts are added with their sign: 500 + 50 gives 550 and 500 - 200 gives 300. An added name
  // is written after a newline, so an empty file becomes "\npark", yet the blank first line is not
  // counted and park is listed as user 1. With kim registered twice, adding kim prints the box and
  // the report once per matching entry, while deleting kim removes both entries and reports once.
  const row rows[] = {
      {"ink", "500 50", "kim\nlee", Admin_Pass("ink", "50"), "Consumables Refill",
       Report("Remain ink is 550, Remain paper is 50", pair), "550 50", "kim\nlee"},
      {"negative ink", "500 50", "kim\nlee", Admin_Pass("i", "-200"), "Consumables Refill",
       Report("Remain ink is 300, Remain paper is 50", pair), "300 50", "kim\nlee"},
      {"paper", "500 50", "kim\nlee", Admin_Pass("paper", "5"), "Consumables Refill",
       Report("Remain ink is 500, Remain paper is 55", pair), "500 55", "kim\nlee"},
      {"add", "500 50", "kim\nlee", Admin_Pass("add", "park"), "Input User Idea",
       Report(at_500, pair + "3. User park "), "500 50", "kim\nlee\npark"},
      {"add to an empty file", "500 50", "", Admin_Pass("a", "park"), "Input User Idea",
       Report(at_500, "1. User park "), "500 50", "\npark"},
      {"add a name that stands twice", "500 50", "kim\nlee\nkim", Admin_Pass("add", "kim"),
       "Input User Idea",
       Box("Already Registered User(Does not add)") +
           Report(at_500, "1. User kim 2. User lee 3. User kim ") +
           Box("Already Registered User(Does not add)") +
           Report(at_500, "1. User kim 2. User lee 3. User kim "),
       "500 50", "kim\nlee\nkim"},
      {"delete a name that stands twice", "500 50", "kim\nlee\nkim", Admin_Pass("delete", "kim"),
       "Input User Idea", Report(at_500, "1. User lee "), "500 50", "lee"},
      {"delete an unregistered name", "500 50", "kim\nlee", Admin_Pass("d", "nobody"),
       "Input User Idea", Box("Unregistered User(Does not delete)") + Report(at_500, pair),
       "500 50", "kim\nlee"},
      {"current", "500 50", "kim\nlee", Admin_Pass("current"), "", Report(at_500, pair), "500 50",
       "kim\nlee"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    dir.Write("consumables.txt", r.levels);
    dir.Write("registereduser.txt", r.users);
    run_result result = Run_Program(dir.path(), r.input);
    // The time on the board differs from run to run, so it is masked before comparing. The board
    // is expected with the levels from before the command: in the first row it shows 500 while the
    // report after it shows 550.
    EXPECT_EQ(Mask_Time(result.out), "Welcome to Network Printer\n" +
                                         Admin_Prompts(r.extra_prompt) + Waiting_Board(r.levels) +
                                         r.reports + prompt);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(dir.Read("consumables.txt"), r.levels_after);
    EXPECT_EQ(dir.Read("registereduser.txt"), r.users_after);
  }
}

// A refill amount that would take its level below 0 is refused exactly as an
// amount that is no number is, and changes nothing; one that takes the level
// to 0 exactly is a refill like any other.
TEST_F(AdminSession, AmountBelowZeroIsRefusedAsABadAmount) {
  struct row {
    const char* name;
    const char* word;
    const char* amount;
    const char* levels_after;  // nullptr: refused
  };
  // The rows sit on both sides of the limit: 500 - 501 is -1 and refused, 500 - 500 is 0 and
  // accepted. The lowest amount is still a valid 32-bit integer, so it has to be refused for the
  // level it would lead to, not for its form.
  const row rows[] = {
      {"ink 500 - 501", "ink", "-501", nullptr},
      {"ink 500 - 500", "ink", "-500", "0 50"},
      {"ink lowest amount", "i", "-2147483648", nullptr},
      {"paper 50 - 51", "paper", "-51", nullptr},
      {"paper 50 - 50", "p", "-50", "500 0"},
  };
  const std::string refusal = std::string(error_rule) + "!!!!!give correct command!!!!!\n";
  dir.Write("registereduser.txt", "kim");
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // Accepted rows change the levels, so they are reset for each row. A refill leaves the user
    // file alone, so writing that once before the loop is enough.
    dir.Write("consumables.txt", "500 50");
    run_result result = Run_Program(dir.path(), Admin_Pass(r.word, r.amount));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    // This stops short of the board because the order differs: a refusal comes before the board, a
    // report after it.
    std::string opening = "Welcome to Network Printer\n" + Admin_Prompts("Consumables Refill");
    if (r.levels_after == nullptr) {
      EXPECT_EQ(Mask_Time(result.out), opening + refusal + Waiting_Board("500 50") + prompt);
      EXPECT_EQ(dir.Read("consumables.txt"), "500 50");
      // The second run can use the same directory because the files were just seen to be
      // unchanged.
      run_result no_number = Run_Program(dir.path(), Admin_Pass(r.word, "lots"));
      EXPECT_EQ(Mask_Time(result.out), Mask_Time(no_number.out));
    } else {
      // The text is split at its space, so "0 50" gives ink 0 and paper 50.
      std::string levels = r.levels_after;
      EXPECT_EQ(Mask_Time(result.out),
                opening + Waiting_Board("500 50") +
                    Report("Remain ink is " + levels.substr(0, levels.find(' ')) +
                               ", Remain paper is " + levels.substr(levels.find(' ') + 1),
                           "1. User kim ") +
                    prompt);
      EXPECT_EQ(dir.Read("consumables.txt"), r.levels_after);
    }
  }
}

// Refills pause a second per step; "full" is two refills with two reports.
TEST_F(AdminSession, RefillsPauseAndFullRefillsBoth) {
  struct row {
    const char* name;
    const char* levels;
    std::string input;
    std::string reports;
    const char* levels_after;
    std::chrono::milliseconds at_least;
  };
  const std::string users = "1. User kim ";
  // In the first row 2900 + 100 lands exactly on 3000, and the limit box still appears although
  // the whole amount fitted. In the second both levels start at their limit, so each of the two
  // refills prints its own box and report.
  const row rows[] = {
      {"ink to the ceiling", "2900 50", Admin_Pass("ink", "100"),
       Box("Consumables already Full(Limit)") +
           Report("Remain ink is 3000, Remain paper is 50", users),
       "3000 50", 1000ms},
      {"full when both are full", "3000 100", Admin_Pass("full"),
       Box("Consumables already Full(Limit)") +
           Report("Remain ink is 3000, Remain paper is 100", users) +
           Box("Consumables already Full(Limit)") +
           Report("Remain ink is 3000, Remain paper is 100", users),
       "3000 100", 1000ms},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    dir.Write("consumables.txt", r.levels);
    dir.Write("registereduser.txt", "kim");
    // A steady clock is not moved by changes to the system time. The span also covers starting the
    // program, so only a lower bound is checked.
    auto start = std::chrono::steady_clock::now();
    run_result result = Run_Program(dir.path(), r.input);
    auto took = std::chrono::steady_clock::now() - start;
    std::string out = Mask_Time(result.out);
    std::string tail = r.reports + prompt;
    // Without this stop, a short output would make the unsigned subtraction below wrap around, and
    // substr would throw.
    ASSERT_GE(out.size(), tail.size()) << out;
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail) << out;
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(dir.Read("consumables.txt"), r.levels_after);
    EXPECT_GE(took, r.at_least);
  }
}

// A data file that cannot be read or rewritten ends the program at once with
// the operation's message and a line naming the file and the reason; a failed
// rewrite leaves the old file as it was.
TEST_F(AdminSession, FileProblemsAreFatal) {
  struct row {
    const char* name;
    std::string input;
    const char* missing;  // a data file removed before the run
    bool disk_full;       // every write that grows a file fails
    const char* message;
    const char* reason;  // the line after the message
  };
  const char* no_users = "registereduser.txt: No such file or directory\n";
  // Ink and paper fail on the same file but with different messages, so each has its own row.
  const row rows[] = {
      {"add without a user file", Admin_Pass("add", "park"), "registereduser.txt", false,
       "Registered File Dismiss.....\n", no_users},
      {"delete without a user file", Admin_Pass("delete", "kim"), "registereduser.txt", false,
       "Registered File Dismiss.....\n", no_users},
      {"current without a user file", Admin_Pass("current"), "registereduser.txt", false,
       "Registered File Dismiss.....\n", no_users},
      {"ink write fails", Admin_Pass("ink", "10"), nullptr, true, "Consumables File Dismiss....\n",
       "consumables.txt: File too large\n"},
      {"paper write fails", Admin_Pass("paper", "5"), nullptr, true, "Cannot open input file....\n",
       "consumables.txt: File too large\n"},
      {"delete write fails", Admin_Pass("delete", "kim"), nullptr, true,
       "Registered File Dismiss.....\n", "registereduser.txt: File too large\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // Each row gets its own directory, since a row may remove a file the next one needs.
    temp_dir fresh;
    fresh.Write("consumables.txt", "500 50");
    fresh.Write("registereduser.txt", "kim\nlee");
    if (r.missing) std::filesystem::remove(fresh.File(r.missing));
    // A second pass follows; the program must not reach it.
    run_result result =
        Run_Program(fresh.path(), r.input + Admin_Pass("current"), {}, 30s, r.disk_full ? 0 : -1);
    EXPECT_EQ(result.err, std::string(r.message) + r.reason);
    EXPECT_EQ(result.status, 1);
    // The board must have been printed before the error, and no report may follow it.
    EXPECT_NE(result.out.find("3.Waiting"), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("Current Admin Result"), std::string::npos) << result.out;
    // Equal first and last positions mean the password prompt does not appear twice, so the second
    // pass was not reached.
    EXPECT_EQ(result.out.find("Input Admin Password"), result.out.rfind("Input Admin Password"))
        << result.out;
    EXPECT_EQ(fresh.Read("consumables.txt"), "500 50");
    // A removed file must stay missing: the program may not create it again on its way out.
    EXPECT_EQ(fresh.Read("registereduser.txt"),
              r.missing ? std::nullopt : std::optional<std::string>("kim\nlee"));
    // A failed rewrite must not leave a temporary file behind either.
    EXPECT_EQ(Program_Temps(fresh.path()), std::vector<std::string>{});
  }
}

}  // namespace
