// The descriptor guard and the whole-write loops.
#include "os/fd_guard.h"

#include <unistd.h>

#include <cerrno>

#include "os/env.h"

// Closes a held descriptor at most once, clearing fd_ first so that even a failed close is not
// repeated on a number since reused; the write loops below carry on after short counts and EINTR.
bool fd_guard::Close() {
  if (fd_ < 0) return true;
  int fd = fd_;
  fd_ = -1;
  return (env_ != nullptr ? env_->Close(fd) : ::close(fd)) == 0;
}

bool Write_All(Env& env, int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = env.Write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    // Zero ends the loop too, which could otherwise spin without progress.
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool Write_All_Direct(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}
