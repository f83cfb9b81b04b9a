// A user's job through the real program: the welcome and need lines, the
// refusals of the admission chain and what they leave in the data files.
// An accepted job is charged and printed; the program ends after the print,
// so its end state is exact.
#include <gtest/gtest.h>

#include <string>

#include "session.h"
#include "temp_dir.h"
#include "test_text.h"

namespace {

constexpr const char* opening =
    "Welcome to Network Printer\n\nInput Your ID(<=10)\nInput Your Txtfile(<=20)\n";
constexpr const char* welcome_kim = "Welcome kim, We check about if print is possible.\n";

std::string Repeat(const std::string& part, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += part;
  return out;
}

std::string Need(int ink, int paper) {
  return "Your file need Ink " + std::to_string(ink) + ", and Paper " + std::to_string(paper) +
         "\n";
}

// The data files and the job of one case.
struct setup {
  std::string levels;
  std::string users;
  std::string queue;
  std::string job;
};
const std::string full = "3000 100";
const std::string users = "kim\nlee";

void Lay_Out(const temp_dir& dir, const setup& s) {
  dir.Write("consumables.txt", s.levels);
  dir.Write("registereduser.txt", s.users);
  dir.Write("waitqueue.txt", s.queue);
  dir.Write("job.txt", s.job);
}

const std::string six_names = "q1.txt\nq2.txt\nq3.txt\nq4.txt\nq5.txt\nq6.txt";
const std::string five_names = "q1.txt\nq2.txt\nq3.txt\nq4.txt\nq5.txt";

// Every refusal prints its exact report and leaves every data file as it was.
TEST(Admission, RefusalsReportExactlyAndChangeNothing) {
  struct row {
    const char* name;
    std::string id;
    setup files;
    std::string middle;  // what stands between the request's board and its report
    const char* message;
  };
  const row rows[] = {
      {"unregistered user", "park", {full, users, "", ""}, "", "!!!!!Not registered User!!!!!"},
      {"names are case-sensitive",
       "Kim",
       {full, users, "", ""},
       "",
       "!!!!!Not registered User!!!!!"},
      {"six names queued",
       "kim",
       {full, users, six_names, "hi\n"},
       welcome_kim,
       "!!!!!Wait queue is full!!!!!"},
      {"seven names queued by hand",
       "kim",
       {full, users, six_names + "\nq7.txt\n", "hi\n"},
       welcome_kim,
       "!!!!!Wait queue is full!!!!!"},
      {"one unit of ink short",
       "kim",
       {"100 1", users, "", std::string(101, 'x')},
       welcome_kim + Need(101, 1),
       "!!!!!No Consumables!!!!!"},
      {"one page short",
       "kim",
       {"3000 1", users, "", Repeat("abcde\n", 10)},
       welcome_kim + Need(50, 2),
       "!!!!!No Consumables!!!!!"},
      {"both short",
       "kim",
       {"10 0", users, "", std::string(45, 'x')},
       welcome_kim + Need(45, 1),
       "!!!!!No Consumables!!!!!"},
      {"an empty job still takes a page",
       "kim",
       {"0 0", users, "", ""},
       welcome_kim + Need(0, 1),
       "!!!!!No Consumables!!!!!"},
      {"a job over many read blocks",
       "kim",
       {full, users, five_names, Repeat("abcde\n", 20000)},
       welcome_kim + Need(100000, 2001),
       "!!!!!No Consumables!!!!!"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    temp_dir dir;
    Lay_Out(dir, r.files);
    run_result result = Run_Program(dir.path(), r.id + "\njob.txt\n");
    std::string board = Waiting_Board(r.files.levels);
    EXPECT_EQ(Mask_Time(result.out), opening + board + r.middle + error_rule + r.message + "\n" +
                                         board + "\nInput Your ID(<=10)\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(dir.Read("consumables.txt"), r.files.levels);
    EXPECT_EQ(dir.Read("waitqueue.txt"), r.files.queue);
    EXPECT_EQ(dir.Read("registereduser.txt"), r.files.users);
  }
}

// A job that fits, exactly or with room, is admitted once: the welcome line
// for every equal entry, one need line, no refusal. The program ends only
// after the print, so the end state is exact: charged its need once, printed
// once into its result file, and its queue entry appended and dropped again.
TEST(Admission, AdmitsJobsThatFit) {
  struct row {
    const char* name;
    setup files;
    int welcomes;
    int ink;
    int paper;
  };
  const row rows[] = {
      {"exactly enough ink and paper", {"100 1", users, "", std::string(100, 'x')}, 1, 100, 1},
      {"exactly enough paper for two pages", {"50 2", users, "", Repeat("abcde\n", 10)}, 1, 50, 2},
      {"an empty job", {full, users, "", ""}, 1, 0, 1},
      {"an empty job with one page left", {"0 1", users, "", ""}, 1, 0, 1},
      {"five names queued", {full, users, five_names, "hello world\n"}, 1, 10, 1},
      {"a user listed twice", {full, "kim\nlee\nkim", "", "hello\n"}, 2, 5, 1},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    temp_dir dir;
    Lay_Out(dir, r.files);
    run_result result = Run_Program(dir.path(), "kim\njob.txt\n");
    std::string admitted = opening + Waiting_Board(r.files.levels) +
                           Repeat(welcome_kim, r.welcomes) + Need(r.ink, r.paper);
    std::string out = Mask_Time(result.out);
    EXPECT_EQ(out.substr(0, admitted.size()), admitted) << out;
    EXPECT_EQ(Count_Of(out, "Welcome kim"), r.welcomes);
    EXPECT_EQ(Count_Of(out, "Your file need"), 1);
    EXPECT_EQ(Count_Of(out, "ERROR!"), 0) << out;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);

    EXPECT_EQ(Count_Of(out, "3.Printing"), 1) << out;
    EXPECT_EQ(Count_Of(out, "3.Done Printing"), 1) << out;

    int ink = std::stoi(r.files.levels);
    int paper = std::stoi(r.files.levels.substr(r.files.levels.find(' ')));
    EXPECT_EQ(dir.Read("consumables.txt"),
              std::to_string(ink - r.ink) + " " + std::to_string(paper - r.paper));
    EXPECT_EQ(dir.Read("waitqueue.txt"), r.files.queue);
    if (r.files.job.empty())
      EXPECT_FALSE(dir.Exists("result_of_job.txt"));
    else
      EXPECT_EQ(dir.Read("result_of_job.txt"), Print_Of(r.files.job).result);
  }
}

}  // namespace
