// A console's output and the fatal file error, shared by both threads. At a
// terminal the text goes through the front end (console/terminal), which
// hands the worker's text to the main thread. A fatal file error is handed
// up to the program's end through the handler main installs.
#include "console/output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "console/console_stream.h"
#include "console/terminal.h"
#include "store/file_io.h"

namespace {
void (*fatal_error_handler)(std::string_view) = nullptr;  // set before the worker exists
thread_local int unpaced_depth = 0;  // unpaced_output records alive on this thread
}  // namespace

void Print_Out(console& c, std::string_view text) {
  if (c.ending) return;  // an ended console is written nothing more
  // A terminal's front end writes to the console's own output descriptor.
  if (c.terminal != nullptr && Terminal_Print(*c.terminal, text)) return;
  if (c.writer != nullptr) {
    c.writer->Write(console_writer::stream::out, text, unpaced_depth == 0);
    return;
  }
  mutex_lock lock(c.out_lock);
  if (c.ending) return;
  errno = 0;
  bool written = std::fwrite(text.data(), 1, text.size(), c.out) == text.size();
  written = std::fflush(c.out) == 0 && written;
  if (!written && errno == EPIPE && c.closed_output != nullptr) c.closed_output();
}

unpaced_output::unpaced_output() { ++unpaced_depth; }
unpaced_output::~unpaced_output() { --unpaced_depth; }

void Set_Fatal_Error_Handler(void (*handler)(std::string_view message)) {
  fatal_error_handler = handler;
}

void Write_Fatal_Lines(std::string_view message, const std::string& reason) {
  Flush_Consoles_Then([message, &reason] {
    std::fflush(stdout);  // the front end writes it too
    std::fwrite(message.data(), 1, message.size(), stderr);
    // The file and the system's reason, so the user knows what to fix.
    if (!reason.empty()) {
      std::string line = reason + '\n';
      std::fwrite(line.data(), 1, line.size(), stderr);
    }
    std::fflush(stderr);
  });
}

void Fatal_File_Error(std::string_view message) {
  if (fatal_error_handler != nullptr) fatal_error_handler(message);
  Restore_Terminals();  // the program ends here: the terminal as it was found
  Write_Fatal_Lines(message, File_Failure_Reason());
  // _exit: the other thread may be running; no destructors may race it.
  _exit(1);
}
