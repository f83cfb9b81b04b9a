// Fuzz target: for any job bytes, the estimate a job is charged by equals what
// the print worker lays out. The real estimate (Estimate_Job) and the real
// worker (Make_Onpage, run on this thread) see the same job file, in memory
// with the data files (memory_env: no input touches a file on disk); a fake
// clock makes every page wait instant and counts the waits. Then:
// - at each page wait the result file holds the page and the next page's
//   header, as the tests' layout oracle rebuilds them apart from the
//   program's code, and the estimate's page breaks are those waits;
// - the estimate's ink is the printable bytes written, less those of the
//   headers;
// - the result file is exactly the job laid out by the rules (none at all
//   for an empty job);
// - the job's queue entry is gone.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "console/console.h"
#include "console/console_io.h"
#include "console/console_stream.h"
#include "fuzz_support.h"
#include "layout_oracle.h"
#include "memory_env.h"
#include "netprinter.h"
#include "os/env.h"
#include "pipe_console.h"
#include "print/console_jobs.h"
#include "print/job_file.h"
#include "print/page_model.h"
#include "print/print_control.h"
#include "print/print_worker.h"
#include "state_hooks.h"
#include "store/consumables_file.h"
#include "store/file_io.h"
#include "store/queue_file.h"

namespace {

// The printer the tests' consoles share, on the tests' Env.
test_printer shared;

constexpr const char* job_name = "job.txt";
constexpr const char* result_name = "result_of_job.txt";

std::uint32_t fake_ms = 0;  // the fake tick counter; one thread only
// The size of the result file at each page wait of the current print. The
// file is only appended to, so what it held then is the start of what it
// holds at the end.
std::vector<std::size_t> sizes_at_waits;

// The files, in memory; the clock moves only by the waits, which take no
// real time.
struct fuzz_env : memory_env {
  std::uint32_t Tick_Ms() override { return fake_ms; }
  std::tm Local_Time() override { return std::tm{}; }
  bool Wait_For(std::unique_lock<std::mutex>& /*lock*/, std::condition_variable& /*cv*/,
                std::uint32_t ms, const std::function<bool()>& done) override {
    struct stat info {};
    sizes_at_waits.push_back(
        Fstatat(AT_FDCWD, result_name, info, 0) == 0 ? static_cast<std::size_t>(info.st_size) : 0);
    fake_ms += ms;
    return done();
  }
};
fuzz_env* files = nullptr;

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

// The page waits at which the result file ended with the header of the page
// the wait began, in result: the page and its header were written before
// the wait, as the program writes them.
std::int64_t Headers_Before_Waits(const std::string& result) {
  std::int64_t headers = 0;
  for (std::size_t at : sizes_at_waits) {
    const std::string header = Header(headers + 2);
    if (at < header.size() || at > result.size() ||
        result.compare(at - header.size(), header.size(), header) != 0)
      break;
    ++headers;
  }
  return headers;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  Keep_Paths_Working(argc, argv, 512);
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

  sizes_at_waits.clear();  // keeps its memory: no allocation of one input outlives it
  exit_is_finding = true;
  // A console that reads nothing; its done board is queued for a writer
  // that never starts, and goes with it.
  console_reader no_answers(-1);
  console_writer no_output(-1, -1, nullptr);
  pipe_io no_io(no_answers, no_output);
  console con(shared.context, no_io);
  estimated_job job;
  Fuzz_Check(Open_And_Estimate(Test_Env(), job_name, job), "the estimate could not read the job");
  const page_layout estimate = job.counted;
  Set_Current_Need(con, static_cast<int>(estimate.ink), static_cast<int>(estimate.page_breaks + 1));
  shared.printer.print_stop = false;
  // The print's limit is its charge, as at a real start.
  print_limit limit{job.bytes, estimate.ink, estimate.page_breaks};
  fd_guard output;
  if (job.bytes > 0)
    output = Open_Result_File(Test_Env(), Result_File_Name(job_name), job.file.get());
  Fuzz_Check(job.bytes == 0 || output.get() >= 0, "the result file could not be opened");
  // The job as print control holds it while it prints: the console's boards,
  // its pacing watching the console's need.
  auto held_job = std::make_shared<::job>();
  held_job->name = job_name;
  held_job->user = Print_User(con);
  held_job->observer = Console_Observer(con);
  held_job->page_release = &con.current_page_info;
  Make_Onpage(Print_Link(shared.context, held_job), std::move(job.file), std::move(output), limit,
              [&held_job](job_end how) { End_Job(shared.context, *held_job, how); });
  exit_is_finding = false;

  std::optional<std::string> printed_text = files->Get(result_name);
  bool printed = printed_text.has_value();
  std::string result = printed_text.value_or("");
  Fuzz_Check(printed == (size > 0), "a result file exists exactly when the job has bytes");
  const std::int64_t headers = Headers_Before_Waits(result);
  const auto waits = static_cast<std::int64_t>(sizes_at_waits.size());
  Fuzz_Check(estimate.page_breaks == headers,
             "page breaks differ from the pages written and waited for");
  Fuzz_Check(waits == headers, "a page wait before its page and header were written");
  Fuzz_Check(estimate.ink == Printable_Bytes(result) - Header_Printables(headers + 1),
             "ink differs from the printable bytes written");
  const printed_job expected =
      Print_Of(std::string_view(reinterpret_cast<const char*>(data), size));
  Fuzz_Check(estimate.ink == expected.ink && estimate.page_breaks == expected.page_breaks,
             "the estimate differs from the layout rules");
  Fuzz_Check(result == expected.result, "the result file differs from the layout rules");
  Fuzz_Check(files->Get(queue_file) == "", "the job's queue entry stayed");
  // Nothing of the input outlives it, so that libFuzzer, which looks for a
  // leak after an input that allocated more than it freed, finds none to
  // look for unless the program leaked.
  files->Clear();
  return 0;
}
