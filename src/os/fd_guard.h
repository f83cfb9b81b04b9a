// The guard that every descriptor the program opens goes into, and whole
// writes to a descriptor. No state; any thread.
#pragma once

#include <string_view>

class Env;  // os/env.h

// Owns a descriptor and closes it when it goes out of scope: through the Env
// it was opened through, when given one, else with close(2) itself (a
// socket, a pipe, the console's own descriptors). Movable, so an open file
// can be handed to another thread; -1 holds nothing.
class fd_guard {
 public:
  explicit fd_guard(int fd = -1) : fd_(fd) {}
  fd_guard(Env& env, int fd) : fd_(fd), env_(&env) {}
  fd_guard(const fd_guard&) = delete;
  fd_guard& operator=(const fd_guard&) = delete;
  fd_guard(fd_guard&& other) noexcept : env_(other.env_) { fd_ = other.Release(); }
  fd_guard& operator=(fd_guard&& other) noexcept {
    if (this != &other) {
      Close();
      env_ = other.env_;
      fd_ = other.Release();
    }
    return *this;
  }
  ~fd_guard() { Close(); }
  int get() const { return fd_; }
  // Closes the descriptor held, then holds fd, opened through the same Env.
  void Reset(int fd) {
    Close();
    fd_ = fd;
  }
  // Closes the descriptor held, then holds fd, opened through env.
  void Reset(Env& env, int fd) {
    Close();
    fd_ = fd;
    env_ = &env;
  }
  // Stops holding the descriptor and returns it, open.
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes now; false when the close failed. Closing nothing succeeds.
  bool Close();

 private:
  int fd_;
  Env* env_ = nullptr;  // what closes fd_; null: close(2)
};

// Writes all of data through env, retrying short writes; false when a write
// fails.
bool Write_All(Env& env, int fd, std::string_view data);
// The same past the seam, with write(2) itself: async-signal-safe, for signal
// handlers and the program's last words.
bool Write_All_Direct(int fd, std::string_view data);
