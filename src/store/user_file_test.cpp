// registereduser.txt on exact bytes: counting, listing, appending and the
// rewrite without a name.
#include "store/user_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "env_wrapper.h"
#include "os/text.h"
#include "store/consumables_file.h"
#include "store/file_io.h"
#include "store/queue_file.h"
#include "temp_dir.h"

namespace {

// The data folder the tests work on, through the tests' Env.
data_folder test_folder{Test_Env()};

class UserFile : public testing::Test {
 protected:
  ino_t Inode() const {
    struct stat info {};
    EXPECT_EQ(::stat(dir.File(registered_file).c_str(), &info), 0);
    return info.st_ino;
  }
  temp_dir dir;
  scoped_cwd cwd{dir.path()};
};

// Names are whole whitespace-delimited words, compared byte for byte.
TEST_F(UserFile, CountsEqualEntriesExactly) {
  struct row {
    const char* name;
    std::string file;
    std::string who;
    int count;
  };
  const row rows[] = {
      {"registered", "kim\nlee", "kim", 1},
      {"case matters", "kim\nlee", "Kim", 0},
      {"last name", "kim\nlee", "lee", 1},
      {"no prefix match", "kim\nlee", "ki", 0},
      {"twice", "\nkim\nlee\nkim", "kim", 2},
      {"hand-written final line end", "kim\nlee\n", "lee", 1},
      {"any whitespace", " kim\t lee \r\n", "lee", 1},
      {"empty file", "", "kim", 0},
      {"long name compared whole", "kim\nabcdefghijklmn", "abcdefghijklmn", 1},
      {"long name's first ten", "kim\nabcdefghijklmn", "abcdefghij", 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    dir.Write(registered_file, r.file);
    int count = -1;
    ASSERT_EQ(Count_Registered(test_folder, r.who, count), file_status::ok);
    EXPECT_EQ(count, r.count);
    EXPECT_EQ(dir.Read(registered_file), r.file);
  }
}

// A final line end or blank lines add no entry; long names are kept whole.
TEST_F(UserFile, ListsNamesInFileOrder) {
  dir.Write(registered_file, "\nkim\n\nlee\nabcdefghijklmn\n");
  std::vector<std::string> names;
  ASSERT_EQ(List_Registered(test_folder, names), file_status::ok);
  EXPECT_EQ(names, (std::vector<std::string>{"kim", "lee", "abcdefghijklmn"}));
}

// An append writes exactly "\n" and the name, whatever the file held.
TEST_F(UserFile, AddWritesLineEndThenName) {
  struct row {
    const char* name;
    std::string before;
    std::string after;
  };
  const row rows[] = {
      {"two names", "kim\nlee", "kim\nlee\npark"},
      {"empty file", "", "\npark"},
      {"hand-written final line end", "kim\nlee\n", "kim\nlee\n\npark"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    dir.Write(registered_file, r.before);
    int count = -1;
    ASSERT_EQ(Add_Registered(test_folder, "park", count), file_status::ok);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(dir.Read(registered_file), r.after);
    ASSERT_EQ(Count_Registered(test_folder, "park", count), file_status::ok);
    EXPECT_EQ(count, 1);
  }
}

// The rewrite keeps the other names in order, joined by single line ends.
TEST_F(UserFile, RemoveRewritesWithoutEveryEqualEntry) {
  struct row {
    const char* name;
    std::string before;
    std::string who;
    std::string after;
    int removed;
    std::vector<std::string> kept;
  };
  const row rows[] = {
      {"first of three", "kim\nlee\npark", "kim", "lee\npark", 1, {"lee", "park"}},
      {"last of three", "kim\nlee\npark", "park", "kim\nlee", 1, {"kim", "lee"}},
      {"every equal entry", "kim\nlee\nkim\npark\nkim", "kim", "lee\npark", 3, {"lee", "park"}},
      {"only name", "\nkim", "kim", "", 1, {}},
      {"hand-edited layout", "\nkim\n\nlee  park\n", "lee", "kim\npark", 1, {"kim", "park"}},
      {"long name", "abcdefghijklmn\nkim", "abcdefghijklmn", "kim", 1, {"kim"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    dir.Write(registered_file, r.before);
    std::vector<std::string> kept{"stale"};
    int removed = -1;
    ASSERT_EQ(Remove_Registered(test_folder, r.who, kept, removed), file_status::ok);
    EXPECT_EQ(removed, r.removed);
    EXPECT_EQ(kept, r.kept);
    EXPECT_EQ(dir.Read(registered_file), r.after);
    EXPECT_EQ(Program_Temps(dir.path()), std::vector<std::string>{});
  }
}

// With no equal entry the file is not rewritten: same bytes, same inode.
TEST_F(UserFile, RemoveOfAbsentNameLeavesFileUntouched) {
  const std::string before = "kim\nlee\npark\n";  // a rewrite would drop the final line end
  dir.Write(registered_file, before);
  ino_t inode = Inode();
  std::vector<std::string> kept;
  int removed = -1;
  ASSERT_EQ(Remove_Registered(test_folder, "Kim", kept, removed), file_status::ok);
  EXPECT_EQ(removed, 0);
  EXPECT_EQ(kept, (std::vector<std::string>{"kim", "lee", "park"}));
  EXPECT_EQ(dir.Read(registered_file), before);
  EXPECT_EQ(Inode(), inode);
}

// No fixed table: a roster of any length survives a deletion whole.
TEST_F(UserFile, RemoveKeepsMoreThanFortyNames) {
  std::vector<std::string> names;
  names.reserve(45);
  for (int i = 0; i < 45; ++i) names.push_back("user" + std::to_string(i));
  dir.Write(registered_file, Join_Names(names));
  std::vector<std::string> kept;
  int removed = 0;
  ASSERT_EQ(Remove_Registered(test_folder, "user3", kept, removed), file_status::ok);
  names.erase(names.begin() + 3);
  EXPECT_EQ(removed, 1);
  EXPECT_EQ(kept, names);
  EXPECT_EQ(dir.Read(registered_file), Join_Names(names));
}

// Add counts and appends in one step: a new name is appended once, a
// registered one is counted and the file left as it was; from several
// threads at once, one name goes in once.
TEST_F(UserFile, AddAppendsOnlyANewNameInOneStep) {
  struct row {
    const char* name;
    std::string before;
    std::string after;
    int count;
  };
  const row rows[] = {
      {"new name", "kim\nlee", "kim\nlee\npark", 0},
      {"empty file", "", "\npark", 0},
      {"registered", "kim\npark", "kim\npark", 1},
      {"registered twice", "park\nkim\npark", "park\nkim\npark", 2},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    dir.Write(registered_file, r.before);
    int count = -1;
    ASSERT_EQ(Add_Registered(test_folder, "park", count), file_status::ok);
    EXPECT_EQ(count, r.count);
    EXPECT_EQ(dir.Read(registered_file), r.after);
  }

  dir.Write(registered_file, "kim");
  std::atomic<int> added{0};
  std::vector<std::thread> threads;
  threads.reserve(8);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&added] {
      int count = -1;
      EXPECT_EQ(Add_Registered(test_folder, "park", count), file_status::ok);
      if (count == 0) ++added;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(added, 1);
  EXPECT_EQ(dir.Read(registered_file), "kim\npark");
}

// The program never creates the roster: every operation reports the missing
// file and leaves it missing.
TEST_F(UserFile, MissingFileIsReportedAndNotCreated) {
  int count = 0;
  std::vector<std::string> names;
  int removed = 0;
  EXPECT_EQ(Count_Registered(test_folder, "kim", count), file_status::cannot_open);
  EXPECT_EQ(List_Registered(test_folder, names), file_status::cannot_open);
  EXPECT_EQ(Remove_Registered(test_folder, "kim", names, removed), file_status::cannot_open);
  EXPECT_EQ(Add_Registered(test_folder, "kim", count), file_status::cannot_open);
  EXPECT_FALSE(dir.Exists(registered_file));
}

}  // namespace
