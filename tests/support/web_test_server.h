// A small HTTP/1.1 server for tests of the printer's page: on 127.0.0.1
// only, one request a connection, each answered by the handler and closed.
// Every read has a deadline. Test-only: the program's own listener is
// net/ipp_listener.
#pragma once

#include <atomic>
#include <functional>
#include <string_view>
#include <thread>

#include "page/web_page.h"

class web_test_server {
 public:
  using handler = std::function<web_reply(std::string_view method, std::string_view target)>;
  // Listens on 127.0.0.1:port (0: any free port) and serves on a thread of
  // its own; Port() says where. Fails the process when it cannot listen.
  web_test_server(int port, handler answer);
  web_test_server(const web_test_server&) = delete;
  web_test_server& operator=(const web_test_server&) = delete;
  ~web_test_server();

  int Port() const { return port_; }

 private:
  void Serve();
  void Answer(int fd);

  handler answer_;
  int listening_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};
