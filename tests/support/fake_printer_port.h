// A printer for the IPP side's unit tests and fuzz targets: the levels and
// the queue are what the test sets, each check answers as the test says,
// and every admission and cancel is recorded. The test fires the jobs'
// events itself. Safe from several threads.
#pragma once

#include <unistd.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "net/printer_port.h"

class fake_printer_port final : public printer_port {
 public:
  port_view view;
  port_answer check{port_verdict::accepted, {}, {}};  // what Check_User_And_Room answers
  port_answer admit{port_verdict::accepted, {}, {}};  // what Admit answers (name: the first given)
  bool cancel_result = true;
  std::vector<port_request> admitted;  // document_fd closed, its bytes in documents
  std::vector<std::string> documents;
  std::vector<std::uint64_t> canceled;
  port_events* events = nullptr;
  // Called by an accepted Admit with the job's id, as a printer that starts
  // (and may end) it at once would.
  std::function<void(std::uint64_t)> on_admit;

  port_view View() override {
    std::lock_guard<std::mutex> hold(mutex_);
    return view;
  }
  port_answer Check_User_And_Room(const std::string&) override {
    std::lock_guard<std::mutex> hold(mutex_);
    return check;
  }
  port_answer Admit(port_request request) override {
    std::lock_guard<std::mutex> hold(mutex_);
    std::string bytes;
    char buffer[4096];
    for (off_t at = 0;;) {
      ssize_t got = pread(request.document_fd, buffer, sizeof buffer, at);
      if (got <= 0) break;
      bytes.append(buffer, static_cast<std::size_t>(got));
      at += got;
    }
    ::close(request.document_fd);
    request.document_fd = -1;
    port_answer answer = admit;
    if (answer.verdict == port_verdict::accepted && answer.name.empty())
      answer.name = request.names.empty() ? "job-" + std::to_string(request.id) + ".txt"
                                          : request.names.front();
    admitted.push_back(request);
    documents.push_back(bytes);
    if (answer.verdict == port_verdict::accepted && on_admit) on_admit(request.id);
    return answer;
  }
  bool Cancel(std::uint64_t id) override {
    std::lock_guard<std::mutex> hold(mutex_);
    canceled.push_back(id);
    return cancel_result;
  }
  void Set_Events(port_events* receiver) override {
    std::lock_guard<std::mutex> hold(mutex_);
    events = receiver;
  }

 private:
  std::mutex mutex_;
};
