// waitqueue.txt on exact bytes: the count (and its creation of a missing
// queue), the append of a job and the removal of a finished job's entry, and
// the entries this run owns: the drop of the others and the end's removal.
#include "store/queue_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "env_wrapper.h"
#include "os/env.h"
#include "os/text.h"
#include "queue_append.h"
#include "state_hooks.h"
#include "store/consumables_file.h"
#include "store/file_io.h"
#include "store/user_file.h"
#include "temp_dir.h"

namespace {

// The data folder the tests work on, through the tests' Env.
data_folder test_folder{Test_Env()};

using names = std::vector<std::string>;

class QueueFile : public testing::Test {
 protected:
  ino_t Inode() const {
    struct stat info {};
    EXPECT_EQ(::stat(dir.File(queue_file).c_str(), &info), 0);
    return info.st_ino;
  }
  temp_dir dir;
  scoped_cwd cwd{dir.path()};
};

// Every name is read, in order, however many the file holds.
TEST_F(QueueFile, CountReadsEveryName) {
  struct row {
    const char* name;
    std::string file;
    names expected;
  };
  const row rows[] = {
      {"empty", "", {}},
      {"two", "a.txt\nb.txt", {"a.txt", "b.txt"}},
      {"hand-written final line end", "a.txt\nb.txt\n", {"a.txt", "b.txt"}},
      {"duplicates", "a.txt\na.txt", {"a.txt", "a.txt"}},
      {"more than six", "1\n2\n3\n4\n5\n6\n7\n8", {"1", "2", "3", "4", "5", "6", "7", "8"}},
      {"long name", "abcdefghijklmnopqrstuvwxyz.txt", {"abcdefghijklmnopqrstuvwxyz.txt"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    dir.Write(queue_file, r.file);
    names read{"stale"};
    ASSERT_EQ(Count_Queue(test_folder, read), file_status::ok);
    EXPECT_EQ(read, r.expected);
    EXPECT_EQ(dir.Read(queue_file), r.file);
  }
}

TEST_F(QueueFile, CountCreatesMissingQueueEmpty) {
  names read{"stale"};
  ASSERT_EQ(Count_Queue(test_folder, read), file_status::ok);
  EXPECT_TRUE(read.empty());
  EXPECT_EQ(dir.Read(queue_file), "");
}

// A queue that exists but cannot be opened is reported, never replaced by an
// empty one (the fake open refuses the way permission bits would, even as
// root).
TEST_F(QueueFile, CountNeverReplacesQueueItCannotOpen) {
  dir.Write(queue_file, "a.txt\nb.txt");
  struct refused_open : env_wrapper {
    using env_wrapper::env_wrapper;
    int Open(const char* path, int flags, mode_t mode) override {
      if (std::strcmp(path, queue_file) != 0) return env_wrapper::Open(path, flags, mode);
      errno = EACCES;
      return -1;
    }
  } refusing(Posix_Env());
  names read;
  {
    scoped_env use(refusing);
    EXPECT_NE(Count_Queue(test_folder, read), file_status::ok);
  }
  EXPECT_EQ(dir.Read(queue_file), "a.txt\nb.txt");

  std::filesystem::remove(dir.File(queue_file));
  std::filesystem::create_directory(dir.File(queue_file));
  EXPECT_NE(Count_Queue(test_folder, read), file_status::ok);
  EXPECT_TRUE(std::filesystem::is_directory(dir.File(queue_file)));
}

// The job goes last, the first name bare and each later one after a line end.
TEST_F(QueueFile, AppendAddsJobLast) {
  struct row {
    const char* name;
    std::string before;
    std::string job;
    std::string after;
    names written;
  };
  const row rows[] = {
      {"empty queue", "", "a.txt", "a.txt", {"a.txt"}},
      {"two names", "a.txt\nb.txt", "c.txt", "a.txt\nb.txt\nc.txt", {"a.txt", "b.txt", "c.txt"}},
      {"hand-written final line end",
       "a.txt\nb.txt\n",
       "c.txt",
       "a.txt\nb.txt\nc.txt",
       {"a.txt", "b.txt", "c.txt"}},
      {"same name again", "a.txt", "a.txt", "a.txt\na.txt", {"a.txt", "a.txt"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    dir.Write(queue_file, r.before);
    names written;
    ASSERT_EQ(Append_Queue(test_folder, r.job, written), file_status::ok);
    EXPECT_EQ(written, r.written);
    EXPECT_EQ(dir.Read(queue_file), r.after);
    EXPECT_EQ(Program_Temps(dir.path()), std::vector<std::string>{});
  }
}

// The finished job's own entry goes: the first equal one, the oldest.
TEST_F(QueueFile, RemoveTakesFirstEqualEntry) {
  struct row {
    const char* name;
    std::string before;
    std::string job;
    std::string after;
  };
  const row rows[] = {
      {"last", "a.txt\nb.txt\nc.txt", "c.txt", "a.txt\nb.txt"},
      {"first while another waits", "a.txt\nb.txt", "a.txt", "b.txt"},
      {"middle", "a.txt\nb.txt\nc.txt", "b.txt", "a.txt\nc.txt"},
      {"oldest of duplicates", "a.txt\nb.txt\na.txt", "a.txt", "b.txt\na.txt"},
      {"only name", "a.txt", "a.txt", ""},
      {"hand-written final line end", "a.txt\nb.txt\n", "b.txt", "a.txt"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    dir.Write(queue_file, r.before);
    ASSERT_EQ(Remove_Queue_Entry(test_folder, r.job), file_status::ok);
    EXPECT_EQ(dir.Read(queue_file), r.after);
    EXPECT_EQ(Program_Temps(dir.path()), std::vector<std::string>{});
  }
}

// With no equal entry the queue is not rewritten: same bytes, same inode.
TEST_F(QueueFile, RemoveWithoutEqualEntryLeavesFileAsIs) {
  const std::string before = "a.txt\nb.txt\n";
  dir.Write(queue_file, before);
  ino_t inode = Inode();
  ASSERT_EQ(Remove_Queue_Entry(test_folder, "A.txt"), file_status::ok);
  EXPECT_EQ(dir.Read(queue_file), before);
  EXPECT_EQ(Inode(), inode);
}

// The round trips of a short session, each step on the previous bytes.
TEST_F(QueueFile, AppendsAndRemovalsInSequence) {
  dir.Write(queue_file, "");
  names written;
  ASSERT_EQ(Append_Queue(test_folder, "a.txt", written), file_status::ok);
  ASSERT_EQ(Append_Queue(test_folder, "b.txt", written), file_status::ok);
  ASSERT_EQ(Append_Queue(test_folder, "c.txt", written), file_status::ok);
  EXPECT_EQ(dir.Read(queue_file), "a.txt\nb.txt\nc.txt");
  ASSERT_EQ(Remove_Queue_Entry(test_folder, "c.txt"), file_status::ok);
  EXPECT_EQ(dir.Read(queue_file), "a.txt\nb.txt");
  ASSERT_EQ(Remove_Queue_Entry(test_folder, "b.txt"), file_status::ok);
  EXPECT_EQ(dir.Read(queue_file), "a.txt");
  ASSERT_EQ(Remove_Queue_Entry(test_folder, "a.txt"), file_status::ok);
  EXPECT_EQ(dir.Read(queue_file), "");
}

// The queue vanishing while the program runs is reported by the append and
// the removal, which never create it.
TEST_F(QueueFile, AppendAndRemoveReportMissingQueue) {
  names written;
  EXPECT_EQ(Append_Queue(test_folder, "a.txt", written), file_status::cannot_open);
  EXPECT_EQ(Remove_Queue_Entry(test_folder, "a.txt"), file_status::cannot_open);
  EXPECT_FALSE(dir.Exists(queue_file));
}

}  // namespace

namespace {

// The entries this run owns start empty in every test and are forgotten
// after it, so no test sees another's.
class OwnQueueEntries : public QueueFile {
 protected:
  OwnQueueEntries() { Forget_Own_Queue_Entries(test_folder); }
  ~OwnQueueEntries() override { Forget_Own_Queue_Entries(test_folder); }
  // Runs the appends and removals of this run's jobs on the file as given.
  void Run_Jobs(const std::string& file, const names& appended, const names& removed) {
    dir.Write(queue_file, file);
    names written;
    for (const std::string& job : appended)
      EXPECT_EQ(Append_Queue(test_folder, job, written), file_status::ok);
    for (const std::string& job : removed)
      EXPECT_EQ(Remove_Queue_Entry(test_folder, job), file_status::ok);
  }
};

// Only entries this run appended and has not removed survive the drop; of
// equal names, the latest are this run's; a drop of nothing leaves the file
// as it was.
TEST_F(OwnQueueEntries, DropKeepsOnlyThisRunsEntries) {
  struct row {
    const char* name;
    std::string file;
    names appended;
    names removed;
    int dropped;
    std::string after;
  };
  const row rows[] = {
      {"none of this run", "x\ny", {}, {}, 2, ""},
      {"this run's after stale ones", "x", {"a", "b"}, {}, 1, "a\nb"},
      {"a stale entry of the same name", "a\nx", {"a"}, {}, 2, "a"},
      {"two of this run of one name", "a", {"a", "a"}, {}, 1, "a\na"},
      {"an entry its job's end removed", "x", {"a"}, {"a"}, 1, ""},
      {"nothing stale", "", {"a", "b"}, {"a"}, 0, "b"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    Forget_Own_Queue_Entries(test_folder);
    Run_Jobs(r.file, r.appended, r.removed);
    ino_t before = Inode();
    int dropped = -1;
    ASSERT_EQ(Drop_Stale_Queue_Entries(test_folder, dropped), file_status::ok);
    EXPECT_EQ(dropped, r.dropped);
    EXPECT_EQ(dir.Read(queue_file), r.after);
    if (r.dropped == 0) {
      EXPECT_EQ(Inode(), before) << "a drop of nothing rewrote the file";
    }
  }
}

// This run's entry edited away by hand: no drop brings it back.
TEST_F(OwnQueueEntries, DropNeverAddsAnEntry) {
  Run_Jobs("", {"a"}, {});
  dir.Write(queue_file, "x");
  int dropped = -1;
  ASSERT_EQ(Drop_Stale_Queue_Entries(test_folder, dropped), file_status::ok);
  EXPECT_EQ(dropped, 1);
  EXPECT_EQ(dir.Read(queue_file), "");
}

// A missing queue has nothing to drop, and is not created.
TEST_F(OwnQueueEntries, DropOfAMissingQueueTouchesNothing) {
  int dropped = -1;
  ASSERT_EQ(Drop_Stale_Queue_Entries(test_folder, dropped), file_status::ok);
  EXPECT_EQ(dropped, 0);
  EXPECT_FALSE(dir.Exists(queue_file));
}

// The program's end removes exactly this run's entries, the latest of equal
// names, and owns none afterwards.
TEST_F(OwnQueueEntries, EndRemovesThisRunsEntriesOnly) {
  Run_Jobs("x\na", {"b", "a"}, {});
  ASSERT_EQ(dir.Read(queue_file), "x\na\nb\na");
  {
    mutex_lock lock(test_folder.lock);
    ASSERT_EQ(Remove_Own_Queue_Entries_Locked(test_folder), file_status::ok);
  }
  EXPECT_EQ(dir.Read(queue_file), "x\na");
  int dropped = -1;
  ASSERT_EQ(Drop_Stale_Queue_Entries(test_folder, dropped), file_status::ok);
  EXPECT_EQ(dropped, 2);
}

// Each entry's owner agrees with the drop: the latest of equal names are
// this run's, matched newest with newest, and the others have none.
TEST_F(OwnQueueEntries, OwnersMatchTheDrop) {
  const queue_owner kim = 1, lee = 2;
  dir.Write(queue_file, "a\nx");
  names written;
  ASSERT_EQ(Append_Queue(test_folder, "a", written, kim), file_status::ok);
  ASSERT_EQ(Append_Queue(test_folder, "b", written, lee), file_status::ok);
  ASSERT_EQ(Append_Queue(test_folder, "a", written, lee), file_status::ok);
  names read;
  ASSERT_EQ(Read_Name_File(Test_Env(), queue_file, O_RDONLY, read), file_status::ok);
  ASSERT_EQ(read, (names{"a", "x", "a", "b", "a"}));
  std::vector<queue_owner> owners;
  {
    mutex_lock lock(test_folder.lock);
    owners = Queue_Owners_Locked(test_folder, read);
  }
  EXPECT_EQ(owners, (std::vector<queue_owner>{no_queue_owner, no_queue_owner, kim, lee, lee}));
  int dropped = -1;
  ASSERT_EQ(Drop_Stale_Queue_Entries(test_folder, dropped), file_status::ok);
  EXPECT_EQ(dir.Read(queue_file), "a\nb\na");
}

}  // namespace
