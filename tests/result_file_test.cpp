// The result file in a folder that other users can write, through the real
// program: no link anywhere on its way, never more open than its job, never
// another user's file, opened at the start before anything is charged, its
// folders made there; and answers holding control characters refused whole.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "session.h"
#include "temp_dir.h"
#include "test_text.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* banner = "Welcome to Network Printer\n";
constexpr const char* id_prompt = "\nInput Your ID(<=10)\n";
constexpr const char* file_prompt = "Input Your Txtfile(<=20)\n";
constexpr const char* welcome_kim = "Welcome kim, We check about if print is possible.\n";
constexpr const char* levels = "3000 100";
constexpr const char* users = "kim\nlee";
// The report of a result that cannot be written, which names it.
std::string Cannot_Write(const std::string& job) {
  return "!!!!!Cannot write result file result_of_" + job + "!!!!!\n";
}
constexpr uid_t nobody = 65534;

std::string Need(int ink, int paper) {
  return "Your file need Ink " + std::to_string(ink) + ", and Paper " + std::to_string(paper) +
         "\n";
}

struct stat Stat_Of(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info;
}

// The working directory is a folder inside the temporary one, under umask
// 022, with the data files.
class ResultFile : public testing::Test {
 protected:
  void SetUp() override {
    saved_umask = ::umask(022);
    fs::create_directory(work);
    Put("consumables.txt", levels);
    Put("registereduser.txt", users);
    Put("waitqueue.txt", "");
  }
  void TearDown() override { ::umask(saved_umask); }
  void Reset() {
    fs::remove_all(work);
    SetUp();
  }

  std::string Path(const std::string& name) const { return work + "/" + name; }
  void Put(const std::string& name, const std::string& content) const {
    outer.Write("work/" + name, content);
  }
  std::optional<std::string> Get(const std::string& name) const {
    return outer.Read("work/" + name);
  }
  // Makes the working directory a sticky world-writable folder that the
  // user nobody may print in: the data files are nobody's.
  void Share_With_Nobody() const {
    ASSERT_EQ(::chmod(outer.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(work.c_str(), 01777), 0);
    for (const char* name : {"consumables.txt", "registereduser.txt", "waitqueue.txt"})
      ASSERT_EQ(::chown(Path(name).c_str(), nobody, nobody), 0);
  }
  // Plants name as nobody's file with the given mode and content.
  void Plant_As_Nobody(const std::string& name, const std::string& content, mode_t mode) const {
    Put(name, content);
    ASSERT_EQ(::chown(Path(name).c_str(), nobody, nobody), 0);
    ASSERT_EQ(::chmod(Path(name).c_str(), mode), 0);
  }

  // The transcript of a refusal after the need line.
  std::string Refused_After_Need(int ink, const std::string& message) const {
    std::string board = Waiting_Board(levels);
    return banner + std::string(id_prompt) + file_prompt + board + welcome_kim + Need(ink, 1) +
           error_rule + message + board + id_prompt;
  }

  temp_dir outer;
  std::string work = outer.File("work");
  mode_t saved_umask = 0;
};

// A link anywhere on the result's way (the result folder, or a folder
// inside it) refuses the job at admission: nothing queued or charged, the
// file the link would have reached unchanged.
TEST_F(ResultFile, LinkAnywhereOnTheWayIsRefused) {
  struct row {
    const char* name;
    std::function<void()> plant;
    std::string job;
    std::string victim;  // the file the print would have reached through the link
  };
  const row rows[] = {
      {"ln -s . result_of_x, then x/notes.txt",
       [this] {
         fs::create_directory(Path("x"));
         Put("x/notes.txt", "INJECTED\n");
         fs::create_symlink(".", Path("result_of_x"));
       },
       "x/notes.txt", "x/notes.txt"},
      {"a link to the job's folder one folder down",
       [this] {
         fs::create_directories(Path("x/y"));
         fs::create_directories(Path("result_of_x"));
         Put("x/y/notes.txt", "INJECTED\n");
         fs::create_symlink("../x/y", Path("result_of_x/y"));
       },
       "x/y/notes.txt", "x/y/notes.txt"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    Reset();
    r.plant();
    run_result result = Run_Program(work, "kim\n" + r.job + "\n");
    EXPECT_EQ(Mask_Time(result.out), Refused_After_Need(8, Cannot_Write(r.job)));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(Get(r.victim), "INJECTED\n");
    EXPECT_EQ(Get("consumables.txt"), levels);
    EXPECT_EQ(Get("waitqueue.txt"), "");
  }
}

// A result file is created with its job's read and write bits under the
// umask, so it is never more open than the job, and belongs to the user who
// printed; one that another user planted is refused and left alone.
TEST_F(ResultFile, NeverMoreOpenThanItsJobAndNeverAnotherUsers) {
  if (!Program_Runs_As(nobody)) GTEST_SKIP() << "needs root, and a program that nobody may run";
  struct row {
    const char* name;
    bool as_nobody;  // the program runs as nobody in a sticky shared folder
    mode_t job_mode;
    bool planted;        // a result file of nobody's (0666) stands there already
    mode_t result_mode;  // 0: refused
  };
  const row rows[] = {
      {"a 0600 job gives a 0600 result", false, 0600, false, 0600},
      {"a 0664 job gives 0644 under the umask", false, 0664, false, 0644},
      {"an executable job gives no execute bits", false, 0755, false, 0644},
      {"a 0600 job of nobody's in a sticky shared folder", true, 0600, false, 0600},
      {"a result planted by another user", false, 0644, true, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    Reset();
    Put("job.txt", "secret\n");
    ASSERT_EQ(::chmod(Path("job.txt").c_str(), r.job_mode), 0);
    if (r.as_nobody) {
      Share_With_Nobody();
      ASSERT_EQ(::chown(Path("job.txt").c_str(), nobody, nobody), 0);
    }
    if (r.planted) Plant_As_Nobody("result_of_job.txt", "planted\r\n", 0666);
    session::options start;
    if (r.as_nobody) start.run_as = nobody;
    session program(work, start);
    program.Send("kim\njob.txt\n");
    program.Close_Input();
    EXPECT_EQ(program.Wait_Exit(), 0) << program.Err();
    EXPECT_EQ(program.Err(), "");
    struct stat result = Stat_Of(Path("result_of_job.txt"));
    if (r.result_mode == 0) {
      EXPECT_EQ(Mask_Time(program.Out()), Refused_After_Need(6, Cannot_Write("job.txt")));
      EXPECT_EQ(Get("result_of_job.txt"), "planted\r\n");
      EXPECT_EQ(result.st_uid, nobody);
      EXPECT_EQ(Get("consumables.txt"), levels);
    } else {
      EXPECT_EQ(Count_Of(program.Out(), "3.Done Printing"), 1) << program.Out();
      EXPECT_EQ(Get("result_of_job.txt"), "secret\r\n");
      EXPECT_EQ(result.st_mode & 07777, r.result_mode);
      EXPECT_EQ(result.st_uid, r.as_nobody ? nobody : 0);
      EXPECT_EQ(Get("consumables.txt"), "2994 99");
    }
    EXPECT_EQ(Get("waitqueue.txt"), "");
  }
}

// The result is opened at the start, after the wait for the printer: one
// that cannot be had then (planted by another user in a sticky folder with
// fs.protected_regular=1, or its folder now a file) ends the job with the
// report and the waiting board in place of the printing board, uncharged,
// its entry removed.
TEST_F(ResultFile, ResultThatFailsAtTheStartChargesNothing) {
  struct row {
    const char* name;
    bool needs_protected_regular;
    std::string job;
    std::function<void()> plant;  // while the job waits for the printer
    std::string untouched;        // the planted file, as it must stay
  };
  const row rows[] = {
      {"result planted by another user, protected_regular=1", true, "b.txt",
       [this] { Plant_As_Nobody("result_of_b.txt", "planted\r\n", 0666); }, "result_of_b.txt"},
      {"result folder made a file", false, "sub/b.txt",
       [this] { Put("result_of_sub", "a file\n"); }, "result_of_sub"},
  };
  scoped_sysctl protect("/proc/sys/fs/protected_regular");
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    if (r.needs_protected_regular && (::geteuid() != 0 || !protect.Set("1"))) {
      RecordProperty("skipped_row", r.name);  // fs.protected_regular cannot be set here
      continue;
    }
    Reset();
    ASSERT_EQ(::chmod(work.c_str(), 01777), 0);
    Put("a.txt", Lines(25));
    fs::create_directory(Path("sub"));
    Put(r.job, "mallory\n");
    session program(work);
    program.Send("kim\na.txt\n");
    ASSERT_TRUE(program.Wait_For("3.Printing")) << program.Out();
    program.Send("lee\n" + r.job + "\n");
    ASSERT_TRUE(outer.Wait_For_Text("work/waitqueue.txt", r.job)) << program.Out();
    r.plant();
    std::optional<std::string> planted = Get(r.untouched);
    ASSERT_NE(Get("result_of_a.txt"), Printed_Lines(25)) << "the first print ended too soon";
    ASSERT_TRUE(program.Wait_For(Cannot_Write(r.job), 20s)) << program.Out();
    program.Close_Input();
    EXPECT_EQ(program.Wait_Exit(), 0);
    EXPECT_EQ(program.Err(), "");
    // After the first job's done board: the report and a waiting board, no
    // printing board for the second job.
    std::string out = Mask_Time(program.Out());
    std::size_t done = out.find("3.Done Printing");
    ASSERT_NE(done, std::string::npos) << out;
    std::string after = out.substr(done);
    EXPECT_NE(after.find(std::string(error_rule) + Cannot_Write(r.job) + rule +
                         "**********************Print Condition *************************\n"),
              std::string::npos)
        << after;
    EXPECT_EQ(after.find("3.Printing"), std::string::npos) << after;
    EXPECT_EQ(Count_Of(after, "3.Waiting"), 1) << after;
    // Only the first job was charged.
    const printed_job first = Print_Of(Lines(25));
    EXPECT_EQ(Get("consumables.txt"),
              std::to_string(3000 - first.ink) + " " + std::to_string(100 - first.pages));
    EXPECT_EQ(Get("waitqueue.txt"), "");
    EXPECT_EQ(Get(r.untouched), planted);
  }
}

// A job in a subfolder prints into result_of_<its path>: the missing result
// folders are made at the start under the umask, with no link followed; a
// result folder that is a file or a link refuses the job at admission.
TEST_F(ResultFile, SubfolderJobsMakeTheirResultFolders) {
  struct row {
    const char* name;
    std::string job;
    std::function<void()> plant;
    std::string result;  // the result file; empty: refused
  };
  const row rows[] = {
      {"sub/inner.txt", "sub/inner.txt", [] {}, "result_of_sub/inner.txt"},
      {"two folders deep, one made", "a/b/inner.txt",
       [this] { fs::create_directory(Path("result_of_a")); }, "result_of_a/b/inner.txt"},
      {"result_of_sub is a file", "sub/inner.txt", [this] { Put("result_of_sub", "a file\n"); },
       ""},
      {"result_of_sub is a link to a folder", "sub/inner.txt",
       [this] {
         fs::create_directory(Path("elsewhere"));
         fs::create_symlink("elsewhere", Path("result_of_sub"));
       },
       ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    Reset();
    fs::create_directories(fs::path(Path(r.job)).parent_path());
    Put(r.job, "inner\n");
    r.plant();
    run_result result = Run_Program(work, "kim\n" + r.job + "\n");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(Get("waitqueue.txt"), "");
    if (r.result.empty()) {
      EXPECT_EQ(Mask_Time(result.out), Refused_After_Need(5, Cannot_Write(r.job)));
      EXPECT_EQ(Get("consumables.txt"), levels);
      EXPECT_FALSE(fs::exists(Path("elsewhere/inner.txt")));
      continue;
    }
    EXPECT_EQ(Count_Of(result.out, "3.Done Printing"), 1) << result.out;
    EXPECT_EQ(Get(r.result), "inner\r\n");
    EXPECT_EQ(Get("consumables.txt"), "2995 99");
    // Every folder on the way is a real folder, 0777 under the umask.
    for (fs::path folder = fs::path(r.result).parent_path(); !folder.empty();
         folder = folder.parent_path()) {
      SCOPED_TRACE(folder.string());
      struct stat info = Stat_Of(Path(folder.string()));
      EXPECT_TRUE(S_ISDIR(info.st_mode));
      EXPECT_EQ(info.st_mode & 07777, 0755u);
    }
  }
}

// An answer holding a control character that is no whitespace, at any
// prompt, is refused whole with its report and the waiting board, and the
// pass ends: nothing reaches the files.
TEST_F(ResultFile, ControlCharactersInAnswersAreRefused) {
  Put("a.txt", "hello\n");
  const std::string password = test_admin_password;
  const std::string refused =
      std::string(error_rule) + "!!!!!Input is not printable!!!!!\n" + Waiting_Board(levels);
  const std::string admin_start = "Input Admin Password\n";
  struct row {
    const char* name;
    std::string input;
    std::string before;  // the prompts answered before the refusal, after the ID prompt
  };
  const row rows[] = {
      {"NUL in the ID", std::string("ki\0m\na.txt\n", 11), ""},
      {"ESC in the file name", "kim\na\x1b[2J.txt\n", file_prompt},
      {"NUL in the file name", std::string("kim\na.txt\0zz\n", 13), file_prompt},
      {"BEL in the password", "admin\n" + password + "\a\ncurrent\n", admin_start},
      {"ESC in a user name to add", "admin\n" + password + "\nadd\nkim\x1b]0;PWN\n",
       admin_start + file_prompt + "Input User Idea\n"},
      {"DEL in a refill amount", "admin\n" + password + "\nink\n5\x7f\n",
       admin_start + file_prompt + "Consumables Refill\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    run_result result = Run_Program(work, r.input);
    std::string out = Mask_Time(result.out);
    // The pass ends at the refusal; what is left of the line answers the
    // next prompts, and must not be refused as unprintable again.
    std::string expected = banner + std::string(id_prompt) + r.before + refused + id_prompt;
    EXPECT_EQ(out.substr(0, expected.size()), expected);
    EXPECT_EQ(Count_Of(out, "not printable"), 1) << out;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(Get("registereduser.txt"), users);
    EXPECT_EQ(Get("waitqueue.txt"), "");
    EXPECT_EQ(Get("consumables.txt"), levels);
    EXPECT_FALSE(fs::exists(Path("result_of_a.txt")));
  }
  // Tabs, carriage returns, vertical tabs and form feeds still only separate
  // answers.
  run_result result = Run_Program(work, "kim\t\r\va.txt\f\n");
  EXPECT_EQ(Count_Of(result.out, "not printable"), 0) << result.out;
  EXPECT_EQ(Get("result_of_a.txt"), "hello\r\n");
}

}  // namespace
