// The printer's listener: IPP over HTTP/1.1 at /ipp/print, and the printer's
// web page for every other request that names this printer, served with
// libcups's own HTTP server calls. libcups's calls block, so connections
// run on a fixed pool of threads (connection_cap of them), fed by one accept
// thread that polls the listening socket and a wake pipe. The accept
// thread's poll timeout is the watchdog: a connection past its deadline (its
// whole request header, then each read of its body) has its socket shut
// down, which makes its blocked libcups call return, and its thread drops
// it. At the cap, a new connection makes room by dropping the one that has
// sent nothing for longest.
#pragma once

#include <cups/http.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "net/ipp_service.h"
#include "os/env.h"
#include "os/fd_guard.h"
#include "page/web_page.h"
#include "thread_annotations.h"

inline constexpr std::size_t connection_cap = 16;
inline constexpr std::uint32_t request_deadline_ms = 10'000;
// What of a refused request's body is read and dropped before its answer.
inline constexpr std::size_t drain_cap = std::size_t{1} << 20;

// Where the listener listens: "[ADDRESS:]PORT", ADDRESS an IPv4 address or
// an IPv6 one in brackets ("[::1]:8631"), 127.0.0.1 when left out.
struct listen_address {
  std::string host = "127.0.0.1";  // without brackets
  int port = 0;
  bool ipv6 = false;

  // The host as a URI carries it: brackets around an IPv6 address.
  std::string Uri_Host() const { return ipv6 ? "[" + host + "]" : host; }
};

// Parses text into out. False, with error saying what is wrong and naming
// text, when it is malformed.
bool Parse_Listen_Address(std::string_view text, listen_address& out, std::string& error);

// Opens the listening socket (SO_REUSEADDR, close-on-exec, non-blocking).
// Holds nothing, with error naming the address and why, when the address
// cannot be listened on (busy, not allowed, not this machine's).
fd_guard Open_Listen_Socket(const listen_address& address, std::string& error);

using web_handler = std::function<web_reply(std::string_view method, std::string_view target)>;

struct listener_options {
  Env* env = nullptr;
  ipp_service* service = nullptr;
  listen_address address;
  web_handler web;  // the page's answers; none: 404
  std::size_t connection_cap = ::connection_cap;
  std::uint32_t deadline_ms = request_deadline_ms;
};

// True when host (a Host field's value) names this printer: its listening
// address, the address the client reached (local, as the socket gives it),
// localhost or the machine's own name, with the listening port or none.
bool Host_Names_Printer(std::string_view host, const listen_address& address,
                        std::string_view local_address);

class ipp_listener {
 public:
  // Takes the listening socket.
  ipp_listener(const listener_options& options, fd_guard listening);
  ipp_listener(const ipp_listener&) = delete;
  ipp_listener& operator=(const ipp_listener&) = delete;
  // Stops, if Stop has not.
  ~ipp_listener();

  void Start();
  // Takes no request from here on: closes the listening socket, shuts every
  // connection down and joins every thread. A reply being written may be cut.
  void Stop() EXCLUDES(lock_);

 private:
  struct slot {
    int fd = -1;                 // the connection's socket, while it is served
    std::uint32_t deadline = 0;  // Env tick by which its current read must end
    bool timed = false;          // deadline is set
    bool idle = true;            // waiting for a request: it has sent nothing
    std::uint32_t idle_since = 0;
    bool dropped = false;  // shut down to make room
  };

  void Accept_Loop() EXCLUDES(lock_);
  void Connection_Loop(std::size_t index) EXCLUDES(lock_);
  void Serve(http_t* http, std::size_t index, const std::string& local);
  void Drain(http_t* http, std::size_t index);
  void Set_Deadline(std::size_t index, bool idle) EXCLUDES(lock_);
  // Shuts down connections past their deadline; the milliseconds until the
  // next deadline, at most 1000.
  int Watch() EXCLUDES(lock_);
  void Make_Room() REQUIRES(lock_);

  listener_options options_;
  fd_guard listening_;
  fd_guard wake_read_;
  fd_guard wake_write_;
  std::thread accept_thread_;
  std::vector<std::thread> connection_threads_;

  annotated_mutex lock_;
  std::condition_variable cv_;
  bool stopping_ GUARDED_BY(lock_) = false;
  bool stopped_ = false;  // Stop has joined everything (the stopping thread only)
  std::vector<slot> slots_ GUARDED_BY(lock_);
  std::deque<http_t*> pending_ GUARDED_BY(lock_);  // accepted, waiting for a thread
};
