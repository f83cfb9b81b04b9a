// No console can hold the printer: a peer whose program is gone is ended
// whatever descriptors it passed, connections that never say hello keep no
// console out, a terminal that takes no output holds up only its own
// console, and wrong passwords are answered in turn across the consoles.
// Through the real programs, with raw peers on the socket and terminals that
// nobody reads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "printer_consoles.h"
#include "pty_session.h"
#include "raw_peer.h"
#include "session.h"
#include "temp_dir.h"
#include "test_text.h"
#include "wait_until.h"

namespace {

using clock_type = std::chrono::steady_clock;

constexpr const char* wrong_answer = "!!!!!Wrong Password!!!!!";
constexpr const char* term_line = "Ended by SIGTERM (termination request)\n";

void Put_16(std::string& out, std::uint16_t value) {
  out += static_cast<char>(value & 0xff);
  out += static_cast<char>(value >> 8);
}

// A hello frame of link version 1 from no terminal and with no settings; the
// pid stands in bytes 10 to 13, to be set by Set_Pid.
std::string Hello_Frame() {
  std::string payload = "NPCL";
  Put_16(payload, 1);
  payload.append(4, '\0');  // pid
  payload += '\0';          // flags
  Put_16(payload, 0);       // rows
  Put_16(payload, 0);       // columns
  for (int setting = 0; setting < 5; ++setting) payload.append(3, '\0');
  std::string frame;
  Put_16(frame, 1);
  Put_16(frame, static_cast<std::uint16_t>(payload.size()));
  return frame + payload;
}

void Set_Pid(char* frame, pid_t pid) {
  auto value = static_cast<std::uint32_t>(pid);
  for (int at = 0; at < 4; ++at) frame[10 + at] = static_cast<char>((value >> (8 * at)) & 0xff);
}

// In a forked child: connects, says hello with its own connection passed as
// its standard input (output and error on /dev/null), waits up to a second
// for the printer's answer (which the console's reading may take first),
// then exits. System calls only.
[[noreturn]] void Run_Self_Passing_Peer(const char* path, char* frame, std::size_t size) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  int null_fd = open("/dev/null", O_RDWR);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
  if (fd < 0 || null_fd < 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    _exit(2);
  Set_Pid(frame, getpid());
  const int passed[3] = {fd, null_fd, null_fd};
  if (Send_Rights_By_Hand(fd, frame, size, passed, 3, MSG_NOSIGNAL) != static_cast<ssize_t>(size))
    _exit(3);
  pollfd polled{fd, POLLIN, 0};
  poll(&polled, 1, 1000);
  _exit(0);
}

class UnheldPrinter : public testing::Test {
 protected:
  void SetUp() override {
    dir.Write("consumables.txt", "3000 100");
    dir.Write("registereduser.txt", "kim\nlee\npark");
    dir.Write("waitqueue.txt", "");
    dir.Write("long.txt", Lines(200));  // 20 pages: 20 s
    dir.Write("a.txt", "hello\n");
    dir.Write("c.txt", "third\n");
  }
  void TearDown() override { Reap_Printers(dir.path()); }

  // A console over pipes that has shown its first prompt.
  std::unique_ptr<session> Console() { return Prompted_Console(dir); }

  // True when a new console attaches and shows the administrator's report
  // within timeout (a refused console is tried again).
  bool Console_Attaches(std::chrono::milliseconds timeout) {
    return Wait_Until(
        [&] {
          run_result result = Run_Program(dir.path(), Admin_Pass("current"), {}, 10s);
          return result.status == 0 && result.out.find("Registered User List") != std::string::npos;
        },
        timeout);
  }

  // Sends the printer SIGTERM; true when it has ended within timeout.
  bool Printer_Ends_By_Sigterm(std::chrono::milliseconds timeout) {
    std::vector<pid_t> printers = Printers_In(dir.path());
    if (printers.size() != 1) return false;
    kill(printers[0], SIGTERM);
    return Reap_Printers(dir.path(), timeout);
  }

  temp_dir dir;
};

// A console program on a pseudo-terminal whose master nobody reads: its
// standard input and output are the terminal, its standard error a file.
class undrained_terminal {
 public:
  explicit undrained_terminal(const std::string& folder) : errors_(folder + "/errors-of-terminal") {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    char name[128];
    if (ptsname_r(master_, name, sizeof name) != 0) return;
    winsize size{};
    size.ws_col = 80;
    size.ws_row = 24;
    ioctl(master_, TIOCSWINSZ, &size);
    std::vector<std::string> argv = {NETPRINTER_BIN};
    std::vector<std::string> environment =
        Program_Environment({{"TERM", "xterm"}, {"LC_ALL", std::nullopt}, {"LANG", std::nullopt}});
    auto args = Exec_Pointers(argv);
    auto envp = Exec_Pointers(environment);
    const char* errors = errors_.c_str();
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      int slave = open(name, O_RDWR);
      int error_fd = open(errors, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (slave < 0 || error_fd < 0 || chdir(folder.c_str()) != 0) _exit(127);
      ioctl(slave, TIOCSCTTY, 0);
      dup2(slave, 0);
      dup2(slave, 1);
      dup2(error_fd, 2);
      execve(args[0], args.data(), envp.data());
      _exit(127);
    }
  }
  undrained_terminal(const undrained_terminal&) = delete;
  undrained_terminal& operator=(const undrained_terminal&) = delete;
  ~undrained_terminal() {
    if (pid_ > 0 && !exited_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }

  // Bytes the program wrote that nobody has read.
  int Unread() const {
    int count = 0;
    return ioctl(master_, FIONREAD, &count) == 0 ? count : -1;
  }

  // Types answers, each of which draws a board, until the program takes no
  // more of them: the terminal holds more output than it takes, and the
  // program's writes wait. False when that never comes within 20 s.
  bool Fill() {
    const std::string pass = "nobody\nnone.txt\n";
    auto deadline = clock_type::now() + 20s;
    auto refused_since = clock_type::now();
    bool refusing = false;
    while (clock_type::now() < deadline) {
      ssize_t typed = write(master_, pass.data(), pass.size());
      if (typed > 0) {
        refusing = false;
      } else if (!refusing) {
        refusing = true;
        refused_since = clock_type::now();
      } else if (clock_type::now() - refused_since > 1s) {
        return true;
      }
      std::this_thread::sleep_for(typed > 0 ? 1ms : 20ms);
    }
    return false;
  }

  // The exit status, or -1 when the program was still running at the
  // deadline (then it is killed) or was ended by a signal.
  int Wait_Exit(std::chrono::milliseconds timeout) {
    int status = 0;
    bool ended = Wait_Until([&] { return waitpid(pid_, &status, WNOHANG) == pid_; }, timeout);
    if (!ended) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
    }
    exited_ = true;
    return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  pid_t pid() const { return pid_; }
  const std::string& errors() const { return errors_; }

 private:
  std::string errors_;
  int master_ = -1;
  pid_t pid_ = -1;
  bool exited_ = false;
};

// Peers that pass their own connection as their standard descriptors and
// exit keep it open in the printer: they are ended all the same, so the
// consoles they held out attach, and the printer a console started ends
// once its last real console does.
TEST_F(UnheldPrinter, PeersThatPassedTheirOwnConnectionAndExitedAreEnded) {
  auto console = Console();
  std::string path = Socket_Path(Program_Socket_Root(), dir.path());
  std::string frame = Hello_Frame();
  std::vector<pid_t> peers;
  for (int i = 0; i < 64; ++i) {
    pid_t peer = fork();
    if (peer == 0) Run_Self_Passing_Peer(path.c_str(), frame.data(), frame.size());
    ASSERT_GT(peer, 0);
    peers.push_back(peer);
  }
  for (pid_t peer : peers) {
    int status = -1;
    ASSERT_TRUE(Wait_Until([&] { return waitpid(peer, &status, WNOHANG) == peer; }));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  EXPECT_TRUE(Console_Attaches(5s)) << "the gone peers still hold their places";
  console->Send(Admin_Pass("current"));
  ASSERT_TRUE(console->Wait_For("Registered User List")) << console->Out();
  console->Close_Input();
  EXPECT_EQ(console->Wait_Exit(), 0) << console->Err();
  EXPECT_TRUE(Reap_Printers(dir.path(), 5s)) << "the printer outlived its last console";
}

// A flood of connections that never say hello, each opened again as soon as
// the printer drops it, keeps no console out: real consoles attach and are
// served meanwhile.
TEST_F(UnheldPrinter, HalfOpenConnectionsKeepNoConsoleOut) {
  auto console = Console();
  std::string path = Socket_Path(Program_Socket_Root(), dir.path());
  std::atomic<bool> flooding{true};
  std::atomic<int> opened{0};
  std::thread flood([&] {
    std::vector<int> held(100, -1);
    while (flooding) {
      std::vector<pollfd> polled;
      for (int& fd : held) {
        if (fd < 0) {
          fd = Connect(path, true);
          if (fd >= 0) ++opened;
        }
        if (fd >= 0) polled.push_back({fd, POLLIN, 0});
      }
      poll(polled.data(), polled.size(), 10);
      for (const pollfd& p : polled) {
        if ((p.revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
        auto at = std::find(held.begin(), held.end(), p.fd);
        close(p.fd);
        *at = -1;
      }
    }
    for (int fd : held)
      if (fd >= 0) close(fd);
  });
  auto end = clock_type::now() + 5s;
  int served = 0;
  while (clock_type::now() < end) {
    SCOPED_TRACE("console " + std::to_string(served + 1));
    run_result result = Run_Program(dir.path(), Admin_Pass("current"), {}, 10s);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(result.out.find("Registered User List"), std::string::npos) << result.out;
    if (HasFailure()) break;
    ++served;
  }
  flooding = false;
  flood.join();
  EXPECT_GT(opened.load(), 100) << "the flood never outran the limit";
  EXPECT_GE(served, 2);
  console->Close_Input();
  EXPECT_EQ(console->Wait_Exit(), 0) << console->Err();
}

// Output stopped at a console's terminal (Ctrl-S) while its start is first
// in line holds up only that console: when the running print is stopped its
// job starts and prints, the next console's job prints after it, other
// requests are answered, and the printer's SIGTERM ends it at once.
TEST_F(UnheldPrinter, StoppedTerminalFirstInLineHoldsUpOnlyItself) {
  auto owner = Console();
  Start_Long_Job(dir, *owner);
  pty_session term(dir.path());
  ASSERT_TRUE(term.Wait_Screen("Input Your ID(<=10)")) << term.Screen().Text();
  term.Type("lee\na.txt\n");
  ASSERT_TRUE(term.Wait_For("waiting for kim's job")) << term.Screen().Text();
  ASSERT_TRUE(term.Type("\x13"));  // XOFF: the terminal takes no more output
  term.Settle(200ms);
  auto third = Console();
  third->Send("park\nc.txt\n");
  ASSERT_TRUE(Wait_Until([&] { return Queue_Length(dir) == 3; }))
      << dir.Read("waitqueue.txt").value_or("");

  owner->Send("stop\nnone.txt\n");  // the stop's pass goes on to its file prompt
  ASSERT_TRUE(owner->Wait_For("!!!!!Stop Button!!!!!")) << owner->Out();
  EXPECT_TRUE(dir.Wait_For_Text("result_of_a.txt", "hello", 10s)) << "the held start never ran";
  EXPECT_TRUE(third->Wait_For("3.Done Printing", 15s)) << third->Out();
  EXPECT_EQ(dir.Read("result_of_c.txt").value_or(""), "third\r\n");
  owner->Send(Admin_Pass("current"));
  EXPECT_TRUE(owner->Wait_For("Registered User List")) << owner->Out();

  EXPECT_TRUE(Printer_Ends_By_Sigterm(5s)) << "the printer's end waited on the terminal";
  for (session* s : {owner.get(), third.get()}) {
    EXPECT_EQ(s->Wait_Exit(10s), 1);
    EXPECT_EQ(s->Err(), Printer_Terminated_Line(dir.path()));
  }
  ASSERT_TRUE(term.Type("\x11"));  // XON: the console program can say its last line
  EXPECT_EQ(term.Wait_Exit(10s), 1);
}

// A terminal whose output nobody reads holds up only its console: another
// console prints and is answered, the held console's own SIGTERM ends it,
// and the printer's SIGTERM ends the printer and a second such console.
TEST_F(UnheldPrinter, UndrainedTerminalHoldsUpOnlyItsOwnConsole) {
  auto other = Console();
  {
    undrained_terminal held(dir.path());
    ASSERT_GT(held.pid(), 0);
    ASSERT_TRUE(held.Fill()) << "the terminal took all the output: " << held.Unread();
    other->Send("kim\na.txt\n");
    EXPECT_TRUE(other->Wait_For("3.Done Printing")) << other->Out();
    other->Send(Admin_Pass("current"));
    EXPECT_TRUE(other->Wait_For("Registered User List")) << other->Out();
    kill(held.pid(), SIGTERM);
    EXPECT_EQ(held.Wait_Exit(5s), 128 + SIGTERM);
    EXPECT_EQ(dir.Read("errors-of-terminal"), term_line);
  }
  undrained_terminal later(dir.path());
  ASSERT_GT(later.pid(), 0);
  ASSERT_TRUE(later.Fill()) << "the terminal took all the output: " << later.Unread();
  EXPECT_TRUE(Printer_Ends_By_Sigterm(5s)) << "the printer's end waited on the terminal";
  EXPECT_EQ(later.Wait_Exit(5s), 1);
  EXPECT_EQ(dir.Read("errors-of-terminal"), Printer_Terminated_Line(dir.path()));
  EXPECT_EQ(other->Wait_Exit(10s), 1);
  EXPECT_EQ(other->Err(), Printer_Terminated_Line(dir.path()));
}

// The times at which each console's wrong answers arrived, until every
// console has count of them or timeout has passed.
std::vector<std::vector<clock_type::time_point>> Answer_Times(
    std::vector<std::unique_ptr<session>>& consoles, int count, std::chrono::milliseconds timeout) {
  std::vector<std::vector<clock_type::time_point>> times(consoles.size());
  auto deadline = clock_type::now() + timeout;
  for (;;) {
    bool all = true;
    for (std::size_t at = 0; at < consoles.size(); ++at) {
      int seen = static_cast<int>(times[at].size());
      if (seen < count && consoles[at]->Wait_For(wrong_answer, 5ms, seen + 1))
        times[at].push_back(clock_type::now());
      all = all && static_cast<int>(times[at].size()) >= count;
    }
    if (all || clock_type::now() >= deadline) return times;
  }
}

// Eight consoles guessing at once are answered in turn: every console's
// first wrong password before any console's second, each answer at least
// about a second after the one before.
TEST_F(UnheldPrinter, GuessesFromEightConsolesAreAnsweredInTurn) {
  std::vector<std::unique_ptr<session>> guessers;
  guessers.reserve(8);
  for (int i = 0; i < 8; ++i) guessers.push_back(Console());
  for (std::size_t at = 0; at < guessers.size(); ++at)
    guessers[at]->Send("admin\nguess" + std::to_string(at) + "a\nadmin\nguess" +
                       std::to_string(at) + "b\n");
  auto times = Answer_Times(guessers, 2, 40s);
  std::vector<clock_type::time_point> all;
  clock_type::time_point last_first{}, first_second = clock_type::time_point::max();
  for (std::size_t at = 0; at < times.size(); ++at) {
    SCOPED_TRACE("console " + std::to_string(at + 1));
    ASSERT_EQ(times[at].size(), 2u) << guessers[at]->Out();
    last_first = std::max(last_first, times[at][0]);
    first_second = std::min(first_second, times[at][1]);
    all.insert(all.end(), times[at].begin(), times[at].end());
  }
  EXPECT_LT(last_first, first_second)
      << "a console's second guess was answered before another's first";
  std::sort(all.begin(), all.end());
  for (std::size_t at = 1; at < all.size(); ++at)
    EXPECT_GE(all[at] - all[at - 1], 800ms) << "answers " << at << " and " << at + 1;
  for (auto& g : guessers) {
    g->Close_Input();
    EXPECT_EQ(g->Wait_Exit(), 0) << g->Err();
  }
}

// Consoles that end while their wrong passwords wait hold no turn: a console
// that guesses three times after them is answered as if alone, each answer
// still a second after the one before.
TEST_F(UnheldPrinter, EndedGuessersHoldNoTurn) {
  std::vector<std::unique_ptr<session>> guessers;
  guessers.reserve(8);
  for (int i = 0; i < 8; ++i) guessers.push_back(Console());
  for (auto& g : guessers) g->Send("admin\nx1\nadmin\nx2\nadmin\nx3\n");
  ASSERT_TRUE(Wait_Until([&] {
    return std::any_of(guessers.begin(), guessers.end(),
                       [](const auto& g) { return g->Wait_For(wrong_answer, 5ms); });
  }));
  for (auto& g : guessers) g->Kill(SIGKILL);
  for (auto& g : guessers) EXPECT_EQ(g->Wait_Exit(), -1);
  auto late = Console();
  std::vector<std::unique_ptr<session>> alone;
  alone.push_back(std::move(late));
  auto sent = clock_type::now();
  alone[0]->Send("admin\ny1\nadmin\ny2\nadmin\ny3\n");
  auto times = Answer_Times(alone, 3, 30s);
  ASSERT_EQ(times[0].size(), 3u) << alone[0]->Out();
  EXPECT_LT(times[0][2] - sent, 6s) << "the ended consoles' turns held it up";
  EXPECT_GE(times[0][1] - times[0][0], 800ms);
  EXPECT_GE(times[0][2] - times[0][1], 800ms);
  alone[0]->Close_Input();
  EXPECT_EQ(alone[0]->Wait_Exit(), 0) << alone[0]->Err();
}

}  // namespace
