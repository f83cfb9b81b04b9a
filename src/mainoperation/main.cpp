// netprinter: a console simulation of one shared network printer. The thin
// main: a plain start is a console of the working directory's printer
// (starting one when there is none); --serve runs that printer itself.
#include <unistd.h>

#include <cstdio>
#include <string_view>

#include "mainoperation/console_client.h"
#include "mainoperation/printer.h"
#include "mainoperation/process.h"

namespace {

constexpr std::string_view usage = "usage: netprinter [--help | --version | --serve]\n";
constexpr std::string_view help =
    "Simulates one shared network printer in the working directory: the ink and\n"
    "paper left (consumables.txt), the registered users (registereduser.txt) and\n"
    "the wait queue (waitqueue.txt). Answers are read from standard input; an ID\n"
    "that begins with \"admin\" is the administrator's, whose password is taken\n"
    "from NETPRINTER_ADMIN_PASSWORD. At a terminal answers can be edited and\n"
    "recalled, and Tab completes file names and command words. See netprinter(1).\n";
constexpr std::string_view version = "netprinter 1.0\n";

void Write(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything opens a file: no file may become stdin, stdout or stderr.
  if (!Make_Standard_Descriptors_Valid()) return 1;
  if (argc == 1) {
    console_options options;
    options.socket_root = Socket_Root();
    return Run_Console(options);
  }
  std::string_view option = argv[1];
  if (argc == 2 && option == "--help") {
    Write(stdout, usage);
    Write(stdout, help);
    return 0;
  }
  if (argc == 2 && option == "--version") {
    Write(stdout, version);
    return 0;
  }
  if (argc == 2 && option == "--serve") return Run_Printer(false, -1);
  if (argc == 3 && option == "--serve" && argv[2] == started_by_console_option)
    return Run_Printer(true, printer_ready_fd);
  Write(stderr, usage);
  return 2;
}
