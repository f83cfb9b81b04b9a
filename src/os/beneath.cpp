// Resolution of typed names beneath the working directory: the kernel's
// openat2 RESOLVE_BENEATH where it exists, and a walk of the name with openat
// and O_NOFOLLOW where it does not (older kernels, or a sandbox that filters
// the call). The kernel's call is made here; the walk's calls go through the
// Env it is given.
#include "os/beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <deque>
#include <string_view>
#include <vector>

namespace {

// Linux follows at most 40 links in one lookup; so does the walk.
constexpr int link_limit = 40;

std::atomic<bool> kernel_lacks_openat2{false};

// The components of a path in order, without empty ones and ".". A trailing
// slash or "/." keeps a "." so that the last component must be a folder.
std::deque<std::string> Split_Path(std::string_view path) {
  std::deque<std::string> parts;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(at, end - at);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    at = end + 1;
  }
  bool ends_on_folder =
      !path.empty() &&
      (path.back() == '/' || (path.size() >= 2 && path.substr(path.size() - 2) == "/."));
  if (ends_on_folder) parts.emplace_back(".");
  return parts;
}

// A folder's identity, to tell that a ".." came back to the folder walked
// through.
struct folder_id {
  dev_t dev;
  ino_t ino;
};

// The folder the walk stands in: one descriptor (none at the working
// directory itself), and the identity of each folder walked into below the
// working directory, the last one the folder held. Closes what it holds,
// through env, when it goes out of scope.
class walk_position {
 public:
  explicit walk_position(Env& env) : env_(env) {}
  walk_position(const walk_position&) = delete;
  walk_position& operator=(const walk_position&) = delete;
  ~walk_position() { Hold(AT_FDCWD); }
  int Folder() const { return fd_; }
  bool At_Top() const { return path_.empty(); }
  // Steps into the folder fd, opened in the folder held; false, with fd
  // closed and errno set, when it cannot be identified.
  bool Enter(int fd) {
    struct stat info {};
    if (env_.Fstat(fd, info) != 0) {
      int error = errno;
      env_.Close(fd);
      errno = error;
      return false;
    }
    path_.push_back({info.st_dev, info.st_ino});
    Hold(fd);
    return true;
  }
  // Steps back to the folder above; false, with errno set, when it is not
  // the one walked through (a folder on the way was moved meanwhile).
  bool Leave() {
    path_.pop_back();
    if (path_.empty()) {
      Hold(AT_FDCWD);
      return true;
    }
    int fd = env_.Openat(fd_, "..", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0) return false;
    struct stat info {};
    bool same = env_.Fstat(fd, info) == 0 && info.st_dev == path_.back().dev &&
                info.st_ino == path_.back().ino;
    Hold(fd);
    if (!same) errno = EXDEV;
    return same;
  }

 private:
  void Hold(int fd) {
    if (fd_ != AT_FDCWD) env_.Close(fd_);
    fd_ = fd;
  }

  Env& env_;
  int fd_ = AT_FDCWD;
  std::vector<folder_id> path_;
};

// Reads the target of the link part in folder; false when part is no link.
bool Read_Link(Env& env, int folder, const std::string& part, std::string& target) {
  std::string buffer(256, '\0');
  for (;;) {
    ssize_t n = env.Readlinkat(folder, part.c_str(), buffer.data(), buffer.size());
    if (n < 0) return false;
    if (static_cast<std::size_t>(n) < buffer.size()) {
      target.assign(buffer.data(), static_cast<std::size_t>(n));
      return true;
    }
    buffer.resize(buffer.size() * 2);
  }
}

// The kernel's protected-links rule: a link in a sticky world-writable
// folder is followed only when it belongs to the follower or to the folder's
// owner. True when the link part in folder may be followed.
bool May_Follow(Env& env, int folder, const std::string& part) {
  struct stat place {};
  struct stat link {};
  int got = folder == AT_FDCWD ? env.Fstatat(AT_FDCWD, ".", place, 0) : env.Fstat(folder, place);
  if (got != 0 || env.Fstatat(folder, part.c_str(), link, AT_SYMLINK_NOFOLLOW) != 0) return false;
  constexpr mode_t shared = S_ISVTX | S_IWOTH;
  return (place.st_mode & shared) != shared || link.st_uid == ::geteuid() ||
         link.st_uid == place.st_uid;
}

int Fail(int error) {
  errno = error;
  return -1;
}

}  // namespace

bool Name_Stays_Inside(const std::string& name) {
  if (name.empty() || name.front() == '/') return false;
  std::deque<std::string> parts = Split_Path(name);
  return std::find(parts.begin(), parts.end(), "..") == parts.end();
}

int Open_Beneath_Walk(Env& env, const char* name, int flags, mode_t mode, link_rule links) {
  if (!Name_Stays_Inside(name)) return Fail(*name == '\0' ? ENOENT : EXDEV);
  // The components still to walk are parts[next..]; a link's target takes
  // the link's place in them.
  std::deque<std::string> parts = Split_Path(name);
  std::size_t next = 0;
  walk_position at(env);
  int followed = 0;
  while (next < parts.size()) {
    const std::string part = parts[next++];
    if (part == "..") {
      if (at.At_Top()) return Fail(EXDEV);
      if (!at.Leave()) return -1;
      continue;
    }
    bool final = next == parts.size();
    int fd = final ? env.Openat(at.Folder(), part.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode)
                   : env.Openat(at.Folder(), part.c_str(),
                                O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd >= 0) {
      if (final) return fd;
      if (!at.Enter(fd)) return -1;
      continue;
    }
    int error = errno;
    if (final && (flags & O_NOFOLLOW) != 0) return Fail(error);
    std::string target;
    if (!Read_Link(env, at.Folder(), part, target)) return Fail(error);
    if (links == link_rule::none) return Fail(ELOOP);
    // The kernel's rule covers the last link only, not a folder link on the
    // way; so does the walk, to give the same answers.
    if (final && !May_Follow(env, at.Folder(), part)) return Fail(EACCES);
    if (++followed > link_limit) return Fail(ELOOP);
    if (target.empty()) return Fail(ENOENT);
    if (target.front() == '/') return Fail(EXDEV);
    std::deque<std::string> inner = Split_Path(target);
    parts.erase(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(next));
    parts.insert(parts.begin(), inner.begin(), inner.end());
    next = 0;
  }
  // The name ended on a folder (".." or "." last): open that folder itself.
  return env.Openat(at.Folder(), ".", flags | O_CLOEXEC, mode);
}

int Open_Beneath(Env& env, const char* name, int flags, mode_t mode, link_rule links) {
  if (!Name_Stays_Inside(name)) return Fail(*name == '\0' ? ENOENT : EXDEV);
#ifdef SYS_openat2
  if (!kernel_lacks_openat2.load(std::memory_order_relaxed)) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(static_cast<unsigned>(flags | O_CLOEXEC));
    how.mode = (flags & O_CREAT) != 0 ? mode : 0;
    // No link is followed by the kernel: whether the protected-links rule
    // holds there depends on fs.protected_symlinks. A name that meets a link
    // (ELOOP) is walked instead, and the walk judges each link itself.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_SYMLINKS;
    long fd = ::syscall(SYS_openat2, AT_FDCWD, name, &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno == ELOOP && links == link_rule::none) return -1;
    // ENOSYS: a kernel without the call; EPERM may be a sandbox's filter;
    // EAGAIN: a rename anywhere on the system raced a ".." of the name. The
    // walk gives the right answer in each case (its ".." is its own stack).
    if (errno == ENOSYS) kernel_lacks_openat2.store(true, std::memory_order_relaxed);
    if (errno != ENOSYS && errno != EPERM && errno != EAGAIN && errno != ELOOP) return -1;
  }
#endif
  return Open_Beneath_Walk(env, name, flags, mode, links);
}
