// The printer's answers to status requests (netprinter --status): one thread
// of their own, since a snapshot waits for the data folder's lock
// (data_folder::lock), which the serving
// thread may never wait for (the orderly end holds it while it needs the
// serving thread to end every console). Requests wait in a line of fixed
// length; one that finds it full is answered busy at once. The requests
// waiting together share one snapshot, and one whose client has gone is
// let go unanswered. So whatever arrives, the answers cost one thread, at
// most status_line_limit descriptors and one read of the files at a time.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <string_view>
#include <thread>
#include <vector>

#include "console/console.h"
#include "os/fd_guard.h"
#include "printer/printer_server.h"
#include "thread_annotations.h"

// Status requests that may wait for their answer at once.
inline constexpr std::size_t status_line_limit = 64;
// The answer to a request that finds the line full.
inline constexpr std::string_view status_busy_text =
    "The printer is answering too many status requests; ask again in a moment\n";

class status_answerer {
 public:
  // context and server outlive the answerer.
  status_answerer(printer_context& context, printer_server& server);
  status_answerer(const status_answerer&) = delete;
  status_answerer& operator=(const status_answerer&) = delete;
  // Lets the thread finish the snapshot it is taking and joins it; the
  // requests still waiting stay unanswered.
  ~status_answerer();

  // Starts the answering thread; false when no thread can be had (every
  // request is then answered busy).
  bool Start();

  // Status request id, whose socket is open for the call. Serving thread;
  // never blocks.
  void Ask(int id, int socket);

 private:
  struct waiting {
    int id = 0;
    fd_guard socket;  // a duplicate: tells when the client has gone
  };
  void Run();
  // Sends text to every request of batch whose client is still there.
  void Answer(std::vector<waiting>& batch, status_outcome outcome, const std::string& text);

  printer_context& context_;
  printer_server& server_;
  annotated_mutex lock_;
  std::condition_variable cv_;
  std::vector<waiting> line_ GUARDED_BY(lock_);
  bool started_ GUARDED_BY(lock_) = false;
  bool stopping_ GUARDED_BY(lock_) = false;
  std::thread thread_;
};

// True when the client at the other end of socket has closed or shut down
// its side. Never blocks.
bool Client_Gone(int socket);
