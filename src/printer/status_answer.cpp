// The status line and its thread. The serving thread puts a request in the
// line (or answers it busy); the thread takes every request waiting, drops
// those whose client has gone, takes one snapshot under the data folder's
// lock, renders it with no lock held, and hands the text to the serving
// thread for each request still there.
#include "printer/status_answer.h"

#include <fcntl.h>
#include <poll.h>

#include <string>
#include <system_error>
#include <utility>

#include "os/env.h"
#include "print/status_report.h"

bool Client_Gone(int socket) {
  pollfd polled{socket, POLLRDHUP, 0};
  return ::poll(&polled, 1, 0) == 1 && (polled.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

status_answerer::status_answerer(printer_context& context, printer_server& server)
    : context_(context), server_(server) {}

status_answerer::~status_answerer() {
  {
    mutex_lock hold(lock_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool status_answerer::Start() {
  mutex_lock hold(lock_);
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    return false;
  }
  started_ = true;
  return true;
}

void status_answerer::Ask(int id, int socket) {
  fd_guard copy(::fcntl(socket, F_DUPFD_CLOEXEC, 0));
  {
    mutex_lock hold(lock_);
    if (started_ && !stopping_ && copy.get() >= 0 && line_.size() < status_line_limit) {
      line_.push_back({id, std::move(copy)});
      cv_.notify_one();
      return;
    }
  }
  server_.Send_Report(id, status_outcome::busy, std::string(status_busy_text));
}

void status_answerer::Answer(std::vector<waiting>& batch, status_outcome outcome,
                             const std::string& text) {
  for (waiting& asked : batch) {
    if (Client_Gone(asked.socket.get())) {
      server_.Drop(asked.id);
      continue;
    }
    server_.Send_Report(asked.id, outcome, text);
  }
  batch.clear();
}

void status_answerer::Run() {
  std::vector<waiting> batch;
  for (;;) {
    {
      mutex_lock hold(lock_);
      cv_.wait(hold.unique(), [this]() REQUIRES(lock_) { return stopping_ || !line_.empty(); });
      if (stopping_) return;
      batch.swap(line_);
    }
    // A request whose client has gone costs no read of the files.
    std::vector<waiting> still_asked;
    for (waiting& asked : batch) {
      if (Client_Gone(asked.socket.get())) {
        server_.Drop(asked.id);
      } else {
        still_asked.push_back(std::move(asked));
      }
    }
    batch.clear();
    if (still_asked.empty()) continue;
    status_snapshot snapshot;
    status_fault fault;
    if (!Take_Status_Snapshot(context_, snapshot, fault)) {
      Answer(still_asked, status_outcome::file_fault, Fault_Lines(fault));
      continue;
    }
    Answer(still_asked, status_outcome::shown, Render_Status(snapshot, context_.env.Local_Time()));
  }
}
