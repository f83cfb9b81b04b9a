// The print worker: copies a job file into its result file byte by byte
// through the page model, writes a header at each page break and paces the
// pages, then hands the end of the print to the handler it was given. Runs on
// its own thread; touches no data file itself.
#include "print/print_worker.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "netprinter.h"
#include "os/env.h"
#include "print/job_file.h"

std::atomic<bool> print_stop{false};
std::int64_t print_page = 0;

// "\r\nPage N " and the Korean word for start, BD C3 C0 DB in the EUC-KR code
// page (and in CP949, its extension), then "!\r\n". The bytes are written as
// they are, whatever the encoding of the job; they are above 0x7F, so a
// result file printed again takes no ink or column for them.
std::string Page_Header(std::int64_t page) {
  return "\r\nPage " + std::to_string(page) + " \xBD\xC3\xC0\xDB!\r\n";
}

pace_result Pace_Page(std::int64_t page_breaks, std::uint32_t& mark) {
  mutex_lock lock(state_lock);
  print_page = page_breaks + 1;
  state_cv.notify_all();
  // A newer request's estimate overwrites current_page_info. When it equals
  // the page breaks printed so far, the wait ends at once and leaves the mark
  // where it was: the printer's known behaviour, kept on purpose. The job's
  // own estimate (page breaks + 1) and the 0 a new request sets (page breaks
  // are at least 1 here) never release it.
  auto early = [&]() REQUIRES(state_lock) {
    return static_cast<std::int64_t>(current_page_info) == page_breaks;
  };
  auto wake = [&]() REQUIRES(state_lock) { return print_stop.load() || early(); };
  for (;;) {
    if (print_stop) return pace_result::stopped;
    if (early()) return pace_result::released;
    std::uint32_t now = Current_Env().Tick_Ms();
    std::uint32_t elapsed = now - mark;  // modulo 2^32, so a wrapped counter still works
    if (elapsed > pace_ms - 1) {
      mark = now;
      return pace_result::released;
    }
    Current_Env().Wait_For(lock.unique(), state_cv, pace_ms - elapsed, wake);
  }
}

int Make_Onpage(const std::string& job, fd_guard input, const print_limit& limit,
                const print_end_handler& end_print) {
  fd_guard output;
  const std::string result_name = Result_File_Name(job);
  page_layout layout;
  std::uint32_t mark = Current_Env().Tick_Ms();
  job_end end = job_end::done;
  bool at_limit = false;  // the next byte would go beyond what was charged
  std::int64_t offset = 0;
  unsigned char buffer[4096];
  std::string out;
  while (end == job_end::done && !at_limit && offset < limit.bytes) {
    // pread from the start: the estimate left the file's offset at its end.
    auto want = static_cast<std::size_t>(
        std::min<std::int64_t>(static_cast<std::int64_t>(sizeof buffer), limit.bytes - offset));
    ssize_t n = Current_Env().Pread(input.get(), buffer, want, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // end of the job (a read error ends it too)
    offset += n;
    for (ssize_t i = 0; i < n && end == job_end::done; ++i) {
      unsigned char byte = buffer[i];
      if (print_stop) {
        end = job_end::stopped;
        break;
      }
      page_layout next = layout;
      unsigned events = Step_Page(next, byte);
      if (next.ink > limit.ink || next.page_breaks > limit.page_breaks) {
        at_limit = true;
        break;
      }
      // Opened at the first byte, so an empty job leaves no result file.
      if (output.get() < 0) {
        output = Open_Result_File(result_name, input.get());
        if (output.get() < 0) {
          end = job_end::no_result;
          break;
        }
      }
      layout = next;
      out.clear();
      if (events & step_wrapped) out += "\r\n";
      if (events & step_page_break) {
        // The header is in the file before the wait, so it can be seen there.
        out += Page_Header(layout.page_breaks + 1);
        if (!Write_All(output.get(), out)) {
          end = job_end::no_result;
          break;
        }
        out.clear();
        if (Pace_Page(layout.page_breaks, mark) == pace_result::stopped) {
          end = job_end::stopped;
          break;
        }
      }
      if (byte == '\n') {
        out += "\r\n";
      } else {
        out += static_cast<char>(byte);
      }
      if (!Write_All(output.get(), out)) end = job_end::no_result;
    }
  }
  input.Close();
  output.Close();
  end_print(end, layout);
  return 0;
}
