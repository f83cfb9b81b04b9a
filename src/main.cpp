// netprinter: a console simulation of one shared network printer. The thin
// main: a plain start is a console of the working directory's printer
// (starting one when there is none); --serve runs that printer itself.
#include <unistd.h>

#include <cstdio>
#include <string_view>

#include "client/console_client.h"
#include "client/status_client.h"
#include "dialogue/request_loop.h"
#include "link/printer_start.h"
#include "os/env.h"
#include "printer/printer.h"
#include "printer/process.h"

namespace {

// The usage line, and the help that follows it: one screenful, at most 28
// lines of 80 columns (24 before the network listener, whose warning about
// who may print through it belongs on the screen read before a folder is
// put on the network).
constexpr std::string_view usage = "usage: netprinter [--serve | --status | --help | --version]\n";
constexpr std::string_view help =
    "Simulates one network printer shared by the users of the working directory.\n"
    "Each netprinter started in a folder is a console of that folder's printer, a\n"
    "background process that the first console starts and that ends when the last\n"
    "console has gone and no job prints or waits.\n"
    "A console asks for an ID and a file to print into result_of_<file>; the ID\n"
    "\"stop\" cancels the running print. An ID that begins with \"admin\" is the\n"
    "administrator's: after the password held in NETPRINTER_ADMIN_PASSWORD it takes\n"
    "a command word: ink, paper, full, add, delete, current, queue or history.\n"
    "Files in the working directory:\n"
    "  consumables.txt     ink and paper left, such as \"3000 100\"; must exist\n"
    "  registereduser.txt  the registered users, one a line; must exist\n"
    "  waitqueue.txt       the wait queue of accepted jobs; made when missing\n"
    "  printlog.txt        a line for each charged job as it ends; made when missing\n"
    "A console ends at the end of its input, once its own print has finished\n"
    "(exit 0), or in order on SIGINT, SIGTERM or SIGHUP, its own print stopped\n"
    "(exit 128 plus the signal's number). A fatal file error ends it with a\n"
    "message on standard error (exit 1); a wrong option exits 2.\n"
    "  --serve    run the printer in the foreground, with no console, until\n"
    "             SIGINT, SIGTERM or SIGHUP\n"
    "  --serve --listen [ADDRESS:]PORT  also serve IPP on ADDRESS (127.0.0.1 if not\n"
    "             given; [::1]:PORT for IPv6) at /ipp/print. Anyone who reaches it\n"
    "             may print as any registered user, see the queue and cancel by\n"
    "             naming a job's user; 127.0.0.1 is every local account.\n"
    "  --status   show the levels, the running job and the wait queue, and exit\n"
    "  --help     print this help and exit\n"
    "  --version  print the version and exit\n"
    "See netprinter(1).\n";
constexpr std::string_view version = "netprinter 1.0\n";

void Write(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything opens a file: no file may become stdin, stdout or stderr.
  if (!Make_Standard_Descriptors_Valid()) return 1;
  if (argc == 1) {
    // The password travels to the printer with this console's hello; a
    // setting that cannot be typed is said here, on this console's stderr.
    Report_Untypable_Password_Setting();
    console_options options;
    options.socket_root = Socket_Root();
    return Run_Console(options);
  }
  std::string_view option = argv[1];
  if (argc == 2 && (option == "--help" || option == "-h")) {
    Write(stdout, usage);
    Write(stdout, help);
    return 0;
  }
  if (argc == 2 && option == "--version") {
    Write(stdout, version);
    return 0;
  }
  if (argc == 2 && option == "--serve") return Run_Printer(Posix_Env(), false, -1);
  if (argc == 4 && option == "--serve" && std::string_view(argv[2]) == "--listen") {
    listen_address address;
    std::string error;
    if (!Parse_Listen_Address(argv[3], address, error)) {
      Write(stderr, error);
      return 1;
    }
    return Run_Printer(Posix_Env(), false, -1, &address);
  }
  if (argc == 2 && option == "--status") {
    console_options options;
    options.socket_root = Socket_Root();
    return Run_Status(Posix_Env(), options);
  }
  // A console starts its printer with the folder it is to serve.
  if (argc == 4 && option == "--serve" && argv[2] == started_by_console_option) {
    if (!Names_Working_Folder(Posix_Env(), argv[3])) {
      Report_Printer_Failed(printer_ready_fd, "The printer was started for another folder\n");
      return 1;
    }
    return Run_Printer(Posix_Env(), true, printer_ready_fd);
  }
  Write(stderr, usage);
  return 2;
}
