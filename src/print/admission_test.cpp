#include "print/admission.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "admin/admin_commands.h"
#include "admin/admin_report.h"
#include "console/condition.h"
#include "console/console.h"
#include "console/console_stream.h"
#include "dialogue/request_loop.h"
#include "env_wrapper.h"
#include "fault_env.h"
#include "netprinter.h"
#include "os/env.h"
#include "os/fd_guard.h"
#include "pipe_console.h"
#include "print/console_jobs.h"
#include "print/job_file.h"
#include "print/print_control.h"
#include "state_hooks.h"
#include "temp_dir.h"
#include "test_text.h"

namespace {

// The printer the tests' consoles share, on the tests' Env.
test_printer shared;

class Admission : public testing::Test {
 protected:
  void SetUp() override {
    dir.Write("consumables.txt", "3000 100");
    dir.Write("registereduser.txt", "kim\nlee");
    dir.Write("waitqueue.txt", "a.txt");
    Set_Current_Need(con, 0, 0);
  }

  temp_dir dir;
  scoped_cwd cwd{dir.path()};
  pipe_console io{shared.context};
  console& con = io.record();
};

// A job file that is gone or no longer a regular file when the estimate
// opens it refuses that job alone: the file report and the waiting board,
// nothing queued or charged, and the program goes on.
// A job file over the size cap is refused by the file test for its size
// alone, as it stands on disk (sparse ones too), before any read of it;
// one at the cap opens.
TEST_F(Admission, JobFileOverTheSizeCapIsRefusedForItsSize) {
  struct row {
    const char* name;
    off_t size;
    bool opens;
  };
  const row rows[] = {
      {"at the cap", job_size_cap, true},
      {"one byte over", job_size_cap + 1, false},
      {"100 GB", off_t{100} * 1000 * 1000 * 1000, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    dir.Write("big.txt", "");
    ASSERT_EQ(::truncate(dir.File("big.txt").c_str(), r.size), 0);
    fault_env counted;
    bool too_large = !r.opens;
    {
      scoped_env use(counted);
      EXPECT_EQ(Open_Job_File(Test_Env(), "big.txt", &too_large).get() >= 0, r.opens);
    }
    EXPECT_EQ(too_large, !r.opens);
    EXPECT_EQ(counted.Calls(env_call::read) + counted.Calls(env_call::pread), 0);
  }
  bool too_large = true;
  EXPECT_LT(Open_Job_File(Test_Env(), "missing.txt", &too_large).get(), 0);
  EXPECT_FALSE(too_large);
}

TEST_F(Admission, JobFileGoneAtTheEstimateRefusesOnlyThatJob) {
  std::filesystem::create_directory(dir.File("folder"));
  ASSERT_EQ(mkfifo(dir.File("pipe").c_str(), 0644), 0);
  dir.Write("locked.txt", "hello\n");
  struct row {
    const char* name;
    const char* file;
    bool open_fails;  // the open through the seam fails as for a file without permission
  };
  const row rows[] = {
      {"deleted since the file test", "gone.txt", false},
      {"now a directory", "folder", false},
      {"now a FIFO", "pipe", false},
      {"cannot be opened for reading and writing", "locked.txt", true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // Refuses the open of the job file as for a file without permission.
    struct refused_open : env_wrapper {
      using env_wrapper::env_wrapper;
      std::string file;
      int Open_Beneath(const char* path, int flags, mode_t mode) override {
        if (file != path) return env_wrapper::Open_Beneath(path, flags, mode);
        errno = EACCES;
        return -1;
      }
    } refusing(Posix_Env());
    if (r.open_fails) refusing.file = r.file;
    io.Output();
    {
      scoped_env use(refusing);
      Divide_User_Input(con, "kim", r.file);
    }
    std::string out = io.Output();

    EXPECT_EQ(out.rfind("Welcome kim, We check about if print is possible.\n"
                        "****************************ERROR!*****************************\n"
                        "!!!!!File is not exist!!!!!\n"
                        "***************************************************************\n",
                        0),
              0u)
        << out;
    EXPECT_NE(out.find("*******************3.Waiting **********************************\n"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("Your file need"), std::string::npos) << out;
    EXPECT_EQ(dir.Read("waitqueue.txt"), "a.txt");
    EXPECT_EQ(dir.Read("consumables.txt"), "3000 100");
    EXPECT_EQ(con.current_ink_info, 0);
    EXPECT_EQ(con.current_page_info, 0);
  }
}

// A read of the job file that fails during its estimate (any of its block
// reads, or the check that it is a regular file) refuses that job as a
// missing file: nothing is charged or queued, the need stays 0, and the
// program goes on.
TEST_F(Admission, ReadErrorInTheEstimateRefusesOnlyThatJob) {
  // Three blocks and the read that finds the end.
  dir.Write("big.txt", std::string(2 * estimate_block_size + 1000, 'x'));
  fault_env counted;
  {
    scoped_env use(counted);
    io.Output();
    Divide_User_Input(con, "kim", "big.txt");
    io.Output();
  }
  ASSERT_EQ(counted.Calls(env_call::pread), 4);
  // The job file's own fstat: the first one on the descriptor its open gave.
  int job_fd = -1;
  int job_fstat = -1;
  int fstats = 0;
  for (const env_event& event : counted.Log()) {
    if (event.kind == env_call::open_beneath) job_fd = event.fd;
    if (event.kind != env_call::fstat) continue;
    if (job_fstat < 0 && job_fd >= 0 && event.fd == job_fd) job_fstat = fstats;
    ++fstats;
  }
  ASSERT_GE(job_fstat, 0);
  struct row {
    std::string name;
    env_call kind;
    int at;
  };
  std::vector<row> rows = {{"the job's fstat", env_call::fstat, job_fstat}};
  for (int at = 0; at < 4; ++at)
    rows.push_back({"block read " + std::to_string(at), env_call::pread, at});
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    Set_Current_Need(con, 0, 0);  // as each pass of the request loop begins
    fault_env faults;
    faults.Fail(r.kind, r.at, EIO);
    io.Output();
    {
      scoped_env use(faults);
      Divide_User_Input(con, "kim", "big.txt");
    }
    std::string out = io.Output();
    EXPECT_TRUE(faults.Hit());
    EXPECT_NE(out.find("!!!!!File is not exist!!!!!\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("Your file need"), std::string::npos) << out;
    EXPECT_EQ(dir.Read("waitqueue.txt"), "a.txt");
    EXPECT_EQ(dir.Read("consumables.txt"), "3000 100");
    EXPECT_EQ(con.current_ink_info, 0);
    EXPECT_EQ(con.current_page_info, 0);
  }
}

// Asked to, a start prints its job on the console's own thread: the request
// returns with the result whole, the queue entry gone, the printer idle and
// no worker thread started.
TEST_F(Admission, JobPrintsOnTheStartingThreadWhenAsked) {
  dir.Write("waitqueue.txt", "");
  dir.Write("job.txt", "hello\nworld");
  Set_Print_Thread(con.context.printer, print_thread::starting_thread);
  Divide_User_Input(con, "kim", "job.txt");
  Set_Print_Thread(con.context.printer, print_thread::worker);
  EXPECT_EQ(dir.Read("result_of_job.txt"), "hello\r\nworld");
  EXPECT_EQ(dir.Read("waitqueue.txt"), "");
  EXPECT_EQ(dir.Read("consumables.txt"), "2990 99");
  printer_state& printer = con.context.printer;
  {
    mutex_lock hold(printer.thread_lock);
    EXPECT_FALSE(printer.thread.joinable());
  }
  mutex_lock lock(printer.state_lock);
  EXPECT_EQ(printer.current_print, 0);
}

// Admission's steps in the order every caller runs them, with no console:
// the user, the queue's room, the estimate of the open file, the levels. The
// job (user, name, source, open file, estimate, place) or the first refusal.
struct admission_result {
  job admitted;
  admission_refusal refusal;
};
struct job_request {
  std::string user;
  std::string name;
  job_source source = job_source::network;
};
admission_result Admit_Job(printer_context& context, const job_request& request) {
  admission_result result;
  result.admitted.user = request.user;
  result.admitted.name = request.name;
  result.admitted.source = request.source;
  result.refusal = User_Check(context, request.user).refusal;
  if (!result.refusal) result.refusal = Queue_Check(context, result.admitted);
  if (!result.refusal) result.refusal = Calculate_Consumables(context, result.admitted);
  if (!result.refusal) result.refusal = Compare_Consumables(context, result.admitted);
  if (result.refusal) result.admitted = job();
  return result;
}

// Admission with no console, as a network job runs it: each check refuses
// with its report (the text a caller sends is that report's error lines),
// in the chain's order, and holds nothing afterwards; an admitted job
// carries its name, user, source, open file, estimate and reserved place,
// and appends nothing until it is queued.
TEST(AdmitJob, EachRefusalAndTheAdmittedJobWithNoConsole) {
  temp_dir dir;
  scoped_cwd cwd{dir.path()};
  struct row {
    const char* name;
    const char* user;
    const char* file;
    const char* levels;
    const char* queue;
    bool result_is_folder;
    std::optional<report> refusal;
    const char* reason;  // a line of the refusal's text
  };
  const row rows[] = {
      {"unregistered user", "zed", "a.txt", "3000 100", "", false, report::not_registered,
       "!!!!!Not registered User!!!!!"},
      {"queue full", "kim", "a.txt", "3000 100", "1\n2\n3\n4\n5\n6", false, report::queue_full,
       "!!!!!Wait queue is full!!!!!"},
      {"missing file", "kim", "gone.txt", "3000 100", "", false, report::no_file,
       "!!!!!File is not exist!!!!!"},
      {"ink short by one", "kim", "a.txt", "22 100", "", false, report::no_consumables, nullptr},
      {"no paper", "kim", "a.txt", "3000 0", "", false, report::no_consumables, nullptr},
      {"result that is a folder", "lee", "a.txt", "3000 100", "", true, report::no_result_file,
       nullptr},
      {"admitted", "lee", "a.txt", "23 2", "x.txt", false, std::nullopt, nullptr},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    test_printer printer;
    dir.Write("consumables.txt", r.levels);
    dir.Write("registereduser.txt", "kim\nlee");
    dir.Write("waitqueue.txt", r.queue);
    dir.Write("a.txt", Lines(11));  // 23 ink, two pages
    std::filesystem::remove_all(dir.File("result_of_a.txt"));
    if (r.result_is_folder) std::filesystem::create_directory(dir.File("result_of_a.txt"));

    admission_result result = Admit_Job(printer.context, {r.user, r.file, job_source::network});
    EXPECT_EQ(result.refusal, r.refusal);
    if (r.refusal) {
      const std::string reason = Render_User_Error(*r.refusal);
      EXPECT_FALSE(reason.empty());
      if (r.reason != nullptr) {
        EXPECT_NE(reason.find(r.reason), std::string::npos) << reason;
      }
    }
    const job& admitted = result.admitted;
    EXPECT_EQ(dir.Read("waitqueue.txt"), r.queue);     // nothing appended before the queueing
    EXPECT_EQ(dir.Read("consumables.txt"), r.levels);  // nothing charged
    if (r.refusal) {
      EXPECT_LT(admitted.file.get(), 0);
      EXPECT_FALSE(admitted.place.held());
      mutex_lock lock(printer.files.lock);
      EXPECT_TRUE(printer.files.reserved_places.empty());
      continue;
    }
    EXPECT_EQ(admitted.name, "a.txt");
    EXPECT_EQ(admitted.user, "lee");
    EXPECT_EQ(admitted.source, job_source::network);
    EXPECT_GE(admitted.file.get(), 0);
    EXPECT_EQ(admitted.bytes, static_cast<std::int64_t>(Lines(11).size()));
    EXPECT_EQ(admitted.ink, 23);
    EXPECT_EQ(admitted.pages, 2);
    EXPECT_LT(admitted.result.get(), 0);
    EXPECT_EQ(admitted.observer, nullptr);
    EXPECT_TRUE(admitted.place.held());
    EXPECT_NE(admitted.id, no_queue_owner);
    EXPECT_EQ(admitted.id, admitted.place.owner());
    {
      mutex_lock lock(printer.files.lock);
      EXPECT_EQ(printer.files.reserved_places, std::vector<queue_owner>{admitted.id});
    }
    // The place goes back with the job.
    // cppcheck-suppress unreadVariable ; the assignment drops the job, which gives back its place
    result = admission_result();
    mutex_lock lock(printer.files.lock);
    EXPECT_TRUE(printer.files.reserved_places.empty());
  }
}

// Two jobs admitted with no console take the queue's places in turn: the
// places they hold count against the limit until they are given back.
TEST(AdmitJob, ReservedPlacesCountTowardTheQueueLimit) {
  temp_dir dir;
  scoped_cwd cwd{dir.path()};
  test_printer printer;
  dir.Write("consumables.txt", "3000 100");
  dir.Write("registereduser.txt", "kim");
  dir.Write("waitqueue.txt", "1\n2\n3\n4");
  dir.Write("a.txt", "abc\n");
  admission_result fifth = Admit_Job(printer.context, {"kim", "a.txt", job_source::network});
  admission_result sixth = Admit_Job(printer.context, {"kim", "a.txt", job_source::network});
  admission_result seventh = Admit_Job(printer.context, {"kim", "a.txt", job_source::network});
  EXPECT_EQ(fifth.refusal, std::nullopt);
  EXPECT_EQ(sixth.refusal, std::nullopt);
  EXPECT_NE(fifth.admitted.id, sixth.admitted.id);
  EXPECT_EQ(seventh.refusal, report::queue_full);
  // cppcheck-suppress unreadVariable ; the assignment drops the job, which gives back its place
  sixth = admission_result();
  seventh = Admit_Job(printer.context, {"kim", "a.txt", job_source::network});
  EXPECT_EQ(seventh.refusal, std::nullopt);
}

}  // namespace
