#include "os/user_rights_env.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "temp_dir.h"

namespace {

struct stat File_Of(uid_t owner, gid_t group, mode_t mode) {
  struct stat info {};
  info.st_uid = owner;
  info.st_gid = group;
  info.st_mode = S_IFREG | mode;
  return info;
}

// The class that applies is the first of owner, group (primary or
// supplementary) and others that the user is in, as the kernel decides.
TEST(UserRights, BitsOfTheClassTheUserIsIn) {
  const user_rights lee{1002, 100, {100, 2000}};
  struct row {
    const char* name;
    struct stat file;
    int want;
    bool allowed;
  };
  const row rows[] = {
      {"owner may read", File_Of(1002, 1, 0600), R_OK, true},
      {"owner without the bit", File_Of(1002, 2000, 0060), R_OK, false},
      {"primary group", File_Of(1, 100, 0640), R_OK, true},
      {"supplementary group writes", File_Of(1, 2000, 0660), R_OK | W_OK, true},
      {"group without write", File_Of(1, 2000, 0640), W_OK, false},
      {"others", File_Of(1, 3000, 0604), R_OK, true},
      {"others shut out", File_Of(1, 3000, 0660), R_OK, false},
      {"search a folder", File_Of(1, 3000, 0711), X_OK, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(User_May(lee, r.file, r.want), r.allowed);
  }
  EXPECT_TRUE(User_May(user_rights{0, 0, {}}, File_Of(1, 1, 0), R_OK | W_OK)) << "root";
}

// Opened through the Env, a file or folder that the user may not use fails
// with EACCES, as for that user, and one they may use opens.
TEST(UserRights, OpensOnlyWhatTheUserCould) {
  temp_dir dir;
  scoped_cwd cwd{dir.path()};
  dir.Write("open.txt", "x");
  dir.Write("mine.txt", "x");
  ASSERT_EQ(::mkdir(dir.File("shut").c_str(), 0700), 0);
  dir.Write("shut/in.txt", "x");
  ASSERT_EQ(::chmod(dir.File("open.txt").c_str(), 0644), 0);
  ASSERT_EQ(::chmod(dir.File("mine.txt").c_str(), 0600), 0);
  ASSERT_EQ(::chmod(dir.File("shut/in.txt").c_str(), 0644), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  // Another user than the files' owner, in none of their groups.
  const uid_t other = ::geteuid() + 4242;
  user_rights_env as_other(Posix_Env(), user_rights{other, ::getegid() + 4242, {}});
  struct row {
    const char* name;
    const char* path;
    int flags;
    bool opens;
  };
  const row rows[] = {
      {"readable by all", "open.txt", O_RDONLY, true},
      {"readable, not writable", "open.txt", O_RDWR, false},
      {"the owner's alone", "mine.txt", O_RDONLY, false},
      {"in a folder it cannot search", "shut/in.txt", O_RDONLY, false},
      {"a new file where it cannot write", "new.txt", O_WRONLY | O_CREAT | O_EXCL, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    errno = 0;
    int fd = as_other.Open_Beneath_No_Links(r.path, r.flags | O_CLOEXEC, 0644);
    const int error = fd >= 0 ? 0 : errno;
    if (fd >= 0) ::close(fd);
    EXPECT_EQ(fd >= 0, r.opens);
    EXPECT_EQ(error, r.opens ? 0 : EACCES);
  }
  EXPECT_FALSE(dir.Read("new.txt").has_value()) << "nothing was made";
  // The owner itself opens all of them.
  user_rights_env as_owner(Posix_Env(), user_rights{::geteuid(), ::getegid(), {}});
  int fd = as_owner.Open_Beneath("shut/in.txt", O_RDONLY | O_CLOEXEC, 0);
  EXPECT_GE(fd, 0);
  if (fd >= 0) ::close(fd);
}

}  // namespace
