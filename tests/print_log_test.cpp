// The accounting log and the administrator's history through the real
// program: a line for each charged job as it ends (printed, stopped), a link
// in the log's place that is never written through, and history after two
// jobs.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "session.h"
#include "temp_dir.h"
#include "test_text.h"

namespace {

namespace fs = std::filesystem;

class PrintLogFile : public testing::Test {
 protected:
  void SetUp() override {
    dir.Write("consumables.txt", "3000 100");
    dir.Write("registereduser.txt", "kim\nlee");
    dir.Write("waitqueue.txt", "");
    dir.Write("a.txt", "hello\n");
    dir.Write("long.txt", Lines(25));
  }

  // Prints a.txt for kim to its end, then starts long.txt for lee and stops
  // it on its first page; the console's input stays open, at the ID prompt.
  void Print_Then_Stop(session& program) {
    program.Send("kim\na.txt\n");
    ASSERT_TRUE(program.Wait_For("3.Done Printing")) << program.Out();
    program.Send("lee\nlong.txt\n");
    ASSERT_TRUE(program.Wait_For("3.Printing", 10s, 2)) << program.Out();
    ASSERT_TRUE(dir.Wait_For_Text("result_of_long.txt", "l0"));
    // The pass goes on to the file prompt after the stop.
    const int prompts = program.Count("Input Your ID(<=10)\n");
    program.Send("stop\nnope.txt\n");
    ASSERT_TRUE(program.Wait_For("!!!!!Stop Button!!!!!")) << program.Out();
    ASSERT_TRUE(program.Wait_For("Input Your ID(<=10)\n", 10s, prompts + 1)) << program.Out();
  }

  temp_dir dir;
};

// The log's lines, with the time of each as the form's pattern.
const std::string time_pattern = "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}";

std::string Lines_Pattern() {
  const printed_job stopped = Print_Of(Lines(25));
  return time_pattern + " kim a\\.txt 5 1 printed\n" + time_pattern + " lee long\\.txt " +
         std::to_string(stopped.ink) + " " + std::to_string(stopped.pages) + " stopped\n";
}

// A printed and a stopped job each leave one line as they end, with the ink
// and pages charged; the line is there by the time the end is reported.
TEST_F(PrintLogFile, ChargedJobsLeaveALineAsTheyEnd) {
  session program(dir.path());
  Print_Then_Stop(program);
  std::string log = dir.Read("printlog.txt").value_or("");
  EXPECT_TRUE(std::regex_match(log, std::regex(Lines_Pattern()))) << log;
  program.Close_Input();
  EXPECT_EQ(program.Wait_Exit(), 0);
  EXPECT_EQ(program.Err(), "");
}

// history, and its beginning h, list both lines as stored under
// "Print Log", then the report.
TEST_F(PrintLogFile, HistoryListsTheLinesThenTheReport) {
  session program(dir.path());
  Print_Then_Stop(program);
  const std::string log = dir.Read("printlog.txt").value_or("");
  ASSERT_TRUE(std::regex_match(log, std::regex(Lines_Pattern()))) << log;
  for (const char* word : {"history", "h"}) {
    SCOPED_TRACE(word);
    const int before = program.Count("End of Admin Result");
    program.Send(Admin_Pass(word));
    ASSERT_TRUE(program.Wait_For("End of Admin Result", 10s, before + 1)) << program.Out();
    const std::string& out = program.Out();
    std::size_t listed = out.rfind("Print Log\n");
    ASSERT_NE(listed, std::string::npos) << out;
    const std::string expected =
        "Print Log\n" + log + "*******************Current Admin Result*****************\n";
    EXPECT_EQ(out.substr(listed, expected.size()), expected) << out;
  }
  program.Close_Input();
  EXPECT_EQ(program.Wait_Exit(), 0);
  EXPECT_EQ(program.Err(), "");
}

// A link in the log's place is never written through: the job prints and
// ends as usual, its console is told that the job's line is lost, the link
// and its target stay as they were, and history names the reason.
TEST_F(PrintLogFile, LinkInItsPlaceIsNotWrittenThrough) {
  dir.Write("target.txt", "mine\n");
  fs::create_symlink("target.txt", dir.File("printlog.txt"));
  session program(dir.path());
  program.Send("kim\na.txt\n");
  ASSERT_TRUE(program.Wait_For("3.Done Printing")) << program.Out();
  program.Send(Admin_Pass("history"));
  ASSERT_TRUE(program.Wait_For("End of Admin Result")) << program.Out();
  program.Close_Input();
  EXPECT_EQ(program.Wait_Exit(), 0);
  EXPECT_EQ(program.Err(), "");
  EXPECT_EQ(dir.Read("result_of_a.txt"), "hello\r\n");
  EXPECT_EQ(dir.Read("consumables.txt"), "2995 99");
  EXPECT_EQ(dir.Read("waitqueue.txt"), "");
  EXPECT_TRUE(fs::is_symlink(dir.File("printlog.txt")));
  EXPECT_EQ(dir.Read("target.txt"), "mine\n");
  EXPECT_NE(program.Out().find("Cannot write printlog.txt (Too many levels of symbolic links): "
                               "the line of kim's a.txt is lost\n"),
            std::string::npos)
      << program.Out();
  EXPECT_NE(program.Out().find("Print Log\nprintlog.txt: a symbolic link, not the file itself\n"
                               "*******************Current Admin Result"),
            std::string::npos)
      << program.Out();
}

}  // namespace
