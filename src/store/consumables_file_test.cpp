/*
 * Checks the parser on plain strings, then the read, charge and refill operations on a real
 * consumables.txt in a temporary folder. The file tests write a starting text, call one operation,
 * and compare its status, its output arguments and the exact bytes left on disk. Output arguments
 * often start at a value the row does not expect, so an operation that forgets to set one is
 * caught. One test runs refills and charges from several threads and checks the final sums.
 */
#include "store/consumables_file.h"

#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <thread>
#include <vector>

#include "env_wrapper.h"
#include "os/text.h"
#include "store/file_io.h"
#include "store/queue_file.h"
#include "store/user_file.h"
#include "temp_dir.h"

namespace {

// The data folder the tests work on, through the tests' Env.
data_folder test_folder{Test_Env()};

// Parsing puts no range on the levels, so 12 and -3 are accepted here although Read_Levels would
// call them malformed.
TEST(ConsumablesFormat, ParsesTwoIntegersWithAnyWhitespace) {
  struct row {
    const char* text;
    bool ok;
    levels value;
  };
  // The row with 2147483648 is one past the largest 32-bit int. The least int is spelled
  // -2147483647 - 1 because the literal 2147483648 does not itself fit an int.
  const row rows[] = {
      {"3000 100", true, {3000, 100}},
      {"3000 100\n", true, {3000, 100}},
      {"  12\n\t-3  ", true, {12, -3}},
      {"+5 6", true, {5, 6}},
      {"", false, {}},
      {"3000", false, {}},
      {"3000 100 7", false, {}},
      {"3000,100", false, {}},
      {"abc def", false, {}},
      {"3000 100x", false, {}},
      {"2147483648 1", false, {}},
      {"-2147483648 2147483647", true, {-2147483647 - 1, 2147483647}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.text);
    // No accepted row expects -1 and -1, so a parse that returns true without assigning value
    // fails the comparison.
    levels value{-1, -1};
    EXPECT_EQ(Parse_Levels(r.text, value), r.ok);
    if (r.ok) {
      EXPECT_EQ(value, r.value);
    }
  }
  EXPECT_EQ(Format_Levels({380, 8}), "380 8");
  EXPECT_EQ(Format_Levels({-1, 0}), "-1 0");
}

// The operations open consumables.txt by its bare name, so the working directory has to be the
// temporary folder. cwd is built from dir.path() and so must be declared after dir; it is also
// destroyed before it.
class ConsumablesFile : public testing::Test {
 protected:
  temp_dir dir;
  scoped_cwd cwd{dir.path()};
};

// A charge is one read-modify-write; the file is rewritten as "%d %d".
// Levels that do not cover the job are left as they are.
TEST_F(ConsumablesFile, ChargeSubtractsAndRewritesExactly) {
  struct row {
    const char* name;
    const char* before;
    int ink;
    int pages;
    const char* after;
    bool charged;
  };
  // A level equal to the cost covers it: 120 ink and 2 sheets leave "0 0", while 119 ink or 1
  // sheet is short and blocks both subtractions. The first row also shows the old line end dropped
  // by the rewrite.
  const row rows[] = {
      {"covered", "500 10\n", 120, 2, "380 8", true},
      {"to 0 exactly", "120 2", 120, 2, "0 0", true},
      {"ink short", "119 10", 120, 2, "119 10", false},
      {"paper short", "500 1", 120, 2, "500 1", false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    dir.Write("consumables.txt", r.before);
    levels before;
    // Starts as the opposite of the expected answer, so the call has to set it in both directions.
    bool charged = !r.charged;
    ASSERT_EQ(Charge_Levels_If_Covered(test_folder, r.ink, r.pages, before, charged),
              file_status::ok);
    EXPECT_EQ(charged, r.charged);
    levels expected;
    ASSERT_TRUE(Parse_Levels(r.before, expected));
    // before holds the levels as read, whether or not the job was charged.
    EXPECT_EQ(before, expected);
    EXPECT_EQ(dir.Read("consumables.txt"), r.after);
    // The rewrite goes through a temporary file that is renamed over the old one; none may be left
    // behind.
    EXPECT_EQ(Program_Temps(dir.path()), std::vector<std::string>{});
  }
}

TEST_F(ConsumablesFile, MissingOrMalformedIsReportedAndNeverCreated) {
  levels value;
  bool charged = false;
  EXPECT_EQ(Read_Levels(test_folder, value), file_status::cannot_open);
  EXPECT_EQ(Charge_Levels_If_Covered(test_folder, 1, 1, value, charged), file_status::cannot_open);
  // Replace_File would create a missing file, so what keeps it absent is the charge returning as
  // soon as its read fails.
  EXPECT_FALSE(dir.Exists("consumables.txt"));
  dir.Write("consumables.txt", "lots of ink");
  EXPECT_EQ(Read_Levels(test_folder, value), file_status::malformed);
  EXPECT_EQ(Charge_Levels_If_Covered(test_folder, 1, 1, value, charged), file_status::malformed);
  EXPECT_FALSE(charged);
  EXPECT_EQ(dir.Read("consumables.txt"), "lots of ink");
}

// A refill's write adds to the level as it stands, stops at the ceiling,
// keeps the other level,
// and refuses (writing nothing) an amount that would take the level below 0.
TEST_F(ConsumablesFile, RefillAddsToTheLevelUpToItsCeiling) {
  struct row {
    const char* name;
    const char* before;
    supply what;
    std::int32_t amount;
    const char* after;
    bool refused;
  };
  // With INT32_MAX the sum is 2900 + 2147483647 = 2147486547, too big for a 32-bit int; it is
  // formed in 64 bits and then cut to 3000. The rows of -500 and -501 stand on either side of the
  // refusal.
  const row rows[] = {
      {"ink", "1000 50", supply::ink, 500, "1500 50", false},
      {"ink to the ceiling", "2900 50", supply::ink, 100, "3000 50", false},
      {"ink past the ceiling", "2900 50", supply::ink, INT32_MAX, "3000 50", false},
      {"ink lowered to 0", "500 50", supply::ink, -500, "0 50", false},
      {"ink below 0 is refused", "500 50", supply::ink, -501, "500 50", true},
      {"paper", "1000 50", supply::paper, 30, "1000 80", false},
      {"paper past the ceiling", "1000 95", supply::paper, 10, "1000 100", false},
      {"paper below 0 is refused", "1000 5", supply::paper, -6, "1000 5", true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    dir.Write("consumables.txt", r.before);
    levels before;
    // Starts wrong on purpose, as charged does in the charge test.
    bool refused = !r.refused;
    ASSERT_EQ(Refill_Levels(test_folder, r.what, r.amount, before, refused), file_status::ok);
    EXPECT_EQ(refused, r.refused);
    levels expected;
    ASSERT_TRUE(Parse_Levels(r.before, expected));
    // Also holds for the refused rows: the levels are read before the amount is judged.
    EXPECT_EQ(before, expected);
    EXPECT_EQ(dir.Read("consumables.txt"), r.after);
  }
  levels before;
  bool refused = false;
  // An unreadable level stops the refill before any write, so the text stays for the user to mend.
  dir.Write("consumables.txt", "lots of ink");
  EXPECT_EQ(Refill_Levels(test_folder, supply::ink, 1, before, refused), file_status::malformed);
  EXPECT_EQ(dir.Read("consumables.txt"), "lots of ink");
  // With the file gone the refill must fail at the open and not start a new file from default
  // levels.
  std::filesystem::remove(dir.File("consumables.txt"));
  EXPECT_EQ(Refill_Levels(test_folder, supply::paper, 1, before, refused),
            file_status::cannot_open);
  EXPECT_FALSE(dir.Exists("consumables.txt"));
}

// Refills and charges from several threads at once all count: each is one
// step under the data-file lock.
TEST_F(ConsumablesFile, RefillsAndChargesAtOnceAllCount) {
  dir.Write("consumables.txt", "1000 100");
  // Usable in the lambdas without a capture because it is a compile-time constant.
  constexpr int rounds = 20;
  std::vector<std::thread> threads;
  threads.reserve(4);
  // Two refilling and two charging threads, each with its own before and flag; what they share is
  // the folder and its lock.
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([] {
      levels before;
      bool refused = false;
      for (int i = 0; i < rounds; ++i)
        EXPECT_EQ(Refill_Levels(test_folder, supply::ink, 10, before, refused), file_status::ok);
    });
    threads.emplace_back([] {
      levels before;
      bool charged = false;
      for (int i = 0; i < rounds; ++i) {
        EXPECT_EQ(Charge_Levels_If_Covered(test_folder, 1, 1, before, charged), file_status::ok);
        // Holds in any interleaving: the charges take 2 * 20 = 40 sheets of the 100 and 40 ink of
        // at least 1000, so no charge finds too little.
        EXPECT_TRUE(charged);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Ink is 1000 + 2 * 20 * 10 - 2 * 20 = 1360 and paper 100 - 40 = 60. Ink cannot pass 1400 on the
  // way, so the ceiling never cuts a refill, and a lost update would show as a different sum.
  EXPECT_EQ(dir.Read("consumables.txt"), "1360 60");
}

// Levels outside 0..3000 ink and 0..100 paper are refused as malformed, with
// the file and the range as the reason; the edges and any spacing around
// the numbers are read, and the file is never changed.
TEST_F(ConsumablesFile, LevelsOutOfRangeAreMalformed) {
  struct row {
    const char* text;
    file_status status;
    levels value;
    const char* reason;
  };
  const row rows[] = {
      {"0 0", file_status::ok, {0, 0}, ""},
      {"3000 100", file_status::ok, {3000, 100}, ""},
      {" \t3000\n100\n", file_status::ok, {3000, 100}, ""},
      {"3000 -1", file_status::malformed, {}, "consumables.txt: paper must be 0 to 100"},
      {"3000 101", file_status::malformed, {}, "consumables.txt: paper must be 0 to 100"},
      {"3001 100", file_status::malformed, {}, "consumables.txt: ink must be 0 to 3000"},
      {"-1 5", file_status::malformed, {}, "consumables.txt: ink must be 0 to 3000"},
      {"2147483647 100", file_status::malformed, {}, "consumables.txt: ink must be 0 to 3000"},
      {"-2147483648 5", file_status::malformed, {}, "consumables.txt: ink must be 0 to 3000"},
      {"5 2147483647\n", file_status::malformed, {}, "consumables.txt: paper must be 0 to 100"},
      {"2999 99     ", file_status::ok, {2999, 99}, ""},  // an in-place rewrite's padding
      {"full", file_status::malformed, {}, ""},           // not two integers: no range to name
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.text);
    dir.Write("consumables.txt", r.text);
    // The range rule must not depend on how the file is opened.
    for (bool writable : {true, false}) {
      // A pair no row can yield, so the check below shows that a failed read leaves the caller's
      // levels alone.
      levels value{-7, -7};
      EXPECT_EQ(Read_Levels(test_folder, value, writable), r.status);
      // Each read clears the reason first, so a good row after a bad one must give an empty text.
      EXPECT_EQ(File_Failure_Reason(), r.reason);
      EXPECT_EQ(value, r.status == file_status::ok ? r.value : (levels{-7, -7}));
    }
    bool charged = true;
    levels before;
    // "0 0" does not cover the job but is still ok, so the status matches that of the plain read
    // in each row.
    EXPECT_EQ(Charge_Levels_If_Covered(test_folder, 1, 1, before, charged), r.status);
    // The bytes are compared for failed rows alone, since a good row may have been charged: "2999
    // 99" becomes "2998 98".
    if (r.status != file_status::ok) {
      EXPECT_FALSE(charged);
      EXPECT_EQ(dir.Read("consumables.txt"), r.text);
    }
  }
}

}  // namespace
