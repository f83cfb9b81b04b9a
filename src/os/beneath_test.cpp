#include "os/beneath.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <system_error>
#include <thread>

#include "env_wrapper.h"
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
      {"a.txt/.", false, nullptr, ENOTDIR},
      {"to_a/.", false, nullptr, ENOTDIR},
      {"a.txt/./", false, nullptr, ENOTDIR},
      {"sub/.", false, "work/sub", 0},
      {"deep/.", false, "work/sub/deep", 0},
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

// With no links allowed, a link anywhere on the way refuses the name, as
// the kernel's RESOLVE_NO_SYMLINKS does; names without links open as they
// do with links allowed.
TEST_F(Beneath, NoLinksRefusesEveryLink) {
  struct row {
    const char* name;
    int flags;
    const char* reaches;  // relative to the temporary folder; null: fails
    int error;
  };
  const row rows[] = {
      {"a.txt", O_RDONLY, "work/a.txt", 0},
      {"sub/deep/c.txt", O_RDONLY, "work/sub/deep/c.txt", 0},
      {"to_a", O_RDONLY, nullptr, ELOOP},
      {"deep/c.txt", O_RDONLY, nullptr, ELOOP},
      {"sub/up_a", O_RDONLY, nullptr, ELOOP},
      {"deep/back/b.txt", O_RDONLY, nullptr, ELOOP},
      {"dangling_in", O_WRONLY | O_CREAT, nullptr, ELOOP},
      {"sub/new.txt", O_WRONLY | O_CREAT | O_EXCL, "work/sub/new.txt", 0},
      {"nope.txt", O_RDONLY, nullptr, ENOENT},
  };
  for (const row& r : rows) {
    for (bool walk : {false, true}) {
      SCOPED_TRACE(std::string(r.name) + (walk ? " by the walk" : " by the kernel"));
      errno = 0;
      int fd = walk ? Open_Beneath_Walk(Posix_Env(), r.name, r.flags, 0600, link_rule::none)
                    : Open_Beneath(Posix_Env(), r.name, r.flags, 0600, link_rule::none);
      int error = errno;
      if (r.reaches == nullptr) {
        EXPECT_LT(fd, 0);
        EXPECT_EQ(error, r.error);
      } else {
        ASSERT_GE(fd, 0) << std::generic_category().message(error);
        struct stat opened {};
        struct stat expected {};
        ASSERT_EQ(fstat(fd, &opened), 0);
        ASSERT_EQ(stat(dir.File(r.reaches).c_str(), &expected), 0);
        EXPECT_EQ(opened.st_ino, expected.st_ino);
        if ((r.flags & O_CREAT) != 0) fs::remove(dir.File(r.reaches));
      }
      if (fd >= 0) close(fd);
      EXPECT_FALSE(fs::exists(dir.File("work/missing.txt")));
    }
  }
}

// Counts the descriptors the walk holds open at once.
class descriptor_count : public env_wrapper {
 public:
  using env_wrapper::env_wrapper;
  int Openat(int folder, const char* path, int flags, mode_t mode) override {
    int fd = env_wrapper::Openat(folder, path, flags, mode);
    if (fd >= 0) most = std::max(most, ++open);
    return fd;
  }
  int Close(int fd) override {
    --open;
    return env_wrapper::Close(fd);
  }
  int open = 0;
  int most = 0;
};

// A deep name never runs out of descriptors: the walk holds two at most,
// however deep it goes and whichever way a link turns it back up.
TEST_F(Beneath, DeepNamesHoldTwoDescriptorsAtMost) {
  std::string deep;
  for (int i = 0; i < 300; ++i) deep += "d/";
  fs::create_directories(dir.File("work/" + deep));
  dir.Write("work/" + deep + "f.txt", "deep");
  fs::create_symlink("../../d/d/f.txt", dir.File("work/" + deep + "back"));
  for (const std::string& name : {deep + "f.txt", deep + "back"}) {
    SCOPED_TRACE(name.substr(deep.size()));
    descriptor_count counted(Posix_Env());
    int fd = Open_Beneath_Walk(counted, name.c_str(), O_RDONLY, 0);
    ASSERT_GE(fd, 0) << std::generic_category().message(errno);
    struct stat opened {};
    struct stat expected {};
    ASSERT_EQ(fstat(fd, &opened), 0);
    ASSERT_EQ(stat(dir.File("work/" + deep + "f.txt").c_str(), &expected), 0);
    EXPECT_EQ(opened.st_ino, expected.st_ino);
    close(fd);
    EXPECT_LE(counted.most, 2);
    EXPECT_EQ(counted.open, 1);  // the descriptor returned, closed here past the Env
  }
}

// The protected-links rule: in a sticky world-writable folder a link in the
// last place is followed only when it is the follower's or the folder's
// owner's; a folder link on the way is left alone. Both resolvers apply it
// whatever fs.protected_symlinks says: each row runs with it 0 and 1, where
// the test can set it.
TEST_F(Beneath, FollowsLinksOnlyWhereProtectedLinksAllow) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to own links as another user";
  constexpr uid_t other = 65534;
  struct row {
    const char* name;
    mode_t folder_mode;
    uid_t folder_owner;
    uid_t link_owner;
    bool through_folder;  // the link is a folder link on the way, not the last name
    bool followed;
  };
  const row rows[] = {
      {"another user's link in a sticky world-writable folder", 01777, 0, other, false, false},
      {"another user's folder link on the way", 01777, 0, other, true, true},
      {"the follower's own link", 01777, 0, 0, false, true},
      {"the folder owner's link", 01777, other, other, false, true},
      {"a folder that is not sticky", 0777, 0, other, false, true},
      {"a sticky folder that is not world-writable", 01775, 0, other, false, true},
  };
  scoped_sysctl protect("/proc/sys/fs/protected_symlinks");
  for (const char* setting : {"0", "1"}) {
    SCOPED_TRACE(std::string("fs.protected_symlinks ") +
                 (protect.Set(setting) ? setting : "as the system has it"));
    for (const row& r : rows) {
      SCOPED_TRACE(r.name);
      fs::remove_all(dir.File("work/shared"));
      fs::create_directory(dir.File("work/shared"));
      ASSERT_EQ(chown(dir.File("work/shared").c_str(), r.folder_owner, 0), 0);
      ASSERT_EQ(chmod(dir.File("work/shared").c_str(), r.folder_mode), 0);
      std::string link = dir.File("work/shared/ln");
      fs::create_symlink(r.through_folder ? "../sub" : "../a.txt", link);
      ASSERT_EQ(lchown(link.c_str(), r.link_owner, 0), 0);
      const char* name = r.through_folder ? "shared/ln/b.txt" : "shared/ln";
      for (bool walk : {false, true}) {
        SCOPED_TRACE(walk ? "by the walk" : "by openat2, else the walk");
        errno = 0;
        int fd = walk ? Open_Beneath_Walk(Posix_Env(), name, O_RDONLY, 0)
                      : Open_Beneath(Posix_Env(), name, O_RDONLY, 0);
        int error = errno;
        EXPECT_EQ(fd >= 0, r.followed) << std::generic_category().message(error);
        if (!r.followed) {
          EXPECT_EQ(error, EACCES);
        }
        if (fd >= 0) close(fd);
      }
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
