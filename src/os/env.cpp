// The POSIX Env: the real clock, sleep and file calls behind the seam.
#include "os/env.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>

#include "os/beneath.h"

namespace {

// Hands file calls straight to the matching system call, result and errno untouched, so short
// counts and EINTR are left to the caller. The beneath opens pass this object to the resolver,
// whose walk then makes its own calls through the same methods. There are no data members, so one
// instance is enough.
class posix_env final : public Env {
 public:
  // The steady clock does not move when the system time is set. Only differences between ticks
  // mean anything, and unsigned subtraction carries them across the wrap: from 4294967290 to 5 is
  // 11 ms.
  std::uint32_t Tick_Ms() override {
    auto since = std::chrono::steady_clock::now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return static_cast<std::uint32_t>(ms);  // wraps modulo 2^32, like a tick counter
  }
  std::tm Local_Time() override {
    std::time_t now = std::time(nullptr);
    std::tm broken{};
    localtime_r(&now, &broken);
    return broken;
  }
  bool Wait_For(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::uint32_t ms,
                const std::function<bool()>& done) override {
    // The lock is released while asleep and held again whenever done runs; a spurious wake-up only
    // tests done again, and ms 0 returns its current value.
    return cv.wait_for(lock, std::chrono::milliseconds(ms), done);
  }
  int Open(const char* path, int flags, mode_t mode) override { return ::open(path, flags, mode); }
  int Openat(int folder, const char* path, int flags, mode_t mode) override {
    return ::openat(folder, path, flags, mode);
  }
  int Open_Beneath(const char* path, int flags, mode_t mode) override {
    // The leading :: reaches the free resolver; without it the name would find this member.
    return ::Open_Beneath(*this, path, flags, mode);
  }
  int Open_Beneath_No_Links(const char* path, int flags, mode_t mode) override {
    return ::Open_Beneath(*this, path, flags, mode, link_rule::none);
  }
  ssize_t Read(int fd, void* buffer, std::size_t size) override { return ::read(fd, buffer, size); }
  ssize_t Pread(int fd, void* buffer, std::size_t size, off_t offset) override {
    return ::pread(fd, buffer, size, offset);
  }
  ssize_t Write(int fd, const void* data, std::size_t size) override {
    return ::write(fd, data, size);
  }
  int Fstat(int fd, struct stat& info) override { return ::fstat(fd, &info); }
  int Fstatat(int folder, const char* path, struct stat& info, int flags) override {
    return ::fstatat(folder, path, &info, flags);
  }
  int Faccessat(int folder, const char* path, int mode, int flags) override {
    return ::faccessat(folder, path, mode, flags);
  }
  int Mkdirat(int folder, const char* path, mode_t mode) override {
    return ::mkdirat(folder, path, mode);
  }
  int Fsync(int fd) override { return ::fsync(fd); }
  int Close(int fd) override { return ::close(fd); }
  int Rename(const char* from, const char* to) override { return ::rename(from, to); }
  int Unlink(const char* path) override { return ::unlink(path); }
  int Ftruncate(int fd, off_t length) override { return ::ftruncate(fd, length); }
  int Fchown(int fd, uid_t owner, gid_t group) override { return ::fchown(fd, owner, group); }
  int Fchmod(int fd, mode_t mode) override { return ::fchmod(fd, mode); }
  int Truncate(const char* path, off_t length) override { return ::truncate(path, length); }
  ssize_t Readlinkat(int folder, const char* path, char* buffer, std::size_t size) override {
    return ::readlinkat(folder, path, buffer, size);
  }
  int Flock(int fd, int operation) override { return ::flock(fd, operation); }
  int Read_Folder(const char* path, std::vector<std::string>& names) override {
    std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(path), ::closedir);
    if (!folder) return -1;
    // Cleared only once the folder is open, so a failed opendir leaves the caller's list as it
    // was.
    names.clear();
    // NOLINTNEXTLINE(concurrency-mt-unsafe): the stream is this call's own
    while (const dirent* entry = ::readdir(folder.get())) {
      // Copied because the next readdir may overwrite the entry.
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.push_back(std::move(name));
    }
    return 0;
  }
  std::string Current_Folder() override {
    char path[PATH_MAX];
    // A path that does not fit in PATH_MAX bytes, null included, comes back empty with ERANGE.
    return ::getcwd(path, sizeof path) != nullptr ? std::string(path) : std::string();
  }
};

}  // namespace

Env& Posix_Env() {
  // Built on the first call, and only once even when threads race to it.
  static posix_env posix;
  return posix;
}
