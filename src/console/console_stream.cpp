// The reader polls its descriptor together with an eventfd, so a console's
// end can stop a read that waits; the writer's thread polls for room the same
// way and writes at most a pipe's atomic size after each poll, so a stopped
// writer is never caught inside a write that waits.
#include "console/console_stream.h"

#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <system_error>

#include "os/signals.h"

console_reader::console_reader(int fd) : fd_(fd), wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

int console_reader::Get_Char() {
  while (!ended_ && at_ == end_) {
    pollfd polled[2] = {{fd_, POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    int ready = ::poll(polled, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || polled[1].revents != 0) {
      ended_ = true;
      break;
    }
    ssize_t got = ::read(fd_, buffer_, sizeof buffer_);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) {
      ended_ = true;
      break;
    }
    at_ = 0;
    end_ = static_cast<std::size_t>(got);
  }
  if (at_ == end_) return EOF;
  return static_cast<unsigned char>(buffer_[at_++]);
}

void console_reader::Wake() { Wake_Fd(wake_.get()); }

console_writer::console_writer(int out_fd, int err_fd, std::function<void(int)> closed)
    : out_fd_(out_fd),
      err_fd_(err_fd),
      closed_(std::move(closed)),
      wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

console_writer::~console_writer() { Stop(); }

bool console_writer::Start() {
  if (wake_.get() < 0) return false;
  mutex_lock hold(lock_);
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    return false;
  }
  writer_id_ = thread_.get_id();
  return true;
}

void console_writer::Set_Owner(std::thread::id owner) {
  {
    mutex_lock hold(lock_);
    owner_ = owner;
  }
  cv_.notify_all();
}

void console_writer::Write(stream which, std::string_view text, bool may_wait) {
  bool overflow = false;
  {
    mutex_lock hold(lock_);
    // A broken output drops what comes for it; the error lines still go.
    auto dropped = [&]() REQUIRES(lock_) { return stopping_ || (broken_ && which == stream::out); };
    if (dropped() || text.empty()) return;
    if (may_wait && std::this_thread::get_id() == owner_)
      cv_.wait(hold.unique(), [&]() REQUIRES(lock_) {
        return backlog_ <= soft_cap || broken_ || stopping_ || owner_ != std::this_thread::get_id();
      });
    if (dropped()) return;
    queue_.push_back({which, std::string(text)});
    backlog_ += text.size();
    if (backlog_ > hard_cap) broken_ = overflow = true;
  }
  cv_.notify_all();
  if (overflow && closed_) closed_(0);
}

bool console_writer::Drain(int timeout_ms) {
  mutex_lock hold(lock_);
  cv_.wait_for(hold.unique(), std::chrono::milliseconds(timeout_ms),
               [&]() REQUIRES(lock_) { return backlog_ == 0 || stopping_; });
  return backlog_ == 0;
}

// The first caller from another thread takes the thread's handle and joins
// it; any other caller from another thread waits until that join is done, so
// that no caller goes on to close the descriptors under a write in progress.
// The writer's own thread (a closed callback's end) never waits for itself.
void console_writer::Stop() {
  std::thread ending;
  bool own_thread = false;
  {
    mutex_lock hold(lock_);
    stopping_ = true;
    own_thread = writer_id_ == std::this_thread::get_id();
    if (!own_thread && thread_.joinable()) ending = std::move(thread_);
  }
  cv_.notify_all();
  if (wake_.get() >= 0) Wake_Fd(wake_.get());
  if (ending.joinable()) {
    ending.join();
    {
      mutex_lock hold(lock_);
      joined_ = true;
    }
    cv_.notify_all();
    return;
  }
  if (own_thread) return;
  mutex_lock hold(lock_);
  cv_.wait(hold.unique(),
           [&]() REQUIRES(lock_) { return joined_ || writer_id_ == std::thread::id(); });
}

bool console_writer::Write_Whole(int fd, std::string_view text) {
  while (!text.empty()) {
    pollfd polled[2] = {{fd, POLLOUT, 0}, {wake_.get(), POLLIN, 0}};
    int ready = ::poll(polled, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || polled[1].revents != 0) return false;
    if ((polled[0].revents & POLLNVAL) != 0) {
      errno = EBADF;
      return false;
    }
    // No more than a pipe takes at once once poll has found room.
    std::size_t size = text.size() < PIPE_BUF ? text.size() : PIPE_BUF;
    ssize_t sent = ::write(fd, text.data(), size);
    if (sent < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (sent <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

bool console_writer::Write_Next() {
  piece next;
  {
    mutex_lock hold(lock_);
    cv_.wait(hold.unique(), [&]() REQUIRES(lock_) { return stopping_ || !queue_.empty(); });
    if (stopping_) return false;
    next = std::move(queue_.front());
    queue_.pop_front();
  }
  errno = 0;
  bool written = Write_Whole(next.which == stream::out ? out_fd_ : err_fd_, next.text);
  // A closed output ends the console; any other failed write only loses
  // its text.
  bool closed = !written && errno == EPIPE && next.which == stream::out;
  // The end a closed output brings is claimed before a drain can find the
  // backlog gone, so that a console whose input ends meanwhile still ends
  // as SIGPIPE ends it.
  if (closed) {
    bool stopping = false;
    {
      mutex_lock hold(lock_);
      broken_ = true;
      stopping = stopping_;
    }
    if (!stopping && closed_) closed_(SIGPIPE);
  }
  {
    mutex_lock hold(lock_);
    backlog_ -= next.text.size();
    if (stopping_) return false;
  }
  cv_.notify_all();
  return true;
}

void console_writer::Run() {
  while (Write_Next()) {
  }
}
