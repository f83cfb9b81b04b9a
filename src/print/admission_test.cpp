#include "print/admission.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "admin/admin_commands.h"
#include "admin/admin_report.h"
#include "console/condition.h"
#include "mainoperation/request_loop.h"
#include "netprinter.h"
#include "os/env.h"
#include "print/print_control.h"
#include "temp_dir.h"

namespace {

class Admission : public testing::Test {
 protected:
  void SetUp() override {
    dir.Write("consumables.txt", "3000 100");
    dir.Write("registereduser.txt", "kim\nlee");
    dir.Write("waitqueue.txt", "a.txt");
    Set_Current_Need(0, 0);
  }

  temp_dir dir;
  scoped_cwd cwd{dir.path()};
};

// A job file that is gone or no longer a regular file when the estimate
// opens it refuses that job alone: the file report and the waiting board,
// nothing queued or charged, and the program goes on.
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
    testing::internal::CaptureStdout();
    {
      scoped_env use(refusing);
      EXPECT_EQ(Divide_User_Input("kim", r.file), 0);
    }
    std::string out = testing::internal::GetCapturedStdout();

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
    mutex_lock lock(state_lock);
    EXPECT_EQ(current_ink_info, 0);
    EXPECT_EQ(current_page_info, 0);
  }
}

}  // namespace
