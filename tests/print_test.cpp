// Printing through the real program: the result file's bytes, the pacing of
// pages, a second job waiting for the first, the stop button, the end of
// input during a print, and the jobs refused at their start.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "session.h"
#include "temp_dir.h"
#include "test_text.h"

namespace {

using clock_type = std::chrono::steady_clock;

// Where the printing board of the start of user's job begins, searching from
// from; npos when there is none.
std::size_t Printing_Board_For(const std::string& out, const std::string& user,
                               std::size_t from = 0) {
  return out.find(std::string("*******************3.Printing *********************************\n") +
                      rule + "*******************4. User " + user + "*",
                  from);
}

// The boards of out in order, each as its form and, for the printing and
// done forms, the user it names: "Waiting", "Printing kim", "Done kim".
std::vector<std::string> Boards_Of(const std::string& out) {
  const std::string form_head = "*******************3.";
  const std::string user_head = "*******************4. User ";
  std::vector<std::string> boards;
  for (auto at = out.find(form_head); at != std::string::npos; at = out.find(form_head, at + 1)) {
    std::string_view form(out.c_str() + at + form_head.size());
    std::string name = form.rfind("Waiting", 0) == 0         ? "Waiting"
                       : form.rfind("Printing", 0) == 0      ? "Printing"
                       : form.rfind("Done Printing", 0) == 0 ? "Done"
                                                             : "?";
    auto user = out.find(user_head, at);
    if (name != "Waiting" && user != std::string::npos) {
      user += user_head.size();
      name += " " + out.substr(user, out.find('*', user) - user);
    }
    boards.push_back(name);
  }
  return boards;
}

class Print : public testing::Test {
 protected:
  void SetUp() override {
    dir.Write("consumables.txt", "3000 100");
    dir.Write("registereduser.txt", "kim\nlee");
    dir.Write("waitqueue.txt", "");
  }

  temp_dir dir;
};

// The result file's exact bytes for the layouts that matter; the job's queue
// entry is gone and its need is charged once it has printed.
TEST_F(Print, ResultFollowsTheLayout) {
  const std::string thirty = "ABCDEFGHIJKLMNOPQRSTUVWXYZ1234";
  struct row {
    const char* name;
    std::string job;
    std::string result;
    const char* levels;
  };
  const row rows[] = {
      {"one page has no header", "hello\nworld\n", "hello\r\nworld\r\n", "2990 99"},
      {"a carriage return is copied", "ab\r\ncd\n", "ab\r\r\ncd\r\n", "2996 99"},
      {"the header comes before the tenth line end", Lines(10), Printed_Lines(10), "2980 98"},
      {"a wrap that ends the page comes before the header",
       "x\nx\nx\nx\nx\nx\nx\nx\nx\n" + thirty + "more\n",
       "x\r\nx\r\nx\r\nx\r\nx\r\nx\r\nx\r\nx\r\nx\r\n" + thirty.substr(0, 29) + "\r\n" + Header(2) +
           "4more\r\n",
       "2957 98"},
      {"bytes that take no column are copied", "\xC7\xD1\xB1\xDB\t.\n", "\xC7\xD1\xB1\xDB\t.\r\n",
       "2999 99"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    dir.Write("consumables.txt", "3000 100");
    dir.Write("job.txt", r.job);
    std::filesystem::remove(dir.File("result_of_job.txt"));
    run_result result = Run_Program(dir.path(), "kim\njob.txt\n");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(dir.Read("result_of_job.txt"), r.result);
    EXPECT_EQ(dir.Read("waitqueue.txt"), "");
    EXPECT_EQ(dir.Read("consumables.txt"), r.levels);
    EXPECT_EQ(Count_Of(result.out, "3.Done Printing"), 1) << result.out;
  }
}

// Three pages take two pacing waits of more than 999 ms each; the header is
// in the file while its wait runs, before the line end that follows it.
TEST_F(Print, ThreePagesTakeAtLeastTwoSeconds) {
  dir.Write("a.txt", Lines(25));
  auto begin = clock_type::now();
  session program(dir.path());
  program.Send("kim\na.txt\n");
  ASSERT_TRUE(dir.Wait_For_Text("result_of_a.txt", Header(2)));
  std::string growing = dir.Read("result_of_a.txt").value_or("");
  std::string full = Printed_Lines(25);
  EXPECT_EQ(growing, full.substr(0, full.find(Header(2)) + Header(2).size()));
  ASSERT_TRUE(program.Wait_For("3.Done Printing", 20s)) << program.Out();
  auto took = clock_type::now() - begin;
  EXPECT_GE(took, 1990ms);  // two waits of over 999 ms on a millisecond tick
  EXPECT_EQ(dir.Read("result_of_a.txt"), full);
  EXPECT_EQ(dir.Read("consumables.txt"), "2935 97");
  program.Close_Input();
  EXPECT_EQ(program.Wait_Exit(), 0);
}

// A second print of the same file is appended to the first.
TEST_F(Print, SameFileTwiceIsAppended) {
  dir.Write("a.txt", "twice\n");
  run_result result = Run_Program(dir.path(), "kim\na.txt\nkim\na.txt\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(dir.Read("result_of_a.txt"), "twice\r\ntwice\r\n");
  EXPECT_EQ(dir.Read("consumables.txt"), "2990 98");
  EXPECT_EQ(dir.Read("waitqueue.txt"), "");
  EXPECT_EQ(Count_Of(result.out, "3.Done Printing"), 2);
}

// A job accepted while another prints is welcomed and estimated at once, but
// its start (and the prompt) waits for the running job's done board.
TEST_F(Print, SecondJobStartsAfterTheFirstIsDone) {
  dir.Write("a.txt", Lines(10));
  dir.Write("b.txt", Lines(12));
  session program(dir.path());
  program.Send("kim\na.txt\n");
  ASSERT_TRUE(program.Wait_For("3.Printing")) << program.Out();
  program.Send("lee\nb.txt\n");
  ASSERT_TRUE(program.Wait_For("Your file need Ink 26, and Paper 2\n")) << program.Out();
  EXPECT_NE(program.Out().find("Welcome lee, We check about if print is possible.\n"),
            std::string::npos);
  EXPECT_EQ(program.Count("3.Done Printing"), 0) << program.Out();
  EXPECT_EQ(Printing_Board_For(program.Out(), "lee"), std::string::npos) << program.Out();

  ASSERT_TRUE(program.Wait_For("3.Done Printing", 20s)) << program.Out();
  // The first job's end removed its own entry; the waiting job's stays.
  EXPECT_EQ(dir.Read("waitqueue.txt"), "b.txt");
  ASSERT_TRUE(program.Wait_For("3.Done Printing", 20s, 2)) << program.Out();
  const std::string& out = program.Out();
  std::size_t first_done = out.find("3.Done Printing");
  std::size_t second_start = Printing_Board_For(out, "lee");
  ASSERT_NE(second_start, std::string::npos) << out;
  EXPECT_GT(second_start, first_done);
  // The prompt after lee's request comes only after lee's printing board.
  std::size_t prompt = out.find("Input Your ID(<=10)");
  for (int i = 1; i < 3; ++i) prompt = out.find("Input Your ID(<=10)", prompt + 1);
  EXPECT_GT(prompt, second_start) << out;
  EXPECT_EQ(dir.Read("waitqueue.txt"), "");
  EXPECT_EQ(dir.Read("result_of_a.txt"), Printed_Lines(10));
  EXPECT_EQ(dir.Read("result_of_b.txt"), Printed_Lines(12));
  EXPECT_EQ(dir.Read("consumables.txt"), "2954 96");
  program.Close_Input();
  EXPECT_EQ(program.Wait_Exit(), 0);
}

// Each board names the user of the job it is about: a request's printing
// board the running job's, a start's and a done board their own job's, even
// when another user has passed the registration check since.
TEST_F(Print, BoardsNameTheUserOfTheirJob) {
  // Three pages: a second of printing at least, though lee's one-page
  // estimate releases kim's first page break early.
  dir.Write("a.txt", Lines(25));
  dir.Write("b.txt", "lee's\n");
  std::string huge;  // more ink than is left: refused after the welcome
  for (int i = 0; i < 124; ++i) huge += std::string(25, 'x') + "\n";
  dir.Write("huge.txt", huge);
  session program(dir.path());
  program.Send("kim\na.txt\n");
  ASSERT_TRUE(program.Wait_For("3.Printing")) << program.Out();
  program.Send("lee\nhuge.txt\n");
  ASSERT_TRUE(program.Wait_For("!!!!!No Consumables!!!!!")) << program.Out();
  program.Send("lee\nb.txt\n");
  ASSERT_TRUE(program.Wait_For("3.Done Printing", 20s, 2)) << program.Out();
  program.Close_Input();
  EXPECT_EQ(program.Wait_Exit(), 0);

  struct row {
    const char* name;
    const char* board;
  };
  const row rows[] = {
      {"kim's request, idle", "Waiting"},
      {"kim's start", "Printing kim"},
      {"lee's first request, kim printing", "Printing kim"},
      {"lee's job refused after the welcome", "Waiting"},
      {"lee's second request, kim still printing", "Printing kim"},
      {"kim's done, lee waiting", "Done kim"},
      {"lee's start", "Printing lee"},
      {"lee's done", "Done lee"},
  };
  std::vector<std::string> boards = Boards_Of(program.Out());
  ASSERT_EQ(boards.size(), std::size(rows)) << program.Out();
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(boards[i], rows[i].board);
  }
  EXPECT_EQ(dir.Read("result_of_a.txt"), Printed_Lines(25));
  EXPECT_EQ(dir.Read("result_of_b.txt"), "lee's\r\n");
}

// The stop during a print: a partial result, the charge kept, the queue entry
// gone, no done board; the next job starts at once.
TEST_F(Print, StopDuringPrintKeepsPartialResult) {
  dir.Write("a.txt", Lines(25));
  dir.Write("b.txt", "next\n");
  session program(dir.path());
  program.Send("kim\na.txt\n");
  ASSERT_TRUE(dir.Wait_For_Text("result_of_a.txt", Header(2)));
  program.Send("stop\nnope.txt\n");
  ASSERT_TRUE(program.Wait_For("!!!!!File is not exist!!!!!")) << program.Out();
  const std::string& out = program.Out();
  std::size_t stop = out.find("!!!!!Stop Button!!!!!\n");
  ASSERT_NE(stop, std::string::npos) << out;
  EXPECT_EQ(out.find(std::string("!!!!!Stop Button!!!!!\n") + rule), stop);
  EXPECT_LT(out.find("3.Waiting", stop), out.find("Input Your Txtfile", stop));
  EXPECT_EQ(program.Count("3.Done Printing"), 0);
  std::string full = Printed_Lines(25);
  std::string partial = dir.Read("result_of_a.txt").value_or("");
  EXPECT_LT(partial.size(), full.size());
  EXPECT_EQ(full.substr(0, partial.size()), partial);
  EXPECT_EQ(dir.Read("consumables.txt"), "2935 97");
  EXPECT_EQ(dir.Read("waitqueue.txt"), "");

  program.Send("kim\nb.txt\n");
  ASSERT_TRUE(program.Wait_For("3.Done Printing")) << program.Out();
  EXPECT_EQ(dir.Read("result_of_b.txt"), "next\r\n");
  EXPECT_EQ(dir.Read("result_of_a.txt"), partial);
  EXPECT_EQ(dir.Read("waitqueue.txt"), "");
  program.Close_Input();
  EXPECT_EQ(program.Wait_Exit(), 0);
}

// A result file that cannot take more (here the file size limit) ends the
// print as a failed write: reported, the charge kept as a stop keeps it, the
// entry gone, and what was written a true beginning of the result.
TEST_F(Print, WriteFailureMidPrintKeepsTheCharge) {
  std::string job;
  for (int i = 0; i < 25; ++i) job += std::string(29, 'x') + "\n";
  dir.Write("a.txt", job);
  constexpr long limit = 256;
  session program(dir.path(), session::options{.file_size_limit = limit});
  program.Send("kim\na.txt\n");
  ASSERT_TRUE(program.Wait_For("!!!!!Cannot write result file result_of_a.txt!!!!!", 10s))
      << program.Out();
  program.Close_Input();
  EXPECT_EQ(program.Wait_Exit(), 0);
  EXPECT_EQ(program.Count("3.Done Printing"), 0) << program.Out();
  std::string partial = dir.Read("result_of_a.txt").value_or("");
  EXPECT_EQ(partial.size(), static_cast<std::size_t>(limit));
  EXPECT_EQ(Print_Of(job).result.substr(0, partial.size()), partial);
  EXPECT_EQ(dir.Read("consumables.txt"), "2275 97");
  EXPECT_EQ(dir.Read("waitqueue.txt"), "");
}

// A print running when the input ends finishes, with its done board, and
// then the program ends with status 0.
TEST_F(Print, EndOfInputLetsThePrintFinish) {
  dir.Write("a.txt", Lines(10));
  session program(dir.path());
  program.Send("kim\na.txt\n");
  ASSERT_TRUE(program.Wait_For("3.Printing")) << program.Out();
  program.Close_Input();
  EXPECT_EQ(program.Wait_Exit(), 0);
  const std::string& out = program.Out();
  std::size_t done = out.rfind("*******************3.Done Printing ****************************\n");
  ASSERT_NE(done, std::string::npos) << out;
  EXPECT_GT(done, out.rfind("Input Your ID(<=10)"));
  EXPECT_EQ(dir.Read("result_of_a.txt"), Printed_Lines(10));
  EXPECT_EQ(dir.Read("waitqueue.txt"), "");
}

// An empty job prints nothing and creates no result file, but ends as usual.
TEST_F(Print, EmptyJobLeavesNoResultFile) {
  dir.Write("empty.txt", "");
  run_result result = Run_Program(dir.path(), "kim\nempty.txt\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_FALSE(dir.Exists("result_of_empty.txt"));
  EXPECT_EQ(Count_Of(result.out, "3.Done Printing"), 1) << result.out;
  EXPECT_EQ(dir.Read("waitqueue.txt"), "");
  EXPECT_EQ(dir.Read("consumables.txt"), "3000 99");
}

// What prints no job: a stop with nothing printing, and jobs whose result
// file cannot be opened. Nothing is charged and no entry stays queued.
TEST_F(Print, NothingPrintedChargesNothing) {
  std::filesystem::create_directory(dir.File("sub"));
  dir.Write("sub/a.txt", "abc\n");
  dir.Write("result_of_sub", "a file\n");
  std::filesystem::create_directory(dir.File("result_of_c.txt"));
  dir.Write("c.txt", "abc\n");
  struct row {
    const char* name;
    std::string input;
    std::string report;
  };
  const row rows[] = {
      {"stop while idle", "stop\nnope.txt\n", "!!!!!Stop Button!!!!!\n"},
      {"result folder is a file", "kim\nsub/a.txt\n",
       "!!!!!Cannot write result file result_of_sub/a.txt!!!!!\n"},
      {"result is a folder", "kim\nc.txt\n",
       "!!!!!Cannot write result file result_of_c.txt!!!!!\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    run_result result = Run_Program(dir.path(), r.input);
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.out.find(std::string("****************************ERROR!*****************"
                                          "************\n") +
                              r.report + rule),
              std::string::npos)
        << result.out;
    EXPECT_EQ(result.out.find("3.Printing"), std::string::npos) << result.out;
    EXPECT_EQ(dir.Read("consumables.txt"), "3000 100");
    EXPECT_EQ(dir.Read("waitqueue.txt"), "");
  }
  EXPECT_EQ(dir.Read("result_of_sub"), "a file\n");
}

}  // namespace
