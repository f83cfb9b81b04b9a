// Floods of the printer's own user through the real program: connections
// that never say hello, status requests whose clients close at once, a
// terminal nobody reads, names made to drive a terminal, printers that end
// while consoles arrive. Each asserts order (the console answered while the
// flood still runs), never a time; the figures are in bench/floods.py.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pty_session.h"
#include "raw_peer.h"
#include "session.h"
#include "temp_dir.h"
#include "test_text.h"
#include "wait_until.h"

namespace {

constexpr const char* id_prompt = "Input Your ID(<=10)\n";
constexpr const char* file_prompt = "Input Your Txtfile(<=20)";

void Lay_Out(const temp_dir& dir) {
  dir.Write("consumables.txt", "3000 100");
  dir.Write("registereduser.txt", "kim\nlee");
  dir.Write("waitqueue.txt", "");
  dir.Write("job.txt", Lines(3));
}

// A child process that runs flood(ready) until it returns or the parent
// kills it; it tells ready (a pipe) once the flood is under way. It ends by
// itself after a minute, and with the test process.
class flooder {
 public:
  template <typename Flood>
  explicit flooder(Flood flood) {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      alarm(60);
      // Nothing of the test's stays open here: a console's stdin kept
      // open by the flood would never see its end.
      if (dup2(ends[1], 3) != 3) _exit(1);
      close_range(4, ~0U, 0);
      flood(3);
      _exit(0);
    }
    close(ends[1]);
    ready_ = ends[0];
  }
  flooder(const flooder&) = delete;
  flooder& operator=(const flooder&) = delete;
  ~flooder() {
    Stop();
    if (ready_ >= 0) close(ready_);
  }
  // Waits until the child says its flood is under way.
  bool Wait_Started() const {
    pollfd polled{ready_, POLLIN, 0};
    char byte = 0;
    return poll(&polled, 1, 10000) == 1 && read(ready_, &byte, 1) == 1;
  }
  // True while the child runs.
  bool Running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int ready_ = -1;
};

void Tell(int fd) {
  char byte = 'r';
  [[maybe_unused]] ssize_t ignored = write(fd, &byte, 1);
}

// Opens connections to path as fast as it can and never says hello; keeps
// the last few open. Runs until killed.
void Silent_Connections(const std::string& path, int ready) {
  constexpr int kept = 32;
  int open_fds[kept];
  std::fill(std::begin(open_fds), std::end(open_fds), -1);
  for (long made = 0;; ++made) {
    int& slot = open_fds[made % kept];
    if (slot >= 0) close(slot);
    slot = Connect(path, true);
    if (made == 2000) Tell(ready);
  }
}

// Sends status requests to path, each closed as soon as it is sent; tells
// ready after count of them. Runs until killed.
void Closed_Status_Requests(const std::string& path, long count, int ready) {
  const char request[4] = {6, 0, 0, 0};
  for (long made = 0;; ++made) {
    int fd = Connect(path, true);
    if (fd >= 0) {
      [[maybe_unused]] ssize_t ignored = send(fd, request, sizeof request, MSG_NOSIGNAL);
      close(fd);
    }
    if (made == count) Tell(ready);
  }
}

// The Threads line of /proc/pid/status; -1 when it cannot be read.
long Threads_Of(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Threads:", 0) == 0) return std::strtol(line.c_str() + 8, nullptr, 10);
  return -1;
}

run_result Status_Of(const temp_dir& dir, const session::environment& env) {
  session program(dir.path(), session::options{.env = env, .args = {"--status"}});
  program.Close_Input();
  run_result result;
  result.status = program.Wait_Exit(20s);
  result.out = program.Out();
  result.err = program.Err();
  return result;
}

// Three processes flood the socket with connections that never say hello;
// meanwhile a SIGTERM, an end of input and a --status are each handled
// while the flood still runs.
TEST(Floods, SilentConnectionsHoldUpNoConsole) {
  temp_dir dir, root;
  Lay_Out(dir);
  session::environment env{{"NETPRINTER_TMPDIR", root.path()}};
  auto first = std::make_unique<session>(dir.path(), env);
  ASSERT_TRUE(first->Wait_For(id_prompt)) << first->Err();
  session second(dir.path(), env);
  ASSERT_TRUE(second.Wait_For(id_prompt)) << second.Err();
  std::string path = Socket_Path(root.path(), dir.path());
  std::vector<std::unique_ptr<flooder>> floods;
  floods.reserve(3);
  for (int i = 0; i < 3; ++i)
    floods.push_back(
        std::make_unique<flooder>([&path](int ready) { Silent_Connections(path, ready); }));
  for (const auto& flood : floods) ASSERT_TRUE(flood->Wait_Started());

  first->Kill(SIGTERM);
  EXPECT_EQ(first->Wait_Exit(), 143) << first->Err();
  second.Close_Input();
  EXPECT_EQ(second.Wait_Exit(), 0) << second.Out() << second.Err();
  run_result status = Status_Of(dir, env);
  EXPECT_EQ(status.status, 0) << status.err;
  EXPECT_NE(status.out.find("Wait queue: 0 entries"), std::string::npos) << status.out;
  for (const auto& flood : floods) EXPECT_TRUE(flood->Running());
}

// 5,000 status requests closed at once beside a queue just under its cap:
// the printer's threads stay few, and a console is answered while the
// requests still arrive.
TEST(Floods, ClosedStatusRequestsKeepThePrinterSmall) {
  temp_dir dir, root;
  Lay_Out(dir);
  std::string queue;
  for (int i = 0; queue.size() < 1'040'000; ++i)
    queue += (queue.empty() ? "" : "\n") + std::string("q") + std::to_string(100000 + i) + ".txt";
  dir.Write("waitqueue.txt", queue);
  session::environment env{{"NETPRINTER_TMPDIR", root.path()}};
  session console(dir.path(), env);
  ASSERT_TRUE(console.Wait_For(id_prompt)) << console.Err();
  std::vector<pid_t> printers = Printers_In(dir.path());
  ASSERT_EQ(printers.size(), 1U);
  long before = Threads_Of(printers[0]);
  std::string path = Socket_Path(root.path(), dir.path());
  flooder flood([&path](int ready) { Closed_Status_Requests(path, 5000, ready); });
  ASSERT_TRUE(flood.Wait_Started());

  long most = Threads_Of(printers[0]);
  console.Send("kim\n");
  ASSERT_TRUE(console.Wait_For(file_prompt)) << console.Out() << console.Err();
  most = std::max(most, Threads_Of(printers[0]));
  EXPECT_TRUE(flood.Running());
  flood.Stop();
  // The answering thread is the only one the requests may add.
  EXPECT_LE(most, before + 1) << "threads before the flood: " << before;
  run_result status = Status_Of(dir, env);
  EXPECT_EQ(status.status, 0) << status.err;
  EXPECT_NE(status.out.find("Wait queue: "), std::string::npos) << status.out;
  console.Close_Input();
  EXPECT_EQ(console.Wait_Exit(), 0) << console.Err();
}

// Tab never offers a name holding a C1 control (raw or encoded) or a
// bidirectional control, and none of their bytes reach the terminal.
TEST(Floods, TabOffersNoNameThatDrivesTheTerminal) {
  temp_dir dir;
  Lay_Out(dir);
  // The raw CSI byte stands before a letter that is no hex digit.
  const std::vector<std::string> planted = {"report-\x9bJ",           "report-\xc2\x9bJ",
                                            "report-\xe2\x80\xaetxt", "report-\xd8\x9c",
                                            "report-\xe2\x80\x8f",    "report-\xe2\x81\xa6"};
  for (const std::string& name : planted) dir.Write(name, "x\n");
  dir.Write("report-ok.txt", "ok\n");
  pty_session term(dir.path());
  ASSERT_TRUE(term.Wait_Screen("Input Your ID(<=10)"));
  term.Type("kim\n");
  ASSERT_TRUE(term.Wait_Screen(file_prompt));
  // The one plain name is the only candidate: a Tab completes it.
  term.Type("rep\t");
  EXPECT_TRUE(term.Wait_Until([&] { return term.Cursor_Line() == "report-ok.txt"; }))
      << term.Screen().Text();
  term.Type("\x15report-\t\t");
  term.Settle();
  for (const char* bytes : {"\x9b", "\xe2\x80\xae", "\xd8\x9c", "\xe2\x80\x8f", "\xe2\x81\xa6"}) {
    SCOPED_TRACE(std::to_string(static_cast<unsigned char>(bytes[1] == 0 ? bytes[0] : bytes[1])));
    EXPECT_EQ(term.Raw().find(bytes), std::string::npos);
  }
  term.Type("\x15job.txt\n");
  EXPECT_TRUE(term.Wait_Screen("Your file need"));
}

// Runs the program in dir with its standard output a pipe that nobody reads
// any more (closed before the start), input as its standard input (closed
// after it unless keep_input) and SIGPIPE ignored when asked. Its exit
// status and standard error; -1 when it ran past 20 s (then it is killed).
run_result Run_With_Closed_Output(const std::string& dir, const std::string& input, bool keep_input,
                                  bool sigpipe_ignored) {
  run_result result;
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
    return result;
  close(out[0]);
  std::vector<std::string> env_text = Program_Environment({});
  std::vector<char*> envp = Exec_Pointers(env_text);
  std::vector<std::string> arg_text = {NETPRINTER_BIN};
  std::vector<char*> argv = Exec_Pointers(arg_text);
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    signal(SIGPIPE, sigpipe_ignored ? SIG_IGN : SIG_DFL);
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  [[maybe_unused]] ssize_t ignored = write(in[1], input.data(), input.size());
  if (!keep_input) close(in[1]);
  char chunk[4096];
  for (;;) {
    pollfd polled{err[0], POLLIN, 0};
    if (poll(&polled, 1, 20000) != 1) {
      kill(pid, SIGKILL);
      break;
    }
    ssize_t got = read(err[0], chunk, sizeof chunk);
    if (got <= 0) break;
    result.err.append(chunk, static_cast<std::size_t>(got));
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (keep_input) close(in[1]);
  close(err[0]);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// A console whose standard output is closed ends with 141 and its line,
// whatever its input does: empty, ended after a prompt's answer or a whole
// job, or still open; with SIGPIPE at its default or ignored.
TEST(Floods, ClosedOutputEndsWithSigpipeWhateverTheInput) {
  temp_dir dir, root;
  Lay_Out(dir);
  struct row {
    const char* name;
    std::string input;
    bool keep_input;
  };
  const row rows[] = {
      {"empty input", "", false},
      {"an ID, then the end", "kim\n", false},
      {"a whole job, then the end", "kim\njob.txt\n", false},
      {"input still open", "", true},
  };
  for (const row& r : rows) {
    for (bool sigpipe_ignored : {false, true}) {
      SCOPED_TRACE(std::string(r.name) + (sigpipe_ignored ? ", SIGPIPE ignored" : ""));
      // Several runs: the end of input and the failed write race.
      for (int run = 0; run < 5; ++run) {
        run_result result =
            Run_With_Closed_Output(dir.path(), r.input, r.keep_input, sigpipe_ignored);
        ASSERT_EQ(result.status, 141) << result.err;
        EXPECT_EQ(result.err, "Ended by SIGPIPE (standard output closed)\n");
      }
    }
  }
  // A job that started before the end was stopped: its entry is gone.
  EXPECT_EQ(dir.Read("waitqueue.txt"), "");
}

// A terminal that takes no output (stopped by Ctrl-S) while its window is
// resized again and again: the redraws do not pile up; once it takes output
// again, the prompt is drawn once for them all, and the console goes on.
TEST(Floods, ResizesOfAnUnreadTerminalOweOneRedraw) {
  temp_dir dir;
  Lay_Out(dir);
  pty_session term(dir.path());
  ASSERT_TRUE(term.Wait_Screen("Input Your ID(<=10)"));
  term.Settle();
  ASSERT_TRUE(term.Type("\x13"));  // Ctrl-S: the terminal takes no more output
  // Nothing reads the terminal from here to the Ctrl-Q.
  for (int resize = 0; resize < 2000; ++resize) term.Resize(60 + resize % 40, 24);
  std::size_t before = term.Raw().size();
  ASSERT_TRUE(term.Type("\x11"));  // Ctrl-Q
  term.Settle();
  std::string after = term.Raw().substr(before);
  EXPECT_LE(Count_Of(after, "Input Your ID(<=10)"), 2) << after.size() << " bytes";
  term.Type("kim\n");
  EXPECT_TRUE(term.Wait_Screen(file_prompt)) << term.Screen().Text();
}

// Six loops start consoles in one folder, each ending at once, so that
// consoles keep arriving while the folder's printer ends: every one is
// served by a printer (the one that ends waited for, or the next one), and
// none is refused.
TEST(Floods, ConsolesArrivingAtAPrintersEndAreNeverRefused) {
  temp_dir dir, root;
  Lay_Out(dir);
  session::environment env{{"NETPRINTER_TMPDIR", root.path()}};
  constexpr std::size_t loops = 6;
  constexpr std::size_t starts = 40;
  std::vector<std::vector<run_result>> results(loops);
  std::vector<std::thread> threads;
  for (std::size_t loop = 0; loop < loops; ++loop)
    threads.emplace_back([&, loop] {
      for (std::size_t start = 0; start < starts; ++start)
        results[loop].push_back(Run_Program(dir.path(), "", env, 30s));
    });
  for (std::thread& thread : threads) thread.join();
  std::size_t served = 0;
  for (const auto& loop : results)
    for (const run_result& result : loop) {
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_EQ(result.err, "");
      if (result.out.find(id_prompt) != std::string::npos) ++served;
    }
  EXPECT_EQ(served, loops * starts);
  EXPECT_TRUE(Reap_Printers(dir.path()));
}

}  // namespace
