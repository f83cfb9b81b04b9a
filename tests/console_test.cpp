// The request loop through the real program: banner, prompts, classification,
// the state board and the reports of the console.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <regex>

#include "session.h"
#include "temp_dir.h"
#include "test_text.h"

namespace {

class Console : public testing::Test {
 protected:
  void SetUp() override {
    dir.Write("consumables.txt", "3000 100");
    dir.Write("registereduser.txt", "kim\nlee");
    dir.Write("waitqueue.txt", "");
    dir.Write("a.txt", "hello\n");
  }
  temp_dir dir;
};

// A missing file and a wrong administrator word each end in their report and
// the waiting board; the end of input ends the program with status 0.
TEST_F(Console, ReportsMissingFileAndWrongCommandExactly) {
  std::string input = "kim\nnope.txt\nadmin\n" + std::string(test_admin_password) + "\ninkjet\n";
  run_result r = Run_Program(dir.path(), input);
  std::string board = Waiting_Board("3000 100");
  std::string expected = std::string("Welcome to Network Printer\n") +
                         "\nInput Your ID(<=10)\nInput Your Txtfile(<=20)\n" + error_rule +
                         "!!!!!File is not exist!!!!!\n" + board +
                         "\nInput Your ID(<=10)\nInput Admin Password\nInput Your Txtfile(<=20)\n" +
                         error_rule + "!!!!!give correct command!!!!!\n" + board +
                         "\nInput Your ID(<=10)\n";
  EXPECT_EQ(Mask_Time(r.out), expected);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(dir.Read("consumables.txt"), "3000 100");
}

// The time line holds the local time now, without leading zeros.
TEST_F(Console, BoardShowsLocalTimeWithoutLeadingZeros) {
  std::time_t before = std::time(nullptr);
  run_result r = Run_Program(dir.path(), "kim\nnope.txt\n");
  std::time_t after = std::time(nullptr);
  std::smatch m;
  std::regex time_line(R"(1\. Time (\d+)-(\d+)-(\d+)day (\d+):(\d+):(\d+) \*)");
  ASSERT_TRUE(std::regex_search(r.out, m, time_line)) << r.out;
  for (std::size_t i = 2; i <= 6; ++i) {
    EXPECT_TRUE(m[i].str() == "0" || m[i].str()[0] != '0') << m[i];
  }
  std::tm shown{};
  shown.tm_year = std::stoi(m[1]) - 1900;
  shown.tm_mon = std::stoi(m[2]) - 1;
  shown.tm_mday = std::stoi(m[3]);
  shown.tm_hour = std::stoi(m[4]);
  shown.tm_min = std::stoi(m[5]);
  shown.tm_sec = std::stoi(m[6]);
  shown.tm_isdst = -1;
  std::time_t at = std::mktime(&shown);
  EXPECT_GE(at, before - 1);
  EXPECT_LE(at, after + 1);
}

// The board reads the levels from the file at the moment it is printed.
TEST_F(Console, BoardReadsLevelsEachTime) {
  session program(dir.path());
  program.Send("kim\nnope.txt\n");
  ASSERT_TRUE(program.Wait_For("Remain ink is 3000,paper is 100"));
  ASSERT_TRUE(program.Wait_For("Input Your ID(<=10)\n", 10s, 2));
  dir.Write("consumables.txt", "\n 12 \t 7\n");
  program.Send("kim\nnope.txt\n");
  EXPECT_TRUE(program.Wait_For("Remain ink is 12,paper is 7***********\n"));
  program.Close_Input();
  EXPECT_EQ(program.Wait_Exit(), 0);
}

// Who is the administrator, which words are commands, what counts as a file.
TEST_F(Console, ClassifiesAnswers) {
  dir.Write("readonly.txt", "x");
  ASSERT_EQ(chmod(dir.File("readonly.txt").c_str(), 0444), 0);
  std::filesystem::create_directory(dir.File("folder"));
  struct row {
    const char* name;
    std::string input;
    std::string expected;  // text the output must hold
    std::string absent;    // text it must not hold
  };
  std::string pw = std::string(test_admin_password) + "\n";
  const row rows[] = {
      {"administrator is admin", "administrator\n" + pw + "inkjet\n",
       "!!!!!give correct command!!!!!", "File is not exist"},
      {"Admin is a user", "Admin\na.txt\n", "3.Waiting", "Input Admin Password"},
      {"currently matches nothing", "admin\n" + pw + "currently\n",
       "!!!!!give correct command!!!!!", ""},
      {"i means ink", "admin\n" + pw + "i\n0\n", "Consumables Refill\n", "give correct command"},
      {"cur means current", "admin\n" + pw + "cur\n", "3.Waiting", "give correct command"},
      {"a asks for a user", "admin\n" + pw + "a\nnewbie\n", "Input User Idea\n",
       "give correct command"},
      {"directory is no file", "kim\nfolder\n", "!!!!!File is not exist!!!!!", ""},
      {"device is no file", "kim\n/dev/zero\n", "!!!!!File is not exist!!!!!", ""},
      {"stop then a missing file", "stop\nnope.txt\n", "!!!!!Stop Button!!!!!", ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    run_result result = Run_Program(dir.path(), r.input);
    EXPECT_NE(result.out.find(r.expected), std::string::npos) << result.out;
    if (!r.absent.empty()) {
      EXPECT_EQ(result.out.find(r.absent), std::string::npos) << result.out;
    }
    EXPECT_EQ(result.status, 0);
  }
  // Root ignores permission bits, so the read-only case only holds for others.
  if (geteuid() != 0) {
    run_result result = Run_Program(dir.path(), "kim\nreadonly.txt\n");
    EXPECT_NE(result.out.find("!!!!!File is not exist!!!!!"), std::string::npos);
  }
}

// Several tokens on one line answer the prompts in turn; every prompt is
// still printed.
TEST_F(Console, TokensOnOneLineAnswerPromptsInTurn) {
  run_result r = Run_Program(dir.path(), "kim nope.txt\n");
  EXPECT_NE(r.out.find("Input Your ID(<=10)\nInput Your Txtfile(<=20)\n" + std::string(error_rule) +
                       "!!!!!File is not exist!!!!!\n"),
            std::string::npos)
      << r.out;
}

// Over-long answers are refused whole, and nothing of them is left over.
TEST_F(Console, RefusesOverLongAnswers) {
  struct row {
    const char* name;
    std::string input;
    int file_prompts;
  };
  std::string pw = std::string(test_admin_password) + "\n";
  const row rows[] = {
      {"user ID of 11", "kimkimkimki\n", 0},
      {"file name of 21", "kim\n" + std::string(21, 'f') + "\n", 1},
      {"command word of 21", "admin\n" + pw + std::string(21, 'c') + "\n", 1},
      {"user name of 11", "admin\n" + pw + "add\n" + std::string(11, 'u') + "\n", 1},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    run_result result = Run_Program(dir.path(), r.input);
    EXPECT_NE(result.out.find(std::string(error_rule) + "!!!!!Input is too long!!!!!\n"),
              std::string::npos)
        << result.out;
    int prompts = 0;
    for (auto at = result.out.find("Input Your Txtfile"); at != std::string::npos;
         at = result.out.find("Input Your Txtfile", at + 1))
      ++prompts;
    EXPECT_EQ(prompts, r.file_prompts);
    // One pass refused, then the next ID prompt finds the end of input.
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(dir.Read("registereduser.txt"), "kim\nlee");
  }
  // Ten characters are within the limit.
  run_result ok = Run_Program(dir.path(), "kimkimkimk\nnope.txt\n");
  EXPECT_NE(ok.out.find("!!!!!File is not exist!!!!!"), std::string::npos);
}

// A refill amount that is no decimal 32-bit integer is consumed and refused.
TEST_F(Console, RefusesMalformedRefillAmount) {
  std::string pw = std::string(test_admin_password) + "\n";
  for (const char* amount : {"lots", "2147483648", "12x"}) {
    SCOPED_TRACE(amount);
    run_result r = Run_Program(dir.path(), "admin\n" + pw + "ink\n" + amount + "\nkim\nnope.txt\n");
    EXPECT_NE(r.out.find("Consumables Refill\n" + std::string(error_rule) +
                         "!!!!!give correct command!!!!!\n"),
              std::string::npos)
        << r.out;
    // The next pass starts cleanly with the next answer.
    EXPECT_NE(r.out.find("!!!!!File is not exist!!!!!"), std::string::npos) << r.out;
    EXPECT_EQ(dir.Read("consumables.txt"), "3000 100");
  }
}

// The administrator is asked for the password; without the setting, or with
// a wrong answer, the pass ends before the file prompt.
TEST_F(Console, ChecksTheAdminPassword) {
  run_result wrong = Run_Program(dir.path(), "admin\nguess\ncurrent\nnope.txt\n");
  EXPECT_NE(wrong.out.find("Input Admin Password\n" + std::string(error_rule) +
                           "!!!!!Wrong Password!!!!!\n"),
            std::string::npos)
      << wrong.out;
  EXPECT_EQ(wrong.out.find("guess"), std::string::npos);
  // "current" then answers the next ID prompt as a user ID.
  EXPECT_NE(wrong.out.find("!!!!!File is not exist!!!!!"), std::string::npos);

  for (const std::optional<std::string>& value :
       {std::optional<std::string>(""), std::optional<std::string>()}) {
    session::environment env;
    env["NETPRINTER_ADMIN_PASSWORD"] = value;
    run_result unset = Run_Program(dir.path(), "admin\ncurrent\n", env);
    EXPECT_NE(unset.out.find("Input Your ID(<=10)\n" + std::string(error_rule) +
                             "!!!!!Admin password is not set!!!!!\n"),
              std::string::npos)
        << unset.out;
    EXPECT_EQ(unset.out.find("Input Admin Password"), std::string::npos);
  }
}

// A consumables file that cannot be read ends the program at the first board.
TEST_F(Console, ConsumablesFileProblemsAreFatal) {
  struct row {
    const char* name;
    std::optional<std::string> content;
    std::string message;  // the message, then the file and the system's reason when it has one
  };
  const row rows[] = {
      {"missing", std::nullopt,
       "Cannot open input file....\nconsumables.txt: No such file or directory\n"},
      {"not two integers", "full", "consumables.txt must hold two integers, ink then paper\n"},
      {"ink out of range", "2147483647 100\n",
       "consumables.txt must hold two integers, ink then paper\n"
       "consumables.txt: ink must be 0 to 3000\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    std::filesystem::remove(dir.File("consumables.txt"));
    if (r.content) dir.Write("consumables.txt", *r.content);
    run_result result = Run_Program(dir.path(), "kim\nnope.txt\nkim\nnope.txt\n");
    EXPECT_EQ(result.err, r.message);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out.find("File is not exist!!!!!\n*"), std::string::npos) << result.out;
    EXPECT_EQ(dir.Read("consumables.txt"), r.content);
  }
}

}  // namespace
