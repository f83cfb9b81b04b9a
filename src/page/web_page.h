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
  std::vector<std::pair<std::string, std::string>>
      headers;  // extra fields (Content-Security-Policy...)
};

struct printer_context;

// The page of one printer: the printer's state as every console shares it,
// and the name the page gives its folder. Read only; any thread.
struct web_page {
  printer_context& context;
  std::string folder;  // the working directory's last component
};

// The last component of a folder's path ("/srv/print/" gives "print"; "/"
// gives "/").
std::string Last_Path_Component(std::string_view path);

// The answer to one request, method and target as they came in the request
// line. GET of "/" (the page), "/page.js", "/page.css", "/favicon.svg" (its
// script, style and icon, the program's own bytes) and "/status.json" (Status_Json of one
// snapshot); a query after '?' is ignored. HEAD is answered as GET (the
// listener sends no body for it). Any other method at these paths is 405
// with Allow: GET, HEAD; any other path, whatever its method, 404: no file
// is ever served. A snapshot that cannot be taken is 503 with the reason.
// Every answer carries the page's Content-Security-Policy and
// X-Content-Type-Options: nosniff, and none is cached.
web_reply Answer_Web_Request(web_page& page, std::string_view method, std::string_view target);
