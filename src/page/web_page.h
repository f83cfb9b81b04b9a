// The printer's own web page: GET / serves one page (its HTML, script and
// style, the program's own bytes) and GET /status.json the printer's state
// for programs. Read-only: nothing asked here changes the printer.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// One HTTP answer of the printer's page, built whole before it is sent.
struct web_reply {
  int status = 404;
  std::string content_type;  // empty with no body
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // extra fields (Content-Security-Policy...)
};
