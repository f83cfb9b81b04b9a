// The test server: a poll loop over the listening socket that wakes every
// 100 ms to see whether it should stop; each connection is read (2 s at
// most), answered and closed on the serving thread.
#include "web_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Bounds the whole request, not each recv: Answer fixes the end once and polls only for the time
// left, so a client sending byte by byte gets no extension.
constexpr int read_deadline_ms = 2000;

std::string_view Reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 503: return "Service Unavailable";
    default: return "Error";
  }
}

void Send_All(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    // send may take only part of the text, so the loop resumes at done. With MSG_NOSIGNAL a client
    // that has hung up gives an error here instead of a SIGPIPE, whose default action ends the
    // process.
    ssize_t sent = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (sent <= 0) return;
    done += static_cast<std::size_t>(sent);
  }
}

}  // namespace

web_test_server::web_test_server(int port, handler answer) : answer_(std::move(answer)) {
  listening_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  ::setsockopt(listening_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (listening_ < 0 ||
      ::bind(listening_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listening_, 16) != 0 ||
      ::getsockname(listening_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    std::perror("web_test_server");
    std::exit(3);
  }
  // With port 0 the kernel picks the port at bind; getsockname has overwritten address with the
  // real one.
  port_ = ntohs(address.sin_port);
  // Started last, since Serve uses listening_ and answer_ at once.
  thread_ = std::thread([this] { Serve(); });
}

web_test_server::~web_test_server() {
  stopping_ = true;
  // Joined before the close, because Serve still polls listening_ until it sees the flag; a
  // request in progress is finished first.
  thread_.join();
  ::close(listening_);
}

void web_test_server::Serve() {
  while (!stopping_) {
    pollfd polled{listening_, POLLIN, 0};
    // Both a timeout (0) and an error (-1) lead back to the check of stopping_.
    if (::poll(&polled, 1, 100) != 1) continue;
    int fd = ::accept4(listening_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    Answer(fd);
    ::close(fd);
  }
}

void web_test_server::Answer(int fd) {
  std::string request;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(read_deadline_ms);
  // The whole text is searched each time, as the blank line may be split between two reads. The
  // size is tested before a read, so request can reach 16383 + 4096 = 20479 bytes.
  while (request.find("\r\n\r\n") == std::string::npos && request.size() < 16384) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    pollfd polled{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&polled, 1, static_cast<int>(left.count())) != 1) return;
    char buffer[4096];
    ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) return;
    request.append(buffer, static_cast<std::size_t>(got));
  }
  const std::string_view line = std::string_view(request).substr(0, request.find("\r\n"));
  const std::size_t first = line.find(' ');
  const std::size_t second = line.find(' ', first + 1);
  if (first == std::string_view::npos || second == std::string_view::npos) return;
  const std::string_view method = line.substr(0, first);
  // For "GET /jobs HTTP/1.1" first is 3 and second 9, so the target is the 5 characters from 4,
  // "/jobs". Both views point into request.
  web_reply reply = answer_(method, line.substr(first + 1, second - first - 1));
  std::string text =
      "HTTP/1.1 " + std::to_string(reply.status) + " " + std::string(Reason(reply.status)) + "\r\n";
  text += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
  if (!reply.content_type.empty()) text += "Content-Type: " + reply.content_type + "\r\n";
  for (const auto& [name, value] : reply.headers) text += name + ": " + value + "\r\n";
  text += "Connection: close\r\n\r\n";
  // HEAD gets the same headers, with the Content-Length of the body left out.
  if (method != "HEAD") text += reply.body;
  Send_All(fd, text);
}
