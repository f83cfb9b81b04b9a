// A printer_port over a small model of the printer, for driving the IPP side
// without a printer: registered users kim and lee (an ID beginning with
// "admin" is the administrator's), levels, a wait queue of six places that
// may hold consoles' jobs, and a Step that does what the printing thread
// does between requests (starts the first job, prints it, ends it, reports
// each event). One thread at a time.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "net/printer_port.h"

class model_printer_port : public printer_port {
 public:
  model_printer_port(int ink, int paper) : ink_(ink), paper_(paper) {}

  // A console's job waiting in the queue (network_id 0).
  void Add_Console_Job(const std::string& name, const std::string& user, int pages) {
    queue_.push_back(port_job{next_key_++, 0, name, user, false, pages});
  }

  port_view View() override {
    return port_view{ink_, paper_, queue_limit, queue_,
                     !queue_.empty() && queue_.front().printing ? 1 : 0};
  }

  port_answer Check_User_And_Room(const std::string& user) override {
    if (user.rfind("admin", 0) == 0 ||
        std::find(users_.begin(), users_.end(), user) == users_.end())
      return {port_verdict::forbidden, "Not Registered User", ""};
    if (queue_.size() >= queue_limit) return {port_verdict::busy, "Waitqueue Full", ""};
    return {port_verdict::accepted, "", ""};
  }

  port_answer Admit(port_request request) override {
    if (request.document_fd >= 0) close(request.document_fd);  // the port takes it
    ++admitted_calls_;
    port_answer answer = Check_User_And_Room(request.user);
    if (answer.verdict != port_verdict::accepted) return answer;
    if (request.ink > ink_ || request.pages > paper_)
      return {port_verdict::not_possible, Shortage_Reason(request.ink, request.pages, ink_, paper_),
              ""};
    std::string name = "job-" + std::to_string(request.id) + ".txt";
    for (const auto& candidate : request.names) {
      if (Valid_Name(candidate)) {
        name = candidate;
        break;
      }
    }
    queue_.push_back(port_job{next_key_++, request.id, name, request.user, false, request.pages});
    ink_needed_[request.id] = {request.ink, request.pages};
    return {port_verdict::accepted, "", name};
  }

  bool Cancel(std::uint64_t id) override {
    for (auto at = queue_.begin(); at != queue_.end(); ++at) {
      if (at->network_id != id || id == 0) continue;
      // The printing thread reports the end at its next step.
      canceled_.push_back({id, at->printing});
      queue_.erase(at);
      return true;
    }
    return false;
  }

  void Set_Events(port_events* events) override { events_ = events; }

  // One step of the printing thread: the ends of canceled jobs, then the
  // first job starts, or the running one prints its pages and ends.
  void Step() {
    for (const auto& [id, printing] : canceled_)
      if (events_ != nullptr) events_->Job_Ended(id, port_end::canceled, printing ? 1 : 0);
    canceled_.clear();
    if (queue_.empty()) return;
    port_job& first = queue_.front();
    if (!first.printing) {
      first.printing = true;
      if (first.network_id != 0) {
        auto [ink, pages] = ink_needed_[first.network_id];
        ink_ -= ink;
        paper_ -= pages;
        if (events_ != nullptr) events_->Job_Started(first.network_id);
      }
      return;
    }
    if (first.network_id != 0 && events_ != nullptr) {
      events_->Job_Page(first.network_id, first.pages);
      events_->Job_Ended(first.network_id, port_end::completed, first.pages);
    }
    queue_.erase(queue_.begin());
  }

  std::size_t Queue_Size() const { return queue_.size(); }
  int Admitted_Calls() const { return admitted_calls_; }

  static constexpr std::size_t queue_limit = 6;

 private:
  // The consoles' rules for a job's name, as far as the model needs them.
  static bool Valid_Name(const std::string& name) {
    if (name.empty() || name.size() > 255) return false;
    for (char c : name) {
      auto byte = static_cast<unsigned char>(c);
      if (byte <= ' ' || byte == '/' || byte == 0x7f) return false;
    }
    return name != "consumables.txt" && name != "registereduser.txt" && name != "waitqueue.txt" &&
           name != "printlog.txt";
  }

  int ink_;
  int paper_;
  std::vector<std::string> users_{"kim", "lee"};
  std::vector<port_job> queue_;
  std::uint64_t next_key_ = 1;
  std::vector<std::pair<std::uint64_t, bool>> canceled_;
  std::map<std::uint64_t, std::pair<int, int>> ink_needed_;  // ink and pages, by network id
  port_events* events_ = nullptr;
  int admitted_calls_ = 0;
};
