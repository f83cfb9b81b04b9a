// The one seam through which the program reaches the clock, sleeping and the
// file system. Real by default. Only tests swap it, and only while no print
// worker runs (between tests, or before the code under test starts one):
// the worker reads the hooks without a lock. Reset_System() puts the real
// ones back.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>

struct system_hooks {
  // Millisecond tick counter; wraps modulo 2^32.
  std::function<std::uint32_t()> tick_ms;
  // The local time of day, broken down.
  std::function<std::tm()> local_time;
  // Waits on cv (lock held by the caller) until done() holds or ms
  // milliseconds have passed. Returns done().
  std::function<bool(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                     std::uint32_t ms, const std::function<bool()>& done)>
      wait_for;
  // The file operations that can fail, with the POSIX signatures.
  std::function<int(const char* path, int flags, mode_t mode)> open;
  // open, for a name typed at a prompt: resolved beneath the working
  // directory (Open_Beneath, print/beneath.h).
  std::function<int(const char* path, int flags, mode_t mode)> open_beneath;
  std::function<ssize_t(int fd, const void* data, std::size_t size)> write;
  std::function<int(int fd)> fsync;
  std::function<int(int fd)> close;
  std::function<int(const char* from, const char* to)> rename;
};

extern system_hooks sys;

// Puts the real hooks back.
void Reset_System();

// Sleeps ms milliseconds through the seam.
void Sleep_Ms(std::uint32_t ms);
