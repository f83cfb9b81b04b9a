// A long mixed session through the real program: a seeded mix of a few hundred
// passes (users printing small jobs, unregistered users, a full queue, small
// refills, adds and deletes, stops, over-long and malformed answers, end of
// input), then an accounting check of every data file and result file.
// The seed is fixed; NETPRINTER_MIXED_SEED sets it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "layout_oracle.h"
#include "session.h"
#include "temp_dir.h"
#include "test_seed.h"
#include "test_text.h"

namespace {

constexpr int pass_target = 300;
constexpr std::uint64_t default_seed = 20261;
constexpr const char* prompt = "\nInput Your ID(<=10)\n";
constexpr const char* printing_line =
    "*******************3.Printing *********************************\n";
constexpr const char* done_line =
    "*******************3.Done Printing ****************************\n";

// Five entries left from an earlier run: one running job fills the queue.
constexpr const char* stale_queue = "old1.txt\nold2.txt\nold3.txt\nold4.txt\nold5.txt";

const std::map<std::string, std::string> small_jobs = {
    {"a.txt", "Hello,\tworld\r\nsecond line\n"},
    {"b.txt",
     "twenty-nine characters long.\nthirty characters on this line\n"
     "thirty-one characters on this l.\n"},
    {"c.txt", "\xBD\xC3\xC0\xDB caf\xC3\xA9\n\x01\x7F x\n"},
    {"empty.txt", ""},
};

class MixedSession : public testing::Test {
 protected:
  void SetUp() override {
    dir.Write("consumables.txt", "1500 50");
    dir.Write("registereduser.txt", "kim\nlee");
    dir.Write("waitqueue.txt", stale_queue);
    for (const auto& [name, text] : small_jobs) dir.Write(name, text);
    std::string huge;  // more ink than the ceiling: always refused
    for (int i = 0; i < 124; ++i) huge += std::string(25, 'x') + "\n";
    dir.Write("huge.txt", huge);
    jobs = small_jobs;
    jobs["huge.txt"] = huge;
  }

  // Sends one pass and returns its output, up to the next ID prompt. False
  // in ok when the prompt did not come.
  std::string Run_Pass(const std::string& input, bool& ok) {
    std::size_t from = program->Out().size();
    program->Send(input);
    ++passes;
    ok = program->Wait_For(prompt, 10s, passes + 1);
    std::size_t end = program->Out().find(prompt, from);
    return program->Out().substr(from, end == std::string::npos ? std::string::npos : end - from);
  }

  bool Registered(const std::string& user) const {
    return std::find(roster.begin(), roster.end(), user) != roster.end();
  }

  // A user's print request; true when its print started. The need line must
  // equal the job's layout, and a start is charged what the need line said.
  bool Print_Pass(const std::string& user, const std::string& file, bool one_line) {
    bool ok = false;
    std::string out = Run_Pass(one_line ? user + " " + file + "\n" : user + "\n" + file + "\n", ok);
    EXPECT_TRUE(ok) << out;
    EXPECT_EQ(out.find("Welcome " + user + ", We check") != std::string::npos, Registered(user))
        << user << ": " << out;
    auto need = out.find("Your file need Ink ");
    if (need == std::string::npos) {
      if (out.find("!!!!!Wait queue is full!!!!!") != std::string::npos) ++queue_full;
      return false;
    }
    int ink = -1;
    int pages = -1;
    EXPECT_EQ(std::sscanf(out.c_str() + need, "Your file need Ink %d, and Paper %d", &ink, &pages),
              2);
    printed_job expected = Print_Of(jobs.at(file));
    EXPECT_EQ(ink, expected.ink) << file;
    EXPECT_EQ(pages, expected.pages) << file;
    if (out.find(printing_line, need) == std::string::npos) {
      EXPECT_NE(out.find("!!!!!No Consumables!!!!!", need), std::string::npos) << out;
      ++no_consumables;
      return false;
    }
    ink_left -= ink;
    paper_left -= pages;
    started.push_back({file, false});
    return true;
  }

  // Waits until every print that was not stopped has shown its done board.
  void Wait_For_Done() {
    int ended = static_cast<int>(started.size()) - stopped;
    EXPECT_TRUE(program->Wait_For(done_line, 10s, ended)) << "a print did not end";
  }

  // An administrator command; the report must show the levels as accounted.
  void Admin_Pass(const std::string& word, const std::string& extra = "") {
    bool ok = false;
    std::string out = Run_Pass(::Admin_Pass(word, extra), ok);
    EXPECT_TRUE(ok) << out;
    EXPECT_NE(out.find("Remain ink is " + std::to_string(ink_left) + ", Remain paper is " +
                       std::to_string(paper_left) + "\n"),
              std::string::npos)
        << out;
  }

  // A pass whose answer is refused with the given report.
  void Refused_Pass(const std::string& input, const std::string& report) {
    bool ok = false;
    std::string out = Run_Pass(input, ok);
    EXPECT_TRUE(ok) << out;
    EXPECT_NE(out.find(report), std::string::npos) << out;
  }

  // The stop button; a print that had not ended by then was stopped.
  void Stop_Pass() {
    Refused_Pass("stop\nnofile.txt\n", "!!!!!Stop Button!!!!!");
    int ended = program->Count(done_line);
    if (ended < static_cast<int>(started.size()) - stopped) {
      started.back().stopped = true;  // only the latest start can still run
      ++stopped;
    }
  }

  struct print_record {
    std::string file;
    bool stopped;
  };

  temp_dir dir;
  std::map<std::string, std::string> jobs;  // file name to its bytes
  std::unique_ptr<session> program;
  int passes = 0;
  int ink_left = 1500;
  int paper_left = 50;
  std::vector<std::string> roster = {"kim", "lee"};
  std::string users_file = "kim\nlee";
  std::vector<print_record> started;
  int stopped = 0;
  int queue_full = 0;
  int no_consumables = 0;
};

// Ink and paper end as the start plus the refills minus the charges of every
// job that started, the user file as the adds and deletes left it, the queue
// without an entry of any job that ended or was stopped, and every result
// file as its prints laid it out (a stopped print leaves a prefix).
TEST_F(MixedSession, EveryJobRefillAndRosterChangeIsAccountedFor) {
  std::mt19937_64 rng(Test_Seed("NETPRINTER_MIXED_SEED", default_seed, "mixed session"));
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  const std::vector<std::string> users = {"kim", "lee", "amy", "bob", "carl", "nobody"};
  const std::vector<std::string> movers = {"amy", "bob", "carl"};
  const std::vector<std::string> files = {"a.txt", "b.txt", "c.txt", "empty.txt"};

  program = std::make_unique<session>(dir.path());
  ASSERT_TRUE(program->Wait_For(prompt));
  int long_jobs = 0;

  // A two-page job whose first page break waits a second: a few passes meet
  // the running print, then it is stopped or left to end.
  auto long_job = [&] {
    std::string name = "long" + std::to_string(long_jobs++) + ".txt";
    std::string text;
    for (int i = 0; i < 12; ++i) text += "l" + std::to_string(i) + "\n";
    dir.Write(name, text);
    jobs[name] = text;
    return name;
  };

  while (passes < pass_target && !HasFailure()) {
    std::size_t kind = pick(100);
    if (kind < 30) {
      const std::string& file = files[pick(files.size())];
      if (Print_Pass(users[pick(users.size())], file, pick(4) == 0)) Wait_For_Done();
    } else if (kind < 35) {
      Print_Pass("kim", "huge.txt", false);
    } else if (kind < 38) {
      if (!Print_Pass(roster[pick(roster.size())], long_job(), false)) continue;
      for (std::size_t i = pick(3); i > 0; --i) {
        if (pick(2) == 0)
          Print_Pass("kim", "a.txt", false);  // the queue is full while it prints
        else
          Admin_Pass("current");
      }
      if (pick(4) == 0)
        Wait_For_Done();
      else
        Stop_Pass();
    } else if (kind < 50) {
      std::int32_t amount = 50 + static_cast<std::int32_t>(pick(50));
      if (ink_left + amount > 2800) amount = -amount;  // stays clear of the ceiling
      ink_left += amount;
      Admin_Pass("ink", std::to_string(amount));
    } else if (kind < 58) {
      std::int32_t amount = 1 + static_cast<std::int32_t>(pick(9));
      if (paper_left + amount > 90) amount = 0;
      paper_left += amount;
      Admin_Pass(pick(2) == 0 ? "paper" : "p", std::to_string(amount));
    } else if (kind < 65) {
      const std::string& name = movers[pick(movers.size())];
      if (!Registered(name)) {
        roster.push_back(name);
        users_file += "\n" + name;
      }
      Admin_Pass(pick(2) == 0 ? "add" : "a", name);
    } else if (kind < 72) {
      const std::string& name = movers[pick(movers.size())];
      if (Registered(name)) {
        roster.erase(std::remove(roster.begin(), roster.end(), name), roster.end());
        users_file.clear();
        for (const auto& user : roster) users_file += (users_file.empty() ? "" : "\n") + user;
      }
      Admin_Pass("delete", name);
    } else if (kind < 74) {
      Admin_Pass("current");
    } else if (kind < 77) {
      Refused_Pass("kimberly-ann\n", "!!!!!Input is too long!!!!!");
    } else if (kind < 80) {
      Refused_Pass("kim\n" + std::string(21, 'f') + "\n", "!!!!!Input is too long!!!!!");
    } else if (kind < 83) {
      Refused_Pass(::Admin_Pass("ink", "12abc"), "!!!!!give correct command!!!!!");
    } else if (kind < 86) {
      Refused_Pass("admin\nnot-the-password\n", "!!!!!Wrong Password!!!!!");
    } else if (kind < 88) {
      Refused_Pass(::Admin_Pass("inkjet"), "!!!!!give correct command!!!!!");
    } else if (kind < 91) {
      Refused_Pass("lee\nnofile.txt\n", "!!!!!File is not exist!!!!!");
    } else if (kind < 94) {
      Refused_Pass("\xC7\xD1kim\na.txt\n", "!!!!!Not registered User!!!!!");
    } else {
      Stop_Pass();
    }
  }
  ASSERT_FALSE(HasFailure());

  // End of input while a print runs: it finishes, then the program ends.
  for (; ink_left < 100; ink_left += 99) Admin_Pass("ink", "99");
  for (; paper_left < 2; paper_left += 9) Admin_Pass("paper", "9");
  ASSERT_TRUE(Print_Pass("kim", long_job(), false));
  program->Close_Input();
  EXPECT_EQ(program->Wait_Exit(20s), 0);
  EXPECT_EQ(program->Err(), "");
  EXPECT_EQ(program->Count(done_line), static_cast<int>(started.size()) - stopped);
  EXPECT_EQ(program->Out().find("Consumables already Full(Limit)"), std::string::npos);

  EXPECT_EQ(dir.Read("consumables.txt"),
            std::to_string(ink_left) + " " + std::to_string(paper_left));
  EXPECT_EQ(dir.Read("registereduser.txt"), users_file);
  EXPECT_EQ(dir.Read("waitqueue.txt"), stale_queue);

  std::map<std::string, std::string> expected;
  for (const auto& print : started) {
    if (!print.stopped) expected[print.file] += Print_Of(jobs.at(print.file)).result;
  }
  for (const auto& [name, text] : jobs) {
    const std::string& file = name;  // a lambda below captures it
    SCOPED_TRACE(file);
    auto result = dir.Read("result_of_" + file);
    auto stop = std::find_if(started.begin(), started.end(),
                             [&](const print_record& p) { return p.file == file && p.stopped; });
    if (stop != started.end()) {
      // A stopped print's job has that one print: a part of its layout.
      // (none at all when the stop came before its first byte).
      std::string whole = Print_Of(text).result;
      std::string part = result.value_or("");
      EXPECT_LT(part.size(), whole.size());
      EXPECT_EQ(whole.compare(0, part.size(), part), 0) << part;
    } else if (expected[file].empty()) {
      EXPECT_FALSE(result) << "a job that never printed left a result file";
    } else {
      EXPECT_EQ(result, expected[file]);
    }
  }
  std::cout << "passes: " << passes << ", prints started: " << started.size()
            << ", stopped: " << stopped << ", queue full: " << queue_full
            << ", no consumables: " << no_consumables << ", two-page jobs: " << long_jobs << "\n";
}

}  // namespace
