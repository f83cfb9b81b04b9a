#include "print/print_worker.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "admin/admin_commands.h"
#include "admin/admin_report.h"
#include "console/condition.h"
#include "console/console.h"
#include "dialogue/request_loop.h"
#include "env_wrapper.h"
#include "fault_env.h"
#include "netprinter.h"
#include "os/env.h"
#include "os/text.h"
#include "pipe_console.h"
#include "print/admission.h"
#include "print/console_jobs.h"
#include "print/job_file.h"
#include "print/print_control.h"
#include "queue_append.h"
#include "state_hooks.h"
#include "store/consumables_file.h"
#include "store/file_io.h"
#include "store/queue_file.h"
#include "store/user_file.h"
#include "temp_dir.h"
#include "test_job.h"
#include "test_text.h"

namespace {

// The printer the tests' consoles share, on the tests' Env.
test_printer shared;

// A working directory with the data files, and a fake clock behind the seam:
// a wait advances fake time by what it asks for (unless on_wait makes it end
// early), so pacing runs in no real seconds and every wait is recorded.
class Pacing : public testing::Test {
 protected:
  void SetUp() override {
    dir.Write("consumables.txt", "3000 100");
    dir.Write("waitqueue.txt", "other.txt\njob.txt\nlast.txt");
  }
  void TearDown() override {
    shared.printer.print_stop = false;
    Set_Current_Need(con, 0, 0);
    Mark_Printer_Idle(shared.printer, shared.context.env);
  }

  // Runs the worker on this thread over a job file holding text; returns
  // what it printed to standard output.
  std::string Print(const std::string& text, const print_limit& limit = {}) {
    dir.Write("job.txt", text);
    int fd = ::open("job.txt", O_RDWR | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    // The result is opened as the start opens it: not when there is no
    // byte to print.
    fd_guard output = text.empty() || limit.bytes == 0
                          ? fd_guard()
                          : Open_Result_File(Test_Env(), "result_of_job.txt", fd);
    io.Output();
    std::shared_ptr<const job> printed = Printed();
    Make_Onpage(Link(), fd_guard(Test_Env(), fd), std::move(output), limit,
                [printed](job_end how) { End_Job(shared.context, *printed, how); });
    return io.Output();
  }

  // The job of con that the worker prints: job.txt, con's user, its boards
  // on con and its pacing watching con's need.
  std::shared_ptr<const job> Printed() {
    auto printed = std::make_shared<job>();
    printed->name = "job.txt";
    printed->user = Print_User(con);
    printed->observer = Console_Observer(con);
    printed->page_release = &con.current_page_info;
    return printed;
  }
  print_link Link() { return Print_Link(shared.context, Printed()); }

  temp_dir dir;
  scoped_cwd cwd{dir.path()};
  pipe_console io{shared.context};
  console& con = io.record();
  fake_clock_env clock;
  scoped_env use{clock};
  std::uint32_t& now = clock.now;
  std::vector<std::uint32_t>& waits = clock.waits;
  // Called inside each wait with the number of the wait, under the printer's
  // state_lock.
  std::function<void(std::size_t)>& on_wait = clock.on_wait;
};

// The pacing rule at one page break, from each starting point that matters.
TEST_F(Pacing, WaitsUntilMoreThan999MsSinceTheMark) {
  struct row {
    const char* name;
    std::uint32_t mark;
    std::uint32_t now;
    int page_info;  // current_page_info during the wait
    std::vector<std::uint32_t> waits;
    std::uint32_t mark_after;
  };
  const row rows[] = {
      {"a full second from the mark", 5000, 5000, 3, {1000}, 6000},
      {"part of the second already gone", 5000, 5400, 3, {600}, 6000},
      {"999 ms is not enough", 5000, 5999, 3, {1}, 6000},
      {"a slow page does not wait and moves the mark", 5000, 6500, 3, {}, 6500},
      {"the counter wraps", 0xFFFFFF00u, 0xFFFFFF00u + 300, 3, {700}, 0xFFFFFF00u + 1000},
      {"the request loop's 0 never releases", 5000, 5000, 0, {1000}, 6000},
      {"an equal page count releases at once", 5000, 5000, 1, {}, 5000},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    waits.clear();
    now = r.now;
    Set_Current_Need(con, 0, r.page_info);
    std::uint32_t mark = r.mark;
    EXPECT_EQ(Pace_Page(Link(), 1, mark), pace_result::released);
    EXPECT_EQ(waits, r.waits);
    EXPECT_EQ(mark, r.mark_after);
  }
}

// A change of current_page_info during the wait releases it and leaves the
// mark; a stop during the wait ends it.
TEST_F(Pacing, WaitEndsEarlyOnNeedChangeOrStop) {
  Set_Current_Need(con, 0, 2);
  on_wait = [this](std::size_t) REQUIRES(shared.printer.state_lock) {
    now += 300;  // the new estimate comes 300 ms into the wait
    con.current_page_info = 1;
  };
  std::uint32_t mark = 0;
  EXPECT_EQ(Pace_Page(Link(), 1, mark), pace_result::released);
  EXPECT_EQ(waits.size(), 1u);
  EXPECT_EQ(mark, 0u);
  EXPECT_EQ(now, 300u);

  waits.clear();
  Set_Current_Need(con, 0, 2);
  on_wait = [](std::size_t) { shared.printer.print_stop = true; };
  EXPECT_EQ(Pace_Page(Link(), 1, mark), pace_result::stopped);
  EXPECT_EQ(waits.size(), 1u);
  EXPECT_EQ(mark, 0u);
}

// Each page break waits a second from the previous release; the bytes, the
// queue entry and the done board come out as a whole print must.
TEST_F(Pacing, ThreePageJobWaitsTwiceAndEndsThePrint) {
  Set_Current_Need(con, 0, 3);
  std::string out = Print(Lines(25));
  EXPECT_EQ(waits, (std::vector<std::uint32_t>{1000, 1000}));
  EXPECT_EQ(now, 2000u);
  EXPECT_EQ(dir.Read("result_of_job.txt"), Printed_Lines(25));
  EXPECT_EQ(dir.Read("waitqueue.txt"), "other.txt\nlast.txt");
  EXPECT_NE(out.find("3.Done Printing"), std::string::npos) << out;
  mutex_lock lock(shared.printer.state_lock);
  EXPECT_EQ(shared.printer.current_print, 0);
}

// After an early release the next page break is timed from the older mark.
TEST_F(Pacing, EarlyReleaseKeepsTheOlderMark) {
  Set_Current_Need(con, 0, 3);
  on_wait = [this](std::size_t number) REQUIRES(shared.printer.state_lock) {
    if (number != 1) return;
    now += 400;  // released 400 ms into the first wait
    con.current_page_info = 1;
  };
  Print(Lines(25));
  EXPECT_EQ(waits, (std::vector<std::uint32_t>{1000, 600}));
  EXPECT_EQ(now, 1000u);
}

// A stop in a pacing wait: the header is in the file, nothing after it; the
// job's queue entry goes; no done board.
TEST_F(Pacing, StopDuringWaitKeepsPartialResult) {
  Set_Current_Need(con, 0, 3);
  on_wait = [](std::size_t) { shared.printer.print_stop = true; };
  std::string out = Print(Lines(25));
  std::string full = Printed_Lines(25);
  std::string header = Page_Header(2);
  EXPECT_EQ(dir.Read("result_of_job.txt"), full.substr(0, full.find(header) + header.size()));
  EXPECT_EQ(dir.Read("waitqueue.txt"), "other.txt\nlast.txt");
  EXPECT_EQ(out, "");
  EXPECT_EQ(dir.Read("consumables.txt"), "3000 100");
}

// A stop that comes before the first byte prints nothing: the result file
// the start opened stays empty.
TEST_F(Pacing, StopBeforeFirstByteWritesNothing) {
  shared.printer.print_stop = true;
  std::string out = Print("abc\n");
  EXPECT_EQ(dir.Read("result_of_job.txt"), "");
  EXPECT_EQ(dir.Read("waitqueue.txt"), "other.txt\nlast.txt");
  EXPECT_EQ(out, "");
}

// Whether fd is open on the job's result file, result_of_job.txt.
bool Writes_To_Result(int fd) {
  struct stat written {};
  struct stat result {};
  return ::fstat(fd, &written) == 0 && ::stat("result_of_job.txt", &result) == 0 &&
         written.st_ino == result.st_ino && written.st_dev == result.st_dev;
}

// A result file that fails on write is reported, not a silent success, and
// the printer is left idle with the job's entry gone.
TEST_F(Pacing, WriteFailureIsReported) {
  // Only the result file's writes fail; the queue rewrite must still work.
  struct result_full : env_wrapper {
    using env_wrapper::env_wrapper;
    ssize_t Write(int fd, const void* data, std::size_t size) override {
      if (!Writes_To_Result(fd)) return env_wrapper::Write(fd, data, size);
      errno = ENOSPC;
      return -1;
    }
  } full(clock);
  scoped_env use_full(full);
  {
    mutex_lock lock(shared.printer.state_lock);
    shared.printer.current_print = 1;
  }
  std::string out = Print("abc\n");
  EXPECT_NE(out.find("!!!!!Cannot write result file result_of_job.txt!!!!!"), std::string::npos)
      << out;
  EXPECT_EQ(out.find("3.Done Printing"), std::string::npos) << out;
  EXPECT_EQ(dir.Read("waitqueue.txt"), "other.txt\nlast.txt");
  mutex_lock lock(shared.printer.state_lock);
  EXPECT_EQ(shared.printer.current_print, 0);
}

// Watches the result file's writes: counts them and their bytes, and can
// fail one (ENOSPC) or press the stop after a given read of the job.
struct result_watch : env_wrapper {
  using env_wrapper::env_wrapper;
  int writes = 0;
  std::size_t largest = 0;
  int failing_write = -1;    // the write to fail, from 0; -1: none
  int stop_after_read = -1;  // the pread after which the stop is pressed, from 0
  int reads = 0;
  ssize_t Write(int fd, const void* data, std::size_t size) override {
    if (!Writes_To_Result(fd)) return env_wrapper::Write(fd, data, size);
    largest = std::max(largest, size);
    if (writes++ == failing_write) {
      errno = ENOSPC;
      return -1;
    }
    return env_wrapper::Write(fd, data, size);
  }
  ssize_t Pread(int fd, void* buffer, std::size_t size, off_t offset) override {
    ssize_t n = env_wrapper::Pread(fd, buffer, size, offset);
    if (reads++ == stop_after_read) {
      mutex_lock lock(shared.printer.state_lock);
      shared.printer.print_stop = true;
    }
    return n;
  }
};

// The result is written in blocks of at most result_block_size, not a write
// per byte, and whole: a page of a megabyte of non-printing bytes takes a
// handful of writes. A stop keeps every byte printed before it and none
// after; a failed block write ends the print as a failed write, with the
// blocks before it in the file.
TEST_F(Pacing, ResultIsWrittenInBlocks) {
  const std::string job = "ab\n" + std::string(std::size_t{1} << 20, '\0') + "cd\n";
  struct row {
    const char* name;
    int failing_write;
    int stop_after_read;
    std::size_t kept;  // bytes of the job whose print the result holds
    const char* report;
  };
  const row rows[] = {
      {"whole print", -1, -1, job.size(), "3.Done Printing"},
      // The stop comes with the job's second block, before its first byte.
      {"stop in the middle", -1, 1, 4096, nullptr},
      {"failed second block", 1, -1, result_block_size - 1,
       "!!!!!Cannot write result file result_of_job.txt!!!!!"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    std::filesystem::remove(dir.File("result_of_job.txt"));
    dir.Write("waitqueue.txt", "other.txt\njob.txt\nlast.txt");
    Set_Current_Need(con, 0, 1);
    shared.printer.print_stop = false;
    {
      mutex_lock lock(shared.printer.state_lock);
      shared.printer.current_print = 1;
    }
    result_watch watch(clock);
    watch.failing_write = r.failing_write;
    watch.stop_after_read = r.stop_after_read;
    std::string out;
    {
      scoped_env use_watch(watch);
      out = Print(job);
    }
    // "ab\r\n" is one byte longer than "ab\n": the first block holds the
    // print of one byte less than its size.
    EXPECT_EQ(dir.Read("result_of_job.txt"), Print_Of(job.substr(0, r.kept)).result);
    EXPECT_LE(watch.largest, result_block_size);
    EXPECT_LE(watch.writes, static_cast<int>(job.size() / result_block_size) + 2);
    if (r.report != nullptr) {
      EXPECT_NE(out.find(r.report), std::string::npos) << out;
    } else {
      EXPECT_EQ(out, "");
    }
    EXPECT_EQ(dir.Read("waitqueue.txt"), "other.txt\nlast.txt");
  }
}

// The result grows while the print runs: at the pacing wait of each page
// break the pages before it and the header are in the file.
TEST_F(Pacing, PagesAreInTheFileBeforeTheirWait) {
  Set_Current_Need(con, 0, 3);
  std::vector<std::optional<std::string>> seen;
  on_wait = [this, &seen](std::size_t) { seen.push_back(dir.Read("result_of_job.txt")); };
  Print(Lines(25));
  const std::string full = Printed_Lines(25);
  ASSERT_EQ(seen.size(), 2u);
  for (std::int64_t page : {2, 3}) {
    SCOPED_TRACE(page);
    std::string header = Page_Header(page);
    EXPECT_EQ(seen[static_cast<std::size_t>(page - 2)],
              full.substr(0, full.find(header) + header.size()));
  }
  EXPECT_EQ(dir.Read("result_of_job.txt"), full);
}

// A read of the job file that fails while printing ends the print as failed,
// never as done: the bytes read before are printed, the report and the
// waiting board stand in place of the done board, the entry goes and the
// printer is idle. Rows: the first read, one in the middle, the last one
// (which would have found the end).
TEST_F(Pacing, ReadFailureIsReportedAndNotDone) {
  std::string job;
  for (int i = 0; i < 400; ++i) job += std::to_string(i) + " some words of the job\n";
  ASSERT_GT(job.size(), 2 * 4096u);
  ASSERT_LT(job.size(), 3 * 4096u);
  struct row {
    const char* name;
    int failing_read;
    std::size_t printed;  // bytes of the job read before the failure
  };
  const row rows[] = {
      {"first read", 0, 0},
      {"second read", 1, 4096},
      {"read at the end", 3, job.size()},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    std::filesystem::remove(dir.File("result_of_job.txt"));
    dir.Write("waitqueue.txt", "other.txt\njob.txt\nlast.txt");
    Set_Current_Need(con, 0, 3);
    {
      mutex_lock lock(shared.printer.state_lock);
      shared.printer.current_print = 1;
    }
    fault_env faults(clock);
    faults.Fail(env_call::pread, r.failing_read, EIO);
    std::string out;
    {
      scoped_env use_faults(faults);
      out = Print(job);
    }
    EXPECT_TRUE(faults.Hit());
    // The start opened the result file; it holds what was read before.
    EXPECT_EQ(dir.Read("result_of_job.txt"), Print_Of(job.substr(0, r.printed)).result);
    EXPECT_EQ(out.rfind("****************************ERROR!*****************************\n"
                        "!!!!!Cannot read job file!!!!!\n",
                        0),
              0u)
        << out;
    EXPECT_NE(out.find("*******************3.Waiting **********************************\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("3.Done Printing"), std::string::npos) << out;
    EXPECT_EQ(dir.Read("waitqueue.txt"), "other.txt\nlast.txt");
    mutex_lock lock(shared.printer.state_lock);
    EXPECT_EQ(shared.printer.current_print, 0);
  }
}

// A print goes no further than its limit (the bytes its estimate read, the
// ink and page breaks charged), and then ends as a whole print does.
TEST_F(Pacing, PrintEndsAtItsLimit) {
  constexpr std::int64_t any = INT64_MAX;
  const std::string twenty = Printed_Lines(20);
  struct row {
    const char* name;
    std::string job;
    print_limit limit;
    std::optional<std::string> result;
  };
  const row rows[] = {
      {"bytes the estimate read", "abc\ndef\n", {4, any, any}, "abc\r\n"},
      {"no bytes leave no result file", "abc\n", {0, any, any}, std::nullopt},
      {"ink: stops before the next printable byte", "ab cd\n", {any, 3, any}, "ab c"},
      {"ink: spaces and line ends take none", "ab  \n", {any, 2, any}, "ab  \r\n"},
      {"ink of none stops before the first: the start's result stays empty",
       "x",
       {any, 0, any},
       ""},
      {"page breaks: stops before the next header",
       Lines(25),
       {any, any, 1},
       twenty.substr(0, twenty.find(Header(3)))},
      {"page breaks of none: one page only",
       Lines(25),
       {any, any, 0},
       twenty.substr(0, twenty.find(Header(2)))},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    std::filesystem::remove(dir.File("result_of_job.txt"));
    dir.Write("waitqueue.txt", "other.txt\njob.txt\nlast.txt");
    Set_Current_Need(con, 0, 3);
    std::string out = Print(r.job, r.limit);
    EXPECT_EQ(dir.Read("result_of_job.txt"), r.result);
    EXPECT_NE(out.find("3.Done Printing"), std::string::npos) << out;
    EXPECT_EQ(dir.Read("waitqueue.txt"), "other.txt\nlast.txt");
  }
}

class PrintControl : public testing::Test {
 protected:
  void SetUp() override {
    dir.Write("consumables.txt", "3000 100");
    dir.Write("waitqueue.txt", "");
  }
  void TearDown() override {
    Wait_For_Idle(shared.context);
    Set_Current_Need(con, 0, 0);
  }
  temp_dir dir;
  scoped_cwd cwd{dir.path()};
  pipe_console io{shared.context};
  console& con = io.record();
};

// The start prints the file that admission opened and estimated: removed
// since, it still prints whole and is charged. With no open file held there
// is nothing to print: the entry goes, nothing is charged, no worker runs.
TEST_F(PrintControl, StartPrintsTheFileAdmissionOpened) {
  dir.Write("gone.txt", "abc\n");
  job admitted = Test_Job(shared.context, "gone.txt", "", 3, 1);
  ASSERT_GE(admitted.file.get(), 0);
  Set_Current_Need(con, 3, 1);
  std::filesystem::remove(dir.File("gone.txt"));
  io.Output();
  Start_Print_Condition(con, print_control::start, std::move(admitted));
  Wait_For_Idle(shared.context);
  std::string out = io.Output();
  EXPECT_NE(out.find("3.Done Printing"), std::string::npos) << out;
  EXPECT_EQ(dir.Read("result_of_gone.txt"), "abc\r\n");
  EXPECT_EQ(dir.Read("waitqueue.txt"), "");
  EXPECT_EQ(dir.Read("consumables.txt"), "2997 99");

  dir.Write("waitqueue.txt", "");
  io.Output();
  // Removed before the estimate: the job holds no open file.
  Start_Print_Condition(con, print_control::start, Test_Job(shared.context, "gone.txt", "", 3, 1));
  out = io.Output();
  EXPECT_NE(out.find("!!!!!File is not exist!!!!!"), std::string::npos) << out;
  EXPECT_EQ(out.find("3.Printing"), std::string::npos) << out;
  EXPECT_EQ(dir.Read("waitqueue.txt"), "");
  EXPECT_EQ(dir.Read("consumables.txt"), "2997 99");
  mutex_lock lock(shared.printer.thread_lock);
  EXPECT_FALSE(shared.printer.thread.joinable());
}

// Jobs with no console and no observer, as admission gives them to a caller
// that is not a console: queued, the first starts at once and the second
// waits in line and starts when the first has ended; both print whole, are
// charged and leave the queue, and no console hears of them.
TEST_F(PrintControl, JobsWithNoObserverWaitAndPrint) {
  dir.Write("registereduser.txt", "kim\nlee");
  dir.Write("a.txt", "abc\n");
  dir.Write("b.txt", "defg\n");
  job first = Test_Job(shared.context, "a.txt", "kim", 3, 1);
  job second = Test_Job(shared.context, "b.txt", "lee", 4, 1);
  first.source = job_source::network;
  second.source = job_source::network;
  const std::uint64_t second_id = second.id;
  io.Output();
  {
    // The first holds the printer until the second is in line.
    mutex_lock lock(shared.printer.state_lock);
    shared.printer.current_print = 1;
  }
  ASSERT_TRUE(Queue_Job(shared.context, std::move(first)));
  ASSERT_TRUE(Queue_Job(shared.context, std::move(second)));
  {
    mutex_lock lock(shared.printer.state_lock);
    EXPECT_EQ(shared.printer.waiting_starts.size(), 2u);
    EXPECT_EQ(Line_Place(shared.printer, second_id).ahead, 2);
  }
  EXPECT_EQ(dir.Read("waitqueue.txt"), "a.txt\nb.txt");
  Mark_Printer_Idle(shared.printer, shared.context.env);
  Start_Waiting_Jobs(shared.context);
  Wait_For_Idle(shared.context);
  EXPECT_EQ(dir.Read("result_of_a.txt"), "abc\r\n");
  EXPECT_EQ(dir.Read("result_of_b.txt"), "defg\r\n");
  EXPECT_EQ(dir.Read("waitqueue.txt"), "");
  EXPECT_EQ(dir.Read("consumables.txt"), "2993 98");
  EXPECT_EQ(io.Output(), "");
}

// A print's boards go to the console whose job it is, naming its user, and
// to no other console.
TEST_F(PrintControl, BoardsGoToTheJobsConsole) {
  dir.Write("a.txt", "abc\n");
  io.Output();
  pipe_console own_io{shared.context};
  {
    console& own = own_io.record();
    Set_Current_Need(own, 3, 1);
    Start_Print_Condition(own, print_control::start,
                          Test_Job(shared.context, "a.txt", "lee", 3, 1));
    Wait_For_Idle(shared.context);
  }
  EXPECT_EQ(io.Output(), "");
  std::string text = own_io.Output();
  EXPECT_EQ(Count_Of(text, "3.Printing"), 1) << text;
  EXPECT_EQ(Count_Of(text, "3.Done Printing"), 1) << text;
  EXPECT_EQ(Count_Of(text, "4. User lee*"), 2) << text;
  EXPECT_EQ(dir.Read("result_of_a.txt"), "abc\r\n");
}

// A read error in the middle of a started print, on the worker's thread:
// the charge taken at the start stays, as a failed write keeps it, the entry
// goes, and the failed print's report comes instead of the done board.
TEST_F(PrintControl, ReadFailureMidPrintKeepsTheCharge) {
  // Bytes above 0x7F take no column: one page, so the print takes no pause.
  std::string job = "abc\n" + std::string(std::size_t{3} * 4096, '\x80');
  dir.Write("a.txt", job);
  estimated_job job_file;
  ASSERT_TRUE(Open_And_Estimate(Test_Env(), "a.txt", job_file));
  const page_layout need = job_file.counted;
  ASSERT_EQ(need.ink, 3);
  ASSERT_EQ(need.page_breaks, 0);
  Set_Current_Need(con, Clamp_Count(need.ink), Clamp_Count(need.page_breaks + 1));
  ::job admitted = Test_Job(shared.context, "a.txt", "", Clamp_Count(need.ink),
                            Clamp_Count(need.page_breaks + 1));
  fault_env faults;
  faults.Fail(env_call::pread, 1, EIO);  // the worker's second block
  io.Output();
  {
    scoped_env use(faults);
    Start_Print_Condition(con, print_control::start, std::move(admitted));
    Wait_For_Idle(shared.context);
  }
  std::string out = io.Output();
  EXPECT_TRUE(faults.Hit());
  EXPECT_NE(out.find("3.Printing"), std::string::npos) << out;
  EXPECT_NE(out.find("!!!!!Cannot read job file!!!!!"), std::string::npos) << out;
  EXPECT_EQ(out.find("3.Done Printing"), std::string::npos) << out;
  EXPECT_EQ(dir.Read("waitqueue.txt"), "");
  EXPECT_EQ(dir.Read("consumables.txt"),
            std::to_string(3000 - need.ink) + " " + std::to_string(100 - need.page_breaks - 1));
  EXPECT_EQ(dir.Read("result_of_a.txt"), Print_Of(job.substr(0, 4096)).result);
}

// The worker's removals and the main thread's appends interleave on the queue
// file; none may be lost. Pacing is instant: every tick is a second later.
TEST_F(PrintControl, QueueLosesNoUpdateUnderInterleaving) {
  // Flushing to disk proves nothing here and would be most of the time.
  struct second_per_tick : env_wrapper {
    using env_wrapper::env_wrapper;
    std::atomic<std::uint32_t> ticks{0};
    std::uint32_t Tick_Ms() override { return ticks += 1000; }
    int Fsync(int) override { return 0; }
  } clock(Posix_Env());
  scoped_env use(clock);
  const std::vector<std::string> jobs = {"a.txt", "b.txt", "c.txt"};
  for (const auto& job : jobs) dir.Write(job, Lines(45));
  constexpr int rounds = 150;
  std::vector<std::string> expected;
  std::vector<std::string> names;
  io.Output();
  // The levels are filled up every 20 rounds, which use 1800 ink and 100
  // paper, so that they stay within what the printer holds.
  constexpr int refill_every = 20;
  for (int i = 0; i < rounds; ++i) {
    if (i % refill_every == 0) {
      levels before;
      bool refused = false;
      ASSERT_EQ(Refill_Levels(shared.files, supply::ink, 3000, before, refused), file_status::ok);
      ASSERT_EQ(Refill_Levels(shared.files, supply::paper, 100, before, refused), file_status::ok);
    }
    const std::string& name = jobs[static_cast<std::size_t>(i) % jobs.size()];
    job admitted = Test_Job(shared.context, name, "", 45 * 2, 5);
    ASSERT_GE(admitted.file.get(), 0);
    Set_Current_Need(con, 45 * 2, 5);
    Start_Print_Condition(con, print_control::start, std::move(admitted));
    for (int k = 0; k < 3; ++k) {
      std::string keep = "keep" + std::to_string(i) + "_" + std::to_string(k);
      ASSERT_EQ(Append_Queue(shared.files, keep, names), file_status::ok);
      expected.push_back(keep);
    }
    if (i % 10 == 9) Start_Print_Condition(con, print_control::stop);
  }
  Wait_For_Idle(shared.context);
  std::string out = io.Output();
  std::string text = dir.Read("waitqueue.txt").value_or("?");
  EXPECT_EQ(Parse_Names(text), expected);
  const int since_refill = rounds - (rounds - 1) / refill_every * refill_every;
  EXPECT_EQ(dir.Read("consumables.txt"), std::to_string(3000 - since_refill * 90) + " " +
                                             std::to_string(100 - since_refill * 5));
  // Every round ends in a done board unless its stop came first.
  int stops = rounds / 10;
  EXPECT_EQ(Count_Of(out, "!!!!!Stop Button!!!!!"), stops);
  int done = Count_Of(out, "3.Done Printing");
  EXPECT_GE(done, rounds - stops);
  EXPECT_LE(done, rounds);
}

}  // namespace
