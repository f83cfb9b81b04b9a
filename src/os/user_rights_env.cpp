// The rights of another user, told from permission bits.
#include "os/user_rights_env.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

namespace {

// What an open with flags asks of the file it opens.
int Wanted(int flags) {
  // An O_PATH descriptor can neither read nor write the file, so nothing is asked of it; May_Reach
  // has still checked the folders on the way.
  if ((flags & O_PATH) != 0) return 0;
  // The access mode is a value under a mask, not single bits: O_RDONLY is 0 and could not be found
  // with a plain & test.
  switch (flags & O_ACCMODE) {
    case O_WRONLY: return W_OK;
    case O_RDWR: return R_OK | W_OK;
    default: return (flags & O_DIRECTORY) != 0 ? R_OK | X_OK : R_OK;
  }
}

}  // namespace

bool User_May(const user_rights& user, const struct stat& info, int want) {
  if (user.uid == 0) return true;
  // One class decides alone, owner before group before others, and a later one never makes up for
  // it. With uid 1002 in group 2000, a file 1002:2000 of mode 0060 gives the owner's bits, 0, so
  // reading is refused although the group may.
  mode_t bits = info.st_mode & 07;
  if (info.st_uid == user.uid) {
    bits = (info.st_mode >> 6) & 07;
  } else if (info.st_gid == user.gid ||
             std::find(user.groups.begin(), user.groups.end(), info.st_gid) != user.groups.end()) {
    bits = (info.st_mode >> 3) & 07;
  }
  int allowed =
      ((bits & 04) != 0 ? R_OK : 0) | ((bits & 02) != 0 ? W_OK : 0) | ((bits & 01) != 0 ? X_OK : 0);
  // Every wanted bit must be there: mode 0640 read as group allows R_OK only, so R_OK | W_OK
  // fails. A want of 0 passes.
  return (allowed & want) == want;
}

bool user_rights_env::May_Reach(int folder, const char* path, bool creates) {
  const std::string name(path);
  struct stat info {};
  // The folder a relative name starts in, then each folder on its way.
  if ((name.empty() || name[0] != '/') &&
      (base_.Fstatat(folder, ".", info, 0) != 0 || !User_May(user_, info, X_OK)))
    return false;
  // For "a/b/c.txt" the loop asks for search on "a" and then "a/b", and last ends at the slash
  // before "c.txt".
  std::size_t last = 0;
  for (std::size_t at = name.find('/'); at != std::string::npos; at = name.find('/', at + 1)) {
    last = at;
    // The leading slash of an absolute path has an empty prefix, which names no folder to look up.
    if (at == 0) continue;
    // A folder that is missing is the open's to report.
    if (base_.Fstatat(folder, name.substr(0, at).c_str(), info, 0) != 0) return true;
    if (!User_May(user_, info, X_OK)) return false;
  }
  if (!creates) return true;
  const char* parent = ".";
  std::string leading;
  if (name.find('/') != std::string::npos) {
    // For "/new.txt" last is 0 and the prefix would be empty, so the parent is written as "/". The
    // string is declared outside this block because parent points into it.
    leading = last == 0 ? std::string(1, '/') : name.substr(0, last);
    parent = leading.c_str();
  }
  return base_.Fstatat(folder, parent, info, 0) != 0 || User_May(user_, info, W_OK | X_OK);
}

int user_rights_env::Checked(int fd, int flags) {
  if (fd < 0) return fd;
  struct stat info {};
  if (base_.Fstat(fd, info) == 0 && User_May(user_, info, Wanted(flags))) return fd;
  // The descriptor is given up here, so the caller must not close it. errno is set after the
  // close, which may change it.
  base_.Close(fd);
  errno = EACCES;
  return -1;
}

int user_rights_env::Open(const char* path, int flags, mode_t mode) {
  return Openat(AT_FDCWD, path, flags, mode);
}

int user_rights_env::Openat(int folder, const char* path, int flags, mode_t mode) {
  // A file this open would make needs the right to write in its folder.
  bool creates = (flags & O_CREAT) != 0;
  if (!May_Reach(folder, path, creates)) {
    errno = EACCES;
    return -1;
  }
  int fd = base_.Openat(folder, path, flags, mode);
  // With O_CREAT and O_EXCL a success means the file is new. It belongs to the process's own user,
  // so its bits could wrongly refuse the one who asked for it; May_Reach has already checked the
  // folder.
  return (flags & O_CREAT) != 0 && (flags & O_EXCL) != 0 ? fd : Checked(fd, flags);
}

int user_rights_env::Open_Beneath(const char* path, int flags, mode_t mode) {
  if (!May_Reach(AT_FDCWD, path, (flags & O_CREAT) != 0)) {
    errno = EACCES;
    return -1;
  }
  int fd = base_.Open_Beneath(path, flags, mode);
  return (flags & O_CREAT) != 0 && (flags & O_EXCL) != 0 ? fd : Checked(fd, flags);
}

int user_rights_env::Open_Beneath_No_Links(const char* path, int flags, mode_t mode) {
  if (!May_Reach(AT_FDCWD, path, (flags & O_CREAT) != 0)) {
    errno = EACCES;
    return -1;
  }
  int fd = base_.Open_Beneath_No_Links(path, flags, mode);
  return (flags & O_CREAT) != 0 && (flags & O_EXCL) != 0 ? fd : Checked(fd, flags);
}

int user_rights_env::Faccessat(int folder, const char* path, int mode, int flags) {
  if (base_.Faccessat(folder, path, mode, flags) != 0) return -1;
  struct stat info {};
  // F_OK asks only whether the file exists, which the call below has answered.
  if (mode != F_OK && (base_.Fstatat(folder, path, info, 0) != 0 || !User_May(user_, info, mode))) {
    errno = EACCES;
    return -1;
  }
  return 0;
}

int user_rights_env::Mkdirat(int folder, const char* path, mode_t mode) {
  if (!May_Reach(folder, path, true)) {
    errno = EACCES;
    return -1;
  }
  return base_.Mkdirat(folder, path, mode);
}

int user_rights_env::Read_Folder(const char* path, std::vector<std::string>& names) {
  struct stat info {};
  // When the lookup fails, the call below runs anyway and reports its own error.
  if (base_.Fstatat(AT_FDCWD, path, info, 0) == 0 && !User_May(user_, info, R_OK | X_OK)) {
    errno = EACCES;
    return -1;
  }
  return base_.Read_Folder(path, names);
}
