// Descriptor helpers shared by the data files, the job estimate and the print
// worker. Every open, write and close goes through the system seam, so tests
// can make any of them fail.
#pragma once

#include <string>
#include <string_view>

// Closes a descriptor opened through the seam when it goes out of scope.
class fd_guard {
 public:
  explicit fd_guard(int fd) : fd_(fd) {}
  fd_guard(const fd_guard&) = delete;
  fd_guard& operator=(const fd_guard&) = delete;
  ~fd_guard() { Close(); }
  int get() const { return fd_; }
  // Closes the descriptor held, then holds fd.
  void Reset(int fd) {
    Close();
    fd_ = fd;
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
};

// Writes all of data, retrying short writes; false when a write fails.
bool Write_All(int fd, std::string_view data);

// Opens a job file for reading and writing; -1 unless it is a regular file
// that opens so. O_NONBLOCK keeps a FIFO named as the job from blocking.
int Open_Job_File(const std::string& name);

// The bytes that separate names and numbers in the data files and answers.
inline bool Is_Space(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
