// The administrator's queue command through the real program: it drops the
// wait-queue entries that no job of this run owns, says how many, and lists
// the rest in the report; the other command words keep their meaning.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "session.h"
#include "temp_dir.h"
#include "test_text.h"

namespace {

// The queue command's output after the board: the count line and the report
// with the remaining entries numbered in file order.
std::string Queue_Report(const std::string& dropped, const std::string& levels,
                         const std::string& entries) {
  return dropped + "\n" + "*******************Current Admin Result*****************\n" + levels +
         "\n" + "*******************Registered User List*****************\n" +
         "1. User kim 2. User lee " + "\n" +
         "*******************Wait Queue List**********************\n" + entries +
         "\n******************End of Admin Result*******************\n";
}

class QueueCommand : public testing::Test {
 protected:
  void SetUp() override {
    dir.Write("consumables.txt", "3000 100");
    dir.Write("registereduser.txt", "kim\nlee");
    dir.Write("waitqueue.txt", "");
  }
  temp_dir dir;
};

// With no job of this run, every entry is stale: all of them go, however the
// file was edited, and the report lists none.
TEST_F(QueueCommand, DropsEveryEntryNoJobOwns) {
  struct row {
    const char* name;
    const char* queue;
    const char* word;
    const char* dropped;
  };
  const row rows[] = {
      {"empty queue", "", "queue", "Dropped 0 stale queue entries"},
      {"one entry", "a.txt", "q", "Dropped 1 stale queue entry"},
      {"full queue", "a\nb\nc\nd\ne\nf", "qu", "Dropped 6 stale queue entries"},
      {"hand edited, over the limit", "a.txt  b.txt\n\na.txt\nc\nd\ne\nf\ng\n", "queue",
       "Dropped 8 stale queue entries"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    dir.Write("waitqueue.txt", r.queue);
    run_result result = Run_Program(dir.path(), Admin_Pass(r.word));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    std::string expected = Waiting_Board("3000 100") +
                           Queue_Report(r.dropped, "Remain ink is 3000, Remain paper is 100", "");
    std::string out = Mask_Time(result.out);
    EXPECT_NE(out.find(expected), std::string::npos) << out;
    EXPECT_EQ(dir.Read("waitqueue.txt"), "");
  }
}

// A stale queue turns every user away until the command clears it.
TEST_F(QueueCommand, ClearsAQueueThatRefusesEveryone) {
  dir.Write("waitqueue.txt", "a\nb\nc\nd\ne\nf");
  dir.Write("a.txt", "hello\n");
  run_result result =
      Run_Program(dir.path(), "kim\na.txt\n" + Admin_Pass("queue") + "kim\na.txt\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(Count_Of(result.out, "!!!!!Wait queue is full!!!!!"), 1) << result.out;
  EXPECT_EQ(Count_Of(result.out, "3.Done Printing"), 1) << result.out;
  EXPECT_EQ(dir.Read("result_of_a.txt"), "hello\r\n");
  EXPECT_EQ(dir.Read("waitqueue.txt"), "");
}

// The running job's entry is kept, also when a stale entry has the same
// name; the report lists it, and its own end removes it afterwards.
TEST_F(QueueCommand, KeepsTheRunningJobsEntry) {
  struct row {
    const char* name;
    const char* queue;
    const char* dropped;
  };
  const row rows[] = {
      {"stale entries before it", "x.txt\ny.txt", "Dropped 2 stale queue entries"},
      {"a stale entry of the same name", "a.txt\nx.txt", "Dropped 2 stale queue entries"},
      {"nothing stale", "", "Dropped 0 stale queue entries"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    dir.Write("consumables.txt", "3000 100");
    dir.Write("waitqueue.txt", r.queue);
    dir.Write("a.txt", Lines(25));
    session program(dir.path());
    program.Send("kim\na.txt\n");
    ASSERT_TRUE(program.Wait_For("3.Printing")) << program.Out();
    program.Send(Admin_Pass("queue"));
    ASSERT_TRUE(program.Wait_For("End of Admin Result")) << program.Out();
    std::string out = program.Out();
    std::string report =
        Queue_Report(r.dropped, "Remain ink is 2935, Remain paper is 97", "1. File a.txt ");
    EXPECT_NE(out.find(report), std::string::npos) << out;
    EXPECT_EQ(program.Count("3.Done Printing"), 0) << "the print ended too soon";
    EXPECT_EQ(dir.Read("waitqueue.txt"), "a.txt");
    ASSERT_TRUE(program.Wait_For("3.Done Printing", 20s)) << program.Out();
    program.Close_Input();
    EXPECT_EQ(program.Wait_Exit(), 0);
    EXPECT_EQ(dir.Read("waitqueue.txt"), "");
    EXPECT_EQ(dir.Read("result_of_a.txt"), Printed_Lines(25));
    std::filesystem::remove(dir.File("result_of_a.txt"));
  }
}

// The command is behind the password like the others: a wrong password
// drops nothing.
TEST_F(QueueCommand, NeedsThePassword) {
  dir.Write("waitqueue.txt", "a.txt");
  run_result result = Run_Program(dir.path(), "admin\nwrong\nqueue\n");
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out.find("stale queue"), std::string::npos) << result.out;
  EXPECT_EQ(dir.Read("waitqueue.txt"), "a.txt");
}

// Every answer that meant something before the queue command still does,
// and the words that meant nothing still mean nothing.
TEST_F(QueueCommand, OtherWordsKeepTheirMeaning) {
  struct row {
    const char* word;
    const char* extra;
    const char* shows;                // what only this command prints
    bool queue;                       // the queue command: drops and lists the entries
    const char* levels = "3000 100";  // consumables.txt before
    const char* after = "3000 100";   // and after
  };
  const row rows[] = {
      {"i", "100", "Consumables Refill\n", false, "2000 50", "2100 50"},
      {"ink", "100", "Consumables Refill\n", false, "2000 50", "2100 50"},
      {"p", "10", "Consumables Refill\n", false, "2000 50", "2000 60"},
      {"f", "", "\nConsumables already Full(Limit)\n", false},
      {"a", "park", "Input User Idea\n", false},
      {"d", "park", "\nUnregistered User(Does not delete)\n", false},
      {"c", "", "*******************Current Admin Result", false},
      {"q", "", "Dropped 1 stale queue entry\n", true},
      {"Q", "", "!!!!!give correct command!!!!!", false},
      {"queues", "", "!!!!!give correct command!!!!!", false},
      {"quit", "", "!!!!!give correct command!!!!!", false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.word);
    dir.Write("consumables.txt", r.levels);
    dir.Write("registereduser.txt", "kim\nlee");
    dir.Write("waitqueue.txt", "old.txt");
    run_result result = Run_Program(dir.path(), Admin_Pass(r.word, r.extra));
    EXPECT_EQ(result.status, 0);
    EXPECT_NE(result.out.find(r.shows), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find("Wait Queue List") != std::string::npos, r.queue) << result.out;
    EXPECT_EQ(dir.Read("waitqueue.txt"), r.queue ? "" : "old.txt");
    EXPECT_EQ(dir.Read("consumables.txt"), r.after);
    bool adds = std::string(r.word) == "a";
    EXPECT_EQ(dir.Read("registereduser.txt"), adds ? "kim\nlee\npark" : "kim\nlee");
  }
}

}  // namespace
