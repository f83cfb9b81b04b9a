// The print worker: copies a job file into its result file through the page
// model, a byte at a time, writes a header at each page break and paces the
// pages, then hands the end of the print to the handler it was given. The
// result is written in blocks (result_block_size), flushed at each page break
// and at the end. Runs on its own thread; touches no data file itself.
#include "print/print_worker.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>

#include "netprinter.h"
#include "os/env.h"

// "\r\nPage N " and the Korean word for start, BD C3 C0 DB in the EUC-KR code
// page (and in CP949, its extension), then "!\r\n". The bytes are written as
// they are, whatever the encoding of the job; they are above 0x7F, so a
// result file printed again takes no ink or column for them.
std::string Page_Header(std::int64_t page) {
  return "\r\nPage " + std::to_string(page) + " \xBD\xC3\xC0\xDB!\r\n";
}

pace_result Pace_Page(const print_link& link, std::int64_t page_breaks, std::uint32_t& mark) {
  mutex_lock lock(link.state_lock);
  link.print_page = page_breaks + 1;
  link.state_cv.notify_all();
  // A newer request's estimate overwrites the need page_release points at
  // (a console's current_page_info). When it equals
  // the page breaks printed so far, the wait ends at once and leaves the mark
  // where it was: the printer's known behaviour, kept on purpose. The job's
  // own estimate (page breaks + 1) and the 0 a new request sets (page breaks
  // are at least 1 here) never release it.
  auto early = [&]() REQUIRES(link.state_lock) {
    return link.page_release != nullptr &&
           static_cast<std::int64_t>(link.page_release->load()) == page_breaks;
  };
  auto wake = [&]() REQUIRES(link.state_lock) { return link.print_stop.load() || early(); };
  for (;;) {
    if (link.print_stop) return pace_result::stopped;
    if (early()) return pace_result::released;
    std::uint32_t now = link.env.Tick_Ms();
    std::uint32_t elapsed = now - mark;  // modulo 2^32, so a wrapped counter still works
    if (elapsed > pace_ms - 1) {
      mark = now;
      return pace_result::released;
    }
    link.env.Wait_For(lock.unique(), link.state_cv, pace_ms - elapsed, wake);
  }
}

namespace {

// One print in progress: where it reads, what it has counted and written,
// and how it ends.
struct print_run {
  const print_link& link;    // the printer's state the print shares
  int input;                 // the job file, read from its start
  const print_limit& limit;  // how far the print may go
  fd_guard output;           // the result file the start opened
  page_layout layout;        // the layout of the bytes printed so far
  std::uint32_t mark;        // the tick of the last page release (Pace_Page)
  std::int64_t offset = 0;   // bytes of the job read so far
  bool at_limit = false;     // the next byte would go beyond what was charged
  job_end end = job_end::done;
  std::string held = {};  // printed bytes not yet in the result file
};

// Writes the bytes held to the result file. False, with the print ended as
// no_result unless something ended it before, when the write fails.
bool Flush_Result(print_run& run) {
  if (run.held.empty()) return true;
  bool written = Write_All(run.link.env, run.output.get(), run.held);
  run.held.clear();
  if (!written && run.end == job_end::done) run.end = job_end::no_result;
  return written;
}

// Holds text for the result file, writing out what was held first when the
// two would pass result_block_size. False when that write fails.
bool Hold(print_run& run, std::string_view text) {
  if (run.held.size() + text.size() > result_block_size && !Flush_Result(run)) return false;
  run.held.append(text);
  return true;
}

// True while the print goes on: nothing ended it, and its charge and the
// bytes its estimate read leave room.
bool Printing(const print_run& run) {
  return run.end == job_end::done && !run.at_limit && run.offset < run.limit.bytes;
}

// Reads the next block of the job into buffer, never beyond the bytes the
// estimate read. pread from the start: the estimate left the file's offset at
// its end. Returns the bytes read; 0 at the end of the job, or on a read
// error, which ends the print as read_failed.
std::size_t Read_Block(print_run& run, unsigned char* buffer, std::size_t size) {
  auto want = static_cast<std::size_t>(
      std::min<std::int64_t>(static_cast<std::int64_t>(size), run.limit.bytes - run.offset));
  for (;;) {
    ssize_t n = run.link.env.Pread(run.input, buffer, want, run.offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) run.end = job_end::read_failed;
    if (n <= 0) return 0;
    run.offset += n;
    return static_cast<std::size_t>(n);
  }
}

// True when there is a result file to write to; false, with the print
// ended, when the start gave none.
bool Has_Result(print_run& run) {
  if (run.output.get() >= 0) return true;
  run.end = job_end::no_result;
  return false;
}

// At a page break: writes what is held and the page header, then waits for
// the page's turn. The page and its header are in the file before the wait,
// so they can be seen there. False, with the print ended, on a failed write
// or a stop.
bool Break_Page(print_run& run) {
  if (!Hold(run, Page_Header(run.layout.page_breaks + 1)) || !Flush_Result(run)) return false;
  if (Pace_Page(run.link, run.layout.page_breaks, run.mark) == pace_result::stopped) {
    run.end = job_end::stopped;
    return false;
  }
  if (run.link.page_begun) run.link.page_begun(run.layout.page_breaks + 1);
  return true;
}

// Prints one byte: a stop ends the print before it, and a byte beyond the
// charge ends it as the end of the job would; otherwise the wrap and page
// break it causes and then the byte itself go to the result file, a line end
// as "\r\n". False when the print ends here.
bool Print_Byte(print_run& run, unsigned char byte) {
  if (run.link.print_stop) {
    run.end = job_end::stopped;
    return false;
  }
  page_layout next = run.layout;
  unsigned events = Step_Page(next, byte);
  if (next.ink > run.limit.ink || next.page_breaks > run.limit.page_breaks) {
    run.at_limit = true;
    return false;
  }
  if (!Has_Result(run)) return false;
  run.layout = next;
  if ((events & step_wrapped) && !Hold(run, "\r\n")) return false;
  if ((events & step_page_break) && !Break_Page(run)) return false;
  if (byte == '\n') return Hold(run, "\r\n");
  const char plain = static_cast<char>(byte);
  return Hold(run, std::string_view(&plain, 1));
}

}  // namespace

int Make_Onpage(const print_link& link, fd_guard input, fd_guard output, const print_limit& limit,
                const print_end_handler& end_print) {
  print_run run{link, input.get(), limit, std::move(output), page_layout(), link.env.Tick_Ms()};
  run.held.reserve(result_block_size);
  unsigned char buffer[4096];
  while (Printing(run)) {
    std::size_t n = Read_Block(run, buffer, sizeof buffer);
    if (n == 0) break;
    for (std::size_t i = 0; i < n; ++i)
      if (!Print_Byte(run, buffer[i])) break;
  }
  // The end, however the print ended: what was printed up to it goes to the
  // result file, and both files are closed before the end handler reports.
  if (run.output.get() >= 0) Flush_Result(run);
  input.Close();
  run.output.Close();
  end_print(run.end);
  return 0;
}
