// The console program's side of the console link: it finds or starts the
// working folder's printer, hands it descriptors 0, 1 and 2 with the hello,
// forwards its signals as messages and ends with the status the printer
// sends. It reads and writes no dialogue itself; the printer does, on the
// descriptors it was given.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "link/printer_start.h"

struct console_options {
  // Where the user's socket folder is made: <root>/netprinter-<uid>.
  std::string socket_root = "/tmp";
  // The printer a console starts when it finds none, and its arguments
  // (argv[0] first), to which the working folder's path is added. It finds
  // its readiness pipe on printer_ready_fd and its standard error on the
  // working folder's log (link/printer_start.h).
  std::string printer_program = "/proc/self/exe";
  std::vector<std::string> printer_arguments = {"netprinter", "--serve",
                                                std::string(started_by_console_option)};
  // How long the console tries to reach a printer, starting one as needed.
  std::chrono::milliseconds attach_time{5000};
  // How long the printer may take to answer the hello.
  std::chrono::milliseconds answer_time{5000};
};

// The line a console program says when the printer refuses it (refusal).
std::string Refusal_Message(std::uint8_t reason);

// Runs the console program and returns its exit status: the printer's, or 1
// with a line on stderr when no printer can be reached or it is not the
// user's, when the printer refuses the console, or when the connection is
// lost without a status (the terminal's settings of the start are then put
// back). Blocks the signals it forwards in the calling thread: call it before
// any other thread starts. An end signal that comes before the console is
// attached ends the program as it would end one with no handler.
int Run_Console(const console_options& options);
