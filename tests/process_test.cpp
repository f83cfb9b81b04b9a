// The program as a process, through the real built program: standard
// descriptors that start closed, one program per working directory, and the
// orderly end on SIGINT, SIGTERM, SIGHUP and a closed standard output, at
// every point where the program can be waiting.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "pty_session.h"
#include "session.h"
#include "temp_dir.h"
#include "test_text.h"

namespace {

using clock_type = std::chrono::steady_clock;

struct end_signal {
  const char* name;
  int number;
  const char* line;  // what the program says on stderr
};
const end_signal end_signals[] = {
    {"SIGINT", SIGINT, "Ended by SIGINT (interrupt)\n"},
    {"SIGTERM", SIGTERM, "Ended by SIGTERM (termination request)\n"},
    {"SIGHUP", SIGHUP, "Ended by SIGHUP (terminal closed)\n"},
};
constexpr const char* closed_output_line = "Ended by SIGPIPE (standard output closed)\n";

class Process : public testing::Test {
 protected:
  void SetUp() override { Reset_Files(); }

  // The data files and jobs every test starts from; "old.txt" stands in the
  // queue as a leftover of an earlier run, which no end of this run may drop.
  void Reset_Files() {
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
      std::filesystem::remove_all(entry.path());
    dir.Write("consumables.txt", "3000 100");
    dir.Write("registereduser.txt", "kim\nlee");
    dir.Write("waitqueue.txt", "old.txt");
    dir.Write("a.txt", Lines(25));
    dir.Write("b.txt", Lines(12));
  }

  // Every file of the working directory with its bytes.
  std::map<std::string, std::string> Files() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      std::string name = entry.path().filename().string();
      files[name] = dir.Read(name).value_or("<unreadable>");
    }
    return files;
  }

  // a.txt was stopped part way: its result is a true beginning of the whole
  // print, past the first page, and the charge of the whole job stays.
  void Expect_Partial_Print_Of_A() const {
    std::string full = Printed_Lines(25);
    std::string partial = dir.Read("result_of_a.txt").value_or("");
    EXPECT_GE(partial.size(), full.find(Header(2)) + Header(2).size());
    EXPECT_LT(partial.size(), full.size());
    EXPECT_EQ(full.substr(0, partial.size()), partial);
    EXPECT_EQ(dir.Read("consumables.txt"), "2935 97");
    EXPECT_EQ(dir.Read("a.txt"), Lines(25));
  }

  temp_dir dir;
};

// A signal during a print stops it as the stop button does: the result
// keeps what was written, the charge stays, its queue entry goes and the
// leftover entry of an earlier run stays; one line on stderr, no done board.
TEST_F(Process, SignalDuringAPrintStopsItInOrder) {
  for (const end_signal& s : end_signals) {
    SCOPED_TRACE(s.name);
    Reset_Files();
    session program(dir.path());
    program.Send("kim\na.txt\n");
    ASSERT_TRUE(dir.Wait_For_Text("result_of_a.txt", Header(2)));
    ASSERT_EQ(dir.Read("waitqueue.txt"), "old.txt\na.txt");
    program.Kill(s.number);
    EXPECT_EQ(program.Wait_Exit(), 128 + s.number);
    EXPECT_EQ(program.Err(), s.line);
    EXPECT_EQ(program.Count("3.Done Printing"), 0) << program.Out();
    EXPECT_EQ(dir.Read("waitqueue.txt"), "old.txt");
    Expect_Partial_Print_Of_A();
    EXPECT_EQ(Program_Temps(dir.path()), std::vector<std::string>{});
  }
}

// A signal after a print has ended, its worker not yet reaped by a new
// start, changes nothing the print left.
TEST_F(Process, SignalAfterAPrintHasEndedKeepsItsResult) {
  dir.Write("a.txt", "hello\n");
  session program(dir.path());
  program.Send("kim\na.txt\n");
  ASSERT_TRUE(program.Wait_For("3.Done Printing")) << program.Out();
  ASSERT_TRUE(program.Wait_For("Input Your ID(<=10)\n", 10s, 2)) << program.Out();
  auto before = Files();
  program.Kill(SIGTERM);
  EXPECT_EQ(program.Wait_Exit(), 128 + SIGTERM);
  EXPECT_EQ(program.Err(), "Ended by SIGTERM (termination request)\n");
  EXPECT_EQ(Files(), before);
  EXPECT_EQ(dir.Read("result_of_a.txt"), "hello\r\n");
  EXPECT_EQ(dir.Read("waitqueue.txt"), "old.txt");
}

// A signal while a second job waits for the printer removes both entries;
// the waiting job is neither charged nor printed.
TEST_F(Process, SignalWhileAJobWaitsRemovesItsEntry) {
  for (const end_signal& s : end_signals) {
    SCOPED_TRACE(s.name);
    Reset_Files();
    session program(dir.path());
    program.Send("kim\na.txt\n");
    ASSERT_TRUE(program.Wait_For("3.Printing")) << program.Out();
    program.Send("lee\nb.txt\n");
    ASSERT_TRUE(program.Wait_For("Your file need Ink 26, and Paper 2\n")) << program.Out();
    ASSERT_TRUE(dir.Wait_For_Text("waitqueue.txt", "old.txt\na.txt\nb.txt"));
    // On a fast disk the second job can queue before the first has printed
    // its first page; the signal must come once it has.
    ASSERT_TRUE(dir.Wait_For_Text("result_of_a.txt", Header(2)));
    program.Kill(s.number);
    EXPECT_EQ(program.Wait_Exit(), 128 + s.number);
    EXPECT_EQ(program.Err(), s.line);
    EXPECT_EQ(dir.Read("waitqueue.txt"), "old.txt");
    EXPECT_FALSE(dir.Exists("result_of_b.txt"));
    Expect_Partial_Print_Of_A();
  }
}

// A signal during the pauses of a refill ends it before it writes: the
// levels stay as they were and no report is printed.
TEST_F(Process, SignalDuringARefillWritesNothing) {
  for (const end_signal& s : end_signals) {
    SCOPED_TRACE(s.name);
    Reset_Files();
    dir.Write("consumables.txt", "500 50");
    auto before = Files();
    session program(dir.path());
    program.Send(Admin_Pass("ink", "1000"));  // ten pauses of a second
    ASSERT_TRUE(program.Wait_For("3.Waiting")) << program.Out();
    std::this_thread::sleep_for(300ms);  // into the first pause
    program.Kill(s.number);
    EXPECT_EQ(program.Wait_Exit(), 128 + s.number);
    EXPECT_EQ(program.Err(), s.line);
    EXPECT_EQ(program.Out().find("Current Admin Result"), std::string::npos) << program.Out();
    EXPECT_EQ(Files(), before);
  }
}

// A signal at any prompt ends the program with its status and line and
// leaves every file as it was.
TEST_F(Process, SignalAtEachPromptEndsInOrder) {
  struct prompt_row {
    const char* name;
    std::string input;
    const char* prompt;
  };
  const prompt_row prompts[] = {
      {"ID", "", "Input Your ID(<=10)\n"},
      {"password", "admin\n", "Input Admin Password\n"},
      {"file", "kim\n", "Input Your Txtfile(<=20)\n"},
      {"refill amount", Admin_Pass("paper"), "Consumables Refill\n"},
      {"user name", Admin_Pass("add"), "Input User Idea\n"},
  };
  for (const prompt_row& p : prompts) {
    for (const end_signal& s : end_signals) {
      SCOPED_TRACE(std::string(p.name) + " " + s.name);
      Reset_Files();
      auto before = Files();
      session program(dir.path());
      program.Send(p.input);
      ASSERT_TRUE(program.Wait_For(p.prompt)) << program.Out();
      program.Kill(s.number);
      EXPECT_EQ(program.Wait_Exit(), 128 + s.number);
      EXPECT_EQ(program.Err(), s.line);
      EXPECT_EQ(Files(), before);
    }
  }
}

// A signal the program was started with ignored (SIGHUP and SIGINT under
// nohup in the background) stays ignored; the others still end it in order.
TEST_F(Process, SignalsIgnoredAtTheStartStayIgnored) {
  session program(dir.path(), session::options{.ignored = {SIGHUP, SIGINT}});
  ASSERT_TRUE(program.Wait_For("Input Your ID(<=10)\n"));
  program.Kill(SIGHUP);
  program.Kill(SIGINT);
  program.Send("kim\nnope.txt\n");
  ASSERT_TRUE(program.Wait_For("!!!!!File is not exist!!!!!")) << program.Out() << program.Err();
  program.Kill(SIGTERM);
  EXPECT_EQ(program.Wait_Exit(), 128 + SIGTERM);
  EXPECT_EQ(program.Err(), "Ended by SIGTERM (termination request)\n");
}

// A pseudo-terminal whose slave end becomes a program's stdin. The test keeps
// a descriptor of the slave to read the terminal's settings afterwards.
class pseudo_terminal {
 public:
  pseudo_terminal() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
    char name[128];
    if (ptsname_r(master_, name, sizeof name) != 0) return;
    slave_ = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  }
  pseudo_terminal(const pseudo_terminal&) = delete;
  pseudo_terminal& operator=(const pseudo_terminal&) = delete;
  ~pseudo_terminal() {
    Close_Master();
    if (slave_ >= 0) close(slave_);
  }
  bool ok() const { return master_ >= 0 && slave_ >= 0; }
  int slave() const { return slave_; }
  // Types text at the terminal.
  bool Type(const std::string& text) const {
    return write(master_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  }
  bool Echo_On() const {
    termios settings{};
    return tcgetattr(slave_, &settings) == 0 && (settings.c_lflag & ECHO) != 0;
  }
  // Hangs the terminal up, as when its window is closed.
  void Close_Master() {
    if (master_ >= 0) close(master_);
    master_ = -1;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
};

// A signal while the password prompt has echo off puts the terminal's
// settings back as they were at the start.
TEST_F(Process, SignalAtThePasswordPromptRestoresEcho) {
  for (const end_signal& s : end_signals) {
    SCOPED_TRACE(s.name);
    pseudo_terminal terminal;
    ASSERT_TRUE(terminal.ok());
    ASSERT_TRUE(terminal.Echo_On());
    session program(dir.path(), session::options{.stdin_fd = terminal.slave()});
    ASSERT_TRUE(terminal.Type("admin\n"));
    ASSERT_TRUE(program.Wait_For("Input Admin Password\n")) << program.Out();
    // Echo goes off just after the prompt is printed.
    auto deadline = clock_type::now() + 5s;
    while (terminal.Echo_On() && clock_type::now() < deadline) std::this_thread::sleep_for(5ms);
    ASSERT_FALSE(terminal.Echo_On());
    program.Kill(s.number);
    EXPECT_EQ(program.Wait_Exit(), 128 + s.number);
    EXPECT_EQ(program.Err(), s.line);
    EXPECT_TRUE(terminal.Echo_On());
  }
}

// Closing the terminal itself hangs the program up: it ends as on SIGHUP.
TEST_F(Process, ClosedTerminalEndsAsAHangUp) {
  pseudo_terminal terminal;
  ASSERT_TRUE(terminal.ok());
  session program(dir.path(), session::options{.stdin_fd = terminal.slave()});
  ASSERT_TRUE(terminal.Type("kim\na.txt\n"));
  ASSERT_TRUE(dir.Wait_For_Text("result_of_a.txt", Header(2)));
  terminal.Close_Master();
  EXPECT_EQ(program.Wait_Exit(), 128 + SIGHUP);
  EXPECT_EQ(program.Err(), "Ended by SIGHUP (terminal closed)\n");
  EXPECT_EQ(dir.Read("waitqueue.txt"), "old.txt");
  Expect_Partial_Print_Of_A();
}

// SIGINT sent with kill to a console at a terminal with the front end
// running (Ctrl-C there only cancels): the print stops in order, the line
// says so, and the terminal is left as it was found.
TEST_F(Process, SigintAtTheTerminalEndsInOrder) {
  pty_session term(dir.path());
  ASSERT_TRUE(term.Wait_Screen("Input Your ID(<=10)")) << term.Screen().Text();
  term.Type("kim\na.txt\n");
  ASSERT_TRUE(dir.Wait_For_Text("result_of_a.txt", Header(2))) << term.Screen().Text();
  term.Send_Signal(SIGINT);
  EXPECT_EQ(term.Wait_Exit(), 128 + SIGINT);
  EXPECT_NE(term.Raw().find("Ended by SIGINT (interrupt)"), std::string::npos)
      << term.Screen().Text();
  EXPECT_EQ(term.Modes().c_lflag, term.Initial_Modes().c_lflag);
  EXPECT_EQ(dir.Read("waitqueue.txt"), "old.txt");
  Expect_Partial_Print_Of_A();
}

// When the reader of standard output goes away, the next write ends the
// program in order with status 141: during a print, and at the prompt, with
// SIGPIPE at its default or ignored.
TEST_F(Process, ClosedStandardOutputEndsInOrder) {
  {
    SCOPED_TRACE("during a print");
    session program(dir.path());
    program.Send("kim\na.txt\n");
    ASSERT_TRUE(dir.Wait_For_Text("result_of_a.txt", Header(2)));
    program.Close_Output();
    program.Send("lee\nnope.txt\n");  // its report meets the closed output
    EXPECT_EQ(program.Wait_Exit(), 141);
    EXPECT_EQ(program.Err(), closed_output_line);
    EXPECT_EQ(dir.Read("waitqueue.txt"), "old.txt");
    Expect_Partial_Print_Of_A();
  }
  for (bool ignored : {false, true}) {
    SCOPED_TRACE(ignored ? "at the prompt, SIGPIPE ignored" : "at the prompt");
    Reset_Files();
    auto before = Files();
    session::options start;
    if (ignored) start.ignored = {SIGPIPE};
    session program(dir.path(), start);
    ASSERT_TRUE(program.Wait_For("Input Your ID(<=10)\n"));
    program.Close_Output();
    program.Send("kim\n");
    EXPECT_EQ(program.Wait_Exit(), 141);
    EXPECT_EQ(program.Err(), closed_output_line);
    EXPECT_EQ(Files(), before);
  }
  {
    SCOPED_TRACE("sent from outside");
    Reset_Files();
    session program(dir.path());
    ASSERT_TRUE(program.Wait_For("Input Your ID(<=10)\n"));
    program.Kill(SIGPIPE);
    EXPECT_EQ(program.Wait_Exit(), 141);
    EXPECT_EQ(program.Err(), closed_output_line);
  }
}

// A program started with standard output or error closed never lets a file
// it opens take their place: the job file stays byte for byte as it was,
// and the program prints and ends as usual.
TEST_F(Process, ClosedStandardDescriptorsAreNotReused) {
  struct row {
    const char* name;
    std::vector<int> closed;
    bool end_by_signal;  // else the input ends and the print finishes
  };
  const row rows[] = {
      {"stdout closed", {1}, false},
      {"stderr closed, signal during the print", {2}, true},
      {"both closed, signal during the print", {1, 2}, true},
      {"both closed, input ends", {1, 2}, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    Reset_Files();
    session program(dir.path(), session::options{.closed = r.closed});
    program.Send("kim\na.txt\n");
    ASSERT_TRUE(dir.Wait_For_Text("result_of_a.txt", Header(2)));
    if (r.end_by_signal) {
      program.Kill(SIGTERM);
      EXPECT_EQ(program.Wait_Exit(), 128 + SIGTERM);
      EXPECT_EQ(dir.Read("waitqueue.txt"), "old.txt");
      Expect_Partial_Print_Of_A();
    } else {
      program.Close_Input();
      EXPECT_EQ(program.Wait_Exit(), 0);
      EXPECT_EQ(dir.Read("result_of_a.txt"), Printed_Lines(25));
      EXPECT_EQ(dir.Read("waitqueue.txt"), "old.txt");
      EXPECT_EQ(dir.Read("consumables.txt"), "2935 97");
    }
    EXPECT_EQ(dir.Read("a.txt"), Lines(25));
    EXPECT_EQ(program.Err(), "");
  }
}

// A closed standard input is end of input at once: banner, one prompt, exit 0.
TEST_F(Process, ClosedStandardInputIsEndOfInput) {
  auto before = Files();
  session program(dir.path(), session::options{.closed = {0}});
  EXPECT_EQ(program.Wait_Exit(), 0);
  EXPECT_EQ(program.Out(), "Welcome to Network Printer\n\nInput Your ID(<=10)\n");
  EXPECT_EQ(program.Err(), "");
  EXPECT_EQ(Files(), before);
}

// A second program in the same folder attaches to the folder's printer: its
// job prints and it ends as a lone program would, and the first goes on
// unharmed; once both have ended a new start works.
TEST_F(Process, SecondProgramAttaches) {
  dir.Write("a.txt", "hello\n");
  session first(dir.path());
  ASSERT_TRUE(first.Wait_For("Input Your ID(<=10)\n"));

  run_result second = Run_Program(dir.path(), "kim\na.txt\n", {}, 10s);
  EXPECT_EQ(second.status, 0);
  EXPECT_EQ(second.err, "");
  EXPECT_EQ(second.out.rfind("Welcome to Network Printer\n\nInput Your ID(<=10)\n", 0), 0u)
      << second.out;
  EXPECT_NE(second.out.find("3.Done Printing"), std::string::npos) << second.out;
  EXPECT_EQ(dir.Read("result_of_a.txt"), "hello\r\n");
  EXPECT_EQ(first.Out(), "Welcome to Network Printer\n\nInput Your ID(<=10)\n");

  // A program in another folder is not affected.
  temp_dir other;
  other.Write("consumables.txt", "3000 100");
  other.Write("registereduser.txt", "kim");
  run_result elsewhere = Run_Program(other.path(), Admin_Pass("current"));
  EXPECT_EQ(elsewhere.status, 0);
  EXPECT_EQ(elsewhere.err, "");

  first.Send("kim\na.txt\n");
  ASSERT_TRUE(first.Wait_For("3.Done Printing")) << first.Out();
  first.Close_Input();
  EXPECT_EQ(first.Wait_Exit(), 0);
  EXPECT_EQ(first.Err(), "");
  EXPECT_EQ(dir.Read("result_of_a.txt"), "hello\r\nhello\r\n");

  run_result next = Run_Program(dir.path(), "kim\na.txt\n");
  EXPECT_EQ(next.status, 0);
  EXPECT_EQ(next.err, "");
  EXPECT_EQ(dir.Read("result_of_a.txt"), "hello\r\nhello\r\nhello\r\n");
  EXPECT_EQ(dir.Read("waitqueue.txt"), "old.txt");
  EXPECT_EQ(dir.Read("consumables.txt"), "2985 97");
}

}  // namespace
