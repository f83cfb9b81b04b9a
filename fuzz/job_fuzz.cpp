// Fuzz target: for any job bytes, the estimate a job is charged by equals what
// the print worker lays out. The real estimate (Estimate_Job) and the real
// worker (Make_Onpage, run on this thread) see the same job file, in memory
// with the data files (memory_env: no input touches a file on disk); a fake
// clock makes every page wait instant and counts the waits. Then:
// - the estimate's pages are the page headers written plus one, and its ink
//   is the printable bytes written, less those of the headers;
// - the result file is exactly the job laid out by the rules, as the tests'
//   layout oracle rebuilds it apart from the program's code (none at all for
//   an empty job);
// - the job's queue entry is gone.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "console/console.h"
#include "fuzz_support.h"
#include "layout_oracle.h"
#include "memory_env.h"
#include "netprinter.h"
#include "os/env.h"
#include "pipe_console.h"
#include "print/job_file.h"
#include "print/page_model.h"
#include "print/print_control.h"
#include "print/print_worker.h"
#include "store/consumables_file.h"
#include "store/file_io.h"
#include "store/queue_file.h"

namespace {

// The printer the tests' consoles share, on the tests' Env.
test_printer shared;

constexpr const char* job_name = "job.txt";
constexpr const char* result_name = "result_of_job.txt";

// The files, in memory; the clock moves only by the waits, which take no
// real time.
struct fuzz_env : memory_env {
  std::uint32_t Tick_Ms() override;
  std::tm Local_Time() override { return std::tm{}; }
  bool Wait_For(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::uint32_t ms,
                const std::function<bool()>& done) override;
  ssize_t Write(int fd, const void* bytes, std::size_t size) override;
};
fuzz_env* files = nullptr;

std::uint32_t fake_ms = 0;  // the fake tick counter; one thread only
std::int64_t waits = 0;     // page waits of the current print
std::int64_t headers = 0;   // page headers the current print wrote

std::int64_t Printable_Bytes(const std::string& text) {
  std::int64_t count = 0;
  for (char c : text) count += c >= 0x21 && c <= 0x7E;
  return count;
}

// The printable bytes of the headers of pages 2 to pages: "Page", the number
// and "!".
std::int64_t Header_Printables(std::int64_t pages) {
  std::int64_t count = 0;
  for (std::int64_t page = 2; page <= pages; ++page)
    count += 5 + static_cast<std::int64_t>(std::to_string(page).size());
  return count;
}

std::uint32_t fuzz_env::Tick_Ms() { return fake_ms; }

bool fuzz_env::Wait_For(std::unique_lock<std::mutex>&, std::condition_variable&, std::uint32_t ms,
                        const std::function<bool()>& done) {
  ++waits;
  fake_ms += ms;
  return done();
}

// A header goes out in one write of its own (after a wrap's "\r\n"); every
// other write of the worker is one byte's output of at most three bytes.
ssize_t fuzz_env::Write(int fd, const void* bytes, std::size_t size) {
  std::string_view text(static_cast<const char*>(bytes), size);
  if (size > 3 && text.find("\r\nPage ") != std::string_view::npos) ++headers;
  return memory_env::Write(fd, bytes, size);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  Keep_Paths_Working(argc, argv);
  // The worker's boards go nowhere; libFuzzer reports on standard error.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) Fuzz_Fail("cannot silence stdout");
  static fuzz_env env;
  files = &env;
  static scoped_env use(env);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  files->Clear();
  files->Put(consumables_file, "3000 100");
  files->Put(queue_file, job_name);
  files->Put(job_name, std::string(reinterpret_cast<const char*>(data), size));

  exit_is_finding = true;
  pipe_console io(shared.context);
  console& con = io.record();
  estimated_job job;
  Fuzz_Check(Open_And_Estimate(Test_Env(), job_name, job), "the estimate could not read the job");
  const page_layout estimate = job.counted;
  Set_Current_Need(con, static_cast<int>(estimate.ink), static_cast<int>(estimate.page_breaks + 1));
  waits = 0;
  headers = 0;
  shared.printer.print_stop = false;
  // The print's limit is its charge, as at a real start.
  print_limit limit{job.bytes, estimate.ink, estimate.page_breaks};
  fd_guard output;
  if (job.bytes > 0)
    output = Open_Result_File(Test_Env(), Result_File_Name(job_name), job.file.get());
  Fuzz_Check(job.bytes == 0 || output.get() >= 0, "the result file could not be opened");
  Make_Onpage(Print_Link(con), std::move(job.file), std::move(output), limit,
              [&con](job_end how) { End_Job(con, job_name, Print_User(con), how); });
  exit_is_finding = false;

  std::optional<std::string> printed_text = files->Get(result_name);
  bool printed = printed_text.has_value();
  std::string result = printed_text.value_or("");
  Fuzz_Check(printed == (size > 0), "a result file exists exactly when the job has bytes");
  Fuzz_Check(estimate.page_breaks + 1 == headers + 1, "pages differ from the headers written + 1");
  Fuzz_Check(waits == headers, "a page header without its page wait");
  Fuzz_Check(estimate.ink == Printable_Bytes(result) - Header_Printables(headers + 1),
             "ink differs from the printable bytes written");
  printed_job expected = Print_Of(std::string_view(reinterpret_cast<const char*>(data), size));
  Fuzz_Check(estimate.ink == expected.ink && estimate.page_breaks == expected.page_breaks,
             "the estimate differs from the layout rules");
  Fuzz_Check(result == expected.result, "the result file differs from the layout rules");
  Fuzz_Check(files->Get(queue_file) == "", "the job's queue entry stayed");
  return 0;
}
