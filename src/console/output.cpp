// A console's output and the fatal file error. The text goes through the
// console's I/O: at a terminal its front end (console/terminal_io.h), which
// hands text of other threads to the console's own thread; elsewhere its
// writer.
#include "console/output.h"

#include <unistd.h>

#include <mutex>
#include <string>

#include "console/console_io.h"
#include "console/terminal.h"
#include "os/env.h"
#include "os/fd_guard.h"
#include "store/file_io.h"

namespace {
void (*fatal_error_handler)(std::string_view) = nullptr;  // set before a second thread starts
thread_local int unpaced_depth = 0;  // unpaced_output records alive on this thread
}  // namespace

void Print_Out(console& c, std::string_view text) {
  if (c.ending) return;  // an ended console is written nothing more
  c.io->Write_Out(text, unpaced_depth == 0);
}

void Show_Progress(console& c, std::string_view line) { c.io->Show_Progress(line); }

void Clear_Progress(console& c) { c.io->Clear_Progress(); }

void Pause_Showing_Output(console& c, std::uint32_t ms) {
  Throw_If_Ending(c);
  Throw_If_Cancelled(c);
  if (!c.io->Pause_Showing_Posted(ms)) {
    mutex_lock lock(c.wake_lock);
    auto ending = [&c] { return c.ending.load() || c.cancel_asked.load(); };
    c.context.env.Wait_For(lock.unique(), c.wake_cv, ms, ending);
  }
  Throw_If_Ending(c);
  Throw_If_Cancelled(c);
}

void Drop_Typed_Keys(console& c) { c.io->Drop_Typed_Keys(); }

unpaced_output::unpaced_output() { ++unpaced_depth; }
unpaced_output::~unpaced_output() { --unpaced_depth; }

void Set_Fatal_Error_Handler(void (*handler)(std::string_view message)) {
  fatal_error_handler = handler;
}

void Write_Fatal_Lines(std::string_view message, const std::string& reason) {
  std::string lines(message);
  // The file and the system's reason, so the user knows what to fix.
  if (!reason.empty()) lines += reason + '\n';
  Write_All_Direct(STDERR_FILENO, lines);
}

void Fatal_File_Error(std::string_view message) {
  if (fatal_error_handler != nullptr) fatal_error_handler(message);
  Restore_Terminals();  // the program ends here: the terminals as they were found
  Write_Fatal_Lines(message, File_Failure_Reason());
  // _exit: other threads may be running; no destructors may race them.
  _exit(1);
}
