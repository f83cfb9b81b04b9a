// The whole-file helpers, and every rewriting operation of the three data
// files with each of its file calls failing in turn through the seam.
#include "store/file_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "env_wrapper.h"
#include "fault_env.h"
#include "os/env.h"
#include "queue_append.h"
#include "state_hooks.h"
#include "store/consumables_file.h"
#include "store/queue_file.h"
#include "store/user_file.h"
#include "temp_dir.h"

namespace {

// The data folder the tests work on, through the tests' Env.
data_folder test_folder{Test_Env()};

class ReplaceFile : public testing::Test {
 protected:
  temp_dir dir;
  scoped_cwd cwd{dir.path()};
};

// Files under the old fixed temporary name and leftovers of a killed run
// under the program's own pattern are never read, replaced or removed.
TEST_F(ReplaceFile, LeavesEveryOtherFileAlone) {
  dir.Write("waitqueue.txt", "a.txt");
  dir.Write("waitqueue.txt.tmp", "the user's");
  dir.Write(".waitqueue.txt.Left00", "half of someth");
  dir.Write("victim", "keep me");
  std::filesystem::create_symlink(dir.File("victim"), dir.File("consumables.txt.tmp"));
  dir.Write("consumables.txt", "1 1");
  ASSERT_EQ(Replace_File(Test_Env(), "waitqueue.txt", "b.txt"), file_status::ok);
  ASSERT_EQ(Replace_File(Test_Env(), "consumables.txt", "2 2"), file_status::ok);
  EXPECT_EQ(dir.Read("waitqueue.txt"), "b.txt");
  EXPECT_EQ(dir.Read("consumables.txt"), "2 2");
  EXPECT_EQ(dir.Read("waitqueue.txt.tmp"), "the user's");
  EXPECT_EQ(dir.Read(".waitqueue.txt.Left00"), "half of someth");
  EXPECT_EQ(dir.Read("victim"), "keep me");
  EXPECT_TRUE(std::filesystem::is_symlink(dir.File("consumables.txt.tmp")));
  EXPECT_EQ(Program_Temps(dir.path()), std::vector<std::string>{".waitqueue.txt.Left00"});
}

// Each rewrite draws a fresh hidden name and creates it with O_EXCL; a name
// that is taken is drawn again, a bounded number of times, and then the
// rewrite fails with the original intact.
TEST_F(ReplaceFile, TakenTempNamesAreDrawnAgain) {
  dir.Write("consumables.txt", "500 10");
  // Finds the first `taken` names taken (all of them when -1).
  struct taken_names : env_wrapper {
    using env_wrapper::env_wrapper;
    std::vector<std::string> names;
    int taken = 3;
    int Open(const char* path, int flags, mode_t mode) override {
      if ((flags & O_CREAT) == 0) return env_wrapper::Open(path, flags, mode);  // the folder
      names.push_back(path);
      if ((flags & O_EXCL) == 0 || (flags & O_NOFOLLOW) == 0) ADD_FAILURE() << "a plain create";
      if (taken != 0) {
        --taken;
        errno = EEXIST;
        return -1;
      }
      return env_wrapper::Open(path, flags, mode);
    }
  } env(Posix_Env());
  std::optional<scoped_env> use(env);
  auto* names = &env.names;
  auto* taken = &env.taken;
  ASSERT_EQ(Replace_File(Test_Env(), "consumables.txt", "0 0"), file_status::ok);
  EXPECT_EQ(dir.Read("consumables.txt"), "0 0");
  ASSERT_EQ(names->size(), 4u);
  for (const std::string& name : *names) EXPECT_TRUE(Is_Program_Temp(name)) << name;
  EXPECT_EQ(std::set<std::string>(names->begin(), names->end()).size(), 4u);

  *taken = -1;  // every name is taken
  names->clear();
  EXPECT_EQ(Replace_File(Test_Env(), "consumables.txt", "1 1"), file_status::write_failed);
  EXPECT_EQ(File_Failure_Reason(), "consumables.txt: File exists");
  EXPECT_EQ(names->size(), 100u);
  EXPECT_EQ(dir.Read("consumables.txt"), "0 0");
  use.reset();
  EXPECT_EQ(Program_Temps(dir.path()), std::vector<std::string>{});
}

// Only a regular file of at most data_file_cap bytes is read; anything else
// in a data file's place fails at once, with the file's name and the reason.
TEST_F(ReplaceFile, ReadsOnlyRegularFilesOfBoundedSize) {
  std::filesystem::create_directory(dir.File("folder"));
  ASSERT_EQ(mkfifo(dir.File("fifo").c_str(), 0644), 0);
  std::filesystem::create_symlink("/dev/zero", dir.File("zero"));
  dir.Write("big", std::string(data_file_cap + 1, 'x'));
  dir.Write("cap", std::string(data_file_cap, 'x'));
  struct row {
    const char* name;
    int flags;
    const char* reason;  // null: read whole
  };
  const row rows[] = {
      {"folder", O_RDONLY, "folder: Is a directory"},
      {"folder", O_RDWR, "folder: Is a directory"},
      {"fifo", O_RDWR, "fifo: not a regular file"},
      {"fifo", O_RDONLY, "fifo: not a regular file"},
      {"zero", O_RDONLY, "zero: a symbolic link, not the file itself"},
      {"/dev/zero", O_RDONLY, "/dev/zero: not a regular file"},
      {"big", O_RDONLY, "big: File too large"},
      {"missing", O_RDWR, "missing: No such file or directory"},
      {"cap", O_RDONLY, nullptr},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.name) + (r.flags == O_RDWR ? " read-write" : " read-only"));
    std::string text;
    bool missing = true;
    file_status status = Read_Whole_File(Test_Env(), r.name, r.flags, text, &missing);
    EXPECT_EQ(missing, std::string(r.name) == "missing");
    if (r.reason == nullptr) {
      EXPECT_EQ(status, file_status::ok);
      EXPECT_EQ(text.size(), data_file_cap);
      EXPECT_EQ(File_Failure_Reason(), "");
    } else {
      EXPECT_EQ(status, file_status::cannot_open);
      EXPECT_EQ(File_Failure_Reason(), r.reason);
    }
  }
  // Appending needs a regular file too, and does not wait for a reader.
  EXPECT_EQ(Append_To_File(Test_Env(), "fifo", "x"), file_status::cannot_open);
  EXPECT_EQ(Append_To_File(Test_Env(), "/dev/zero", "x"), file_status::cannot_open);
  EXPECT_EQ(File_Failure_Reason(), "/dev/zero: not a regular file");
}

// The rewritten file keeps the permission bits the original had, whatever
// the umask, and never a set-id or sticky bit.
TEST_F(ReplaceFile, KeepsPermissionBits) {
  struct row {
    const char* name;
    mode_t before;
    mode_t after;
  };
  const row rows[] = {
      {"private", 0600, 0600},   {"group reads", 0640, 0640},  {"group writes", 0664, 0664},
      {"all write", 0666, 0666}, {"set-id bits", 06755, 0755}, {"sticky", 01777, 0777},
  };
  mode_t saved = ::umask(022);
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    dir.Write("registereduser.txt", "kim");
    ASSERT_EQ(::chmod(dir.File("registereduser.txt").c_str(), r.before), 0);
    ASSERT_EQ(Replace_File(Test_Env(), "registereduser.txt", "lee"), file_status::ok);
    struct stat info {};
    ASSERT_EQ(::stat(dir.File("registereduser.txt").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, r.after);
    EXPECT_EQ(dir.Read("registereduser.txt"), "lee");
  }
  ::umask(saved);
}

// The new file is given the old one's owner and group: the real change as
// root, and through the seam (an Env that records it) for anyone. Where the
// system refuses the owner, the group alone is tried, and the rewrite goes
// on.
TEST_F(ReplaceFile, KeepsOwnerAndGroupWhereAllowed) {
  struct chown_log : env_wrapper {
    using env_wrapper::env_wrapper;
    std::vector<std::pair<uid_t, gid_t>> asked;
    int Fchown(int, uid_t owner, gid_t group) override {
      asked.emplace_back(owner, group);
      errno = EPERM;
      return -1;
    }
  } refusing(Posix_Env());
  dir.Write("waitqueue.txt", "a.txt");
  struct stat old {};
  ASSERT_EQ(::stat(dir.File("waitqueue.txt").c_str(), &old), 0);
  {
    scoped_env use(refusing);
    ASSERT_EQ(Replace_File(Test_Env(), "waitqueue.txt", "b.txt"), file_status::ok);
  }
  EXPECT_EQ(dir.Read("waitqueue.txt"), "b.txt");
  const std::vector<std::pair<uid_t, gid_t>> expected = {{old.st_uid, old.st_gid},
                                                         {static_cast<uid_t>(-1), old.st_gid}};
  EXPECT_EQ(refusing.asked, expected);

  if (::geteuid() != 0) GTEST_SKIP() << "changing a file's owner needs root";
  ASSERT_EQ(::chown(dir.File("waitqueue.txt").c_str(), 65534, 65534), 0);
  ASSERT_EQ(Replace_File(Test_Env(), "waitqueue.txt", "c.txt"), file_status::ok);
  struct stat now {};
  ASSERT_EQ(::stat(dir.File("waitqueue.txt").c_str(), &now), 0);
  EXPECT_EQ(now.st_uid, 65534u);
  EXPECT_EQ(now.st_gid, 65534u);
  EXPECT_EQ(dir.Read("waitqueue.txt"), "c.txt");
}

// A folder that refuses the temporary file or the rename over the file (a
// sticky folder and another user's file) gets the file rewritten in place:
// the same file, its new content whole, cut to the new length, its mode and
// owner untouched, flushed, and no temp left behind.
TEST_F(ReplaceFile, RewritesInPlaceWhereTheFolderRefuses) {
  struct refusing_folder : env_wrapper {
    using env_wrapper::env_wrapper;
    bool refuse_create = false;
    int error = EPERM;
    int fsyncs = 0;
    int Open(const char* path, int flags, mode_t mode) override {
      // cppcheck-suppress knownConditionTrueFalse ; the rows set it before each call
      if (refuse_create && (flags & O_CREAT) != 0) {
        errno = error;
        return -1;
      }
      return env_wrapper::Open(path, flags, mode);
    }
    int Rename(const char*, const char*) override {
      errno = error;
      return -1;
    }
    int Fsync(int fd) override {
      ++fsyncs;
      return env_wrapper::Fsync(fd);
    }
  } folder(Posix_Env());
  struct row {
    const char* name;
    bool refuse_create;
    int error;
    std::string before, after;
  };
  const row rows[] = {
      {"rename refused, shorter", false, EPERM, "kim\nlee\npark", "kim"},
      {"rename refused, longer", false, EACCES, "kim", "kim\nlee\npark"},
      {"temp file refused", true, EACCES, "500 10", "3000 100"},
      {"emptied", false, EPERM, "a.txt", ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    dir.Write("registereduser.txt", r.before);
    ASSERT_EQ(::chmod(dir.File("registereduser.txt").c_str(), 0664), 0);
    struct stat before {};
    ASSERT_EQ(::stat(dir.File("registereduser.txt").c_str(), &before), 0);
    folder.refuse_create = r.refuse_create;
    folder.error = r.error;
    folder.fsyncs = 0;
    {
      scoped_env use(folder);
      ASSERT_EQ(Replace_File(Test_Env(), "registereduser.txt", r.after), file_status::ok);
    }
    EXPECT_EQ(dir.Read("registereduser.txt"), r.after);
    struct stat after {};
    ASSERT_EQ(::stat(dir.File("registereduser.txt").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0664u);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_GE(folder.fsyncs, 1);
    EXPECT_EQ(Program_Temps(dir.path()), std::vector<std::string>{});
  }
  // Any other refusal is a failure with the old file whole, and a missing
  // file is never created in place.
  folder.refuse_create = false;
  folder.error = EXDEV;
  dir.Write("registereduser.txt", "kim");
  {
    scoped_env use(folder);
    EXPECT_EQ(Replace_File(Test_Env(), "registereduser.txt", "lee"), file_status::write_failed);
    // cppcheck-suppress unreadVariable ; the refused rename reads it through the seam
    folder.error = EPERM;
    EXPECT_EQ(Replace_File(Test_Env(), "waitqueue.txt", "a.txt"), file_status::write_failed);
  }
  EXPECT_EQ(dir.Read("registereduser.txt"), "kim");
  EXPECT_FALSE(dir.Exists("waitqueue.txt"));
  EXPECT_EQ(Program_Temps(dir.path()), std::vector<std::string>{});
}

// A link in a data file's place is never read, appended to, rewritten or
// replaced, whether it points at a file or nowhere; the file it points at
// keeps its bytes and no copy of them appears.
TEST_F(ReplaceFile, NeverGoesThroughALinkInTheFilesPlace) {
  temp_dir outside;
  outside.Write("secret", "db_password=hunter2");
  std::filesystem::create_symlink(outside.File("secret"), dir.File("waitqueue.txt"));
  std::filesystem::create_symlink(outside.File("gone"), dir.File("registereduser.txt"));
  const std::string reason = ": a symbolic link, not the file itself";
  for (const char* name : {"waitqueue.txt", "registereduser.txt"}) {
    SCOPED_TRACE(name);
    std::string text;
    bool missing = true;
    EXPECT_EQ(Read_Whole_File(Test_Env(), name, O_RDWR, text, &missing), file_status::cannot_open);
    EXPECT_FALSE(missing);  // so a queue count does not create one through it
    EXPECT_EQ(File_Failure_Reason(), name + reason);
    EXPECT_EQ(Append_To_File(Test_Env(), name, "\nx"), file_status::cannot_open);
    EXPECT_EQ(File_Failure_Reason(), name + reason);
    EXPECT_EQ(Replace_File(Test_Env(), name, "x"), file_status::cannot_open);
    EXPECT_EQ(File_Failure_Reason(), name + reason);
    EXPECT_TRUE(std::filesystem::is_symlink(dir.File(name)));
  }
  EXPECT_EQ(outside.Read("secret"), "db_password=hunter2");
  EXPECT_FALSE(outside.Exists("gone"));
  EXPECT_EQ(Program_Temps(dir.path()), std::vector<std::string>{});
}

// --- Fault injection ---

// The file calls of an operation that the sweep fails in turn: every read
// and every write.
constexpr std::array swept_calls = {
    env_call::open,   env_call::read,  env_call::fstat, env_call::fstatat, env_call::fchown,
    env_call::fchmod, env_call::write, env_call::fsync, env_call::close,   env_call::rename};

// What an operation must do when one of its calls fails.
enum class outcome {
  old_content,  // report the failure, every file as it was
  new_content,  // the failure is harmless: ok, the result whole
  not_synced,   // after the rename: sync_failed, the new content in place
};

// The outcome the failed call in log calls for. Harmless: the close of a
// descriptor that was only read (a file or the folder), and the change of
// owner, which is kept only where the system allows it. After a rename only
// the folder's open and flush remain, and the new content is already in
// place.
outcome Outcome_Of(const std::vector<env_event>& log) {
  std::set<int> written;
  bool renamed = false;
  for (const env_event& event : log) {
    if (event.kind == env_call::open && (event.flags & O_ACCMODE) == O_WRONLY)
      written.insert(event.fd);
    if (event.kind == env_call::write) written.insert(event.fd);
    if (event.failed) {
      if (event.kind == env_call::close && !written.contains(event.fd)) return outcome::new_content;
      if (event.kind == env_call::fchown) return outcome::new_content;
      return renamed ? outcome::not_synced : outcome::old_content;
    }
    if (event.kind == env_call::close) written.erase(event.fd);
    if (event.kind == env_call::rename) renamed = true;
  }
  ADD_FAILURE() << "no call failed";
  return outcome::old_content;
}

using files = std::map<std::string, std::string>;

// Every file in the directory with its bytes, so a stray temp shows too.
files Snapshot(const temp_dir& dir) {
  files found;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    std::string name = entry.path().filename().string();
    found[name] = dir.Read(name).value_or("<unreadable>");
  }
  return found;
}

struct operation {
  const char* name;
  files before;
  files after;
  std::function<file_status()> run;
};

files With(files base, const std::string& name, const std::optional<std::string>& content) {
  if (content)
    base[name] = *content;
  else
    base.erase(name);
  return base;
}

// Each data-file operation, with each of its opens, reads, stats, writes,
// flushes, closes and renames failing in turn, reports the failure with the
// file's name and leaves every file as it was with no temp behind. Only the
// close of a file it merely read and the change of owner may fail
// unnoticed, and then the result is whole; a failure after the rename
// (the folder's flush) is reported as sync_failed with the new content.
TEST(DataFileFaults, EveryFailingStepLeavesOldContent) {
  const files start = {{consumables_file, "500 10\n"},
                       {registered_file, "kim\nlee\npark"},
                       {queue_file, "a.txt\nb.txt\na.txt"}};
  std::vector<std::string> kept, queue;
  int removed = 0;
  const operation operations[] = {
      {"refill", start, With(start, consumables_file, "3000 10"),
       [] {
         levels before;
         bool refused = false;
         return Refill_Levels(test_folder, supply::ink, 2500, before, refused);
       }},
      {"charge", start, With(start, consumables_file, "380 8"),
       [] {
         levels before;
         bool charged = false;
         return Charge_Levels_If_Covered(test_folder, 120, 2, before, charged);
       }},
      {"add user", start, With(start, registered_file, "kim\nlee\npark\nchoi"),
       [&] { return Add_Registered(test_folder, "choi", removed); }},
      {"remove user", start, With(start, registered_file, "lee\npark"),
       [&] { return Remove_Registered(test_folder, "kim", kept, removed); }},
      {"append job", start, With(start, queue_file, "a.txt\nb.txt\na.txt\nc.txt"),
       [&] { return Append_Queue(test_folder, "c.txt", queue); }},
      {"remove job", start, With(start, queue_file, "b.txt\na.txt"),
       [] { return Remove_Queue_Entry(test_folder, "a.txt"); }},
      {"create queue", With(start, queue_file, std::nullopt), With(start, queue_file, ""),
       [&] { return Count_Queue(test_folder, queue); }},
      {"drop stale jobs", start, With(start, queue_file, ""),
       [&] { return Drop_Stale_Queue_Entries(test_folder, removed); }},
      {"read levels", start, start,
       [] {
         levels value;
         return Read_Levels(test_folder, value, true);
       }},
      {"count users", start, start, [&] { return Count_Registered(test_folder, "kim", removed); }},
      {"list users", start, start, [&] { return List_Registered(test_folder, kept); }},
      {"count queue", start, start, [&] { return Count_Queue(test_folder, queue); }},
  };
  int cases = 0;
  std::map<outcome, int> seen;
  for (const operation& op : operations) {
    SCOPED_TRACE(op.name);
    fault_env counted;
    {
      temp_dir dir;
      scoped_cwd cwd(dir.path());
      for (const auto& [name, content] : op.before) dir.Write(name, content);
      Forget_Own_Queue_Entries(test_folder);
      file_status status;
      {
        scoped_env use(counted);
        status = op.run();
      }
      ASSERT_EQ(status, file_status::ok);
      ASSERT_EQ(Snapshot(dir), op.after);
    }
    for (env_call kind : swept_calls) {
      for (int at = 0; at < counted.Calls(kind); ++at) {
        SCOPED_TRACE(std::string(Env_Call_Name(kind)) + " call " + std::to_string(at));
        temp_dir dir;
        scoped_cwd cwd(dir.path());
        for (const auto& [name, content] : op.before) dir.Write(name, content);
        fault_env faults;
        faults.Fail(kind, at, kind == env_call::write ? ENOSPC : EIO);
        Forget_Own_Queue_Entries(test_folder);
        file_status status;
        {
          scoped_env use(faults);
          status = op.run();
        }
        ++cases;
        ASSERT_TRUE(faults.Hit());
        outcome expected = Outcome_Of(faults.Log());
        ++seen[expected];
        switch (expected) {
          case outcome::old_content:
            EXPECT_NE(status, file_status::ok);
            EXPECT_NE(status, file_status::sync_failed);
            EXPECT_NE(File_Failure_Reason(), "");
            EXPECT_EQ(Snapshot(dir), op.before);
            break;
          case outcome::new_content:
            EXPECT_EQ(status, file_status::ok);
            EXPECT_EQ(Snapshot(dir), op.after);
            break;
          case outcome::not_synced:
            EXPECT_EQ(status, file_status::sync_failed);
            EXPECT_NE(File_Failure_Reason(), "");
            EXPECT_EQ(Snapshot(dir), op.after);
            break;
        }
      }
    }
  }
  // The sweep really ran through the operations' steps, and met each outcome.
  EXPECT_GE(cases, 100);
  EXPECT_GT(seen[outcome::old_content], 0);
  EXPECT_GT(seen[outcome::new_content], 0);
  EXPECT_GT(seen[outcome::not_synced], 0);
}

// Every rename of a data file is followed by a flush of its folder, through
// a descriptor of the folder itself, before the operation returns.
TEST(DataFileFaults, FolderIsFlushedAfterEveryRename) {
  temp_dir dir;
  scoped_cwd cwd(dir.path());
  dir.Write(consumables_file, "500 10");
  dir.Write(registered_file, "kim\nlee");
  dir.Write(queue_file, "a.txt");
  fault_env counted;
  {
    std::vector<std::string> kept, queue;
    int removed = 0;
    scoped_env use(counted);
    levels before;
    bool refused = false, charged = false;
    ASSERT_EQ(Refill_Levels(test_folder, supply::ink, 2500, before, refused), file_status::ok);
    ASSERT_EQ(Charge_Levels_If_Covered(test_folder, 10, 1, before, charged), file_status::ok);
    ASSERT_TRUE(charged);
    ASSERT_EQ(Remove_Registered(test_folder, "kim", kept, removed), file_status::ok);
    ASSERT_EQ(Append_Queue(test_folder, "b.txt", queue), file_status::ok);
    ASSERT_EQ(Remove_Queue_Entry(test_folder, "a.txt"), file_status::ok);
  }
  const std::vector<env_event> log = counted.Log();
  int renames = 0, folder_flushes = 0;
  for (std::size_t i = 0; i < log.size(); ++i) {
    if (log[i].kind != env_call::rename) continue;
    ++renames;
    SCOPED_TRACE("rename " + std::to_string(renames));
    // Next: the folder's open, its flush, and only then another rename.
    std::size_t open = i + 1;
    while (open < log.size() && log[open].kind != env_call::open &&
           log[open].kind != env_call::rename)
      ++open;
    ASSERT_LT(open, log.size());
    ASSERT_EQ(log[open].kind, env_call::open);
    EXPECT_EQ(log[open].path, ".");
    EXPECT_NE(log[open].flags & O_DIRECTORY, 0);
    std::size_t flush = open + 1;
    while (flush < log.size() && log[flush].kind != env_call::fsync) ++flush;
    ASSERT_LT(flush, log.size());
    EXPECT_EQ(log[flush].fd, log[open].fd);
    ++folder_flushes;
  }
  EXPECT_EQ(renames, 5);
  EXPECT_EQ(folder_flushes, renames);
  EXPECT_EQ(counted.Calls(env_call::fsync), 2 * renames);  // each temp file, then its folder
}

// A folder that cannot be flushed after the rename: the operation fails as
// sync_failed naming the file, the new content stays in place (the rename
// cannot be undone), no temp is left, and a queue entry so written still
// counts as this run's own.
TEST(DataFileFaults, FailedFolderFlushReportsTheNewContent) {
  temp_dir dir;
  scoped_cwd cwd(dir.path());
  dir.Write(consumables_file, "500 10");
  dir.Write(queue_file, "other.txt");
  Forget_Own_Queue_Entries(test_folder);
  fault_env faults;
  {
    std::vector<std::string> queue;
    scoped_env use(faults);
    faults.Fail(env_call::fsync, 1, EIO);  // the temp file's flush, then the folder's
    EXPECT_EQ(Replace_File(Test_Env(), consumables_file, "3000 100"), file_status::sync_failed);
    EXPECT_TRUE(faults.Hit());
    EXPECT_EQ(File_Failure_Reason(), "consumables.txt: Input/output error");
    faults.Fail(env_call::fsync, 1, EIO);
    EXPECT_EQ(Append_Queue(test_folder, "mine.txt", queue), file_status::sync_failed);
  }
  EXPECT_EQ(dir.Read(consumables_file), "3000 100");
  EXPECT_EQ(dir.Read(queue_file), "other.txt\nmine.txt");
  EXPECT_EQ(Program_Temps(dir.path()), std::vector<std::string>{});
  int dropped = 0;
  ASSERT_EQ(Drop_Stale_Queue_Entries(test_folder, dropped), file_status::ok);
  EXPECT_EQ(dir.Read(queue_file), "mine.txt");
  Forget_Own_Queue_Entries(test_folder);
}

}  // namespace
