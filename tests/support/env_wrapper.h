// The Env that passes every call on to another, which the tests' Envs
// derive from to watch or change a few calls and leave the rest alone.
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

#include "os/env.h"

// An Env that passes every call on to another; tests derive from it and
// override the calls they watch or change.
class env_wrapper : public Env {
 public:
  explicit env_wrapper(Env& target) : target_(&target) {}
  Env& Target() const { return *target_; }
  // Passes every call on to target from here on.
  void Retarget(Env& target) { target_ = &target; }

  std::uint32_t Tick_Ms() override { return target_->Tick_Ms(); }
  std::tm Local_Time() override { return target_->Local_Time(); }
  bool Wait_For(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::uint32_t ms,
                const std::function<bool()>& done) override {
    return target_->Wait_For(lock, cv, ms, done);
  }
  int Open(const char* path, int flags, mode_t mode) override {
    return target_->Open(path, flags, mode);
  }
  int Openat(int folder, const char* path, int flags, mode_t mode) override {
    return target_->Openat(folder, path, flags, mode);
  }
  int Open_Beneath(const char* path, int flags, mode_t mode) override {
    return target_->Open_Beneath(path, flags, mode);
  }
  int Open_Beneath_No_Links(const char* path, int flags, mode_t mode) override {
    return target_->Open_Beneath_No_Links(path, flags, mode);
  }
  ssize_t Read(int fd, void* buffer, std::size_t size) override {
    return target_->Read(fd, buffer, size);
  }
  ssize_t Pread(int fd, void* buffer, std::size_t size, off_t offset) override {
    return target_->Pread(fd, buffer, size, offset);
  }
  ssize_t Write(int fd, const void* data, std::size_t size) override {
    return target_->Write(fd, data, size);
  }
  int Fstat(int fd, struct stat& info) override { return target_->Fstat(fd, info); }
  int Fstatat(int folder, const char* path, struct stat& info, int flags) override {
    return target_->Fstatat(folder, path, info, flags);
  }
  int Faccessat(int folder, const char* path, int mode, int flags) override {
    return target_->Faccessat(folder, path, mode, flags);
  }
  int Mkdirat(int folder, const char* path, mode_t mode) override {
    return target_->Mkdirat(folder, path, mode);
  }
  int Fsync(int fd) override { return target_->Fsync(fd); }
  int Close(int fd) override { return target_->Close(fd); }
  int Rename(const char* from, const char* to) override { return target_->Rename(from, to); }
  int Unlink(const char* path) override { return target_->Unlink(path); }
  int Ftruncate(int fd, off_t length) override { return target_->Ftruncate(fd, length); }
  int Fchown(int fd, uid_t owner, gid_t group) override {
    return target_->Fchown(fd, owner, group);
  }
  int Fchmod(int fd, mode_t mode) override { return target_->Fchmod(fd, mode); }
  int Truncate(const char* path, off_t length) override { return target_->Truncate(path, length); }
  ssize_t Readlinkat(int folder, const char* path, char* buffer, std::size_t size) override {
    return target_->Readlinkat(folder, path, buffer, size);
  }
  int Flock(int fd, int operation) override { return target_->Flock(fd, operation); }
  int Read_Folder(const char* path, std::vector<std::string>& names) override {
    return target_->Read_Folder(path, names);
  }
  std::string Current_Folder() override { return target_->Current_Folder(); }

 private:
  Env* target_;
};

// The Env the tests hand to the code under test (a test printer's context,
// a data folder): it passes every call on to the Env that the innermost
// scoped_env put in place, the POSIX one otherwise.
env_wrapper& Test_Env();

// Makes Test_Env pass its calls to env for its lifetime, then puts the
// previous target back. Only while no print worker runs.
class scoped_env {
 public:
  explicit scoped_env(Env& env) : previous_(Test_Env().Target()) { Test_Env().Retarget(env); }
  scoped_env(const scoped_env&) = delete;
  scoped_env& operator=(const scoped_env&) = delete;
  ~scoped_env() { Test_Env().Retarget(previous_); }

 private:
  Env& previous_;
};
