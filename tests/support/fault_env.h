// Envs for tests, the store driver and the fuzz targets: one that counts the
// calls of each kind and fails a chosen one, and a clock that moves only when
// a wait moves it. Both wrap another Env and pass on every call they do not
// change, so they stack (faults over a fake clock over the POSIX Env).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "env_wrapper.h"
#include "os/env.h"

// The kinds of call an Env takes.
enum class env_call {
  tick_ms,
  local_time,
  wait_for,
  open,
  openat,
  open_beneath,
  open_beneath_no_links,
  read,
  pread,
  write,
  fstat,
  fstatat,
  faccessat,
  mkdirat,
  fsync,
  close,
  rename,
  unlink,
  ftruncate,
  fchown,
  fchmod,
  truncate,
  readlinkat,
  flock,
  read_folder,
  current_folder,
};

// The kinds that touch a file and can fail, for sweeps.
inline constexpr std::array file_calls = {env_call::open,         env_call::openat,
                                          env_call::open_beneath, env_call::open_beneath_no_links,
                                          env_call::read,         env_call::pread,
                                          env_call::write,        env_call::fstat,
                                          env_call::fstatat,      env_call::faccessat,
                                          env_call::mkdirat,      env_call::fsync,
                                          env_call::close,        env_call::rename,
                                          env_call::unlink,       env_call::ftruncate,
                                          env_call::fchown,       env_call::fchmod,
                                          env_call::truncate,     env_call::readlinkat,
                                          env_call::flock,        env_call::read_folder};

// The kind's name as the Env's method is named ("Pread").
const char* Env_Call_Name(env_call kind);

// One call as a fault_env's log keeps it.
struct env_event {
  env_call kind{};
  std::string path{};   // the path it named, or "" (the first path of a rename)
  int fd = -1;          // the descriptor it took or, for an open, returned
  int flags = 0;        // an open's flags
  bool failed = false;  // made to fail by the fault_env
};

// Counts every call by kind, keeps a log of them, and fails the nth call of
// one kind (counted from 0 since Fail) with a chosen errno, the way the
// system would: a write failing with ENOSPC first writes half its bytes, if
// it has two or more, and every later write fails too (a disk filling up); a
// failing close still closes. Clock and wait calls are counted and never
// fail. Safe from several threads.
class fault_env : public env_wrapper {
 public:
  explicit fault_env(Env& target = Posix_Env()) : env_wrapper(target) {}

  // Makes the nth call of kind from now fail with error; replaces any fault
  // set before and clears the counts and the log.
  void Fail(env_call kind, int nth, int error);
  // How many calls of kind were made since the last Fail (or the start).
  int Calls(env_call kind) const;
  // True when the chosen call was made and failed.
  bool Hit() const;
  // The calls made since the last Fail, in order.
  std::vector<env_event> Log() const;

  std::uint32_t Tick_Ms() override;
  std::tm Local_Time() override;
  bool Wait_For(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::uint32_t ms,
                const std::function<bool()>& done) override;
  int Open(const char* path, int flags, mode_t mode) override;
  int Openat(int folder, const char* path, int flags, mode_t mode) override;
  int Open_Beneath(const char* path, int flags, mode_t mode) override;
  int Open_Beneath_No_Links(const char* path, int flags, mode_t mode) override;
  ssize_t Read(int fd, void* buffer, std::size_t size) override;
  ssize_t Pread(int fd, void* buffer, std::size_t size, off_t offset) override;
  ssize_t Write(int fd, const void* data, std::size_t size) override;
  int Fstat(int fd, struct stat& info) override;
  int Fstatat(int folder, const char* path, struct stat& info, int flags) override;
  int Faccessat(int folder, const char* path, int mode, int flags) override;
  int Mkdirat(int folder, const char* path, mode_t mode) override;
  int Fsync(int fd) override;
  int Close(int fd) override;
  int Rename(const char* from, const char* to) override;
  int Unlink(const char* path) override;
  int Ftruncate(int fd, off_t length) override;
  int Fchown(int fd, uid_t owner, gid_t group) override;
  int Fchmod(int fd, mode_t mode) override;
  int Truncate(const char* path, off_t length) override;
  ssize_t Readlinkat(int folder, const char* path, char* buffer, std::size_t size) override;
  int Flock(int fd, int operation) override;
  int Read_Folder(const char* path, std::vector<std::string>& names) override;
  std::string Current_Folder() override;

 private:
  // Counts a call and logs it; true, with errno set, when it must fail.
  bool Fails(env_event event);
  // Notes the descriptor an open returned in the last logged open.
  void Opened(int fd);

  mutable std::mutex mutex_;
  std::map<env_call, int> calls_;
  std::vector<env_event> log_;
  env_call target_kind_ = env_call::open;
  int target_nth_ = -1;  // -1: nothing fails
  int error_ = 0;
  bool hit_ = false;
  bool disk_full_ = false;
};

// A clock that stands still until a wait moves it: a wait records what it
// asks for, calls on_wait (the caller's lock held), and unless done() then
// holds, advances the clock by it. The local time is local. File calls pass
// on. For one thread at a time.
class fake_clock_env : public env_wrapper {
 public:
  explicit fake_clock_env(Env& target = Posix_Env()) : env_wrapper(target) {}

  std::uint32_t now = 0;             // the tick counter
  std::tm local{};                   // what Local_Time returns
  std::vector<std::uint32_t> waits;  // every wait's milliseconds, in order
  // Called inside each wait with the wait's number, from 1.
  std::function<void(std::size_t)> on_wait;

  std::uint32_t Tick_Ms() override { return now; }
  std::tm Local_Time() override { return local; }
  bool Wait_For(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::uint32_t ms,
                const std::function<bool()>& done) override;
};
