// The listener's threads: one accept thread (its poll is the watchdog too)
// and connection_cap connection threads, each serving one connection at a
// time with libcups's blocking server calls.
#include "net/ipp_listener.h"

#include <arpa/inet.h>
#include <cups/http.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "os/signals.h"

namespace {

// The text of an errno value (the GNU strerror_r, which any thread may call).
std::string Error_Text(int number) {
  std::array<char, 128> buffer{};
  // The GNU call may return a pointer to a fixed text and leave buffer untouched, so its result is
  // used, not buffer. The returned string is a copy, made before buffer goes away.
  return strerror_r(number, buffer.data(), buffer.size());
}

// The answer to a request libcups could not make out: written straight on
// the socket, since the connection's HTTP state is unknown.
void Send_Bad_Request(int fd) {
  constexpr std::string_view answer =
      "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  (void)send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
}

// Gives the numeric address on this machine that the client reached, or an empty string on
// failure. An empty result matches no Host field, since Host_Names_Printer refuses empty names
// before it compares.
std::string Local_Address(int fd) {
  sockaddr_storage address{};
  socklen_t size = sizeof address;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return {};
  std::array<char, INET6_ADDRSTRLEN> text{};
  if (address.ss_family == AF_INET) {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    if (inet_ntop(AF_INET, &v4->sin_addr, text.data(), text.size()) == nullptr) return {};
  } else if (address.ss_family == AF_INET6) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    if (inet_ntop(AF_INET6, &v6->sin6_addr, text.data(), text.size()) == nullptr) return {};
  } else {
    return {};
  }
  return text.data();
}

bool Parse_Port(std::string_view text, int& port) {
  // Five digits at most keep the sum at 99999 or below, so the int cannot overflow; the range test
  // at the end then refuses 0 and values such as 65536. On false, port may already have been
  // changed.
  if (text.empty() || text.size() > 5) return false;
  port = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    port = port * 10 + (c - '0');
  }
  return port >= 1 && port <= 65535;
}

bool Same_Name(std::string_view a, std::string_view b) {
  // Equal sizes are required first, which keeps strncasecmp inside both views, as neither has to
  // end in a zero byte, and stops "local" from matching "localhost".
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

const char* Reason_Phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 413: return "Request Entity Too Large";
    // Only the phrase is approximate for an unlisted status: 409 goes out as "409 Bad Request" and
    // 503 as "503 Internal Server Error".
    default: return status < 500 ? "Bad Request" : "Internal Server Error";
  }
}

// The page's answer, written whole on the socket, after which the
// connection closes: libcups's server calls send only the fields they know,
// and the page's answers carry others (Content-Security-Policy...).
void Send_Web_Reply(int fd, const web_reply& reply, bool head) {
  std::string text =
      "HTTP/1.1 " + std::to_string(reply.status) + " " + Reason_Phrase(reply.status) + "\r\n";
  // The length is that of the body even for HEAD, which gets the same header as GET but no body
  // after it.
  text += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
  if (!reply.content_type.empty()) text += "Content-Type: " + reply.content_type + "\r\n";
  for (const auto& [name, value] : reply.headers) {
    // A field may not break the header: no line ends in it.
    if (name.find_first_of("\r\n:") != std::string::npos ||
        value.find_first_of("\r\n") != std::string::npos)
      continue;
    text += name + ": " + value + "\r\n";
  }
  text += "Connection: close\r\n\r\n";
  if (!head) text += reply.body;
  std::size_t done = 0;
  while (done < text.size()) {
    // send may take part of the text, so the loop goes on from done. MSG_NOSIGNAL turns a vanished
    // client into an error return instead of a SIGPIPE that could end the process.
    ssize_t sent = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (sent <= 0) return;
    done += static_cast<std::size_t>(sent);
  }
}

}  // namespace

bool Parse_Listen_Address(std::string_view text, listen_address& out, std::string& error) {
  listen_address parsed;
  std::string_view port_text = text;
  if (!text.empty() && text.front() == '[') {
    // For "[::1]:8631" close is 4, the host is the three characters from 1, and the port starts at
    // 6. The size test comes before text[close + 1] is read, so "[::1]" is refused without reading
    // past the end.
    std::size_t close = text.find(']');
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      error = "netprinter: malformed --listen address \"" + std::string(text) +
              "\": write [ADDRESS]:PORT for IPv6\n";
      return false;
    }
    parsed.host = std::string(text.substr(1, close - 1));
    parsed.ipv6 = true;
    port_text = text.substr(close + 2);
    in6_addr probe{};
    if (inet_pton(AF_INET6, parsed.host.c_str(), &probe) != 1) {
      error = "netprinter: malformed --listen address \"" + std::string(text) +
              "\": not an IPv6 address\n";
      return false;
    }
  } else if (std::size_t colon = text.rfind(':'); colon != std::string_view::npos) {
    parsed.host = std::string(text.substr(0, colon));
    port_text = text.substr(colon + 1);
    in_addr probe{};
    if (inet_pton(AF_INET, parsed.host.c_str(), &probe) != 1) {
      error = "netprinter: malformed --listen address \"" + std::string(text) +
              "\": not an IPv4 address (IPv6 goes in brackets)\n";
      return false;
    }
  }
  if (!Parse_Port(port_text, parsed.port)) {
    error = "netprinter: malformed --listen address \"" + std::string(text) +
            "\": the port is a number from 1 to 65535\n";
    return false;
  }
  out = parsed;
  return true;
}

fd_guard Open_Listen_Socket(const listen_address& address, std::string& error) {
  std::string named = address.Uri_Host() + ":" + std::to_string(address.port);
  fd_guard fd(
      socket(address.ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) {
    error = "netprinter: cannot listen on " + named + ": " + Error_Text(errno) + "\n";
    return fd_guard();
  }
  int on = 1;
  (void)setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  int bound = -1;
  // The host has to be numeric, as Parse_Listen_Address requires; names are not looked up here.
  // IPV6_V6ONLY keeps an IPv6 socket from also claiming the port for IPv4.
  if (address.ipv6) {
    (void)setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    sockaddr_in6 where{};
    where.sin6_family = AF_INET6;
    where.sin6_port = htons(static_cast<std::uint16_t>(address.port));
    inet_pton(AF_INET6, address.host.c_str(), &where.sin6_addr);
    bound = bind(fd.get(), reinterpret_cast<sockaddr*>(&where), sizeof where);
  } else {
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(static_cast<std::uint16_t>(address.port));
    inet_pton(AF_INET, address.host.c_str(), &where.sin_addr);
    bound = bind(fd.get(), reinterpret_cast<sockaddr*>(&where), sizeof where);
  }
  if (bound != 0 || listen(fd.get(), 64) != 0) {
    // Saved at once, because building the message may itself change errno, and the value is needed
    // twice.
    int why = errno;
    error = "netprinter: cannot listen on " + named + ": " + Error_Text(why) +
            (why == EADDRINUSE ? " (the port is busy)" : "") + "\n";
    return fd_guard();
  }
  return fd;
}

bool Host_Names_Printer(std::string_view host, const listen_address& address,
                        std::string_view local_address) {
  std::string_view name = host;
  std::string_view port;
  bool has_port = false;
  // Brackets are removed so that the name compares with listen_address::host, which is stored
  // without them. An unbracketed "::1" takes the other branch, is cut at its first colon and is
  // refused for its empty name.
  if (!host.empty() && host.front() == '[') {
    std::size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    name = host.substr(1, close - 1);
    std::string_view rest = host.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port = rest.substr(1);
      has_port = true;
    }
  } else if (std::size_t colon = host.find(':'); colon != std::string_view::npos) {
    name = host.substr(0, colon);
    port = host.substr(colon + 1);
    has_port = true;
  }
  // A Host without a port passes whatever port is listened on. One with a colon must give the
  // listening port exactly, so "localhost:" is refused.
  if (has_port) {
    int number = 0;
    if (!Parse_Port(port, number) || number != address.port) return false;
  }
  if (name.empty()) return false;
  if (Same_Name(name, address.host) || Same_Name(name, local_address) ||
      Same_Name(name, "localhost"))
    return true;
  std::array<char, 256> own{};
  // One byte less than the array is offered, so the zero at its end survives even if a long
  // machine name is cut without a terminator.
  if (gethostname(own.data(), own.size() - 1) == 0 && own[0] != '\0') {
    std::string_view machine = own.data();
    if (Same_Name(name, machine)) return true;
    std::string local = std::string(machine) + ".local";
    if (Same_Name(name, local)) return true;
  }
  return false;
}

ipp_listener::ipp_listener(const listener_options& options, fd_guard listening)
    : options_(options), listening_(std::move(listening)) {
  std::array<int, 2> pipe_fds{};
  // Both ends are non-blocking, so neither waking nor polling can hang on the pipe. If the pipe
  // cannot be made, the accept thread still sees stopping_ when its poll times out, within about a
  // second.
  if (pipe2(pipe_fds.data(), O_CLOEXEC | O_NONBLOCK) == 0) {
    wake_read_ = fd_guard(pipe_fds[0]);
    wake_write_ = fd_guard(pipe_fds[1]);
  }
  mutex_lock hold(lock_);
  // One slot for each connection thread, at the thread's own index. The vector must keep this size
  // while threads run, since they index it without a range check.
  slots_.resize(options_.connection_cap);
}

ipp_listener::~ipp_listener() { Stop(); }

// Each thread takes its index by value, as i changes while the threads start. The pool has to be
// started once: a second call would give two threads the same slot.
void ipp_listener::Start() {
  for (std::size_t i = 0; i < options_.connection_cap; ++i)
    connection_threads_.emplace_back([this, i] { Connection_Loop(i); });
  accept_thread_ = std::thread([this] { Accept_Loop(); });
}

// The order matters: raise the flag, unblock the threads, join the accept thread so that pending_
// stops growing, then join the connection threads. A repeated call returns at once, which lets the
// destructor follow an explicit Stop.
void ipp_listener::Stop() {
  if (stopped_) return;
  stopped_ = true;
  {
    mutex_lock hold(lock_);
    // Set under lock_, so a connection thread cannot test the flag, miss the notification and then
    // sleep for good.
    stopping_ = true;
    // Sockets are shut down, not closed: the blocked call returns, while the descriptor still
    // belongs to the http_t that its own thread closes.
    for (slot& each : slots_)
      if (each.fd >= 0) shutdown(each.fd, SHUT_RDWR);
  }
  cv_.notify_all();
  if (wake_write_.get() >= 0) Wake_Fd(wake_write_.get());
  if (accept_thread_.joinable()) accept_thread_.join();
  {
    // Connections the accept thread took after the shutdown above.
    mutex_lock hold(lock_);
    for (slot& each : slots_)
      if (each.fd >= 0) shutdown(each.fd, SHUT_RDWR);
  }
  for (std::thread& thread : connection_threads_)
    if (thread.joinable()) thread.join();
  // Taken only after the joins, because the threads need lock_ to finish. Connections still queued
  // have no thread to close them, and the listening socket goes last, when nothing polls it any
  // more.
  mutex_lock hold(lock_);
  for (http_t* http : pending_) httpClose(http);
  pending_.clear();
  listening_ = fd_guard();
}

int ipp_listener::Watch() {
  mutex_lock hold(lock_);
  std::uint32_t now = options_.env->Tick_Ms();
  std::uint32_t wait = 1000;
  for (slot& each : slots_) {
    if (each.fd < 0 || !each.timed) continue;
    // The signed difference stays right when the tick counter wraps: a deadline of 5 seen at tick
    // 4294967290 leaves 11 ms. Comparing the two values directly would call that deadline long
    // past.
    auto left = static_cast<std::int32_t>(each.deadline - now);
    if (left <= 0) {
      // Past its deadline: its blocked read returns and its thread drops it.
      shutdown(each.fd, SHUT_RDWR);
      // Cleared so that later passes do not shut the same socket down again while its thread is
      // still letting go of it.
      each.timed = false;
    } else {
      wait = std::min(wait, static_cast<std::uint32_t>(left));
    }
  }
  return static_cast<int>(wait);
}

void ipp_listener::Make_Room() {
  // Dropped connections are left out, as their threads are about to come free. With a cap of 16,
  // 16 served and none queued, one idle connection is dropped; if another client arrives before
  // that thread is free, 15 served and 1 queued make 16 again, and a second one goes.
  auto served = std::count_if(slots_.begin(), slots_.end(),
                              [](const slot& each) { return each.fd >= 0 && !each.dropped; });
  if (pending_.size() + static_cast<std::size_t>(served) < options_.connection_cap) return;
  auto droppable = [](const slot& each) { return each.fd >= 0 && each.idle && !each.dropped; };
  // The droppable first, the one idle longest before the others.
  auto oldest = std::min_element(slots_.begin(), slots_.end(), [&](const slot& a, const slot& b) {
    if (droppable(a) != droppable(b)) return droppable(a);
    return static_cast<std::int32_t>(a.idle_since - b.idle_since) < 0;
  });
  // min_element returns some slot even when none is droppable, so the choice is tested again. Then
  // nothing is shut down and the new connection waits in pending_.
  if (oldest == slots_.end() || !droppable(*oldest)) return;
  oldest->dropped = true;
  shutdown(oldest->fd, SHUT_RDWR);
}

void ipp_listener::Accept_Loop() {
  for (;;) {
    // The wait is at most 1000 ms, so deadlines are checked and the service's Sweep runs about
    // once a second even when no client connects.
    int wait = Watch();
    options_.service->Sweep();
    std::array<pollfd, 2> fds{};
    fds[0] = {listening_.get(), POLLIN, 0};
    fds[1] = {wake_read_.get(), POLLIN, 0};
    int ready = poll(fds.data(), fds.size(), wait);
    {
      mutex_lock hold(lock_);
      if (stopping_) return;
    }
    if (ready <= 0 || (fds[0].revents & POLLIN) == 0) continue;
    http_t* http = httpAcceptConnection(listening_.get(), 1);
    // The client may be gone between poll and accept. The listening socket is non-blocking, so
    // that gives a null here and not a stuck watchdog.
    if (http == nullptr) continue;
    mutex_lock hold(lock_);
    std::size_t waiting = pending_.size();
    if (waiting >= options_.connection_cap) {
      // Every thread is busy with a connection that has sent something,
      // and as many wait: this one is refused.
      httpClose(http);
      continue;
    }
    Make_Room();
    pending_.push_back(http);
    cv_.notify_one();
  }
}

void ipp_listener::Set_Deadline(std::size_t index, bool idle) {
  mutex_lock hold(lock_);
  slot& each = slots_[index];
  std::uint32_t now = options_.env->Tick_Ms();
  each.deadline = now + options_.deadline_ms;
  each.timed = true;
  // idle_since moves only when a connection turns idle, so repeated calls do not make it look
  // younger to Make_Room. Between kept-alive requests it turns idle again and can be dropped.
  if (idle && !each.idle) each.idle_since = now;
  each.idle = idle;
}

void ipp_listener::Connection_Loop(std::size_t index) {
  for (;;) {
    http_t* http = nullptr;
    {
      mutex_lock hold(lock_);
      while (!stopping_ && pending_.empty()) cv_.wait(hold.unique());
      if (stopping_) return;
      http = pending_.front();
      pending_.pop_front();
      slot& each = slots_[index];
      // The slot is reset and given its socket under the same lock that took the connection off
      // the queue, so Stop finds each connection either in pending_ or in a slot. idle_since is
      // set here because a fresh slot is already idle and Set_Deadline would leave it at 0.
      each = slot();
      each.fd = httpGetFd(http);
      each.idle_since = options_.env->Tick_Ms();
    }
    std::string local = Local_Address(httpGetFd(http));
    Serve(http, index, local);
    {
      mutex_lock hold(lock_);
      // The slot is emptied before httpClose. Otherwise the watchdog, Make_Room or Stop could shut
      // down a descriptor number that the system had already given to another connection.
      slots_[index] = slot();
    }
    httpClose(http);
  }
}

void ipp_listener::Drain(http_t* http, std::size_t index) {
  // A client that sends its whole body before it reads would lose the
  // answer to a reset if the socket closed with its bytes unread: a bounded
  // rest of the body is read and dropped before the answer.
  std::array<char, 1 << 14> sink{};
  std::size_t dropped = 0;
  // The limit is tested before each read of up to 16 KiB, so 64 full reads reach the 1 MiB cap and
  // the total can pass it by less than one buffer. Each read gets a new deadline.
  while (dropped < drain_cap && httpGetState(http) == HTTP_STATE_POST_RECV) {
    Set_Deadline(index, false);
    ssize_t got = httpRead2(http, sink.data(), sink.size());
    if (got <= 0) return;
    dropped += static_cast<std::size_t>(got);
  }
}

// Answers requests one after another until the connection should end. Returning is how it ends on
// any path; Connection_Loop then clears the slot and closes http, so nothing here may close it.
void ipp_listener::Serve(http_t* http, std::size_t index, const std::string& local) {
  int fd = httpGetFd(http);
  for (;;) {
    Set_Deadline(index, true);
    std::array<char, 1024> resource{};
    http_state_t method = httpReadRequest(http, resource.data(), resource.size());
    if (method == HTTP_STATE_WAITING) return;
    // A request line libcups cannot make out (or none: a closed or timed-out
    // socket, where the answer goes nowhere).
    if (method == HTTP_STATE_ERROR || method == HTTP_STATE_UNKNOWN_METHOD ||
        method == HTTP_STATE_UNKNOWN_VERSION) {
      Send_Bad_Request(fd);
      return;
    }
    {
      // It has sent something: no longer the first to make room, and its
      // header's deadline runs from its first byte's wait.
      mutex_lock hold(lock_);
      // Only idle changes; the deadline stays as set before the request line, so a header sent a
      // few bytes at a time cannot extend its time.
      slots_[index].idle = false;
    }
    http_status_t status = HTTP_STATUS_CONTINUE;
    // httpUpdate reads header fields and reports HTTP_STATUS_CONTINUE until the blank line that
    // ends them, so the loop needs no body.
    while ((status = httpUpdate(http)) == HTTP_STATUS_CONTINUE) {
    }
    if (status != HTTP_STATUS_OK) {
      Send_Bad_Request(fd);
      return;
    }
    const char* host = httpGetField(http, HTTP_FIELD_HOST);
    // A missing Host field becomes an empty string, which Host_Names_Printer refuses, so such a
    // request gets a 400.
    std::string host_value = host == nullptr ? "" : host;
    if (!Host_Names_Printer(host_value, options_.address, local)) {
      Send_Bad_Request(fd);
      return;
    }
    std::string_view target = resource.data();
    const char* type = httpGetField(http, HTTP_FIELD_CONTENT_TYPE);
    std::string_view content_type = type == nullptr ? "" : type;
    // The character after the 15 of "application/ipp" is checked too: "application/ipp;
    // charset=utf-8" is taken, "application/ippx" is not. Whatever fails a part of this test goes
    // to the web page's handler.
    bool ipp = method == HTTP_STATE_POST && target == "/ipp/print" && content_type.size() >= 15 &&
               strncasecmp(content_type.data(), "application/ipp", 15) == 0 &&
               (content_type.size() == 15 || content_type[15] == ';' || content_type[15] == ' ');
    int answer_status = 200;
    std::string body;
    std::string answer_type;
    bool keep = httpGetKeepAlive(http) != HTTP_KEEPALIVE_OFF;
    bool head = method == HTTP_STATE_HEAD;
    if (ipp) {
      if (httpGetExpect(http) == HTTP_STATUS_CONTINUE) {
        // The interim answer alone: libcups's response call would repeat
        // the request's fields in it.
        constexpr std::string_view go_on = "HTTP/1.1 100 Continue\r\n\r\n";
        if (send(fd, go_on.data(), go_on.size(), MSG_NOSIGNAL) !=
            static_cast<ssize_t>(go_on.size()))
          return;
      }
      body_reader read = [this, http, index](unsigned char* buffer,
                                             std::size_t size) -> std::ptrdiff_t {
        // Past the body's end libcups would wait for the next request.
        if (httpGetState(http) != HTTP_STATE_POST_RECV) return 0;
        // The deadline is renewed for each read, so a large print job may take longer than
        // deadline_ms in total as long as its bytes keep coming.
        Set_Deadline(index, false);
        ssize_t got = httpRead2(http, reinterpret_cast<char*>(buffer), size);
        return got < 0 ? -1 : got;
      };
      ipp_reply reply = options_.service->Answer(host_value, read);
      answer_status = reply.http_status;
      body = std::move(reply.body);
      if (answer_status == 200) answer_type = "application/ipp";
      if (reply.body_left_unread) {
        // Leftover body bytes would be read as the start of the next request, so the connection
        // cannot be kept.
        keep = false;
        Drain(http, index);
      }
    } else {
      std::string_view method_name = method == HTTP_STATE_GET      ? "GET"
                                     : method == HTTP_STATE_HEAD   ? "HEAD"
                                     : method == HTTP_STATE_POST   ? "POST"
                                     : method == HTTP_STATE_PUT    ? "PUT"
                                     : method == HTTP_STATE_DELETE ? "DELETE"
                                                                   : "OPTIONS";
      web_reply reply;
      if (options_.web) reply = options_.web(method_name, target);
      Send_Web_Reply(fd, reply, head);
      // The reply has announced Connection: close and bypassed libcups, whose state no longer
      // matches the socket, so the connection is not used again.
      return;
    }
    // One deadline covers sending the whole answer, so a client that stops reading cannot hold
    // this thread.
    Set_Deadline(index, false);
    // The request's fields share storage with the answer's, so they are cleared first; clearing
    // after the calls below would lose the type and length just set.
    httpClearFields(http);
    if (!keep) httpSetKeepAlive(http, HTTP_KEEPALIVE_OFF);
    if (!answer_type.empty()) httpSetField(http, HTTP_FIELD_CONTENT_TYPE, answer_type.c_str());
    httpSetLength(http, body.size());
    if (httpWriteResponse(http, static_cast<http_status_t>(answer_status)) < 0) return;
    if (!head && !body.empty() &&
        httpWrite2(http, body.data(), body.size()) < static_cast<ssize_t>(body.size()))
      return;
    // Sends what libcups still buffers; without it the client could wait for the end of its answer
    // while this thread waits for the next request.
    if (httpFlushWrite(http) < 0) return;
    if (!keep) return;
  }
}
