// An Env for the files a console of another user names: every call goes to
// the Env below, and an open, an access check or a new folder that user
// could not make with their own rights fails with EACCES, as it would for
// them. The printer serves such a console as its own user, so without this
// a console could print a file that only the printer's user may read, or
// write a result where only that user may write.
//
// The rights are told from the permission bits of what is opened (and of the
// folders on the way to it) against the user, their group and their
// supplementary groups, as the peer's credentials gave them. The file is
// checked once open, by its descriptor, so a name swapped meanwhile cannot
// slip a file past the check.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <vector>

#include "os/env.h"

// The rights of one user, as the socket's peer credentials give them.
struct user_rights {
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
};

// Whether the user may do what want asks (R_OK, W_OK, X_OK, or'ed) to a
// file with the owner, group and mode of info. Root may do anything.
bool User_May(const user_rights& user, const struct stat& info, int want);

class user_rights_env : public Env {
 public:
  user_rights_env(Env& base, user_rights user) : base_(base), user_(std::move(user)) {}

  std::uint32_t Tick_Ms() override { return base_.Tick_Ms(); }
  std::tm Local_Time() override { return base_.Local_Time(); }
  bool Wait_For(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::uint32_t ms,
                const std::function<bool()>& done) override {
    return base_.Wait_For(lock, cv, ms, done);
  }
  int Open(const char* path, int flags, mode_t mode) override;
  int Openat(int folder, const char* path, int flags, mode_t mode) override;
  int Open_Beneath(const char* path, int flags, mode_t mode) override;
  int Open_Beneath_No_Links(const char* path, int flags, mode_t mode) override;
  ssize_t Read(int fd, void* buffer, std::size_t size) override {
    return base_.Read(fd, buffer, size);
  }
  ssize_t Pread(int fd, void* buffer, std::size_t size, off_t offset) override {
    return base_.Pread(fd, buffer, size, offset);
  }
  ssize_t Write(int fd, const void* data, std::size_t size) override {
    return base_.Write(fd, data, size);
  }
  int Fstat(int fd, struct stat& info) override { return base_.Fstat(fd, info); }
  int Fstatat(int folder, const char* path, struct stat& info, int flags) override {
    return base_.Fstatat(folder, path, info, flags);
  }
  int Faccessat(int folder, const char* path, int mode, int flags) override;
  int Mkdirat(int folder, const char* path, mode_t mode) override;
  int Fsync(int fd) override { return base_.Fsync(fd); }
  int Close(int fd) override { return base_.Close(fd); }
  int Rename(const char* from, const char* to) override { return base_.Rename(from, to); }
  int Unlink(const char* path) override { return base_.Unlink(path); }
  int Ftruncate(int fd, off_t length) override { return base_.Ftruncate(fd, length); }
  int Fchown(int fd, uid_t owner, gid_t group) override { return base_.Fchown(fd, owner, group); }
  int Fchmod(int fd, mode_t mode) override { return base_.Fchmod(fd, mode); }
  int Truncate(const char* path, off_t length) override { return base_.Truncate(path, length); }
  ssize_t Readlinkat(int folder, const char* path, char* buffer, std::size_t size) override {
    return base_.Readlinkat(folder, path, buffer, size);
  }
  int Flock(int fd, int operation) override { return base_.Flock(fd, operation); }
  int Read_Folder(const char* path, std::vector<std::string>& names) override;
  std::string Current_Folder() override { return base_.Current_Folder(); }

 private:
  // Whether the user may search every folder on the way to path (relative
  // to folder) and, for a file that open would create, write in the last.
  bool May_Reach(int folder, const char* path, bool creates);
  // Keeps fd when the user may open what it is with flags; else closes it
  // and fails with EACCES.
  int Checked(int fd, int flags);

  Env& base_;
  const user_rights user_;
};
