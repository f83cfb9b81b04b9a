// The real clock, sleep and file operations behind the system seam, and the
// seam itself (sys).
#include "mainoperation/system.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>

#include "print/beneath.h"

namespace {

// Reads the steady clock, so setting the system time cannot make an interval jump. Subtract two
// ticks as unsigned 32-bit values: from 0xffffff00 to 0x000002e8 is 1000 ms, across the wrap.
std::uint32_t Real_Tick_Ms() {
  auto since = std::chrono::steady_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return static_cast<std::uint32_t>(ms);  // wraps modulo 2^32, like a tick counter
}

std::tm Real_Local_Time() {
  std::time_t now = std::time(nullptr);
  std::tm broken{};
  // localtime_r fills the caller's own struct, where localtime would share one static buffer
  // between threads.
  localtime_r(&now, &broken);
  return broken;
}

bool Real_Wait_For(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                   std::uint32_t ms, const std::function<bool()>& done) {
  // The predicate form goes back to waiting after a spurious wakeup and returns done() as it
  // stands at the timeout.
  return cv.wait_for(lock, std::chrono::milliseconds(ms), done);
}

system_hooks Real_System() {
  system_hooks hooks;
  hooks.tick_ms = Real_Tick_Ms;
  hooks.local_time = Real_Local_Time;
  hooks.wait_for = Real_Wait_For;
  hooks.open = [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); };
  hooks.open_beneath = Open_Beneath;
  hooks.write = [](int fd, const void* data, std::size_t size) { return ::write(fd, data, size); };
  hooks.fsync = [](int fd) { return ::fsync(fd); };
  hooks.close = [](int fd) { return ::close(fd); };
  hooks.rename = [](const char* from, const char* to) { return ::rename(from, to); };
  return hooks;
}

}  // namespace

system_hooks sys = Real_System();

void Reset_System() { sys = Real_System(); }

// Nothing notifies this local cv and the predicate stays false, so the real hook waits out the
// full ms.
void Sleep_Ms(std::uint32_t ms) {
  std::mutex mutex;
  std::condition_variable cv;
  std::unique_lock lock(mutex);
  sys.wait_for(lock, cv, ms, [] { return false; });
}
