// The one seam through which the program reaches the clock, sleeping and the
// file system: every file call it makes, reads included, goes through an
// Env. main picks the POSIX one and hands it down; whoever needs the seam
// is given it (the printer's context, the data folder, a print's link), so a
// test passes its own.
//
// Outside the seam, on purpose:
// - the process's own descriptors 0 to 2 and the terminal (libedit, termios,
//   the window size, the front end's wake-up pipes): they are the console,
//   not files, and a test drives them through a pseudo-terminal instead;
// - Write_All_Direct (os/fd_guard.h): the async-signal-safe last words of a
//   signal handler or a fatal end, which may not call through a virtual
//   table.
// The beneath resolver (os/beneath.h) is the POSIX implementation of
// Open_Beneath; its walk takes the Env it runs on.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// The file calls take the POSIX arguments and return what POSIX returns
// (-1 with errno set on failure), unless said otherwise.
class Env {
 public:
  Env() = default;
  Env(const Env&) = delete;
  Env& operator=(const Env&) = delete;
  virtual ~Env() = default;

  // Millisecond tick counter; wraps modulo 2^32.
  virtual std::uint32_t Tick_Ms() = 0;
  // The local time of day, broken down.
  virtual std::tm Local_Time() = 0;
  // Waits on cv (lock held by the caller) until done() holds or ms
  // milliseconds have passed. Returns done().
  virtual bool Wait_For(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                        std::uint32_t ms, const std::function<bool()>& done) = 0;

  virtual int Open(const char* path, int flags, mode_t mode) = 0;
  virtual int Openat(int folder, const char* path, int flags, mode_t mode) = 0;
  // open, for a name typed at a prompt: resolved beneath the working
  // directory (os/beneath.h).
  virtual int Open_Beneath(const char* path, int flags, mode_t mode) = 0;
  // The same with no symbolic link followed anywhere on the way (ELOOP): for
  // the result file, which no link may redirect.
  virtual int Open_Beneath_No_Links(const char* path, int flags, mode_t mode) = 0;
  virtual ssize_t Read(int fd, void* buffer, std::size_t size) = 0;
  virtual ssize_t Pread(int fd, void* buffer, std::size_t size, off_t offset) = 0;
  virtual ssize_t Write(int fd, const void* data, std::size_t size) = 0;
  virtual int Fstat(int fd, struct stat& info) = 0;
  // fstatat; folder AT_FDCWD and flags 0 make it stat.
  virtual int Fstatat(int folder, const char* path, struct stat& info, int flags) = 0;
  virtual int Faccessat(int folder, const char* path, int mode, int flags) = 0;
  virtual int Mkdirat(int folder, const char* path, mode_t mode) = 0;
  virtual int Fsync(int fd) = 0;
  virtual int Close(int fd) = 0;
  virtual int Rename(const char* from, const char* to) = 0;
  virtual int Unlink(const char* path) = 0;
  virtual int Ftruncate(int fd, off_t length) = 0;
  virtual int Fchown(int fd, uid_t owner, gid_t group) = 0;
  virtual int Fchmod(int fd, mode_t mode) = 0;
  virtual int Truncate(const char* path, off_t length) = 0;
  virtual ssize_t Readlinkat(int folder, const char* path, char* buffer, std::size_t size) = 0;
  virtual int Flock(int fd, int operation) = 0;
  // The names in the folder at path, "." and ".." left out, in the order the
  // folder gives them. 0, or -1 with errno set.
  virtual int Read_Folder(const char* path, std::vector<std::string>& names) = 0;
  // The absolute path of the working directory; empty, with errno set, when
  // it cannot be had.
  virtual std::string Current_Folder() = 0;
};

// The POSIX Env, which main hands down and tests wrap.
Env& Posix_Env();
