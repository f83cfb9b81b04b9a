// A console's streams when its descriptors belong to another program: the
// reader of its answers, whose wait can be cut short from any thread, and the
// writer of its output and error lines, a queue drained in order by a thread
// of its own, so that a console that reads its output slowly, or never,
// blocks no other thread. Neither owns the descriptors it is given.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "os/fd_guard.h"
#include "thread_annotations.h"

// Reads the answers of one console, a buffer at a time. The console's thread
// only, but Wake from any thread.
class console_reader {
 public:
  explicit console_reader(int fd);
  console_reader(const console_reader&) = delete;
  console_reader& operator=(const console_reader&) = delete;
  // The next byte, or EOF at the end of input, on a read error, or once Wake
  // has been called.
  int Get_Char();
  // Ends the reads: the one waiting now and every later one return EOF.
  void Wake();
  // The descriptor read.
  int Fd() const { return fd_; }

 private:
  int fd_;
  fd_guard wake_;  // an eventfd, readable once Wake has been called
  char buffer_[4096] = {};
  std::size_t at_ = 0, end_ = 0;
  bool ended_ = false;
};

// Writes one console's output and error lines in the order they were given.
class console_writer {
 public:
  enum class stream { out, err };
  // Backlog that makes the console's own thread wait for its reader, as a
  // write to a full pipe would; other threads never wait.
  static constexpr std::size_t soft_cap = std::size_t{64} * 1024;
  // Backlog past which the console is taken as lost.
  static constexpr std::size_t hard_cap = std::size_t{1024} * 1024;

  // out_fd and err_fd stay the caller's. closed is called once, on the
  // writer's thread, when the output is closed (EPIPE: signal SIGPIPE) or
  // the backlog passes hard_cap (signal 0); it must return at once.
  console_writer(int out_fd, int err_fd, std::function<void(int signal_number)> closed);
  console_writer(const console_writer&) = delete;
  console_writer& operator=(const console_writer&) = delete;
  ~console_writer();  // stops the thread; what is not written is dropped

  // Starts the writer's thread; false when no thread can be had.
  bool Start();
  // Names the thread that waits when the backlog passes soft_cap; another
  // name (none) lets a waiting write go on.
  void Set_Owner(std::thread::id owner);
  // Queues text for the stream; returns at once, except on the owner's
  // thread with soft_cap passed when may_wait (until the backlog shrinks or
  // Stop).
  void Write(stream which, std::string_view text, bool may_wait = true);
  // Waits until everything queued is written (or has failed), or timeout_ms
  // has passed; true when nothing is left.
  bool Drain(int timeout_ms);
  // Ends the thread; a write in progress gives up. Safe from any number of
  // threads at once: each returns once the thread has ended (the writer's
  // own thread at once).
  void Stop();

 private:
  struct piece {
    stream which;
    std::string text;
  };
  void Run();
  // Writes the next piece queued, waiting for one. False once the writer
  // stops.
  bool Write_Next();
  // Writes text whole to fd, waiting for room with poll; false when the
  // writer stops first or the write fails (errno kept).
  bool Write_Whole(int fd, std::string_view text);

  int out_fd_, err_fd_;
  std::function<void(int)> closed_;
  fd_guard wake_;  // an eventfd, readable once Stop has been called

  annotated_mutex lock_;
  std::condition_variable cv_;
  std::deque<piece> queue_ GUARDED_BY(lock_);
  std::size_t backlog_ GUARDED_BY(lock_) = 0;  // bytes queued or being written
  bool stopping_ GUARDED_BY(lock_) = false;
  bool broken_ GUARDED_BY(lock_) = false;  // output closed or overflowing: drops its text
  std::thread::id owner_ GUARDED_BY(lock_);
  std::thread thread_ GUARDED_BY(lock_);         // taken by the first Stop that joins it
  std::thread::id writer_id_ GUARDED_BY(lock_);  // none until Start has started it
  bool joined_ GUARDED_BY(lock_) = false;        // the thread has been joined
};
