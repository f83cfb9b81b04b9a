// Resolution of typed names beneath the working directory: the kernel's
// openat2 RESOLVE_BENEATH where it exists, and a walk of the name with openat
// and O_NOFOLLOW where it does not (older kernels, or a sandbox that filters
// the call). The kernel's call is made here; the walk's calls go through the
// Env it is given.
#include "os/beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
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
// slash keeps a "." so that the last component must be a folder.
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
  if (!path.empty() && path.back() == '/') parts.emplace_back(".");
  return parts;
}

// Closes every descriptor it holds, through env, when it goes out of scope.
class folder_stack {
 public:
  explicit folder_stack(Env& env) : env_(env) {}
  folder_stack(const folder_stack&) = delete;
  folder_stack& operator=(const folder_stack&) = delete;
  ~folder_stack() {
    for (int fd : fds_) env_.Close(fd);
  }
  int Top() const { return fds_.empty() ? AT_FDCWD : fds_.back(); }
  bool Empty() const { return fds_.empty(); }
  void Push(int fd) { fds_.push_back(fd); }
  void Pop() {
    env_.Close(fds_.back());
    fds_.pop_back();
  }

 private:
  Env& env_;
  std::vector<int> fds_;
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

int Open_Beneath_Walk(Env& env, const char* name, int flags, mode_t mode) {
  if (!Name_Stays_Inside(name)) return Fail(*name == '\0' ? ENOENT : EXDEV);
  // The components still to walk are parts[next..]; a link's target takes
  // the link's place in them.
  std::deque<std::string> parts = Split_Path(name);
  std::size_t next = 0;
  folder_stack folders(env);
  int links = 0;
  while (next < parts.size()) {
    const std::string part = parts[next++];
    if (part == "..") {
      if (folders.Empty()) return Fail(EXDEV);
      folders.Pop();
      continue;
    }
    bool final = next == parts.size();
    int fd = final ? env.Openat(folders.Top(), part.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode)
                   : env.Openat(folders.Top(), part.c_str(),
                                O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd >= 0) {
      if (final) return fd;
      folders.Push(fd);
      continue;
    }
    int error = errno;
    if (final && (flags & O_NOFOLLOW) != 0) return Fail(error);
    std::string target;
    if (!Read_Link(env, folders.Top(), part, target)) return Fail(error);
    if (++links > link_limit) return Fail(ELOOP);
    if (target.empty()) return Fail(ENOENT);
    if (target.front() == '/') return Fail(EXDEV);
    std::deque<std::string> inner = Split_Path(target);
    parts.erase(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(next));
    parts.insert(parts.begin(), inner.begin(), inner.end());
    next = 0;
  }
  // The name ended on a folder (".." or "." last): open that folder itself.
  return env.Openat(folders.Top(), ".", flags | O_CLOEXEC, mode);
}

int Open_Beneath(Env& env, const char* name, int flags, mode_t mode) {
  if (!Name_Stays_Inside(name)) return Fail(*name == '\0' ? ENOENT : EXDEV);
#ifdef SYS_openat2
  if (!kernel_lacks_openat2.load(std::memory_order_relaxed)) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(static_cast<unsigned>(flags | O_CLOEXEC));
    how.mode = (flags & O_CREAT) != 0 ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    long fd = ::syscall(SYS_openat2, AT_FDCWD, name, &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    // ENOSYS: a kernel without the call; EPERM may be a sandbox's filter;
    // EAGAIN: a rename anywhere on the system raced a ".." of the name. The
    // walk gives the right answer in each case (its ".." is its own stack).
    if (errno == ENOSYS) kernel_lacks_openat2.store(true, std::memory_order_relaxed);
    if (errno != ENOSYS && errno != EPERM && errno != EAGAIN) return -1;
  }
#endif
  return Open_Beneath_Walk(env, name, flags, mode);
}
