// Ends at random moments: the real program runs a scripted mix of small
// refills, roster changes and one-page prints and is ended in the middle of
// it, again and again in one working directory, by SIGKILL or by one of the
// signals it ends on in order (SIGINT, SIGTERM, SIGHUP). After every end each
// data file must still parse whole, and the next start, leftover temporary
// files and all, must work normally. An orderly end leaves no queue entry of
// its own behind; the entries that SIGKILL leaves are cleared with the
// administrator's queue command. The seed is fixed; NETPRINTER_KILL_SEED
// sets it.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kill_mix.h"
#include "session.h"
#include "temp_dir.h"
#include "test_seed.h"
#include "test_text.h"

namespace {

constexpr int kill_count = 300;
constexpr int passes_per_run = 30;
constexpr std::uint64_t default_seed = 1010;
constexpr const char* prompt = "\nInput Your ID(<=10)\n";
// The signals a run ends by: SIGKILL half of the time.
const std::vector<int> end_signals = {SIGKILL, SIGKILL, SIGKILL, SIGINT, SIGTERM, SIGHUP};

std::vector<std::string> Split_Names(const std::string& text) {
  std::vector<std::string> names;
  std::string name;
  for (char c : text + "\n") {
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\v' || c == '\f') {
      if (!name.empty()) names.push_back(name);
      name.clear();
    } else {
      name += c;
    }
  }
  return names;
}

std::vector<std::string> Sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

// A mix of passes whose paper refills never reach the ceiling, so no refill
// pauses: every amount stays below one refill step.
std::string Script(std::mt19937_64& rng, int paper) {
  int budget = 100 - paper;
  return Mix_Script(rng, passes_per_run, budget);
}

class KillAtRandom : public testing::Test {
 protected:
  void SetUp() override { Lay_Out_Mix(dir); }

  // Checks that every data file parses whole; returns the levels.
  void Expect_Files_Whole(int& ink, int& paper) {
    std::vector<std::string> users;
    std::vector<std::string> queue;
    Expect_Mix_Files_Whole(dir, Split_Names, ink, paper, users, queue);
  }

  // A whole session on the directory as the kill left it: the report shows
  // the files' levels, a one-page print is charged exactly, and the program
  // ends cleanly.
  void Expect_Normal_Start(int ink, int paper) {
    std::filesystem::remove(dir.File("result_of_a.txt"));
    run_result result = Run_Program(dir.path(), Admin_Pass("current") + "kim\na.txt\n");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_NE(result.out.find("Remain ink is " + std::to_string(ink) + ", Remain paper is " +
                              std::to_string(paper) + "\n"),
              std::string::npos);
    EXPECT_NE(result.out.find("3.Done Printing"), std::string::npos) << result.out;
    EXPECT_EQ(dir.Read("result_of_a.txt"), "hello kim\r\n");
    EXPECT_EQ(dir.Read("consumables.txt"),
              std::to_string(ink - 8) + " " + std::to_string(paper - 1));
  }

  temp_dir dir;
};

// A kill in the middle of any rewrite leaves each data file whole, and a
// leftover temporary file never blocks or corrupts the next start.
//
// Each run gets its whole script at once and is killed while it works through
// it: the test waits until the program reaches a random pass in the first half
// of the script, then kills it after a random delay of up to two passes, at
// the pace measured on this machine in a first, whole run. Half the script is
// still to come then, so the kill lands mid-script on a fast disk as on a slow
// one; a kill that still came after the script's end is not counted, and
// another run takes its place.
TEST_F(KillAtRandom, DataFilesStayWholeAndTheNextStartWorks) {
  std::mt19937_64 rng(Test_Seed("NETPRINTER_KILL_SEED", default_seed, "kill test"));

  // Temporary files that a kill could leave, planted before the first start.
  dir.Write(".consumables.txt.Kill01", "12");
  dir.Write(".registereduser.txt.Kill02", "\nki");
  dir.Write(".waitqueue.txt.Kill03", "a.t");
  int ink = 0;
  int paper = 0;
  Expect_Files_Whole(ink, paper);
  // The program removes no temporary file it did not make in this run: what
  // was planted, and what each kill leaves, stays; a normal start adds none.
  std::vector<std::string> temps = Program_Temps(dir.path());
  Expect_Normal_Start(ink, paper);
  EXPECT_EQ(Program_Temps(dir.path()), temps);

  // The pace of one pass: a whole script, timed from the first prompt to the
  // last.
  std::chrono::microseconds pace{};
  {
    session program(dir.path());
    ASSERT_TRUE(program.Wait_For(prompt, 10s));
    auto begin = std::chrono::steady_clock::now();
    program.Send(Script(rng, paper));
    ASSERT_TRUE(program.Wait_For(prompt, 30s, passes_per_run + 1)) << program.Out();
    pace = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                 begin) /
           passes_per_run;
    program.Close_Input();
    EXPECT_EQ(program.Wait_Exit(10s), 0);
    EXPECT_EQ(program.Err(), "");
  }
  Expect_Files_Whole(ink, paper);
  ASSERT_FALSE(HasFailure());

  int kills = 0;
  int mid_script = 0;
  int with_temp = 0;
  int orderly_ends = 0;
  int queue_clears = 0;
  int printer_kills = 0;
  // A kill lands after the script's end when the look for the printer and
  // the delay outlast the script's last passes, which a loaded machine makes
  // common: the tries are capped well above the kills needed, so that the
  // count of kills mid-script, not the machine's load, decides.
  while (mid_script < kill_count && kills < 4 * kill_count && !HasFailure()) {
    SCOPED_TRACE("kill " + std::to_string(kills));
    ++kills;
    const int signal_number = end_signals[rng() % end_signals.size()];
    SCOPED_TRACE("signal " + std::to_string(signal_number));
    const std::vector<std::string> queue_before =
        Sorted(Split_Names(dir.Read("waitqueue.txt").value_or("")));
    {
      session program(dir.path());
      program.Send(Script(rng, paper));
      // The kill comes after the program has shown this many prompts (none:
      // during its start), so in that pass, counted from 1, or a later one.
      int reached = static_cast<int>(rng() % (passes_per_run / 2 + 1));
      // SIGKILL goes to the console program or, every other time, to the
      // printer, which writes the data files. The look for the printer (a
      // walk of /proc, slower the more processes the machine runs) comes
      // once the printer has taken the console and before the wait for the
      // pass, so that its time does not push the kill past the script's end.
      std::vector<pid_t> printers;
      if (reached > 0) {
        ASSERT_TRUE(program.Wait_For(prompt, 10s))
            << "the program did not reach its first pass: " << program.Out() << program.Err();
        printers = Printers_In(dir.path());
        ASSERT_TRUE(program.Wait_For(prompt, 10s, reached))
            << "the program did not reach pass " << reached << ": " << program.Out()
            << program.Err();
      }
      auto delay =
          std::chrono::microseconds(rng() % static_cast<std::uint64_t>(2 * pace.count() + 1));
      std::this_thread::sleep_for(delay);
      if (reached == 0) printers = Printers_In(dir.path());
      // Only a printer that has taken this console (its banner is out): one
      // killed before may be replaced by the console's retry, which then
      // attaches to the new printer and goes on.
      bool printer_killed = signal_number == SIGKILL && printers.size() == 1 && rng() % 2 == 0 &&
                            program.Count("Welcome to Network Printer\n") > 0;
      if (printer_killed) {
        kill(printers[0], SIGKILL);
      } else {
        program.Kill(signal_number);
      }
      int status = program.Wait_Exit(5s);
      if (printer_killed) {
        ASSERT_EQ(status, 1) << program.Err();
        EXPECT_EQ(program.Err(), Printer_Lost_Line(dir.path()));
        ++printer_kills;
      } else if (signal_number == SIGKILL) {
        ASSERT_EQ(status, -1) << "the program ended by itself: " << program.Err();
        EXPECT_EQ(program.Err(), "");
      } else if (program.Count("Welcome to Network Printer\n") > 0) {
        // Before the banner the signal may still find its default action.
        ASSERT_EQ(status, 128 + signal_number) << program.Err();
        EXPECT_EQ(program.Err().find("Ended by SIG"), 0U) << program.Err();
        ++orderly_ends;
      }
      if (program.Count(prompt) <= passes_per_run) ++mid_script;
    }
    Expect_Files_Whole(ink, paper);
    ASSERT_TRUE(Reap_Printers(dir.path())) << "the printer outlived its last console";
    if (signal_number != SIGKILL) {
      EXPECT_EQ(Sorted(Split_Names(dir.Read("waitqueue.txt").value_or(""))), queue_before)
          << "an orderly end left a queue entry of its own";
    }
    if (Program_Temps(dir.path()) != temps) {
      ++with_temp;
      temps = Program_Temps(dir.path());
    }
    // The check prints a.txt: keep it affordable.
    if (ink < 100 || paper < 5) {
      dir.Write("consumables.txt", "2000 60");
      ink = 2000;
      paper = 60;
    }
    Expect_Normal_Start(ink, paper);
    Expect_Files_Whole(ink, paper);
    EXPECT_EQ(Program_Temps(dir.path()), temps);
    // Entries of prints killed outright stay behind; the queue command
    // clears them before they fill the queue and turn every print away.
    std::size_t stale = Split_Names(dir.Read("waitqueue.txt").value_or("")).size();
    if (stale >= 4) {
      run_result result = Run_Program(dir.path(), Admin_Pass("queue"));
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_NE(result.out.find(Dropped_Line(stale)), std::string::npos) << result.out;
      EXPECT_EQ(dir.Read("waitqueue.txt"), "");
      ++queue_clears;
    }
  }
  std::cout << "pace: " << pace.count() << " us a pass, kills: " << kills
            << ", orderly ends: " << orderly_ends << ", mid-script: " << mid_script
            << ", left a temporary file: " << with_temp
            << ", queue cleared by the queue command: " << queue_clears
            << ", printers killed: " << printer_kills << "\n";
  EXPECT_EQ(mid_script, kill_count) << "the kills kept landing after the script's end";
}

}  // namespace
