// The log of a printer a console started: its standard error appends to
// <device>-<inode>.log in the user's socket folder, mode 0600, so that a
// fatal message or a crash report outlives the printer; anything planted at
// the log's name other than a regular file of the user is never written,
// and a --serve printer keeps its own standard error.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "raw_peer.h"
#include "session.h"
#include "temp_dir.h"
#include "test_text.h"
#include "wait_until.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* fatal =
    "Registered File Dismiss.....\nregistereduser.txt: No such file or directory\n";

// Where a printer's standard error goes: the target of /proc/<pid>/fd/2.
std::string Standard_Error_Of(pid_t pid) {
  std::error_code error;
  return fs::read_symlink("/proc/" + std::to_string(pid) + "/fd/2", error).string();
}

// A core dump of an aborted printer would land in the working directory.
class no_core_dumps {
 public:
  no_core_dumps() {
    getrlimit(RLIMIT_CORE, &saved_);
    rlimit none = saved_;
    none.rlim_cur = 0;
    setrlimit(RLIMIT_CORE, &none);
  }
  no_core_dumps(const no_core_dumps&) = delete;
  no_core_dumps& operator=(const no_core_dumps&) = delete;
  ~no_core_dumps() { setrlimit(RLIMIT_CORE, &saved_); }

 private:
  rlimit saved_{};
};

class PrinterLog : public testing::Test {
 protected:
  void SetUp() override { Reset_Files(); }

  void Reset_Files() const {
    dir.Write("consumables.txt", "3000 100");
    dir.Write("registereduser.txt", "kim\nlee");
    dir.Write("waitqueue.txt", "");
    dir.Write("a.txt", "one line\n");
  }

  session::environment Env() const { return {{"NETPRINTER_TMPDIR", root.path()}}; }
  std::string Folder() const { return root.path() + "/netprinter-" + std::to_string(geteuid()); }
  std::string Log() const {
    struct stat info {};
    stat(dir.path().c_str(), &info);
    return Folder() + "/" + std::to_string(static_cast<unsigned long long>(info.st_dev)) + "-" +
           std::to_string(static_cast<unsigned long long>(info.st_ino)) + ".log";
  }
  std::string Socket() const { return Log().substr(0, Log().size() - 4) + ".socket"; }
  std::string Log_Text() const {
    std::ifstream in(Log(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // A console that has its banner, and the one printer it started.
  std::unique_ptr<session> Console(pid_t& printer) const {
    auto console = std::make_unique<session>(dir.path(), Env());
    EXPECT_TRUE(console->Wait_For("Input Your ID(<=10)\n")) << console->Out() << console->Err();
    std::vector<pid_t> printers = Printers_In(dir.path());
    EXPECT_EQ(printers.size(), 1u);
    printer = printers.empty() ? -1 : printers[0];
    return console;
  }

  // The printer meets a fatal file error: its console says it and exits 1.
  void Fatal_Error(session& console) const {
    fs::remove(dir.File("registereduser.txt"));
    console.Send("kim\na.txt\n");
    EXPECT_EQ(console.Wait_Exit(), 1);
    EXPECT_EQ(console.Err(), fatal);
    EXPECT_TRUE(Reap_Printers(dir.path()));
  }

  temp_dir dir;
  temp_dir root;
};

// A printer's fatal message would vanish with its standard error on
// /dev/null: it stays in the log, which only the user may read, and the
// next printer appends to it rather than starting it afresh.
TEST_F(PrinterLog, FatalMessageOutlivesThePrinter) {
  pid_t printer = -1;
  auto console = Console(printer);
  ASSERT_GT(printer, 0);
  EXPECT_EQ(Standard_Error_Of(printer), Log());
  struct stat info {};
  ASSERT_EQ(lstat(Log().c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(info.st_uid, geteuid());
  Fatal_Error(*console);
  EXPECT_EQ(Log_Text(), fatal);

  Reset_Files();
  console = Console(printer);
  Fatal_Error(*console);
  EXPECT_EQ(Log_Text(), std::string(fatal) + fatal);
}

// The line a printer's crash by signal writes in its log.
std::string Crash_Line(pid_t printer, const char* signal) {
  return "The printer (pid " + std::to_string(printer) + ") crashed: " + signal + "\n";
}

// A printer that aborts (SIGABRT, as an assertion or a sanitizer ends it)
// writes its report, if any, and the line naming the signal on its standard
// error: that is the log, which keeps what came before, and the console says
// the printer is gone.
TEST_F(PrinterLog, AbortedPrinterWritesIntoTheLog) {
  no_core_dumps guard;
  fs::create_directory(Folder());
  chmod(Folder().c_str(), 0700);
  {
    std::ofstream earlier(Log(), std::ios::binary);
    earlier << "an earlier printer's report\n";
  }
  chmod(Log().c_str(), 0600);
  pid_t printer = -1;
  auto console = Console(printer);
  ASSERT_GT(printer, 0);
  EXPECT_EQ(Standard_Error_Of(printer), Log());
  kill(printer, SIGABRT);
  EXPECT_EQ(console->Wait_Exit(), 1);
  EXPECT_EQ(console->Err(), Printer_Lost_Line(dir.path()));
  EXPECT_TRUE(Reap_Printers(dir.path()));
  EXPECT_EQ(Log_Text(), "an earlier printer's report\n" + Crash_Line(printer, "SIGABRT (aborted)"));
  EXPECT_FALSE(dir.Exists("core"));
}

// Each crash signal leaves one line naming it in the log (where a sanitizer
// takes the signal, its report stands there instead).
TEST_F(PrinterLog, CrashLeavesALineNamingItsSignal) {
  no_core_dumps guard;
  const std::pair<int, const char*> rows[] = {{SIGSEGV, "SIGSEGV (invalid memory reference)"},
                                              {SIGABRT, "SIGABRT (aborted)"},
                                              {SIGBUS, "SIGBUS (bus error)"},
                                              {SIGFPE, "SIGFPE (arithmetic error)"}};
  for (const auto& [number, name] : rows) {
    SCOPED_TRACE(name);
    fs::remove(Log());
    Reset_Files();
    pid_t printer = -1;
    auto console = Console(printer);
    ASSERT_GT(printer, 0);
    kill(printer, number);
    EXPECT_EQ(console->Wait_Exit(), 1);
    EXPECT_EQ(console->Err(), Printer_Lost_Line(dir.path()));
    EXPECT_TRUE(Reap_Printers(dir.path()));
    std::string log = Log_Text();
    if (log.find("Sanitizer") == std::string::npos) {
      EXPECT_EQ(log, Crash_Line(printer, name));
    }
  }
  EXPECT_FALSE(dir.Exists("core"));
}

// Thirty folders served one after the other by printers that write nothing
// leave no log behind.
TEST_F(PrinterLog, PrintersThatWriteNothingLeaveNoLog) {
  std::vector<std::unique_ptr<temp_dir>> folders;
  for (int i = 0; i < 30; ++i) {
    folders.push_back(std::make_unique<temp_dir>());
    const temp_dir& folder = *folders.back();
    folder.Write("consumables.txt", "3000 100");
    folder.Write("registereduser.txt", "kim");
    folder.Write("waitqueue.txt", "");
    run_result console = Run_Program(folder.path(), "", Env(), 10s);
    ASSERT_EQ(console.status, 0) << console.err;
  }
  for (const auto& folder : folders) EXPECT_TRUE(Reap_Printers(folder->path()));
  std::vector<std::string> logs;
  for (const auto& entry : fs::directory_iterator(Folder()))
    if (entry.path().extension() == ".log") logs.push_back(entry.path().filename().string());
  EXPECT_EQ(logs, std::vector<std::string>{});
}

// A log past 1 MiB is cut to its last half (from a whole line on) when the
// next printer starts; a log last written before the folder was born is a
// gone folder's, emptied at the start and then removed as empty.
TEST_F(PrinterLog, LogIsCutToItsLastHalfAndAGoneFoldersLogIsNotTaken) {
  fs::create_directory(Folder());
  chmod(Folder().c_str(), 0700);
  std::string big;
  for (int line = 0; big.size() < (std::size_t{3} << 20); ++line)
    big += "report line " + std::to_string(line) + "\n";
  {
    std::ofstream planted(Log(), std::ios::binary);
    planted << big;
  }
  chmod(Log().c_str(), 0600);
  pid_t printer = -1;
  auto console = Console(printer);
  std::string cut = Log_Text();
  EXPECT_LE(cut.size(), big.size() / 2);
  EXPECT_GE(cut.size(), big.size() / 2 - 64);
  // Compared whole, not shown: a diff of megabytes takes gtest minutes.
  ASSERT_LT(cut.size(), big.size());
  EXPECT_TRUE(cut == big.substr(big.size() - cut.size())) << cut.substr(0, 200);
  EXPECT_EQ(big[big.size() - cut.size() - 1], '\n');
  console->Close_Input();
  EXPECT_EQ(console->Wait_Exit(), 0);
  EXPECT_TRUE(Reap_Printers(dir.path()));
  EXPECT_TRUE(Log_Text() == cut) << Log_Text().size() << " bytes, not " << cut.size() << ": "
                                 << Log_Text().substr(std::min(cut.size(), Log_Text().size()));

  {
    std::ofstream planted(Log(), std::ios::binary | std::ios::trunc);
    planted << "a gone folder's report\n";
  }
  timespec times[2] = {{946684800, 0}, {946684800, 0}};  // 2000-01-01
  ASSERT_EQ(utimensat(AT_FDCWD, Log().c_str(), times, 0), 0);
  struct statx born {};
  if (statx(AT_FDCWD, dir.path().c_str(), 0, STATX_BTIME, &born) != 0 ||
      (born.stx_mask & STATX_BTIME) == 0)
    GTEST_SKIP() << "the file system keeps no birth time";
  console = Console(printer);
  EXPECT_EQ(Log_Text(), "");
  console->Close_Input();
  EXPECT_EQ(console->Wait_Exit(), 0);
  EXPECT_TRUE(Reap_Printers(dir.path()));
  EXPECT_FALSE(fs::exists(Log()));
}

// Something planted at the log's name (the folder is the user's, but a
// program of the user, or root, may have left anything there): nothing is
// followed, nothing but a regular file of the user is written, and the
// printer starts all the same, its standard error on /dev/null.
TEST_F(PrinterLog, NothingPlantedAtTheLogsNameIsWritten) {
  temp_dir elsewhere;
  const std::string target = elsewhere.File("target");
  struct row {
    const char* name;
    std::function<void(const std::string& log)> plant;
    std::function<void(const std::string& log)> check;
    bool needs_root;
  } rows[] = {
      {"a link to a missing file", [&](const std::string& log) { fs::create_symlink(target, log); },
       [&](const std::string& log) {
         EXPECT_TRUE(fs::is_symlink(log));
         EXPECT_FALSE(fs::exists(target));
       },
       false},
      {"a link to a file of the user",
       [&](const std::string& log) {
         elsewhere.Write("target", "kept\n");
         fs::create_symlink(target, log);
       },
       [&](const std::string& log) {
         EXPECT_TRUE(fs::is_symlink(log));
         EXPECT_EQ(elsewhere.Read("target"), "kept\n");
       },
       false},
      {"a FIFO", [](const std::string& log) { ASSERT_EQ(mkfifo(log.c_str(), 0600), 0); },
       [](const std::string& log) { EXPECT_TRUE(fs::is_fifo(log)); }, false},
      {"a folder", [](const std::string& log) { fs::create_directory(log); },
       [](const std::string& log) { EXPECT_TRUE(fs::is_empty(log)); }, false},
      {"a file of another user",
       [](const std::string& log) {
         std::ofstream(log) << "nobody's\n";
         ASSERT_EQ(chown(log.c_str(), 65534, 65534), 0);
       },
       [](const std::string& log) {
         std::ifstream in(log);
         std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
         EXPECT_EQ(text, "nobody's\n");
       },
       true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    if (r.needs_root && geteuid() != 0) continue;
    fs::remove_all(Folder());
    fs::remove_all(target);
    fs::create_directory(Folder());
    chmod(Folder().c_str(), 0700);
    Reset_Files();
    r.plant(Log());
    pid_t printer = -1;
    auto console = Console(printer);
    ASSERT_GT(printer, 0);
    EXPECT_EQ(Standard_Error_Of(printer), "/dev/null");
    Fatal_Error(*console);
    r.check(Log());
  }
}

// netprinter --serve runs in the foreground: it says once which folder it
// serves and where its socket is, its fatal message goes to its own standard
// error, and it makes no log.
TEST_F(PrinterLog, ServingPrinterKeepsItsOwnStandardError) {
  session::options start;
  start.env = Env();
  start.args = {"--serve"};
  session printer(dir.path(), start);
  // The console comes once the printer listens: one that came before would
  // start a printer of its own, which makes a log, before it found this one.
  ASSERT_TRUE(Wait_Until([&] {
    int probe = Connect(Socket());
    if (probe < 0) return false;
    close(probe);
    return true;
  }));
  fs::remove(dir.File("registereduser.txt"));
  run_result console = Run_Program(dir.path(), "kim\na.txt\n", Env(), 10s);
  EXPECT_EQ(console.status, 1);
  EXPECT_EQ(console.err, fatal);
  EXPECT_EQ(printer.Wait_Exit(), 1);
  EXPECT_EQ(printer.Err(), "The printer of " + fs::canonical(dir.path()).string() + " listens at " +
                               Socket() + "\n" + fatal);
  EXPECT_FALSE(fs::exists(Log()));
}

}  // namespace
