// The in-memory Env answers as the file system does where the program looks,
// and the program's own data-file code and name walk work on it unchanged.
#include "memory_env.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "os/fd_guard.h"
#include "pipe_console.h"
#include "print/job_file.h"
#include "queue_append.h"
#include "store/consumables_file.h"
#include "store/file_io.h"
#include "store/queue_file.h"
#include "store/user_file.h"
#include "temp_dir.h"

namespace {

// The printer the tests' consoles share, on the tests' Env.
test_printer shared;

std::string Read_All(Env& env, int fd) {
  std::string text;
  char buffer[3];  // small, so that reads continue where the last one ended
  ssize_t got = 0;
  while ((got = env.Read(fd, buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<std::size_t>(got));
  return text;
}

TEST(MemoryEnv, OpensAsPosixDoes) {
  memory_env env;
  scoped_env use(env);  // the guards close through the seam
  env.Put("a.txt", "old");
  env.Make_Folder("sub");
  env.Make_Link("link", "a.txt");
  struct row {
    const char* label;
    const char* path;
    int flags;
    int error;  // 0: opens
  };
  const row rows[] = {
      {"existing file", "a.txt", O_RDONLY, 0},
      {"missing file", "b.txt", O_RDONLY, ENOENT},
      {"exclusive over a file", "a.txt", O_WRONLY | O_CREAT | O_EXCL, EEXIST},
      {"exclusive over a link", "link", O_WRONLY | O_CREAT | O_EXCL, EEXIST},
      {"link followed", "link", O_RDONLY, 0},
      {"link not followed", "link", O_RDONLY | O_NOFOLLOW, ELOOP},
      {"folder for writing", "sub", O_WRONLY, EISDIR},
      {"file as a folder", "a.txt", O_RDONLY | O_DIRECTORY, ENOTDIR},
      {"through a file", "a.txt/x", O_RDONLY, ENOTDIR},
      {"in a missing folder", "none/x", O_WRONLY | O_CREAT, ENOENT},
      {"absolute, inside", "/memory/a.txt", O_RDONLY, 0},
      {"absolute, outside", "/etc/passwd", O_RDONLY, ENOENT},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.label);
    errno = 0;
    fd_guard fd(env, env.Open(r.path, r.flags | O_CLOEXEC, 0644));
    if (r.error == 0) {
      EXPECT_GE(fd.get(), 0) << std::generic_category().message(errno);
    } else {
      EXPECT_EQ(fd.get(), -1);
      EXPECT_EQ(errno, r.error) << std::generic_category().message(errno);
    }
  }
  EXPECT_EQ(env.Open_Descriptors(), 0U);
}

TEST(MemoryEnv, OpenFilesOutliveTheirNames) {
  memory_env env;
  scoped_env use(env);  // the guards close through the seam
  env.Put("a.txt", "old content");
  fd_guard old_file(env, env.Open("a.txt", O_RDONLY, 0));
  fd_guard temp(env, env.Open(".a.txt.new", O_WRONLY | O_CREAT | O_EXCL, 0600));
  ASSERT_EQ(env.Write(temp.get(), "new", 3), 3);
  ASSERT_EQ(env.Rename(".a.txt.new", "a.txt"), 0);
  EXPECT_EQ(env.Get("a.txt"), "new");
  EXPECT_EQ(env.Get(".a.txt.new"), std::nullopt);
  // The replaced file is still whole behind its open descriptor, with no link.
  struct stat info {};
  ASSERT_EQ(env.Fstat(old_file.get(), info), 0);
  EXPECT_EQ(info.st_nlink, 0U);
  EXPECT_EQ(Read_All(env, old_file.get()), "old content");
  struct stat named {};
  ASSERT_EQ(env.Fstatat(AT_FDCWD, "a.txt", named, 0), 0);
  EXPECT_NE(named.st_ino, info.st_ino);
  EXPECT_EQ(named.st_mode & 0777, 0600U);
}

TEST(MemoryEnv, WritesAppendTruncateAndReadAtOffsets) {
  memory_env env;
  scoped_env use(env);  // the guards close through the seam
  env.Put("log", "ab");
  fd_guard append(env, env.Open("log", O_WRONLY | O_APPEND, 0));
  fd_guard plain(env, env.Open("log", O_RDWR, 0));
  ASSERT_EQ(env.Write(plain.get(), "X", 1), 1);
  ASSERT_EQ(env.Write(append.get(), "cd", 2), 2);
  EXPECT_EQ(env.Get("log"), "Xbcd");
  char two[2];
  ASSERT_EQ(env.Pread(plain.get(), two, 2, 2), 2);
  EXPECT_EQ(std::string(two, 2), "cd");
  ASSERT_EQ(env.Ftruncate(plain.get(), 1), 0);
  EXPECT_EQ(env.Get("log"), "X");
  fd_guard cut(env, env.Open("log", O_WRONLY | O_TRUNC, 0));
  EXPECT_EQ(env.Get("log"), "");
  fd_guard reading(env, env.Open("log", O_RDONLY, 0));
  EXPECT_EQ(env.Write(reading.get(), "x", 1), -1);
  EXPECT_EQ(errno, EBADF);
}

TEST(MemoryEnv, LocksBelongToOpenFiles) {
  memory_env env;
  scoped_env use(env);  // the guards close through the seam
  env.Put("lock", "");
  fd_guard first(env, env.Open("lock", O_RDONLY, 0));
  fd_guard second(env, env.Open("lock", O_RDONLY, 0));
  ASSERT_EQ(env.Flock(first.get(), LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(env.Flock(second.get(), LOCK_EX | LOCK_NB), -1);
  EXPECT_EQ(errno, EWOULDBLOCK);
  first.Close();
  EXPECT_EQ(env.Flock(second.get(), LOCK_EX | LOCK_NB), 0);
}

// A guard of a real descriptor (a pipe, as a console's wake-up) closes it
// through the seam; the tree's own unknown descriptors stay refused.
TEST(MemoryEnv, ClosesRealDescriptorsMadePastIt) {
  memory_env env;
  scoped_env use(env);
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  fd_guard write_end(ends[1]);
  { fd_guard read_end(ends[0]); }
  EXPECT_EQ(::fcntl(ends[0], F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_TRUE(write_end.Close());
  EXPECT_EQ(::fcntl(ends[1], F_GETFD), -1);
  fd_guard file(env.Open("file", O_WRONLY | O_CREAT, 0644));
  ASSERT_GE(file.get(), 0);
  EXPECT_EQ(env.Close(file.get() + 1), -1);
  EXPECT_EQ(errno, EBADF);
}

// The program's name walk keeps names beneath the working directory here as
// on disk, links included.
TEST(MemoryEnv, BeneathWalkRunsOnTheTree) {
  memory_env env;
  scoped_env use(env);
  env.Make_Folder("sub");
  env.Put("sub/job.txt", "job");
  env.Make_Link("inside", "sub/job.txt");
  env.Make_Link("sub/up", "../sub/job.txt");
  env.Make_Link("escape", "../../x");
  struct row {
    const char* label;
    const char* path;
    bool no_links;
    int error;
  };
  const row rows[] = {
      {"plain", "sub/job.txt", false, 0},
      {"link inside", "inside", false, 0},
      {"link up and back", "sub/up", false, 0},
      {"link out", "escape", false, EXDEV},
      {"dot-dot", "../x", false, EXDEV},
      {"absolute", "/memory/sub/job.txt", false, EXDEV},
      {"no links: plain", "sub/job.txt", true, 0},
      {"no links: link", "inside", true, ELOOP},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.label);
    errno = 0;
    fd_guard fd(env, r.no_links ? env.Open_Beneath_No_Links(r.path, O_RDONLY, 0)
                                : env.Open_Beneath(r.path, O_RDONLY, 0));
    if (r.error == 0) {
      ASSERT_GE(fd.get(), 0) << std::generic_category().message(errno);
      EXPECT_EQ(Read_All(env, fd.get()), "job");
    } else {
      EXPECT_EQ(fd.get(), -1);
      EXPECT_EQ(errno, r.error) << std::generic_category().message(errno);
    }
  }
  EXPECT_EQ(env.Open_Descriptors(), 0U);
}

// The data files' code reads and rewrites them through the double alone,
// leaving no temporary file and no descriptor behind, and the result file is
// made with its folders.
TEST(MemoryEnv, DataFilesWorkUnchanged) {
  memory_env env;
  scoped_env use(env);
  env.Put(consumables_file, "3000 100");
  env.Put(registered_file, "kim\nlee");
  env.Put(queue_file, "");
  env.Put("job.txt", "hello\n");
  levels before;
  bool charged = false;
  ASSERT_EQ(Charge_Levels_If_Covered(shared.files, 120, 2, before, charged), file_status::ok);
  EXPECT_EQ(env.Get(consumables_file), "2880 98");
  int count = -1;
  ASSERT_EQ(Add_Registered(shared.files, "park", count), file_status::ok);
  EXPECT_EQ(env.Get(registered_file), "kim\nlee\npark");
  std::vector<std::string> queue;
  ASSERT_EQ(Append_Queue(shared.files, "job.txt", queue), file_status::ok);
  EXPECT_EQ(env.Get(queue_file), "job.txt");
  {
    fd_guard job(env, env.Open_Beneath("job.txt", O_RDONLY, 0));
    fd_guard result(Open_Result_File(Test_Env(), "out/result_of_job.txt", job.get()));
    ASSERT_GE(result.get(), 0);
    EXPECT_TRUE(Write_All(env, result.get(), "printed"));
  }
  EXPECT_EQ(env.Get("out/result_of_job.txt"), "printed");
  for (const std::string& name : env.Names()) EXPECT_FALSE(Is_Program_Temp(name)) << name;
  EXPECT_EQ(env.Open_Descriptors(), 0U);
}

}  // namespace
