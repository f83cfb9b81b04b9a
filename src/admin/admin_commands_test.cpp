#include "admin/admin_commands.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <functional>
#include <latch>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "admin/admin_report.h"
#include "console/condition.h"
#include "console/console.h"
#include "dialogue/request_loop.h"
#include "env_wrapper.h"
#include "netprinter.h"
#include "os/env.h"
#include "os/text.h"
#include "pipe_console.h"
#include "print/admission.h"
#include "print/print_control.h"
#include "store/consumables_file.h"
#include "store/file_io.h"
#include "store/queue_file.h"
#include "store/user_file.h"
#include "temp_dir.h"
#include "test_text.h"

namespace {

// The printer the tests' consoles share, on the tests' Env.
test_printer shared;

// An anchored regex that matches exactly the given message.
std::string Exactly(std::string_view message) {
  std::string pattern = "^";
  for (char c : message) {
    if (c == '.' || c == '(' || c == ')' || c == '$' || c == '*') pattern += '\\';
    pattern += c;
  }
  return pattern + "$";
}

// The word an answer selects in table, or nullptr for none.
const char* Selected(std::span<const admin_command_row> table, std::string_view answer) {
  int number = Match_Command_Word(table, answer);
  return number < 0 ? nullptr : table[static_cast<std::size_t>(number)].word;
}

// Every beginning of a word selects it, the whole word included; a longer
// answer, another case or a piece from its middle selects nothing.
TEST(AdminCommandTable, BeginningsSelectTheirCommand) {
  struct row {
    const char* answer;
    const char* word;
  };
  const row rows[] = {
      {"i", "ink"},        {"in", "ink"},          {"ink", "ink"},
      {"inkjet", nullptr}, {"p", "paper"},         {"pape", "paper"},
      {"paper", "paper"},  {"papers", nullptr},    {"f", "full"},
      {"full", "full"},    {"fully", nullptr},     {"a", "add"},
      {"add", "add"},      {"adds", nullptr},      {"d", "delete"},
      {"del", "delete"},   {"delete", "delete"},   {"c", "current"},
      {"cur", "current"},  {"current", "current"}, {"currently", nullptr},
      {"q", "queue"},      {"queue", "queue"},     {"h", "history"},
      {"hist", "history"}, {"history", "history"}, {"histories", nullptr},
      {"Ink", nullptr},    {"INK", nullptr},       {"nk", nullptr},
      {"x", nullptr},      {"", nullptr},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.answer);
    const char* selected = Selected(admin_command, r.answer);
    if (r.word == nullptr) {
      EXPECT_EQ(selected, nullptr) << selected;
    } else {
      ASSERT_NE(selected, nullptr);
      EXPECT_STREQ(selected, r.word);
    }
    EXPECT_EQ(Match_Admin_Command(r.answer), Match_Command_Word(admin_command, r.answer));
  }
}

// A beginning that two words share selects neither, and a whole word wins
// over a longer one it begins, whatever the order of the rows.
TEST(AdminCommandTable, SharedBeginningIsDecidedByTheRuleNotTheRows) {
  const admin_command_row forward[] = {
      {"paper", extra_answer::none, nullptr, nullptr, nullptr},
      {"print", extra_answer::none, nullptr, nullptr, nullptr},
      {"add", extra_answer::none, nullptr, nullptr, nullptr},
      {"address", extra_answer::none, nullptr, nullptr, nullptr},
  };
  const admin_command_row backward[] = {forward[3], forward[2], forward[1], forward[0]};
  struct row {
    const char* answer;
    const char* word;
  };
  const row rows[] = {
      {"p", nullptr},         {"pa", "paper"}, {"pr", "print"},     {"print", "print"},
      {"ad", nullptr},        {"add", "add"},  {"addr", "address"}, {"address", "address"},
      {"addresses", nullptr}, {"", nullptr},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.answer);
    for (std::span<const admin_command_row> table : {std::span(forward), std::span(backward)}) {
      const char* selected = Selected(table, r.answer);
      if (r.word == nullptr) {
        EXPECT_EQ(selected, nullptr) << selected;
      } else {
        ASSERT_NE(selected, nullptr);
        EXPECT_STREQ(selected, r.word);
      }
    }
  }
}

// A working directory with the levels, two users and a clock whose pauses
// take no real time and are counted.
class Admin : public testing::Test {
 protected:
  void SetUp() override {
    dir.Write("consumables.txt", "3000 100");
    dir.Write("registereduser.txt", "kim\nlee");
  }

  // Runs action and returns what it printed.
  std::string Printed(const std::function<void()>& action) {
    io.Output();
    action();
    return io.Output();
  }

  // Pauses take no time and are counted; each checks that the data-file lock
  // is free while it pauses, from another thread (the pausing thread may not
  // try its own lock), and there runs during_pause, as another console would
  // act meanwhile.
  struct counted_pauses : env_wrapper {
    using env_wrapper::env_wrapper;
    std::vector<std::uint32_t> pauses;
    bool paused_with_lock = false;
    std::function<void()> during_pause;
    bool Wait_For(std::unique_lock<std::mutex>&, std::condition_variable&, std::uint32_t ms,
                  const std::function<bool()>& done) override {
      pauses.push_back(ms);
      std::thread probe([this] {
        if (shared.files.lock.try_lock()) {
          shared.files.lock.unlock();
          if (during_pause) during_pause();
        } else {
          paused_with_lock = true;
        }
      });
      probe.join();
      return done();
    }
  };

  temp_dir dir;
  scoped_cwd cwd{dir.path()};
  pipe_console io{shared.context};
  console& con = io.record();
  counted_pauses clock{Posix_Env()};
  scoped_env use{clock};
  std::vector<std::uint32_t>& pauses = clock.pauses;
  bool& paused_with_lock = clock.paused_with_lock;
};

constexpr const char* full_box =
    "$$$$$$$$$$$$$$$$$$$$$ERROR!$$$$$$$$$$$$$$$$$\nConsumables already Full(Limit)\n"
    "$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$\n";
constexpr const char* report_end = "\n******************End of Admin Result*******************\n";

// Each refill steps by its own size with one pause per step, stops at its
// ceiling by its own test, never takes a level below 0 (refused with no
// pause and no report, as a bad amount is), and never overflows on extreme
// amounts or levels.
TEST_F(Admin, RefillsPaceAndStopAtTheCeiling) {
  struct row {
    const char* name;
    const char* before;
    const char* word;
    std::int32_t amount;
    const char* after;
    int pauses;
    int boxes;
    int reports;
  };
  const row rows[] = {
      {"ink 500 + 250", "500 50", "ink", 250, "750 50", 2, 0, 1},
      {"ink 400 short + 500", "2600 50", "ink", 500, "3000 50", 4, 1, 1},
      {"ink 100 short + 100", "2900 50", "ink", 100, "3000 50", 1, 1, 1},
      {"ink reaching 2999 is not full", "2901 50", "ink", 98, "2999 50", 0, 0, 1},
      {"ink 500 - 200", "500 50", "ink", -200, "300 50", 0, 0, 1},
      {"ink 500 - 500 reaches 0", "500 50", "ink", -500, "0 50", 0, 0, 1},
      {"ink 500 - 501 is refused", "500 50", "ink", -501, "500 50", 0, 0, 0},
      {"ink 0 lowest amount is refused", "0 50", "ink", INT32_MIN, "0 50", 0, 0, 0},
      {"ink 0 at the ceiling is full", "3000 50", "ink", 0, "3000 50", 0, 1, 1},
      {"ink largest amount", "2999 50", "ink", INT32_MAX, "3000 50", 0, 1, 1},
      {"paper 50 + 30", "3000 50", "paper", 30, "3000 80", 3, 0, 1},
      {"paper 50 + 50", "3000 50", "paper", 50, "3000 100", 5, 0, 1},
      {"paper 50 + 60", "3000 50", "paper", 60, "3000 100", 6, 1, 1},
      {"paper 95 + 10", "3000 95", "paper", 10, "3000 100", 1, 1, 1},
      {"paper 55 + 44", "3000 55", "paper", 44, "3000 99", 4, 0, 1},
      {"paper 100 + 1", "3000 100", "paper", 1, "3000 100", 1, 1, 1},
      {"paper largest amount", "3000 100", "paper", INT32_MAX, "3000 100", 1, 1, 1},
      {"paper 50 - 5", "3000 50", "paper", -5, "3000 45", 0, 0, 1},
      {"paper 50 - 50 reaches 0", "3000 50", "paper", -50, "3000 0", 0, 0, 1},
      {"paper 50 - 51 is refused", "3000 50", "paper", -51, "3000 50", 0, 0, 0},
      {"full at paper 0", "3000 0", "full", 0, "3000 100", 10, 1, 2},
      {"full with paper above 0", "3000 1", "full", 0, "3000 100", 10, 2, 2},
      {"full from empty", "0 0", "f", 0, "3000 100", 40, 1, 2},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    dir.Write("consumables.txt", r.before);
    pauses.clear();
    std::string out = Printed([&] { Determine_Command(con, r.word, {r.amount, {}}); });
    EXPECT_EQ(dir.Read("consumables.txt"), r.after);
    EXPECT_EQ(pauses.size(), static_cast<std::size_t>(r.pauses));
    for (std::uint32_t ms : pauses) EXPECT_EQ(ms, pace_ms);
    EXPECT_EQ(Count_Of(out, full_box), r.boxes) << out;
    EXPECT_EQ(Count_Of(out, report_end), r.reports) << out;
    if (r.reports == 0) {
      EXPECT_EQ(Mask_Time(out), std::string(error_rule) + "!!!!!give correct command!!!!!\n" +
                                    Waiting_Board(r.before));
      continue;
    }
    // The last report shows the levels as written.
    levels after;
    ASSERT_EQ(Read_Levels(shared.files, after), file_status::ok);
    EXPECT_NE(out.rfind("Remain ink is " + std::to_string(after.ink) + ", Remain paper is " +
                        std::to_string(after.paper) + "\n"),
              std::string::npos)
        << out;
  }
  EXPECT_FALSE(paused_with_lock);
  EXPECT_EQ(Program_Temps(dir.path()), std::vector<std::string>{});
}

// A refill's pauses come from the levels at its start, its write adds the
// amount to the levels as they are at its end: a charge or another refill
// made during the pauses stays, and the ceiling and its box are those of the
// levels at the end.
TEST_F(Admin, RefillAddsToTheLevelsAsTheyAreAtItsEnd) {
  struct row {
    const char* name;
    const char* before;
    const char* word;
    std::int32_t amount;
    std::function<file_status()> meanwhile;  // in the first pause only
    const char* after;
    int pauses;
    int boxes;
  };
  auto charge = [] {
    levels before;
    bool charged = false;
    file_status status = Charge_Levels_If_Covered(shared.files, 20, 1, before, charged);
    EXPECT_TRUE(charged);
    return status;
  };
  auto refill = [](supply what, std::int32_t amount) {
    return [what, amount] {
      levels before;
      bool refused = true;
      file_status status = Refill_Levels(shared.files, what, amount, before, refused);
      EXPECT_FALSE(refused);
      return status;
    };
  };
  const row rows[] = {
      {"ink across a charge", "1000 100", "ink", 500, charge, "1480 99", 5, 0},
      {"paper across a charge", "1000 50", "paper", 30, charge, "980 79", 3, 0},
      {"ink across another ink refill", "1000 100", "ink", 500, refill(supply::ink, 300),
       "1800 100", 5, 0},
      {"paper across another paper refill", "1000 20", "paper", 30, refill(supply::paper, 40),
       "1000 90", 3, 0},
      {"ink across a paper refill", "1000 20", "ink", 200, refill(supply::paper, 40), "1200 60", 2,
       0},
      {"ink that another refill takes to the ceiling", "2000 100", "ink", 500,
       refill(supply::ink, 800), "3000 100", 5, 1},
      {"paper that another refill takes past the ceiling", "1000 50", "paper", 30,
       refill(supply::paper, 40), "1000 100", 3, 1},
      {"ink full at the start, short of it after a charge", "2900 100", "ink", 100, charge,
       "2980 99", 1, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    dir.Write("consumables.txt", r.before);
    pauses.clear();
    bool done = false;
    clock.during_pause = [&] {
      if (done) return;
      done = true;
      EXPECT_EQ(r.meanwhile(), file_status::ok);
    };
    std::string out = Printed([&] { Determine_Command(con, r.word, {r.amount, {}}); });
    clock.during_pause = nullptr;
    EXPECT_TRUE(done);
    EXPECT_EQ(dir.Read("consumables.txt"), r.after);
    EXPECT_EQ(pauses.size(), static_cast<std::size_t>(r.pauses));
    EXPECT_EQ(Count_Of(out, full_box), r.boxes) << out;
  }
  EXPECT_FALSE(paused_with_lock);
}

// "full" reports the ink refill first, then the paper refill.
TEST_F(Admin, FullRefillsInkThenPaper) {
  dir.Write("consumables.txt", "3000 0");
  std::string out = Printed([this] { Determine_Command(con, "full", {}); });
  auto ink_report = out.find("Remain ink is 3000, Remain paper is 0\n");
  auto paper_report = out.find("Remain ink is 3000, Remain paper is 100\n");
  ASSERT_NE(ink_report, std::string::npos) << out;
  ASSERT_NE(paper_report, std::string::npos) << out;
  EXPECT_LT(ink_report, paper_report);
  EXPECT_EQ(out.find(full_box), 0u) << out;  // the ink report's box opens the output
}

// The report, byte for byte, for every code; only three codes have a box.
TEST_F(Admin, ReportIsExact) {
  const std::string body =
      "*******************Current Admin Result*****************\n"
      "Remain ink is 2500, Remain paper is 3\n"
      "*******************Registered User List*****************\n"
      "1. User kim 2. User lee \n"
      "******************End of Admin Result*******************\n";
  auto box = [](const char* message) {
    return "$$$$$$$$$$$$$$$$$$$$$ERROR!$$$$$$$$$$$$$$$$$\n" + std::string(message) +
           "\n$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$\n";
  };
  struct row {
    char letter;
    admin_report code;
    std::string expected;
  };
  const row rows[] = {
      {'C', admin_report::full, box("Consumables already Full(Limit)") + body},
      {'S', admin_report::already_registered, box("Already Registered User(Does not add)") + body},
      {'D', admin_report::unregistered, box("Unregistered User(Does not delete)") + body},
      {'G', admin_report::done, body},
      {'g', admin_report::added, body},
      {'d', admin_report::current, body},
  };
  dir.Write("consumables.txt", " 2500\n3\n");
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(1, r.letter));
    EXPECT_EQ(static_cast<char>(r.code), r.letter);
    EXPECT_EQ(Printed([&] { Make_Admin_Result(con, r.code); }), r.expected);
  }
  // A roster with no names leaves the list line empty.
  dir.Write("registereduser.txt", "\n");
  EXPECT_EQ(Printed([this] { Make_Admin_Result(con, admin_report::current); }),
            "*******************Current Admin Result*****************\n"
            "Remain ink is 2500, Remain paper is 3\n"
            "*******************Registered User List*****************\n"
            "\n******************End of Admin Result*******************\n");
  // The report reads the levels without writing them.
  EXPECT_EQ(dir.Read("consumables.txt"), " 2500\n3\n");
}

// Add appends only a new name and reports once per equal entry; delete
// removes every equal entry and reports once.
TEST_F(Admin, RosterChangesRewriteTheFileExactly) {
  struct row {
    const char* name;
    const char* before;
    bool add;
    const char* user;
    const char* after;
    int boxes;  // error boxes printed
    int reports;
  };
  const row rows[] = {
      {"add a new name", "kim\nlee", true, "park", "kim\nlee\npark", 0, 1},
      {"add to an empty file", "", true, "park", "\npark", 0, 1},
      {"add a registered name", "kim\nlee", true, "kim", "kim\nlee", 1, 1},
      {"add a name that stands twice", "kim\nlee\nkim", true, "kim", "kim\nlee\nkim", 2, 2},
      {"add is case-sensitive", "kim\nlee", true, "Kim", "kim\nlee\nKim", 0, 1},
      {"delete a name", "kim\nlee\npark", false, "kim", "lee\npark", 0, 1},
      {"delete a name that stands twice", "kim\nlee\nkim", false, "kim", "lee", 0, 1},
      {"delete the only name", "\npark", false, "park", "", 0, 1},
      {"delete an unregistered name", "kim\nlee\n", false, "nobody", "kim\nlee\n", 1, 1},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    dir.Write("registereduser.txt", r.before);
    std::string out = Printed([&] {
      Determine_Command(con, r.add ? "add" : "delete", {0, r.user});
    });
    EXPECT_EQ(dir.Read("registereduser.txt"), r.after);
    EXPECT_EQ(Count_Of(out, "$$$$$$$$$$$$$$$$$$$$$ERROR!"), r.boxes) << out;
    if (r.boxes > 0) {
      const char* message = r.add ? "Already Registered User(Does not add)\n"
                                  : "Unregistered User(Does not delete)\n";
      EXPECT_EQ(Count_Of(out, message), r.boxes) << out;
    }
    EXPECT_EQ(Count_Of(out, report_end), r.reports) << out;
  }
  EXPECT_TRUE(pauses.empty());
}

// Consoles adding the same names at once add each name once: the count and
// the append are one step.
TEST_F(Admin, ConsolesAddingAtOnceAddEachNameOnce) {
  constexpr int consoles = 6;
  constexpr int names = 20;
  std::string expected = "kim\nlee";
  for (int i = 0; i < names; ++i) expected += "\nu" + std::to_string(i);
  std::string out = Printed([&] {
    std::latch start(consoles);  // all start adding together
    std::vector<std::thread> threads;
    threads.reserve(consoles);
    for (int t = 0; t < consoles; ++t) {
      threads.emplace_back([this, &start] {
        pipe_console other_io(shared.context, {},
                              &io.writer());  // its lines go with the fixture's console
        console& other = other_io.record();
        start.arrive_and_wait();
        for (int i = 0; i < names; ++i) Add_User(other, "u" + std::to_string(i));
      });
    }
    for (auto& thread : threads) thread.join();
  });
  EXPECT_EQ(dir.Read("registereduser.txt"), expected);
  EXPECT_EQ(Count_Of(out, "Already Registered User(Does not add)\n"), (consoles - 1) * names);
}

// File problems end the program with the operation's message and a line
// naming the file and the system's reason, and a failed write leaves the old
// file as it was, with no temporary file behind.
TEST_F(Admin, FileProblemsAreFatalAndLoseNothing) {
  // The console's writer is a thread of its own: each death test starts a
  // fresh copy of the program rather than forking this one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct row {
    const char* name;
    std::function<void(const temp_dir&)> arrange;
    std::function<void()> action;
    const char* message;
    const char* file;
    std::optional<std::string> content;  // the file afterwards
    const char* reason;                  // the line after the message
  };
  // Renames fail as across devices, or appends' opens as on a read-only disk.
  struct file_faults : env_wrapper {
    using env_wrapper::env_wrapper;
    bool renames_fail = false;
    bool appends_fail = false;
    int Rename(const char* from, const char* to) override {
      // cppcheck-suppress knownConditionTrueFalse ; the rows set it through a lambda
      if (!renames_fail) return env_wrapper::Rename(from, to);
      errno = EXDEV;
      return -1;
    }
    int Open(const char* path, int flags, mode_t mode) override {
      if (!appends_fail || (flags & O_APPEND) == 0) return env_wrapper::Open(path, flags, mode);
      errno = EROFS;
      return -1;
    }
  } faults(clock);
  scoped_env use_faults(faults);
  auto fail_rename = [&faults](const temp_dir&) { faults.renames_fail = true; };
  auto fail_append = [&faults](const temp_dir&) { faults.appends_fail = true; };
  auto no_file = [](const char* name) {
    return [name](const temp_dir& d) { std::filesystem::remove(d.File(name)); };
  };
  const char* no_levels = "consumables.txt: No such file or directory\n";
  const char* levels_moved = "consumables.txt: Invalid cross-device link\n";
  const row rows[] = {
      {"ink read", no_file("consumables.txt"), [this] { Consumables_ink(con, 10); },
       "Consumables File Dismiss....\n", "consumables.txt", std::nullopt, no_levels},
      {"paper read", no_file("consumables.txt"), [this] { Consumables_paper(con, 10); },
       "Cannot open input file....\n", "consumables.txt", std::nullopt, no_levels},
      {"report levels read", no_file("consumables.txt"),
       [this] { Make_Admin_Result(con, admin_report::current); }, "Cannot open input file....\n",
       "consumables.txt", std::nullopt, no_levels},
      {"report users read", no_file("registereduser.txt"),
       [this] { Make_Admin_Result(con, admin_report::current); }, "Registered File Dismiss.....\n",
       "registereduser.txt", std::nullopt, "registereduser.txt: No such file or directory\n"},
      {"ink write", fail_rename, [this] { Consumables_ink(con, 10); },
       "Consumables File Dismiss....\n", "consumables.txt", "500 50", levels_moved},
      {"paper write", fail_rename, [this] { Consumables_paper(con, 10); },
       "Cannot open input file....\n", "consumables.txt", "500 50", levels_moved},
      {"add append", fail_append, [this] { Add_User(con, "park"); },
       "Registered File Dismiss.....\n", "registereduser.txt", "kim\nlee",
       "registereduser.txt: Read-only file system\n"},
      {"delete rewrite", fail_rename, [this] { Delete_User(con, "kim"); },
       "Registered File Dismiss.....\n", "registereduser.txt", "kim\nlee",
       "registereduser.txt: Invalid cross-device link\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    faults.renames_fail = false;
    faults.appends_fail = false;
    dir.Write("consumables.txt", "500 50");
    dir.Write("registereduser.txt", "kim\nlee");
    r.arrange(dir);
    EXPECT_EXIT(r.action(), testing::ExitedWithCode(1), Exactly(std::string(r.message) + r.reason));
    EXPECT_EQ(dir.Read(r.file), r.content);
    EXPECT_EQ(Program_Temps(dir.path()), std::vector<std::string>{});
  }
}

}  // namespace

namespace {

// The history is the log's last ten whole lines, oldest first, each as
// stored but for the control bytes of its names, shown as '?'; then the
// report, as every command ends. "h" selects it; no other word begins so.
// With no log it lists nothing; a log that is a link is not read, and the
// history says so.
TEST_F(Admin, HistoryShowsTheLogsLastLines) {
  ASSERT_EQ(Match_Admin_Command("h"), Match_Admin_Command("history"));
  ASSERT_NE(Match_Admin_Command("h"), -1);
  EXPECT_EQ(Match_Admin_Command("histories"), -1);
  const std::string report = Printed([this] { Make_Admin_Result(con, admin_report::current); });
  std::string log;
  std::string shown;
  for (int i = 1; i <= 12; ++i) {
    std::string user = i == 12 ? "k\x1b[2Jm" : "u" + std::to_string(i);
    std::string line = "2024-05-01T09:30:0" + std::to_string(i % 10) + " " + user + " a.txt " +
                       std::to_string(i) + " 1 printed\n";
    log += line;
    if (i > 2) shown += i == 12 ? "2024-05-01T09:30:02 k?[2Jm a.txt 12 1 printed\n" : line;
  }
  struct row {
    const char* name;
    std::function<void()> plant;
    std::string listed;
  };
  const row rows[] = {
      {"no log yet", [] {}, ""},
      {"twelve lines and a cut one",
       [&] { dir.Write("printlog.txt", log + "2024-05-01T09:31:00 lee b.txt 3 1 pri"); }, shown},
      {"a link in its place",
       [&] {
         dir.Write("elsewhere.txt", log);
         std::filesystem::create_symlink("elsewhere.txt", dir.File("printlog.txt"));
       },
       "printlog.txt: a symbolic link, not the file itself\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    std::filesystem::remove(dir.File("printlog.txt"));
    r.plant();
    EXPECT_EQ(Printed([this] { Determine_Command(con, "h", {}); }),
              "Print Log\n" + r.listed + report);
  }
}

}  // namespace
