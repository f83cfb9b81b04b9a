// The printer's own file calls, failed and killed one at a time while two
// consoles use it: one console charges a print, the other refills ink. The
// printer runs with --serve under strace; a first, clean run traced with -y
// tells which calls of each kind (counted per thread, as strace counts them
// for its injections) touch a data file or its temporary file, and each of
// those is then made to fail with EIO, and to kill the printer, in a run of
// its own. After every run:
// - each data file is whole and holds its old value or one the two consoles'
//   requests lead to;
// - each console came to a clear end: a normal transcript and status 0, or
//   status 1 and a message on stderr, within its deadline;
// - a failed call leaves no temporary file behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "session.h"
#include "temp_dir.h"

namespace {

constexpr const char* prompt = "Input Your ID(<=10)\n";
const char* const data_files[] = {"consumables.txt", "registereduser.txt", "waitqueue.txt"};
const char* const traced = "trace=openat,read,write,fsync,rename,close,ftruncate,fchmod,unlink";
// The charge of a.txt is 5 ink and a page; the refill adds 50 ink.
const std::set<std::string> levels_seen = {"2000 50", "1995 49", "2050 50", "2045 49"};
constexpr std::size_t sweep_cap = 80;  // calls swept per way of failing, at most

std::string Read_Text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The printer of dir under strace, with its output in dir's printer.out.
class traced_printer {
 public:
  traced_printer(const temp_dir& dir, const std::string& log, const std::string& inject)
      : dir_(dir) {
    std::vector<std::string> args = {"/usr/bin/env", "strace", "-f", "-y", "-o", log, "-e", traced};
    if (!inject.empty()) args.insert(args.end(), {"-e", "inject=" + inject});
    args.insert(args.end(), {NETPRINTER_BIN, "--serve"});
    // LeakSanitizer cannot run under ptrace.
    std::vector<std::string> env = Program_Environment({{"ASAN_OPTIONS", "detect_leaks=0"}});
    std::vector<char*> argv = Exec_Pointers(args);
    std::vector<char*> envp = Exec_Pointers(env);
    const std::string out = dir.File("printer.out");
    strace_ = fork();
    if (strace_ == 0) {
      int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      if (fd < 0 || chdir(dir.path().c_str()) != 0) _exit(126);
      dup2(fd, 1);
      dup2(fd, 2);
      int null = ::open("/dev/null", O_RDONLY);
      if (null >= 0) dup2(null, 0);
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
  }
  traced_printer(const traced_printer&) = delete;
  traced_printer& operator=(const traced_printer&) = delete;
  ~traced_printer() { End(); }

  // Waits until the printer listens on its socket; false when it does not
  // within timeout (it failed at its start, say).
  bool Wait_Listening(std::chrono::milliseconds timeout = 10s) {
    struct stat folder {};
    if (stat(dir_.path().c_str(), &folder) != 0) return false;
    const std::string socket_name =
        "/" + std::to_string(folder.st_dev) + "-" + std::to_string(folder.st_ino) + ".socket";
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (Read_Text("/proc/net/unix").find(socket_name) != std::string::npos) return true;
      if (Ended()) return false;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }

  // Ends the printer (SIGTERM to it, not to strace) and waits for strace;
  // true when both ended in time.
  bool End() {
    if (strace_ <= 0) return true;
    for (pid_t pid : Printers_In(dir_.path()))
      if (pid != strace_) kill(pid, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!Ended() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(5ms);
    bool ended = Ended();
    if (!ended) {
      kill(strace_, SIGKILL);
      for (pid_t pid : Printers_In(dir_.path())) kill(pid, SIGKILL);
      waitpid(strace_, nullptr, 0);
    }
    strace_ = -1;
    return ended;
  }

 private:
  bool Ended() {
    if (reaped_) return true;
    int status = 0;
    reaped_ = waitpid(strace_, &status, WNOHANG) == strace_;
    return reaped_;
  }

  const temp_dir& dir_;
  pid_t strace_ = -1;
  bool reaped_ = false;
};

void Lay_Out(const temp_dir& dir) {
  for (const std::string& name : Program_Temps(dir.path())) std::remove(dir.File(name).c_str());
  std::remove(dir.File("result_of_a.txt").c_str());
  dir.Write("consumables.txt", "2000 50");
  dir.Write("registereduser.txt", "kim\nlee");
  dir.Write("waitqueue.txt", "");
  dir.Write("a.txt", "hello\n");
}

// How a run ended, for the counts.
struct run_outcome {
  bool injected = false;  // strace's log shows the injection
  int fatal_ends = 0;     // consoles that ended with status 1
};

// True when the log shows a write that failed by injection and carried the
// start of the printer's fatal lines (strace shows at most 32 bytes of it,
// with a newline as \\n) to a descriptor other than the printer's stderr.
bool Fatal_Write_Injected(const std::string& log, const std::string& fatal_lines) {
  if (fatal_lines.empty()) return false;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);) {
    if (line.find("(INJECTED)") == std::string::npos || line.find("write(") == std::string::npos ||
        line.find("printer.out>") != std::string::npos)
      continue;
    std::size_t open = line.find(">, \"");
    if (open == std::string::npos) continue;
    std::size_t close = line.find('"', open + 4);
    if (close == std::string::npos) continue;
    std::string shown = line.substr(open + 4, close - open - 4);
    std::string text;
    for (std::size_t at = 0; at < shown.size(); ++at) {
      if (shown[at] == '\\' && at + 1 < shown.size() && shown[at + 1] == 'n') {
        text += '\n';
        ++at;
      } else {
        text += shown[at];
      }
    }
    if (!text.empty() && fatal_lines.rfind(text, 0) == 0) return true;
  }
  return false;
}

// Two consoles of the traced printer: one prints a.txt as kim, one refills
// 50 ink; then the checks of the file's head.
run_outcome Run_Two_Consoles(const temp_dir& dir, const std::string& inject, bool killing) {
  run_outcome outcome;
  Lay_Out(dir);
  const std::string log = dir.File("strace.log");
  {
    traced_printer printer(dir, log, inject);
    // A printer that the injection stopped before it listened leaves the
    // consoles to start one of their own, which the checks cover as well.
    printer.Wait_Listening();
    session charging(dir.path());
    session refilling(dir.path());
    charging.Send("kim\na.txt\n");
    refilling.Send(Admin_Pass("ink", "50"));
    charging.Close_Input();
    refilling.Close_Input();
    int statuses[2] = {charging.Wait_Exit(30s), refilling.Wait_Exit(30s)};
    EXPECT_TRUE(printer.End()) << "the printer did not end on SIGTERM";
    // The printer's own stderr holds its fatal lines, when it met a failure.
    const std::string fatal_lines = dir.Read("printer.out").value_or("");
    const std::string traced_log = Read_Text(log);
    for (int i : {0, 1}) {
      session* console = i == 0 ? &charging : &refilling;
      SCOPED_TRACE(i == 0 ? "charging console" : "refilling console");
      const std::string& err = console->Err();
      if (statuses[i] == 0) {
        EXPECT_EQ(err, "");
        EXPECT_NE(console->Out().find(prompt), std::string::npos) << console->Out();
        continue;
      }
      EXPECT_EQ(statuses[i], 1) << "no clear end: " << console->Out() << err;
      ++outcome.fatal_ends;
      if (err.empty()) {
        // The injection counts calls per thread, the console's writer thread
        // among them: its write of the fatal lines may be the call that
        // fails. Nothing else leaves a console at status 1 with nothing said.
        EXPECT_TRUE(Fatal_Write_Injected(traced_log, fatal_lines))
            << "status 1 and nothing on stderr; the printer wrote: " << fatal_lines;
        continue;
      }
      EXPECT_EQ(err.back(), '\n') << err;
      // The fatal lines come once.
      std::size_t first = fatal_lines.empty() ? std::string::npos : err.find(fatal_lines);
      if (first != std::string::npos) {
        EXPECT_EQ(err.find(fatal_lines, first + 1), std::string::npos) << err;
      }
    }
  }
  EXPECT_TRUE(Reap_Printers(dir.path()));
  outcome.injected = Read_Text(log).find("INJECTED") != std::string::npos ||
                     Read_Text(log).find("+++ killed by SIGKILL") != std::string::npos;

  EXPECT_EQ(levels_seen.count(dir.Read("consumables.txt").value_or("<missing>")), 1U)
      << "consumables.txt: " << dir.Read("consumables.txt").value_or("<missing>");
  EXPECT_EQ(dir.Read("registereduser.txt"), "kim\nlee");
  std::string queue = dir.Read("waitqueue.txt").value_or("<missing>");
  EXPECT_TRUE(queue.empty() || queue == "a.txt") << "waitqueue.txt: " << queue;
  if (!killing) {
    EXPECT_TRUE(Program_Temps(dir.path()).empty());
  }
  return outcome;
}

bool Strace_Works(std::string& why) {
  // NOLINTNEXTLINE(concurrency-mt-unsafe): no other thread runs in this test
  if (system("strace -f -o /dev/null true >/dev/null 2>&1") != 0) {
    why = "strace is missing or cannot trace here";
    return false;
  }
  return true;
}

// The calls of the clean run's log that touch a data file or its temporary
// file: each as its kind and its number among the calls of that kind of its
// thread, from 1.
std::vector<std::pair<std::string, int>> Data_File_Calls(const std::string& log) {
  std::map<std::pair<std::string, std::string>, int> counts;  // (thread, kind) -> calls
  std::set<std::pair<std::string, int>> found;
  std::istringstream lines(Read_Text(log));
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string thread;
    words >> thread;
    std::string rest;
    std::getline(words >> std::ws, rest);
    std::size_t paren = rest.find('(');
    if (paren == std::string::npos || rest.rfind("<... ", 0) == 0) continue;
    std::string kind = rest.substr(0, paren);
    if (kind.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") != std::string::npos)
      continue;
    int number = ++counts[{thread, kind}];
    bool data = false;
    for (const char* name : data_files) data = data || line.find(name) != std::string::npos;
    if (data) found.insert({kind, number});
  }
  return {found.begin(), found.end()};
}

TEST(PrinterSweep, FailedAndKilledFileCallsLeaveWholeFilesAndClearEnds) {
  std::string why;
  if (!Strace_Works(why)) GTEST_SKIP() << why;
  temp_dir dir(temp_dir::storage::disk);
  run_outcome clean = Run_Two_Consoles(dir, "", false);
  ASSERT_FALSE(HasFailure());
  EXPECT_EQ(clean.fatal_ends, 0);
  EXPECT_EQ(dir.Read("consumables.txt"), "2045 49");
  std::vector<std::pair<std::string, int>> calls = Data_File_Calls(dir.File("strace.log"));
  ASSERT_FALSE(calls.empty()) << "the clean run made no traced call on a data file: "
                              << dir.Read("printer.out").value_or("");
  // Spread a long list evenly over the cap.
  std::vector<std::pair<std::string, int>> swept;
  for (std::size_t i = 0; i < std::min(calls.size(), sweep_cap); ++i)
    swept.push_back(calls[i * calls.size() / std::min(calls.size(), sweep_cap)]);

  int runs = 0, injected = 0, fatal = 0;
  for (bool killing : {false, true}) {
    for (const auto& [kind, number] : swept) {
      std::string inject =
          kind + (killing ? ":signal=KILL" : ":error=EIO") + ":when=" + std::to_string(number);
      SCOPED_TRACE(inject);
      run_outcome outcome = Run_Two_Consoles(dir, inject, killing);
      ++runs;
      injected += outcome.injected;
      fatal += outcome.fatal_ends;
      ASSERT_FALSE(HasFailure());
    }
  }
  EXPECT_GT(injected, 0) << "no injection reached the printer";
  EXPECT_GT(fatal, 0) << "no failure reached a console";
  std::printf(
      "printer sweep: %zu data-file calls in the clean run, %d runs, %d with the call reached, "
      "%d consoles ended by a failure, every file whole and every console at a clear end\n",
      calls.size(), runs, injected, fatal);
}

}  // namespace
