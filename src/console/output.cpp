// A console's output and the fatal file error, shared by both threads. At a
// terminal the text goes through the front end (console/terminal), which
// hands the worker's text to the main thread.
#include "console/output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "console/terminal.h"
#include "store/file_io.h"

void Print_Out(console& c, std::string_view text) {
  if (Terminal_Print(text)) return;
  mutex_lock lock(c.out_lock);
  errno = 0;
  bool written = std::fwrite(text.data(), 1, text.size(), c.out) == text.size();
  written = std::fflush(c.out) == 0 && written;
  if (!written && errno == EPIPE && c.closed_output != nullptr) c.closed_output();
}

void Fatal_File_Error(std::string_view message) {
  Restore_Terminal();  // the program ends here: the terminal as it was found
  Flush_Consoles_Then([message] {
    std::fflush(stdout);  // the front end writes it too
    std::fwrite(message.data(), 1, message.size(), stderr);
    // The file and the system's reason, so the user knows what to fix.
    std::string reason = File_Failure_Reason();
    if (!reason.empty()) {
      reason += '\n';
      std::fwrite(reason.data(), 1, reason.size(), stderr);
    }
    std::fflush(stderr);
  });
  // _exit: the other thread may be running; no destructors may race it.
  _exit(1);
}
