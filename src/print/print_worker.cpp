// The print worker: copies a job file into its result file byte by byte
// through the page model, writes a header at each page break and paces the
// pages, then ends the print. Runs on its own thread; reads current_page_info
// and print_stop under state_lock, and touches the data files only through
// Recalculate_Con_Requeue, which holds data_file_lock for one operation.
#include "print_worker.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "console.h"
#include "file_util.h"
#include "netprinter.h"
#include "page_model.h"
#include "system.h"

std::atomic<bool> print_stop{false};

namespace {

enum class print_end {
  done,       // every byte printed
  stopped,    // the stop button
  no_result,  // the result file could not be opened or written
};

}  // namespace

std::string Result_File_Name(const std::string& job) { return "result_of_" + job; }

std::string Page_Header(std::int64_t page) {
  return "\r\nPage " + std::to_string(page) + " \xBD\xC3\xC0\xDB!\r\n";
}

pace_result Pace_Page(std::int64_t page_breaks, std::uint32_t& mark) {
  std::unique_lock lock(state_lock);
  auto early = [&] { return static_cast<std::int64_t>(current_page_info) == page_breaks; };
  auto wake = [&] { return print_stop.load() || early(); };
  for (;;) {
    if (print_stop) return pace_result::stopped;
    if (early()) return pace_result::released;
    std::uint32_t now = sys.tick_ms();
    std::uint32_t elapsed = now - mark;  // modulo 2^32, so a wrapped counter still works
    if (elapsed > pace_ms - 1) {
      mark = now;
      return pace_result::released;
    }
    sys.wait_for(lock, state_cv, pace_ms - elapsed, wake);
  }
}

int Make_Onpage(const std::string& job, int job_fd) {
  fd_guard input(job_fd);
  fd_guard output(-1);
  const std::string result_name = Result_File_Name(job);
  page_layout layout;
  std::uint32_t mark = sys.tick_ms();
  print_end end = print_end::done;
  unsigned char buffer[4096];
  std::string out;
  while (end == print_end::done) {
    ssize_t n = ::read(input.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // end of the job (a read error ends it too)
    for (ssize_t i = 0; i < n && end == print_end::done; ++i) {
      unsigned char byte = buffer[i];
      if (print_stop) {
        end = print_end::stopped;
        break;
      }
      // Opened at the first byte, so an empty job leaves no result file.
      if (output.get() < 0) {
        output.Reset(
            sys.open(result_name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
        if (output.get() < 0) {
          end = print_end::no_result;
          break;
        }
      }
      unsigned events = Step_Page(layout, byte);
      out.clear();
      if (events & step_wrapped) out += "\r\n";
      if (events & step_page_break) {
        // The header is in the file before the wait, so it can be seen there.
        out += Page_Header(layout.page_breaks + 1);
        if (!Write_All(output.get(), out)) {
          end = print_end::no_result;
          break;
        }
        out.clear();
        if (Pace_Page(layout.page_breaks, mark) == pace_result::stopped) {
          end = print_end::stopped;
          break;
        }
      }
      if (byte == '\n') {
        out += "\r\n";
      } else {
        out += static_cast<char>(byte);
      }
      if (!Write_All(output.get(), out)) end = print_end::no_result;
    }
  }
  input.Close();
  output.Close();
  Recalculate_Con_Requeue(Clamp_Count(layout.ink), Clamp_Count(layout.page_breaks), job,
                          bookkeeping::end);
  switch (end) {
    case print_end::done:
      Make_User_Condition(report::ended);
      Mark_Printer_Idle();
      break;
    case print_end::no_result:
      Make_User_Condition(report::no_result_file);
      Mark_Printer_Idle();
      break;
    case print_end::stopped:
      break;  // the stop reports and marks the printer idle once it has joined
  }
  return 0;
}
