#include "print/job_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "env_wrapper.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

// The admission check and the start's open agree on every result name: a
// link anywhere on the way, a folder that is a file, another user's file
// refuse both; missing folders pass the check, are made by the open, and a
// new result takes the job's read and write bits under the umask.
TEST(ResultFileChecks, AdmissionAndStartAgree) {
  struct row {
    const char* name;
    std::string result;
    std::function<void(const temp_dir&)> plant;
    bool accepted;
    mode_t mode;  // the result's mode after the open, when accepted
  };
  const bool root = ::geteuid() == 0;
  const row rows[] = {
      {"missing beside the job", "result_of_job.txt", [](const temp_dir&) {}, true, 0600},
      {"missing folders", "result_of_a/b/job.txt", [](const temp_dir&) {}, true, 0600},
      {"an earlier result of the user's", "result_of_job.txt",
       [](const temp_dir& d) { d.Write("result_of_job.txt", "old"); }, true, 0644},
      {"a link to a folder on the way", "result_of_a/job.txt",
       [](const temp_dir& d) {
         fs::create_directory(d.File("other"));
         fs::create_symlink("other", d.File("result_of_a"));
       },
       false, 0},
      {"a link deeper on the way", "result_of_a/b/job.txt",
       [](const temp_dir& d) {
         fs::create_directories(d.File("result_of_a"));
         fs::create_symlink(".", d.File("result_of_a/b"));
       },
       false, 0},
      {"a folder on the way is a file", "result_of_a/job.txt",
       [](const temp_dir& d) { d.Write("result_of_a", "x"); }, false, 0},
      {"the result is a link", "result_of_job.txt",
       [](const temp_dir& d) { fs::create_symlink("job.txt", d.File("result_of_job.txt")); }, false,
       0},
      {"another user's result", "result_of_job.txt",
       [root](const temp_dir& d) {
         d.Write("result_of_job.txt", "planted");
         if (root) {
           ASSERT_EQ(::chown(d.File("result_of_job.txt").c_str(), 65534, 65534), 0);
         }
       },
       !root, 0644},
  };
  mode_t saved = ::umask(022);
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    temp_dir dir;
    scoped_cwd cwd(dir.path());
    dir.Write("job.txt", "job\n");
    ASSERT_EQ(::chmod("job.txt", 0600), 0);
    r.plant(dir);
    fd_guard job(Test_Env(), ::open("job.txt", O_RDWR | O_CLOEXEC));
    ASSERT_GE(job.get(), 0);
    const bool folder_before = fs::exists(fs::symlink_status(dir.File("result_of_a")));
    EXPECT_EQ(Can_Append_Result(Test_Env(), r.result, job.get()), r.accepted);
    // The admission check makes nothing.
    EXPECT_EQ(fs::exists(fs::symlink_status(dir.File("result_of_a"))), folder_before);
    EXPECT_EQ(fs::exists(dir.File("result_of_job.txt")),
              r.result == "result_of_job.txt" && r.name != std::string("missing beside the job"));
    fd_guard result = Open_Result_File(Test_Env(), r.result, job.get());
    EXPECT_EQ(result.get() >= 0, r.accepted);
    if (r.accepted) {
      struct stat info {};
      ASSERT_EQ(::lstat(r.result.c_str(), &info), 0);
      EXPECT_TRUE(S_ISREG(info.st_mode));
      EXPECT_EQ(info.st_mode & 07777, r.mode);
    }
    EXPECT_FALSE(fs::exists(dir.File("other/job.txt")));
    EXPECT_EQ(dir.Read("job.txt"), "job\n");
  }
  ::umask(saved);
}

// A result made for a job that then never printed goes again only while it
// is empty and its name is still that file: one written to, or a file put
// at its name meanwhile, stays.
TEST(ResultFileChecks, UnusedResultGoesOnlyWhileEmptyAndTheSame) {
  temp_dir dir;
  scoped_cwd cwd{dir.path()};
  struct row {
    const char* name;
    std::function<void(int fd)> meanwhile;
    bool removed;
  };
  const row rows[] = {
      {"still empty", [](int) {}, true},
      {"written to", [](int fd) { ASSERT_EQ(::write(fd, "x", 1), 1); }, false},
      {"another file at its name",
       [&dir](int) {
         fs::remove(dir.File("result_of_j.txt"));
         dir.Write("result_of_j.txt", "");
       },
       false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    dir.Write("j.txt", "job\n");
    fs::remove(dir.File("result_of_j.txt"));
    int job = ::open("j.txt", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(job, 0);
    bool created = false;
    fd_guard result = Open_Result_File(Test_Env(), "result_of_j.txt", job, &created);
    ::close(job);
    ASSERT_GE(result.get(), 0);
    EXPECT_TRUE(created);
    r.meanwhile(result.get());
    Remove_Unused_Result(Test_Env(), "result_of_j.txt", result.get());
    EXPECT_EQ(fs::exists(dir.File("result_of_j.txt")), !r.removed);
  }
  // A result that was there already is not the start's to remove.
  dir.Write("result_of_j.txt", "");
  int job = ::open("j.txt", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(job, 0);
  bool created = true;
  fd_guard result = Open_Result_File(Test_Env(), "result_of_j.txt", job, &created);
  ::close(job);
  EXPECT_GE(result.get(), 0);
  EXPECT_FALSE(created);
}

}  // namespace
