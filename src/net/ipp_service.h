// The IPP side of the printer: answers one IPP request, read through
// libcups's reader, with the reply's bytes. Keeps the network jobs' records
// (the running and waiting ones, the created ones that wait for their
// document, and the last ended_job_limit ended ones) and learns their life
// from the printer through port_events. Any thread; one lock guards the
// records and is never held while the printer is called.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "net/printer_port.h"
#include "os/env.h"
#include "thread_annotations.h"

// Bounds on what one request may bring.
inline constexpr std::size_t request_attributes_bytes_cap = std::size_t{64} * 1024;
inline constexpr std::size_t request_attributes_count_cap = 256;
inline constexpr std::int64_t document_bytes_cap = std::int64_t{16} << 20;
inline constexpr std::size_t ended_job_limit = 100;
// A created job that gets no document within this time is aborted.
inline constexpr std::uint32_t created_job_timeout_ms = 60'000;

// Reads at most size bytes of the request's body into buffer: the bytes
// read, 0 at its end, -1 on a failure (a deadline passed, the peer gone).
using body_reader = std::function<std::ptrdiff_t(unsigned char* buffer, std::size_t size)>;

// The reply to one request: an HTTP status and, with 200, the IPP message.
struct ipp_reply {
  int http_status = 200;
  std::string body;
  bool body_left_unread = false;  // the connection cannot carry another request
};

struct ipp_service_options {
  Env* env = nullptr;
  printer_port* port = nullptr;
  std::string printer_name;  // the folder's last component
};

// One network job's record.
struct network_job {
  std::uint64_t id = 0;
  std::string name;
  std::string user;
  int state = 3;  // ipp_jstate_t
  std::vector<std::string> reasons;
  std::string message;
  int pages = 0;       // its estimate
  int pages_done = 0;  // pages printed
  std::int64_t bytes = 0;
  int created_at = 0;  // printer-up-time at each step; 0 while it has not come
  int processing_at = 0;
  int completed_at = 0;
  bool awaiting_document = false;  // created, its document not yet sent
  bool receiving = false;          // its document is being read
  bool cancel_asked = false;
  std::uint32_t created_tick = 0;
};

class ipp_service final : public port_events {
 public:
  explicit ipp_service(const ipp_service_options& options);
  ipp_service(const ipp_service&) = delete;
  ipp_service& operator=(const ipp_service&) = delete;
  ~ipp_service() override;

  // Answers the request whose body read gives, sent with the Host field
  // host (already checked): the printer's URI names it.
  ipp_reply Answer(std::string_view host, const body_reader& read) EXCLUDES(lock_);

  // Aborts created jobs whose document has not come in time. Called at
  // least once a second by the listener.
  void Sweep() EXCLUDES(lock_);

  // The printer-up-time in seconds, from 1.
  int Up_Time();

  void Job_Started(std::uint64_t id) override EXCLUDES(lock_);
  void Job_Page(std::uint64_t id, int pages_done) override EXCLUDES(lock_);
  void Job_Ended(std::uint64_t id, port_end how, int pages_done) override EXCLUDES(lock_);

  // The record of a job, for tests; false when there is none. A member, as
  // it reads the private job maps under their lock.
  bool Find_Job(std::uint64_t id, network_job& out) EXCLUDES(lock_);

 private:
  friend struct ipp_exchange;
  ipp_service_options options_;
  std::uint32_t start_tick_ = 0;

  annotated_mutex lock_;
  std::uint64_t next_id_ GUARDED_BY(lock_) = 1;
  std::map<std::uint64_t, network_job> open_jobs_ GUARDED_BY(lock_);
  std::deque<network_job> ended_jobs_ GUARDED_BY(lock_);  // oldest first
  // The IPP job-ids given to consoles' jobs, by their queue key.
  std::map<std::uint64_t, std::uint64_t> console_ids_ GUARDED_BY(lock_);
};
