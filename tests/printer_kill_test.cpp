// Ends the folder's printer at random moments while two consoles use it: both
// consoles run a scripted random mix of small refills, roster changes and
// one-page prints, and the printer is killed outright (most rounds) or sent
// one of the signals it ends on in order (SIGINT, SIGTERM, SIGHUP), again and
// again in one working directory. After every round each console has ended
// within its deadline with the line of the printer's end and status 1 (or
// finished its input first, status 0), each data file parses whole, an
// orderly end leaves no queue entry of its own, and the next round's start
// works on what the end left: the stale socket of a killed printer, its
// queue entries (cleared with the administrator's queue command) and its
// temporary files. The seed is fixed; NETPRINTER_KILL_SEED sets it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "data_file_text.h"
#include "kill_mix.h"
#include "session.h"
#include "temp_dir.h"
#include "test_seed.h"
#include "test_text.h"

namespace {

constexpr int round_count = 40;
constexpr int passes_per_console = 30;
constexpr std::uint64_t default_seed = 3030;
constexpr const char* prompt = "Input Your ID(<=10)\n";
// The printer's end in most rounds is SIGKILL.
const std::vector<int> end_signals = {SIGKILL, SIGKILL, SIGKILL, SIGKILL,
                                      SIGKILL, SIGINT,  SIGTERM, SIGHUP};

// The line the printer writes on its own standard error when the signal
// ends it.
std::string End_Line(int signal_number) {
  switch (signal_number) {
    case SIGINT: return "Ended by SIGINT (interrupt)\n";
    case SIGTERM: return "Ended by SIGTERM (termination request)\n";
    default: return "Ended by SIGHUP (terminal closed)\n";
  }
}

// The line a console writes when its printer, serving the folder at path,
// ends by the signal.
std::string Console_End_Line(const std::string& path, int signal_number) {
  if (signal_number == SIGKILL) return Printer_Lost_Line(path);
  return "The printer of " + std::filesystem::canonical(path).string() + " was ended by " +
         End_Line(signal_number).substr(std::string("Ended by ").size());
}

// Sends the signal to the process behind the pidfd (or to pid where the
// kernel has no pidfd), unless it has ended; false then.
bool Signal_If_Running(int pid_fd, pid_t pid, int signal_number) {
  if (pid_fd >= 0) return syscall(SYS_pidfd_send_signal, pid_fd, signal_number, nullptr, 0) == 0;
  return kill(pid, signal_number) == 0;
}

// One console's passes. Paper refills are drawn from budget, the room left
// below the ceiling shared by both consoles.
std::string Script(std::mt19937_64& rng, int& budget) {
  return Mix_Script(rng, passes_per_console, budget);
}

class PrinterKillAtRandom : public testing::Test {
 protected:
  void SetUp() override {
    Lay_Out_Mix(dir);
    struct stat info {};
    ASSERT_EQ(stat(dir.path().c_str(), &info), 0);
    std::string base = sockets.path() + "/netprinter-" + std::to_string(geteuid()) + "/" +
                       std::to_string(info.st_dev) + "-" + std::to_string(info.st_ino);
    socket_path = base + ".socket";
    log_path = base + ".log";
  }

  // A console of the folder's printer, its sockets in a folder of the test's
  // own, that has shown its first prompt.
  std::unique_ptr<session> Console() {
    auto console = std::make_unique<session>(
        dir.path(), session::environment{{"NETPRINTER_TMPDIR", sockets.path()}});
    EXPECT_TRUE(console->Wait_For(prompt, 20s)) << console->Out() << console->Err() << Log();
    return console;
  }

  std::string Log() const {
    std::ifstream in(log_path, std::ios::binary);
    return "\nprinter log:\n" +
           std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // Every data file parses whole, as the program writes it, and no user is
  // registered twice; returns the levels and the queue's entries.
  void Expect_Files_Whole(int& ink, int& paper, std::vector<std::string>& queue) {
    std::vector<std::string> users;
    Expect_Mix_Files_Whole(dir, Name_Lines, ink, paper, users, queue);
    EXPECT_EQ(std::set<std::string>(users.begin(), users.end()).size(), users.size())
        << "a user registered twice: '" << dir.Read("registereduser.txt").value_or("") << "'";
  }

  // The printer's log holds no sanitizer's or crash's report.
  void Expect_Clean_Log() const {
    std::string log = Log();
    for (const char* sign : {"Sanitizer", "runtime error", "Segmentation", "Aborted"})
      EXPECT_EQ(log.find(sign), std::string::npos) << log;
  }

  // A killed printer's socket stays behind, refusing every connection.
  void Expect_Stale_Socket() const {
    struct stat info {};
    ASSERT_EQ(lstat(socket_path.c_str(), &info), 0)
        << socket_path << ": " << std::generic_category().message(errno);
    ASSERT_TRUE(S_ISSOCK(info.st_mode)) << socket_path;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socket_path.size(), sizeof address.sun_path);
    std::copy(socket_path.begin(), socket_path.end(), address.sun_path);
    int result = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    int error = errno;
    close(fd);
    EXPECT_TRUE(result != 0 && error == ECONNREFUSED)
        << "the killed printer's socket still takes connections";
  }

  temp_dir dir;
  temp_dir sockets;
  std::string socket_path;
  std::string log_path;
};

// Each round starts two consoles, the first of which starts the printer,
// checks that the printer reads the levels the last end left (clearing a
// killed printer's queue entries with the queue command), gives each console
// its whole script and ends its input, then ends the printer after the
// watched console has reached a random pass in the first half of its script
// and a random delay of up to two passes, at the pace of a first, whole
// round. A round whose consoles both finished before the end is not counted,
// and another takes its place.
TEST_F(PrinterKillAtRandom, ConsolesEndAndFilesStayWholeAndTheNextStartWorks) {
  std::mt19937_64 rng(Test_Seed("NETPRINTER_KILL_SEED", default_seed, "printer kill test"));
  // Temporary files that a kill could leave, planted before the first start.
  dir.Write(".consumables.txt.Kill01", "12");
  dir.Write(".registereduser.txt.Kill02", "\nki");
  dir.Write(".waitqueue.txt.Kill03", "a.t");

  int ink = 0;
  int paper = 0;
  std::vector<std::string> queue;
  Expect_Files_Whole(ink, paper, queue);
  std::vector<std::string> temps = Program_Temps(dir.path());

  // The pace of one pass: both consoles run their whole scripts.
  std::chrono::microseconds pace{};
  {
    int budget = 100 - paper;
    auto first = Console();
    auto second = Console();
    ASSERT_FALSE(HasFailure());
    auto begin = std::chrono::steady_clock::now();
    for (session* console : {first.get(), second.get()}) {
      ASSERT_TRUE(console->Send(Script(rng, budget)));
      console->Close_Input();
    }
    for (session* console : {first.get(), second.get()}) {
      EXPECT_EQ(console->Wait_Exit(60s), 0) << console->Err() << Log();
      EXPECT_EQ(console->Err(), "");
      EXPECT_EQ(console->Count(prompt), passes_per_console + 1) << console->Out();
    }
    pace = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                 begin) /
           passes_per_console;
  }
  ASSERT_TRUE(Reap_Printers(dir.path())) << "the printer outlived its consoles";
  Expect_Files_Whole(ink, paper, queue);
  EXPECT_EQ(queue, std::vector<std::string>{});
  EXPECT_EQ(Program_Temps(dir.path()), temps);
  ASSERT_FALSE(HasFailure());

  int rounds = 0;
  int mid_script = 0;
  int printer_kills = 0;
  int orderly_ends = 0;
  int finished_first = 0;
  int queue_clears = 0;
  int with_temp = 0;
  while (mid_script < round_count && rounds < 2 * round_count && !HasFailure()) {
    SCOPED_TRACE("round " + std::to_string(rounds));
    ++rounds;
    const int signal_number = end_signals[rng() % end_signals.size()];
    SCOPED_TRACE("signal " + std::to_string(signal_number));
    // The check of the next start prints: keep the levels affordable.
    if (ink < 200 || paper < 10) {
      dir.Write("consumables.txt", "2000 60");
      ink = 2000;
      paper = 60;
    }
    int budget = 100 - paper;
    auto first = Console();
    auto second = Console();
    ASSERT_FALSE(HasFailure());
    std::vector<pid_t> printers = Printers_In(dir.path());
    ASSERT_EQ(printers.size(), 1U);
    // Held from here, so that the signal reaches this printer or none.
    const int printer_fd = static_cast<int>(syscall(SYS_pidfd_open, printers[0], 0));

    // The new printer reads what the last end left; the entries a killed
    // printer left are the only stale ones, and the queue command drops them
    // all.
    if (queue.empty()) {
      ASSERT_TRUE(first->Send(Admin_Pass("current")));
    } else {
      ASSERT_TRUE(first->Send(Admin_Pass("queue")));
      ++queue_clears;
    }
    ASSERT_TRUE(first->Wait_For(prompt, 20s, 2)) << first->Out() << first->Err();
    EXPECT_NE(first->Out().find("Remain ink is " + std::to_string(ink) + ", Remain paper is " +
                                std::to_string(paper) + "\n"),
              std::string::npos)
        << first->Out();
    if (!queue.empty()) {
      EXPECT_NE(first->Out().find(Dropped_Line(queue.size())), std::string::npos) << first->Out();
      EXPECT_EQ(dir.Read("waitqueue.txt"), "");
    }
    const int first_base = first->Count(prompt);
    for (session* console : {first.get(), second.get()}) {
      ASSERT_TRUE(console->Send(Script(rng, budget)));
      console->Close_Input();
    }

    session* watched = rng() % 2 == 0 ? first.get() : second.get();
    const int reached = 1 + static_cast<int>(rng() % passes_per_console);
    const int base = watched == first.get() ? first_base : 1;
    ASSERT_TRUE(watched->Wait_For(prompt, 20s, base + reached))
        << "the console did not reach pass " << reached << ": " << watched->Out() << watched->Err()
        << Log();
    std::this_thread::sleep_for(
        std::chrono::microseconds(rng() % static_cast<std::uint64_t>(2 * pace.count() + 1)));
    const bool signalled = Signal_If_Running(printer_fd, printers[0], signal_number);
    if (printer_fd >= 0) close(printer_fd);

    bool cut_short = false;
    for (session* console : {first.get(), second.get()}) {
      const int status = console->Wait_Exit(10s);
      const int passes = console == first.get() ? passes_per_console + 1 : passes_per_console;
      if (status == 0) {
        // It had finished its input and its print before the end came.
        EXPECT_EQ(console->Err(), "");
        EXPECT_EQ(console->Count(prompt), passes + 1) << console->Out();
        ++finished_first;
      } else {
        EXPECT_TRUE(signalled) << "a console ended with no end of its printer";
        EXPECT_EQ(status, 1) << console->Err() << Log();
        EXPECT_EQ(console->Err(), Console_End_Line(dir.path(), signal_number))
            << (console == first.get() ? "first" : "second") << " console, "
            << console->Count(prompt) << " of " << passes + 1 << " prompts shown; its output:\n"
            << console->Out() << Log();
        cut_short = true;
      }
    }
    if (cut_short) ++mid_script;
    ASSERT_TRUE(Reap_Printers(dir.path())) << "the printer outlived its end";
    Expect_Clean_Log();
    Expect_Files_Whole(ink, paper, queue);
    if (!signalled) {
      EXPECT_EQ(queue, std::vector<std::string>{});
    } else if (signal_number == SIGKILL) {
      ++printer_kills;
      // Its socket stays, for the next round's start to remove (unless the
      // printer was already ending by itself, both consoles gone).
      if (cut_short) Expect_Stale_Socket();
    } else {
      ++orderly_ends;
      // The orderly end removes its entries and cuts no rewrite short, and
      // its log says what ended it.
      if (cut_short) {
        const std::string log = Log();
        const std::string line = End_Line(signal_number);
        EXPECT_TRUE(log.size() >= line.size() && log.substr(log.size() - line.size()) == line)
            << log;
      }
      EXPECT_EQ(queue, std::vector<std::string>{}) << "an orderly end left a queue entry";
      EXPECT_EQ(Program_Temps(dir.path()), temps) << "an orderly end left a temporary file";
    }
    if (Program_Temps(dir.path()) != temps) {
      ++with_temp;
      temps = Program_Temps(dir.path());
    }
  }

  // A last start on what the last round left: a one-page print is charged
  // exactly, and the stale entries are cleared.
  if (!HasFailure()) {
    if (ink < 200 || paper < 10) dir.Write("consumables.txt", "2000 60");
    Expect_Files_Whole(ink, paper, queue);
    std::filesystem::remove(dir.File("result_of_a.txt"));
    run_result last = Run_Program(dir.path(), Admin_Pass("queue") + "kim\na.txt\n",
                                  {{"NETPRINTER_TMPDIR", sockets.path()}});
    EXPECT_EQ(last.status, 0) << last.err;
    EXPECT_EQ(last.err, "");
    EXPECT_NE(last.out.find(Dropped_Line(queue.size())), std::string::npos) << last.out;
    EXPECT_NE(last.out.find("3.Done Printing"), std::string::npos) << last.out;
    EXPECT_EQ(dir.Read("result_of_a.txt"), "hello kim\r\n");
    EXPECT_EQ(dir.Read("consumables.txt"),
              std::to_string(ink - 8) + " " + std::to_string(paper - 1));
    EXPECT_EQ(dir.Read("waitqueue.txt"), "");
  }
  std::cout << "pace: " << pace.count() << " us a pass, rounds: " << rounds
            << ", mid-script: " << mid_script << ", printers killed: " << printer_kills
            << ", orderly ends: " << orderly_ends << ", consoles done first: " << finished_first
            << ", queue cleared by the queue command: " << queue_clears
            << ", left a temporary file: " << with_temp << "\n";
  if (!HasFailure()) {
    EXPECT_EQ(mid_script, round_count) << "the ends kept landing after both scripts' end";
  }
}

}  // namespace
