// The data files survive a process killed at any moment and report every
// failed system call, checked from outside on the store driver:
// - SIGKILL at random moments while it adds and deletes users in a loop;
// - strace killing it at each file call of each rewriting operation in turn;
// - strace failing each of those calls, and each read, with ENOSPC and with
//   EIO.
// After every kill each data file holds its old or its new content, whole;
// after every injected failure the driver reports it and the old content is
// intact, or the failure was harmless and the new content is whole, or it
// hit the folder's flush after the rename and the driver reports the new
// content as not synced.
// Their folders are on the disk, not in memory: the file calls traced are
// those that reach it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "temp_dir.h"
#include "test_seed.h"

using namespace std::chrono_literals;

namespace {

constexpr const char* driver = NETPRINTER_STORE_DRIVER;
const char* const data_files[] = {"consumables.txt", "registereduser.txt", "waitqueue.txt"};

// --- Running a program with a deadline ---

struct exit_info {
  bool exited = false;  // ended by exit(); otherwise by a signal
  int code = -1;        // exit status, or the signal's number
};

std::vector<std::string> Child_Environment() {
  std::vector<std::string> env;
  std::string asan = "ASAN_OPTIONS=detect_leaks=0";  // LeakSanitizer cannot run under ptrace
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    if (text.rfind("ASAN_OPTIONS=", 0) == 0)
      asan = text + ":detect_leaks=0";
    else
      env.push_back(text);
  }
  env.push_back(asan);
  return env;
}

// Starts argv in cwd with stdout and stderr going to out_path.
pid_t Start(const std::vector<std::string>& argv, const std::string& cwd,
            const std::string& out_path) {
  std::vector<std::string> env_text = Child_Environment();
  std::vector<char*> envp, args;
  for (auto& entry : env_text) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<std::string> arg_text = argv;
  for (auto& arg : arg_text) args.push_back(arg.data());
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || chdir(cwd.c_str()) != 0) _exit(126);
    dup2(out, 1);
    dup2(out, 2);
    close(out);
    int null = ::open("/dev/null", O_RDONLY);
    if (null >= 0) {
      dup2(null, 0);
      if (null != 0) close(null);
    }
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  return pid;
}

// Waits for pid to end; at the deadline it is killed and the wait fails.
exit_info Wait(pid_t pid, std::chrono::milliseconds timeout = 20s) {
  int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  bool ended = true;
  if (fd >= 0) {
    pollfd ready{fd, POLLIN, 0};
    ended = poll(&ready, 1, static_cast<int>(timeout.count())) == 1;
    close(fd);
  }
  if (!ended) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  EXPECT_TRUE(ended) << "a run did not end within its deadline";
  exit_info info;
  info.exited = WIFEXITED(status);
  info.code = info.exited ? WEXITSTATUS(status) : WTERMSIG(status);
  return info;
}

std::optional<std::string> Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// --- The data files of a working directory ---

using state = std::map<std::string, std::optional<std::string>>;

state Data_State(const std::string& dir) {
  state now;
  for (const char* name : data_files) now[name] = Read(dir + "/" + name);
  return now;
}

void Lay_Out(const std::string& dir, const state& files) {
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  for (const auto& [name, content] : files) {
    if (!content) continue;
    std::ofstream out(dir + "/" + name, std::ios::binary);
    out << *content;
  }
}

std::string Show(const std::optional<std::string>& content) {
  return content ? "\"" + *content + "\"" : "<missing>";
}

// --- Random kills of the churn loop ---

struct churn_view {
  bool valid = false;
  long lowest = -1, highest = -1;  // window numbers present, -1 with none
  std::string why;
};

// A state the churn loop goes through: the two starting names, then the
// window u<lowest> .. u<highest> in order, at most four, written exactly as
// the program writes the file.
churn_view View_Churn(const std::optional<std::string>& content) {
  churn_view view;
  if (!content) {
    view.why = "file missing";
    return view;
  }
  std::istringstream words(*content);
  std::vector<std::string> names(std::istream_iterator<std::string>{words},
                                 std::istream_iterator<std::string>{});
  std::string joined;
  for (std::size_t i = 0; i < names.size(); ++i) joined += (i ? "\n" : "") + names[i];
  if (joined != *content) {
    view.why = "not names joined by single line ends";
    return view;
  }
  if (names.size() < 2 || names[0] != "kim" || names[1] != "lee") {
    view.why = "starting names lost";
    return view;
  }
  if (names.size() > 6) {
    view.why = "window larger than four";
    return view;
  }
  for (std::size_t i = 2; i < names.size(); ++i) {
    const std::string& name = names[i];
    std::string digits = name.substr(1);
    if (name[0] != 'u' || digits.empty() ||
        digits.find_first_not_of("0123456789") != std::string::npos) {
      view.why = "stray name " + name;
      return view;
    }
    long number = std::stol(digits);
    if (view.highest >= 0 && number != view.highest + 1) {
      view.why = "window not consecutive";
      return view;
    }
    if (view.lowest < 0) view.lowest = number;
    view.highest = number;
  }
  view.valid = true;
  return view;
}

// SIGKILL at random moments while the driver adds and deletes users; after
// every kill the file is one of the loop's states and never goes back, and a
// temp left by a kill never stops the next run.
TEST(StoreDurability, RandomKillsLeaveRosterWhole) {
  temp_dir dir(temp_dir::storage::disk);
  const std::string work = dir.File("work");
  const std::string out = dir.File("driver.out");
  Lay_Out(work, {{"registereduser.txt", "kim\nlee"}});

  // How long the driver takes to start and end, to spread the kills over its
  // start and its loop alike.
  auto begin = std::chrono::steady_clock::now();
  exit_info idle = Wait(Start({driver, "churn", "0"}, work, out));
  ASSERT_TRUE(idle.exited && idle.code == 0) << Read(out).value_or("");
  auto startup = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - begin);

  const std::uint64_t seed = Test_Seed("NETPRINTER_KILL_SEED", 1010, "random kills");
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937_64 random(seed);
  std::uniform_int_distribution<long> delay_us(startup.count() / 2, startup.count() + 15000);

  const int wanted_kills = 300;
  int kills = 0, changed = 0, temps_left = 0;
  churn_view last = View_Churn(Read(work + "/registereduser.txt"));
  while (kills < wanted_kills) {
    pid_t pid = Start({driver, "churn", "1000000"}, work, out);
    struct timespec pause = {0, delay_us(random) * 1000};
    while (nanosleep(&pause, &pause) != 0 && errno == EINTR) {
    }
    kill(pid, SIGKILL);
    exit_info info = Wait(pid);
    ASSERT_FALSE(info.exited) << "the loop ended by itself: " << Read(out).value_or("");
    ++kills;
    churn_view now = View_Churn(Read(work + "/registereduser.txt"));
    ASSERT_TRUE(now.valid) << "after kill " << kills << ": " << now.why << ": "
                           << Show(Read(work + "/registereduser.txt"));
    ASSERT_GE(now.lowest, last.lowest) << "after kill " << kills << ": an older state came back";
    ASSERT_GE(now.highest, last.highest) << "after kill " << kills << ": an older state came back";
    if (now.lowest != last.lowest || now.highest != last.highest) ++changed;
    if (!Program_Temps(work).empty()) ++temps_left;
    last = now;
  }
  EXPECT_GT(changed, 0) << "no run got as far as changing the file";

  // A temp left behind, here planted with garbage, never blocks the next run,
  // and a user's file under the old fixed temporary name is never touched.
  // The program removes no temp it did not make in this run, so what the
  // kills left stays, and the last run adds nothing to it.
  {
    std::ofstream planted(work + "/.registereduser.txt.Left0v");
    planted << "garbage\nu999";
    std::ofstream mine(work + "/registereduser.txt.tmp");
    mine << "mine";
  }
  std::vector<std::string> left = Program_Temps(work);
  exit_info finish = Wait(Start({driver, "churn", "5"}, work, out));
  EXPECT_TRUE(finish.exited && finish.code == 0) << Read(out).value_or("");
  churn_view end = View_Churn(Read(work + "/registereduser.txt"));
  EXPECT_TRUE(end.valid) << end.why;
  EXPECT_GT(end.highest, last.highest);
  EXPECT_EQ(Program_Temps(work), left);
  EXPECT_EQ(Read(work + "/.registereduser.txt.Left0v"), "garbage\nu999");
  EXPECT_EQ(Read(work + "/registereduser.txt.tmp"), "mine");
  std::printf(
      "random kills: %d kills (%d changed the file, %d left a temp behind), %d roster checks, "
      "all whole\n",
      kills, changed, temps_left, kills + 1);
}

// --- strace sweeps ---

struct operation {
  const char* name;
  std::vector<std::string> args;
  state before;
  state after;
};

state With(state base, const std::string& name, const std::optional<std::string>& content) {
  base[name] = content;
  return base;
}

std::vector<operation> Operations() {
  const state start = {{"consumables.txt", "500 10\n"},
                       {"registereduser.txt", "kim\nlee\npark"},
                       {"waitqueue.txt", "a.txt\nb.txt\na.txt"}};
  return {
      {"charge", {"charge", "120", "2"}, start, With(start, "consumables.txt", "380 8")},
      {"refill write", {"refill", "ink", "2500"}, start, With(start, "consumables.txt", "3000 10")},
      {"add user",
       {"add", "choi"},
       start,
       With(start, "registereduser.txt", "kim\nlee\npark\nchoi")},
      {"delete user", {"delete", "kim"}, start, With(start, "registereduser.txt", "lee\npark")},
      {"queue append",
       {"queue-append", "c.txt"},
       start,
       With(start, "waitqueue.txt", "a.txt\nb.txt\na.txt\nc.txt")},
      {"queue removal",
       {"queue-remove", "a.txt"},
       start,
       With(start, "waitqueue.txt", "b.txt\na.txt")},
      {"stale queue drop", {"queue-drop"}, start, With(start, "waitqueue.txt", "")},
      {"queue creation",
       {"queue-count"},
       With(start, "waitqueue.txt", std::nullopt),
       With(start, "waitqueue.txt", "")},
  };
}

const char* const swept_calls[] = {"openat", "read", "write", "fsync", "rename", "close"};
constexpr int sweep_cap = 400;  // more calls than this of one kind is a runaway

// True when strace is installed and may trace here.
bool Strace_Works(const temp_dir& dir, std::string& why) {
  // NOLINTNEXTLINE(concurrency-mt-unsafe): no other thread runs in this test
  if (system("command -v strace >/dev/null 2>&1") != 0) {
    why = "strace is not installed";
    return false;
  }
  exit_info info =
      Wait(Start({"/usr/bin/env", "strace", "-f", "-o", "/dev/null", driver, "churn", "0"},
                 dir.path(), dir.File("probe.out")));
  if (!info.exited || info.code != 0) {
    why = "strace cannot trace here: " + Read(dir.File("probe.out")).value_or("");
    return false;
  }
  return true;
}

std::vector<std::string> Strace_Args(const std::string& log, const std::string& inject,
                                     const std::vector<std::string>& op_args) {
  std::vector<std::string> args = {"/usr/bin/env", "strace",
                                   "-f",           "-y",
                                   "-o",           log,
                                   "-e",           "trace=openat,read,write,fsync,rename,close",
                                   "-e",           "inject=" + inject};
  args.push_back(driver);
  args.insert(args.end(), op_args.begin(), op_args.end());
  return args;
}

// SIGKILL at each call of each kind in turn, until the operation completes:
// after every kill each data file holds its old or its new content exactly.
TEST(StoreDurability, KilledAtEveryFileCallLeavesOldOrNew) {
  temp_dir dir(temp_dir::storage::disk);
  std::string why;
  if (!Strace_Works(dir, why)) GTEST_SKIP() << why;
  const std::string work = dir.File("work");
  int kills = 0, files_checked = 0, runs = 0;
  for (const operation& op : Operations()) {
    SCOPED_TRACE(op.name);
    int kills_before = kills;
    for (const char* call : swept_calls) {
      for (int n = 1;; ++n) {
        SCOPED_TRACE(std::string(call) + " #" + std::to_string(n));
        ASSERT_LT(n, sweep_cap);
        Lay_Out(work, op.before);
        exit_info info = Wait(Start(
            Strace_Args("/dev/null", std::string(call) + ":signal=KILL:when=" + std::to_string(n),
                        op.args),
            work, dir.File("driver.out")));
        ++runs;
        state now = Data_State(work);
        if (info.exited && info.code != 128 + SIGKILL) {
          // No call of this kind was left to kill at: the operation ran whole.
          EXPECT_EQ(info.code, 0) << Read(dir.File("driver.out")).value_or("");
          EXPECT_EQ(now, op.after);
          EXPECT_TRUE(Program_Temps(work).empty());
          break;
        }
        ++kills;
        for (const char* name : data_files) {
          ++files_checked;
          EXPECT_TRUE(now[name] == op.before.at(name) || now[name] == op.after.at(name))
              << name << " holds " << Show(now[name]);
        }
      }
    }
    EXPECT_GT(kills, kills_before) << "strace killed nothing";
  }
  std::printf("strace kill sweep: %d runs, %d kills, %d data files checked, all old or new\n", runs,
              kills, files_checked);
}

// True when one of strace's path annotations in line ("<...>") names one of
// the program's temporary files.
bool Names_Temp(const std::string& line) {
  for (std::size_t open = line.find('<'); open != std::string::npos;
       open = line.find('<', open + 1)) {
    std::size_t close = line.find('>', open);
    if (close == std::string::npos) break;
    std::string path = line.substr(open + 1, close - open - 1);
    std::size_t slash = path.rfind('/');
    if (Is_Program_Temp(slash == std::string::npos ? path : path.substr(slash + 1))) return true;
  }
  return false;
}

// What an injected failure hit, from strace's log.
struct injection {
  bool found = false;
  std::string line;
  bool must_fail = false;  // it hit a data file's open, write, flush, rename or written close
  bool data = false;       // it hit a call on a data file or its temporary file
};

// The digits at text[at], up to the '<' of strace's path annotation, or "".
std::string Descriptor_At(const std::string& text, std::size_t at) {
  std::size_t end = text.find_first_not_of("0123456789", at);
  if (end == at || end == std::string::npos || text[end] != '<') return "";
  return text.substr(at, end - at);
}

injection Find_Injection(const std::string& log) {
  std::map<std::string, bool> written_fd;  // descriptor -> opened for writing only
  injection found;
  std::istringstream lines(Read(log).value_or(""));
  for (std::string line; std::getline(lines, line);) {
    if (line.find("(INJECTED)") == std::string::npos) {
      std::size_t result = line.rfind(") = ");
      if (line.find("openat(") != std::string::npos && result != std::string::npos) {
        std::string fd = Descriptor_At(line, result + 4);
        if (!fd.empty()) written_fd[fd] = line.find("O_WRONLY") != std::string::npos;
      }
      continue;
    }
    found.found = true;
    found.line = line;
    bool data = false;
    for (const char* name : data_files) data = data || line.find(name) != std::string::npos;
    found.data = data;
    if (!data) return found;
    std::size_t close_at = line.find("close(");
    if (close_at != std::string::npos)
      found.must_fail = Names_Temp(line) || written_fd[Descriptor_At(line, close_at + 6)];
    else
      found.must_fail = true;
    return found;
  }
  return found;
}

// Each call of each kind failing in turn with ENOSPC, then EIO: a failure
// that hit a data file is reported (exit 1 and the status) with the old
// content intact and no temp behind; a success is always the whole new
// content, never a silent loss.
TEST(StoreDurability, FailingFileCallsAreReportedAndLoseNothing) {
  temp_dir dir(temp_dir::storage::disk);
  std::string why;
  if (!Strace_Works(dir, why)) GTEST_SKIP() << why;
  const std::string work = dir.File("work");
  const std::string log = dir.File("strace.log");
  const std::string out = dir.File("driver.out");
  int injected = 0, reported = 0, harmless = 0, unsynced = 0, before_start = 0;
  for (const char* error : {"ENOSPC", "EIO"}) {
    for (const operation& op : Operations()) {
      SCOPED_TRACE(std::string(op.name) + " " + error);
      int reported_before = reported;
      for (const char* call : swept_calls) {
        for (int n = 1;; ++n) {
          SCOPED_TRACE(std::string(call) + " #" + std::to_string(n));
          ASSERT_LT(n, sweep_cap);
          Lay_Out(work, op.before);
          exit_info info = Wait(Start(
              Strace_Args(log, std::string(call) + ":error=" + error + ":when=" + std::to_string(n),
                          op.args),
              work, out));
          ASSERT_TRUE(info.exited);
          injection hit = Find_Injection(log);
          std::string said = Read(out).value_or("");
          state now = Data_State(work);
          if (!hit.found) {
            EXPECT_EQ(info.code, 0) << said;
            EXPECT_EQ(now, op.after);
            break;
          }
          ++injected;
          SCOPED_TRACE(hit.line);
          EXPECT_TRUE(Program_Temps(work).empty());
          if (info.code == 0) {
            ++harmless;
            EXPECT_FALSE(hit.must_fail) << "a failed call went unreported";
            if (hit.data) {
              EXPECT_EQ(now, op.after);
            } else {
              // A call of the loader or a sanitizer's runtime (its probe of
              // memory through a pipe, say): the runtime may give up before
              // the operation runs, but never leaves half of it.
              EXPECT_TRUE(now == op.before || now == op.after);
            }
          } else if (said.find("sync_failed\n") != std::string::npos) {
            // The folder's open or flush after the rename: the new content
            // stands and the failure is still reported.
            ++unsynced;
            EXPECT_EQ(info.code, 1);
            EXPECT_EQ(now, op.after);
          } else if (said.find("write_failed\n") != std::string::npos ||
                     said.find("cannot_open\n") != std::string::npos) {
            ++reported;
            EXPECT_EQ(info.code, 1);
            EXPECT_EQ(now, op.before);
          } else {
            // The loader or a sanitizer's runtime failed (at the start, or
            // at the exit after the operation): the operation ran whole or
            // never.
            ++before_start;
            EXPECT_FALSE(hit.must_fail) << said;
            EXPECT_TRUE(now == op.before || now == op.after);
          }
        }
      }
      EXPECT_GT(reported, reported_before) << "no injected failure reached the operation";
    }
  }
  EXPECT_GT(unsynced, 0) << "no injected failure reached a folder's flush";
  std::printf(
      "strace fault sweep: %d injected failures: %d reported with old content intact, %d "
      "harmless with new content whole, %d after the rename with new content reported not "
      "synced, %d stopped the driver before it ran\n",
      injected, reported, harmless, unsynced, before_start);
}

}  // namespace
