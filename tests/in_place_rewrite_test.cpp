// The in-place rewrite of a data file, for a folder that refuses the rename
// over it: strace answers the rename with EPERM, as a sticky folder does for
// another user's file, and kills the store driver (tests/tools/store_driver)
// at each write, cut, flush and close in turn. After every kill the file
// holds the old values or the new ones, as the readers take them (words
// between whitespace), never the new content followed by the old one's
// tail; the run that completes leaves exactly the new content in the same
// file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "session.h"
#include "temp_dir.h"

namespace {

constexpr const char* driver = NETPRINTER_STORE_DRIVER;

// Runs argv in cwd with its output in out_path; the exit status, 128 plus
// the signal's number when a signal ended it, or -1 when it outlived its
// deadline (it is killed then).
int Run_Traced(std::vector<std::string> argv, const std::string& cwd, const std::string& out_path) {
  std::vector<std::string> env_text = Program_Environment({});
  bool asan_set = false;  // LeakSanitizer cannot run under ptrace
  for (std::string& entry : env_text) {
    if (entry.rfind("ASAN_OPTIONS=", 0) != 0) continue;
    entry += ":detect_leaks=0";
    asan_set = true;
  }
  if (!asan_set) env_text.emplace_back("ASAN_OPTIONS=detect_leaks=0");
  std::vector<char*> envp = Exec_Pointers(env_text);
  std::vector<char*> args = Exec_Pointers(argv);
  pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int null = ::open("/dev/null", O_RDONLY);
    if (out < 0 || null < 0 || chdir(cwd.c_str()) != 0) _exit(126);
    dup2(null, 0);
    dup2(out, 1);
    dup2(out, 2);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  if (pid < 0) return -1;
  int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  bool ended = true;
  if (fd >= 0) {
    pollfd ready{fd, POLLIN, 0};
    ended = poll(&ready, 1, 20000) == 1;
    close(fd);
  }
  if (!ended) kill(pid, SIGKILL);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!ended) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::optional<std::string> Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The whitespace-separated words of a file, as every reader of the data
// files takes them.
std::vector<std::string> Words(const std::string& text) {
  std::istringstream in(text);
  return {std::istream_iterator<std::string>{in}, std::istream_iterator<std::string>{}};
}

ino_t Inode(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_ino : 0;
}

std::vector<std::string> Traced(const std::string& kill_at, const std::vector<std::string>& op) {
  std::vector<std::string> args = {"/usr/bin/env",
                                   "strace",
                                   "-f",
                                   "-o",
                                   "/dev/null",
                                   "-e",
                                   "trace=openat,write,ftruncate,fsync,rename,close",
                                   "-e",
                                   "inject=rename:error=EPERM"};
  if (!kill_at.empty()) {
    args.emplace_back("-e");
    args.push_back("inject=" + kill_at);
  }
  args.emplace_back(driver);
  args.insert(args.end(), op.begin(), op.end());
  return args;
}

TEST(InPlaceRewrite, KilledAtEveryWriteAndCutLeavesOldOrNewValues) {
  temp_dir dir(temp_dir::storage::disk);
  const std::string out = dir.File("driver.out");
  // NOLINTNEXTLINE(concurrency-mt-unsafe): no other thread runs in this test
  if (system("command -v strace >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
  std::filesystem::create_directory(dir.File("probe"));
  dir.Write("probe/consumables.txt", "3000 100");
  if (Run_Traced(Traced("", {"refill", "ink", "0"}), dir.File("probe"), out) != 0)
    GTEST_SKIP() << "strace cannot trace here: " << Read(out).value_or("");

  struct operation {
    const char* name;
    std::vector<std::string> args;
    const char* file;
    const char* before;
    const char* after;  // exactly, once the operation has run whole
  };
  const operation operations[] = {
      {"a charge one digit shorter",
       {"charge", "1", "1"},
       "consumables.txt",
       "3000 100",
       "2999 99"},
      {"a refill one digit longer",
       {"refill", "paper", "1"},
       "consumables.txt",
       "2999 99",
       "2999 100"},
      {"a delete that would leave a tail",
       {"delete", "kim"},
       "registereduser.txt",
       "kim\nlee\npark",
       "lee\npark"},
      {"a delete of the first of two", {"delete", "kim"}, "registereduser.txt", "kim\nlee", "lee"},
      {"a queue removal",
       {"queue-remove", "a.txt"},
       "waitqueue.txt",
       "a.txt\nb.txt\na.txt",
       "b.txt\na.txt"},
  };
  const std::string work = dir.File("work");
  int kills = 0, between_write_and_cut = 0;
  for (const operation& op : operations) {
    SCOPED_TRACE(op.name);
    const std::vector<std::string> old_words = Words(op.before);
    const std::vector<std::string> new_words = Words(op.after);
    bool shorter = std::string_view(op.after).size() < std::string_view(op.before).size();
    bool padded_seen = false;
    for (const char* call : {"write", "ftruncate", "fsync", "close"}) {
      for (int n = 1;; ++n) {
        SCOPED_TRACE(std::string(call) + " #" + std::to_string(n));
        ASSERT_LT(n, 100) << "the operation never completed";
        std::filesystem::remove_all(work);
        std::filesystem::create_directories(work);
        dir.Write("work/" + std::string(op.file), op.before);
        ino_t inode = Inode(work + "/" + op.file);
        int status = Run_Traced(
            Traced(std::string(call) + ":signal=KILL:when=" + std::to_string(n), op.args), work,
            out);
        std::string now = Read(work + "/" + op.file).value_or("<missing>");
        EXPECT_EQ(Inode(work + "/" + op.file), inode) << "the file was replaced, not rewritten";
        if (status != 128 + SIGKILL) {
          // No call of this kind was left to kill at: the operation ran whole.
          ASSERT_EQ(status, 0) << Read(out).value_or("");
          EXPECT_EQ(now, op.after);
          EXPECT_EQ(Program_Temps(work), std::vector<std::string>{});
          break;
        }
        ++kills;
        std::vector<std::string> words = Words(now);
        EXPECT_TRUE(words == old_words || words == new_words) << "holds \"" << now << "\"";
        if (words == new_words && now != op.after) {
          // The new content with the spaces that pad it to the old length.
          EXPECT_EQ(now.size(), std::string_view(op.before).size()) << "\"" << now << "\"";
          padded_seen = true;
          ++between_write_and_cut;
        }
      }
    }
    // A shorter content is cut after its write: a kill must have met that
    // moment.
    EXPECT_EQ(padded_seen, shorter);
  }
  std::printf("in-place rewrite sweep: %d kills, %d between the write and the cut, none mixed\n",
              kills, between_write_and_cut);
}

}  // namespace
