// The printer of the working directory with its web page served by the
// tests' own HTTP server on 127.0.0.1:PORT, for the browser tests while the
// program's listener is elsewhere:
//   page_printer PORT
// Runs as netprinter --serve does, until SIGINT, SIGTERM or SIGHUP.
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "console/console.h"
#include "os/env.h"
#include "page/web_page.h"
#include "printer/printer.h"
#include "printer/process.h"
#include "web_test_server.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: page_printer PORT\n", stderr);
    return 2;
  }
  if (!Make_Standard_Descriptors_Valid()) return 1;
  const int port = std::atoi(argv[1]);
  Env& env = Posix_Env();
  // Both live until the process ends, as the printer's record does.
  std::unique_ptr<web_page> page;
  std::unique_ptr<web_test_server> server;
  const int status = Run_Printer(env, false, -1, [&](printer_context& context) {
    page = std::make_unique<web_page>(web_page{context, Folder_Name(env.Current_Folder())});
    server = std::make_unique<web_test_server>(
        port, [&page](std::string_view method, std::string_view target) {
          return Answer_Web_Request(*page, method, target);
        });
  });
  // The printer's record is gone once Run_Printer returns, while the server
  // may still be answering: end here, before anything is destroyed.
  std::_Exit(status);
}
