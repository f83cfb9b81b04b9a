// The owner of a front end's terminal settings. Only this file sets them
// (besides the line editor inside an answer). No lock: a signal handler may restore while
// the reading thread sets a quiet mode, so a set checks for the final
// restore again after it and, when the restore came meanwhile, puts the
// saved settings back itself. Either way the last settings are the saved
// ones.
#include "console/terminal_modes.h"

#include <unistd.h>

bool terminal_modes::Save(int fd) {
  fd_ = fd;
  saved_ = isatty(fd) != 0 && tcgetattr(fd, &saved_settings_) == 0;
  return saved_;
}

bool terminal_modes::Set(const termios& mode, int when) {
  if (restored_.load()) return false;
  bool set = tcsetattr(fd_, when, &mode) == 0;
  if (restored_.load()) {
    // The final restore may have run before this set took effect.
    tcsetattr(fd_, TCSANOW, &saved_settings_);
    return false;
  }
  return set;
}

bool terminal_modes::Push(const termios& mode) {
  if (!saved_ || depth_ == most_pushed) return false;
  if (!Set(mode, TCSANOW)) return false;
  pushed_[depth_++] = mode;
  return true;
}

void terminal_modes::Pop() {
  if (depth_ == 0) return;
  --depth_;
  Set(depth_ == 0 ? saved_settings_ : pushed_[depth_ - 1], TCSANOW);
}

void terminal_modes::Reassert() {
  if (depth_ > 0) Set(pushed_[depth_ - 1], TCSANOW);
}

void terminal_modes::Lend(termios& now) {
  if (!saved_) return;
  if (tcgetattr(fd_, &now) != 0) now = saved_settings_;
  tcsetattr(fd_, TCSANOW, &saved_settings_);
}

void terminal_modes::Take_Back(const termios& now) {
  if (saved_) Set(now, TCSANOW);
}

void terminal_modes::Restore() {
  if (!saved_ || restored_.exchange(true)) return;
  // TCSANOW: an end must not wait for output that nobody reads.
  tcsetattr(fd_, TCSANOW, &saved_settings_);
}
