// Several consoles on the one printer of a process, each with its own
// request loop on its own thread and its own output, as the printer process
// serves them: the queue's last place, the order of starts, the levels at a
// start, a stop from another console and a console's end in each state of
// its pass.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "admin/admin_commands.h"
#include "console/console.h"
#include "console/console_stream.h"
#include "dialogue/request_loop.h"
#include "env_wrapper.h"
#include "os/env.h"
#include "os/fd_guard.h"
#include "os/text.h"
#include "pipe_console.h"
#include "print/console_jobs.h"
#include "print/print_control.h"
#include "state_hooks.h"
#include "store/queue_file.h"
#include "temp_dir.h"
#include "test_text.h"

namespace {

// The printer the tests' consoles share, on the tests' Env.
test_printer shared;

using std::chrono::milliseconds;

// A clock that stands still unless a test moves it, over the real waits: a
// page's pacing wait then lasts until a stop, so a print stays running as
// long as a test needs. Folder flushes are skipped: they prove nothing here.
struct still_clock : env_wrapper {
  still_clock() : env_wrapper(Posix_Env()) {}
  std::uint32_t Tick_Ms() override { return 0; }
  int Fsync(int) override { return 0; }
};

// Waits (for at most 10 s) until done() holds under the printer's lock; every
// change of the printer's state wakes it.
bool Eventually(const std::function<bool()>& done) {
  mutex_lock lock(shared.printer.state_lock);
  return shared.printer.state_cv.wait_for(lock.unique(), std::chrono::seconds(10), done);
}

// Waits (for at most 10 s) until done() holds, for what does not notify the
// printer's condition variable (a thread's return).
bool Poll(const std::function<bool()>& done) {
  for (int i = 0; i < 1000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(milliseconds(10));
  }
  return done();
}

// One console with its answers typed ahead and its output in a file of its
// own, its request loop on a thread of its own.
struct test_console {
  explicit test_console(const std::string& answers, console_writer* writer = nullptr)
      : io(shared.context, answers, writer), record(&io.record()) {}
  ~test_console() {
    if (loop.joinable()) loop.join();
  }
  // Runs one pass on the console's own thread.
  void Run_Pass() {
    loop = std::thread([this] {
      user_or_admin(*record);
      returned = true;
    });
  }
  void Join() {
    if (loop.joinable()) loop.join();
  }
  // Everything the console has written so far.
  std::string Output() {
    written += io.Output();
    return written;
  }

  pipe_console io{shared.context};
  console* record;
  std::string written;
  std::thread loop;
  std::atomic<bool> returned{false};
};

// A console's output to a pipe that nobody reads, its backlog already past
// the cap at which the console's own thread waits for its reader (another
// console's stop reports to it that way). Set_Owner(none) lets a held write
// go, so a test ends either way.
struct unread_output {
  unread_output() {
    int ends[2];
    EXPECT_EQ(pipe2(ends, O_CLOEXEC), 0);
    unread.Reset(ends[0]);
    output.Reset(ends[1]);
    fcntl(output.get(), F_SETPIPE_SZ, 4096);
    EXPECT_TRUE(writer.Start());
    writer.Write(console_writer::stream::out, std::string(console_writer::soft_cap + 1, 'x'));
  }
  fd_guard unread, output;
  console_writer writer{output.get(), output.get(), [](int) {}};
};

// The observer of c's jobs, as the printer's record holds it.
const job_observer* Observer_Of(console& c) { return Console_Observer(c).get(); }

bool In_Line(const job_observer* c) REQUIRES(shared.printer.state_lock) {
  return std::any_of(shared.printer.waiting_starts.begin(), shared.printer.waiting_starts.end(),
                     [c](const job& waiting) { return waiting.observer.get() == c; });
}

bool Printing_For(const job_observer* c) REQUIRES(shared.printer.state_lock) {
  return shared.printer.current_print != 0 && shared.printer.running != nullptr &&
         shared.printer.running->observer.get() == c && shared.printer.worker_running;
}

class ManyConsoles : public testing::Test {
 protected:
  void SetUp() override {
    dir.Write("consumables.txt", "3000 100");
    dir.Write("registereduser.txt", "kim\nlee\nann\nbob\nsue\ntom\njon");
    dir.Write("waitqueue.txt", "");
    dir.Write("long.txt", Lines(25));  // three pages: it waits at its first page break
    dir.Write("one.txt", "abc\n");     // one page: it prints at once
    Forget_Own_Queue_Entries(shared.files);
  }
  void TearDown() override {
    for (const auto& c : consoles) End_Console_Jobs(*c->record);
    for (const auto& c : consoles) c->Join();
    Wait_For_Idle(shared.context);
    Forget_Own_Queue_Entries(shared.files);
  }

  // A console whose pass asks to print file for user.
  // writer, when given, takes its output in place of its own.
  test_console& Console(const std::string& user, const std::string& file,
                        console_writer* writer = nullptr) {
    consoles.push_back(std::make_unique<test_console>(user + "\n" + file + "\n", writer));
    return *consoles.back();
  }
  // Starts a pass that holds the printer with a print that waits at its
  // first page break until it is stopped.
  test_console& Running(const std::string& user) {
    test_console& c = Console(user, "long.txt");
    c.Run_Pass();
    const job_observer* own = Observer_Of(*c.record);
    EXPECT_TRUE(
        Eventually([&]() REQUIRES(shared.printer.state_lock) { return Printing_For(own); }));
    c.Join();  // the start returned: the prompt is back
    return c;
  }
  test_console& Waiting(const std::string& user, const std::string& file) {
    test_console& c = Console(user, file);
    c.Run_Pass();
    const job_observer* own = Observer_Of(*c.record);
    EXPECT_TRUE(Eventually([&]() REQUIRES(shared.printer.state_lock) { return In_Line(own); }));
    return c;
  }
  std::vector<std::string> Queue() { return Parse_Names(dir.Read("waitqueue.txt").value_or("?")); }

  still_clock clock;
  scoped_env use{clock};
  temp_dir dir;
  scoped_cwd cwd{dir.path()};
  // Outputs that nobody reads, kept until the consoles that write to them
  // are gone.
  std::vector<std::unique_ptr<unread_output>> unread;
  std::vector<std::unique_ptr<test_console>> consoles;
};

// Six jobs admitted (one printing, five waiting for the printer) fill the
// queue; the seventh console's request is refused at the queue check, before
// its estimate.
TEST_F(ManyConsoles, SixQueuedJobsFillTheQueue) {
  Running("kim");
  for (const char* user : {"lee", "ann", "bob", "sue", "tom"}) Waiting(user, "one.txt");
  EXPECT_EQ(Queue().size(), 6u);
  test_console& seventh = Console("jon", "one.txt");
  seventh.Run_Pass();
  seventh.Join();
  std::string out = seventh.Output();
  EXPECT_NE(out.find("!!!!!Wait queue is full!!!!!"), std::string::npos) << out;
  EXPECT_EQ(out.find("Your file need"), std::string::npos) << out;
  EXPECT_EQ(Queue().size(), 6u);
}

// Two consoles racing for the queue's last place never both take it: one is
// admitted (and waits for the printer), the other is refused as full.
TEST_F(ManyConsoles, TwoConsolesNeverBothTakeTheLastPlace) {
  test_console& runner = Running("kim");
  (void)runner;
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    // The running job's entry and four leftovers: one place is left.
    dir.Write("waitqueue.txt", "long.txt\nx1\nx2\nx3\nx4");
    test_console& a = Console("lee", "one.txt");
    test_console& b = Console("ann", "one.txt");
    a.Run_Pass();
    b.Run_Pass();
    const job_observer* a_jobs = Observer_Of(*a.record);
    const job_observer* b_jobs = Observer_Of(*b.record);
    ASSERT_TRUE(Poll([&] {
      mutex_lock lock(shared.printer.state_lock);
      bool a_waits = In_Line(a_jobs);
      bool b_waits = In_Line(b_jobs);
      return (a.returned && b_waits) || (b.returned && a_waits) || (a.returned && b.returned);
    }));
    int full =
        Count_Of(a.Output(), "Wait queue is full") + Count_Of(b.Output(), "Wait queue is full");
    EXPECT_EQ(full, 1) << a.Output() << b.Output();
    EXPECT_EQ(Queue().size(), 6u);
    End_Console_Jobs(*a.record);
    End_Console_Jobs(*b.record);
    a.Join();
    b.Join();
    EXPECT_EQ(Queue(), (std::vector<std::string>{"long.txt", "x1", "x2", "x3", "x4"}));
  }
}

// Two waiting jobs that each fit the levels but not both: the first queued
// starts and is charged; the second is refused at its start with the waiting
// board at the levels then, nothing charged, its entry gone.
TEST_F(ManyConsoles, LevelsAreCheckedAgainAtTheStart) {
  // After the running job's charge (65 ink, 3 pages): 95 ink, 97 paper.
  dir.Write("consumables.txt", "160 100");
  dir.Write("sixty.txt", std::string(60, 'x') + "\n");
  test_console& runner = Running("kim");
  ASSERT_EQ(dir.Read("consumables.txt"), "95 97");
  test_console& first = Waiting("lee", "sixty.txt");
  test_console& second = Waiting("ann", "sixty.txt");
  Start_Print_Condition(*runner.record, print_control::stop);
  first.Join();
  second.Join();
  ASSERT_TRUE(Eventually(
      []() REQUIRES(shared.printer.state_lock) { return shared.printer.current_print == 0; }));
  Wait_For_Idle(shared.context);
  EXPECT_EQ(dir.Read("consumables.txt"), "35 96");
  EXPECT_NE(first.Output().find("3.Done Printing"), std::string::npos) << first.Output();
  std::string out = Mask_Time(second.Output());
  std::string refusal =
      std::string(error_rule) + "!!!!!No Consumables!!!!!\n" + Waiting_Board("35 96");
  EXPECT_EQ(out.substr(out.size() - refusal.size()), refusal) << out;
  EXPECT_EQ(Count_Of(out, "3.Printing"), 1) << out;  // its state board; no printing board
  EXPECT_EQ(Queue(), std::vector<std::string>{});
}

// When the printer becomes idle the job queued first starts; the one queued
// after it keeps waiting.
TEST_F(ManyConsoles, FirstQueuedStartsFirst) {
  test_console& runner = Running("kim");
  test_console& first = Waiting("lee", "long.txt");
  test_console& second = Waiting("ann", "one.txt");
  const job_observer* first_jobs = Observer_Of(*first.record);
  const job_observer* second_jobs = Observer_Of(*second.record);
  Start_Print_Condition(*runner.record, print_control::stop);
  ASSERT_TRUE(
      Eventually([&]() REQUIRES(shared.printer.state_lock) { return Printing_For(first_jobs); }));
  {
    mutex_lock lock(shared.printer.state_lock);
    EXPECT_TRUE(In_Line(second_jobs));
  }
  EXPECT_FALSE(second.returned);
  Start_Print_Condition(*first.record, print_control::stop);
  second.Join();
  Wait_For_Idle(shared.context);
  EXPECT_NE(second.Output().find("3.Done Printing"), std::string::npos) << second.Output();
}

// Any console's stop stops the running print, and the job's console gets the
// same report as the console that pressed stop.
TEST_F(ManyConsoles, StopFromAnotherConsoleReportsToBoth) {
  test_console& runner = Running("kim");
  test_console& other = Console("stop", "");
  std::string before = runner.Output();
  Start_Print_Condition(*other.record, print_control::stop);
  std::string report = other.Output();
  EXPECT_EQ(report.rfind(std::string(error_rule) + "!!!!!Stop Button!!!!!\n", 0), 0u) << report;
  EXPECT_EQ(runner.Output(), before + report);
  EXPECT_EQ(Queue(), std::vector<std::string>{});
  mutex_lock lock(shared.printer.state_lock);
  EXPECT_EQ(shared.printer.current_print, 0);
}

// A console's end in each state of its pass: its own print stopped (the
// partial result and the charge kept, its entry gone), its wait for the
// printer or a refill's pause cut short; other consoles' prints untouched,
// and nothing written to it afterwards.
TEST_F(ManyConsoles, ConsoleEndsInEachStateOfItsPass) {
  {
    SCOPED_TRACE("printing");
    test_console& runner = Running("kim");
    std::string before = runner.Output();
    End_Console_Jobs(*runner.record);
    // cppcheck-suppress knownConditionTrueFalse ; the end can write to runner's out via record
    EXPECT_EQ(runner.Output(), before);
    EXPECT_EQ(Queue(), std::vector<std::string>{});
    EXPECT_EQ(dir.Read("consumables.txt"), "2935 97");
    EXPECT_TRUE(dir.Exists("result_of_long.txt"));
    mutex_lock lock(shared.printer.state_lock);
    EXPECT_EQ(shared.printer.current_print, 0);
  }
  {
    SCOPED_TRACE("waiting for the printer");
    test_console& runner = Running("lee");
    test_console& waiting = Waiting("ann", "one.txt");
    std::string before = waiting.Output();
    Wait_For_Own_Job(*waiting.record);  // another console's print never delays it
    End_Console_Jobs(*waiting.record);
    ASSERT_TRUE(Poll([&] { return waiting.returned.load(); }));
    EXPECT_EQ(waiting.Output(), before);
    EXPECT_EQ(Queue(), std::vector<std::string>{"long.txt"});
    const job_observer* runner_jobs = Observer_Of(*runner.record);
    mutex_lock lock(shared.printer.state_lock);
    EXPECT_TRUE(Printing_For(runner_jobs));
  }
  {
    SCOPED_TRACE("in a refill's pause");
    dir.Write("consumables.txt", "100 50");
    test_console& admin = Console("admin", "ink");
    std::atomic<bool> ended{false};
    std::thread refill([&] {
      try {
        Consumables_ink(*admin.record, 500);
      } catch (const console_ended&) {
        ended = true;
      }
    });
    std::this_thread::sleep_for(milliseconds(50));  // into the first pause
    End_Console_Jobs(*admin.record);
    refill.join();
    EXPECT_TRUE(ended);
    EXPECT_EQ(admin.Output(), "");
    EXPECT_EQ(dir.Read("consumables.txt"), "100 50");
  }
}

// A console whose reader has stopped reading holds up no one: the board of
// its start, and the report of its stop, are written while the printer is
// held, and never wait for that reader; the printer is free again.
TEST_F(ManyConsoles, UnreadOutputHoldsUpNoOne) {
  {
    SCOPED_TRACE("its job's start");
    test_console& runner = Running("kim");
    // Its answers are read and its prompts written; from the start of the
    // wait on, its output is not read.
    unread.push_back(std::make_unique<unread_output>());
    unread_output* held = unread.back().get();
    test_console& silent = Console("lee", "one.txt", &held->writer);
    silent.loop = std::thread([&] {
      user_or_admin(*silent.record);
      silent.returned = true;
    });
    const job_observer* silent_jobs = Observer_Of(*silent.record);
    ASSERT_TRUE(
        Eventually([&]() REQUIRES(shared.printer.state_lock) { return In_Line(silent_jobs); }));
    held->writer.Set_Owner(silent.loop.get_id());
    Start_Print_Condition(*runner.record, print_control::stop);
    bool returned = Poll([&] { return silent.returned.load(); });
    bool idle = Eventually(
        []() REQUIRES(shared.printer.state_lock) { return shared.printer.current_print == 0; });
    held->writer.Set_Owner(std::thread::id());
    silent.Join();
    EXPECT_TRUE(returned) << "its start waited for its reader";
    EXPECT_TRUE(idle) << "the printer stayed held";
    EXPECT_EQ(Queue(), std::vector<std::string>{});
  }
  {
    SCOPED_TRACE("its stop of another console's print");
    Running("kim");
    unread.push_back(std::make_unique<unread_output>());
    unread_output& held = *unread.back();
    test_console& stopper = Console("stop", "", &held.writer);
    stopper.loop = std::thread([&] {
      held.writer.Set_Owner(std::this_thread::get_id());
      Start_Print_Condition(*stopper.record, print_control::stop);
      stopper.returned = true;
    });
    bool returned = Poll([&] { return stopper.returned.load(); });
    bool idle = Eventually(
        []() REQUIRES(shared.printer.state_lock) { return shared.printer.current_print == 0; });
    held.writer.Set_Owner(std::thread::id());
    stopper.Join();
    EXPECT_TRUE(returned) << "its stop waited for its reader";
    EXPECT_TRUE(idle) << "the printer stayed held";
  }
}

}  // namespace
