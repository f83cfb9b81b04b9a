#include "os/beneath.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

// A working folder "work" inside a temporary one that also holds secret.txt,
// with links that stay inside and links that leave.
class Beneath : public testing::Test {
 protected:
  void SetUp() override {
    dir.Write("secret.txt", "outside");
    fs::create_directories(dir.File("work/sub/deep"));
    dir.Write("work/a.txt", "a");
    dir.Write("work/sub/b.txt", "b");
    dir.Write("work/sub/deep/c.txt", "c");
    Link("a.txt", "to_a");
    Link("to_a", "to_to_a");
    Link("../a.txt", "sub/up_a");
    Link("sub/deep", "deep");
    Link("../../sub", "sub/deep/back");
    Link("../secret.txt", "out");
    Link(dir.File("secret.txt"), "abs");
    Link("..", "parent");
    Link("../..", "sub/top");
    Link("/etc", "etc");
    Link("loop2", "loop1");
    Link("loop1", "loop2");
    Link("../missing.txt", "dangling_out");
    Link("missing.txt", "dangling_in");
    cwd.emplace(dir.File("work"));
  }
  void Link(const std::string& target, const std::string& name) {
    fs::create_symlink(target, dir.File("work/" + name));
  }
  temp_dir dir;
  std::optional<scoped_cwd> cwd;
};

// Both ways of opening agree on every name: what opens is the file the name
// reaches inside the folder, and every way out fails.
TEST_F(Beneath, OpensInsideAndRefusesEveryWayOut) {
  struct row {
    const char* name;
    bool no_follow;       // O_NOFOLLOW: a link in the last place is refused
    const char* reaches;  // the file opened, relative to the temporary folder; null: fails
    int error;            // errno of the failure, 0 when any
  };
  const row rows[] = {
      {"a.txt", false, "work/a.txt", 0},
      {"./sub//b.txt", false, "work/sub/b.txt", 0},
      {"to_to_a", false, "work/a.txt", 0},
      {"sub/up_a", false, "work/a.txt", 0},
      {"deep/c.txt", false, "work/sub/deep/c.txt", 0},
      {"deep/back/b.txt", false, "work/sub/b.txt", 0},
      {"to_a", true, nullptr, ELOOP},
      {"deep/c.txt", true, "work/sub/deep/c.txt", 0},
      {"", false, nullptr, ENOENT},
      {"/etc/passwd", false, nullptr, EXDEV},
      {"../secret.txt", false, nullptr, EXDEV},
      {"sub/../a.txt", false, nullptr, EXDEV},
      {"out", false, nullptr, EXDEV},
      {"abs", false, nullptr, EXDEV},
      {"parent/secret.txt", false, nullptr, EXDEV},
      {"sub/top/secret.txt", false, nullptr, EXDEV},
      {"etc/passwd", false, nullptr, EXDEV},
      {"loop1", false, nullptr, ELOOP},
      {"a.txt/", false, nullptr, ENOTDIR},
      {"a.txt/b", false, nullptr, ENOTDIR},
      {"nope.txt", false, nullptr, ENOENT},
  };
  for (const row& r : rows) {
    for (bool walk : {false, true}) {
      SCOPED_TRACE(std::string(r.name) + (walk ? " by the walk" : " by the kernel") +
                   (r.no_follow ? ", O_NOFOLLOW" : ""));
      errno = 0;
      int flags = O_RDONLY | (r.no_follow ? O_NOFOLLOW : 0);
      int fd = walk ? Open_Beneath_Walk(Posix_Env(), r.name, flags, 0)
                    : Open_Beneath(Posix_Env(), r.name, flags, 0);
      int error = errno;
      if (r.reaches == nullptr) {
        EXPECT_LT(fd, 0);
        if (r.error != 0) {
          EXPECT_EQ(error, r.error);
        }
      } else {
        ASSERT_GE(fd, 0) << std::generic_category().message(error);
        struct stat opened {};
        struct stat expected {};
        ASSERT_EQ(fstat(fd, &opened), 0);
        ASSERT_EQ(stat(dir.File(r.reaches).c_str(), &expected), 0);
        EXPECT_EQ(opened.st_ino, expected.st_ino);
        EXPECT_EQ(opened.st_dev, expected.st_dev);
        EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
      }
      if (fd >= 0) close(fd);
    }
  }
}

// Creating through a name never creates outside, and a last link is never
// followed when it is refused, dangling or not.
TEST_F(Beneath, CreatesOnlyInside) {
  struct row {
    const char* name;
    bool no_follow;       // O_NOFOLLOW: a link in the last place is refused
    const char* creates;  // relative to the temporary folder; null: fails
  };
  const row rows[] = {
      {"new.txt", true, "work/new.txt"}, {"deep/new.txt", true, "work/sub/deep/new.txt"},
      {"dangling_in", true, nullptr},    {"dangling_in", false, "work/missing.txt"},
      {"dangling_out", false, nullptr},  {"dangling_out", true, nullptr},
      {"parent/new.txt", true, nullptr},
  };
  for (const row& r : rows) {
    for (bool walk : {false, true}) {
      SCOPED_TRACE(std::string(r.name) + (walk ? " by the walk" : " by the kernel"));
      int flags = O_WRONLY | O_CREAT | O_APPEND | (r.no_follow ? O_NOFOLLOW : 0);
      int fd = walk ? Open_Beneath_Walk(Posix_Env(), r.name, flags, 0644)
                    : Open_Beneath(Posix_Env(), r.name, flags, 0644);
      EXPECT_EQ(fd >= 0, r.creates != nullptr);
      if (r.creates != nullptr) {
        EXPECT_TRUE(fs::is_regular_file(dir.File(r.creates)));
        fs::remove(dir.File(r.creates));
      }
      if (fd >= 0) close(fd);
      EXPECT_FALSE(fs::exists(dir.File("missing.txt")));
      EXPECT_FALSE(fs::exists(dir.File("new.txt")));
      EXPECT_EQ(dir.Read("secret.txt"), "outside");
    }
  }
}

// A rename anywhere while a name with ".." resolves makes the kernel's
// resolution give up (EAGAIN); a name that stays inside must open all the
// same, never read as missing.
TEST_F(Beneath, OpensThroughParentLinksWhileFilesAreRenamed) {
  dir.Write("work/turn.txt", "");
  std::atomic<bool> done{false};
  std::thread renamer([&] {
    const std::string one = dir.File("work/turn.txt");
    const std::string two = dir.File("work/turned.txt");
    while (!done.load()) {
      std::rename(one.c_str(), two.c_str());
      std::rename(two.c_str(), one.c_str());
    }
  });
  int failures = 0;
  int first_error = 0;
  for (int i = 0; i < 3000; ++i) {
    int fd = Open_Beneath(Posix_Env(), "sub/up_a", O_RDONLY, 0);
    if (fd >= 0) {
      close(fd);
    } else if (failures++ == 0) {
      first_error = errno;
    }
  }
  done = true;
  renamer.join();
  EXPECT_EQ(failures, 0) << std::generic_category().message(first_error);
}

}  // namespace
