// Two consoles' front ends in one process, each on its own pseudo-terminal
// and its own thread: what one console shows, reads, remembers or undergoes
// (a resize, a suspend) never reaches the other.
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "console/console.h"
#include "console/console_stream.h"
#include "console/output.h"
#include "console/terminal.h"
#include "console/terminal_io.h"
#include "dialogue/console_input.h"
#include "pipe_console.h"

namespace {

// The printer the tests' consoles share, on the tests' Env.
test_printer shared;

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

constexpr const char* prompt = "Input Your ID(<=10)";

std::size_t Count_Of(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

// One console on a pseudo-terminal: the test holds the terminal's side (the
// master), the console's thread starts its front end on the other side and
// reads IDs until the end of input, keeping the answers.
class pty_console {
 public:
  explicit pty_console(std::string name) : name_(std::move(name)) {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = 80;
    if (openpty(&master_, &side_, nullptr, nullptr, &size) != 0) return;
    reader_ = std::make_unique<console_reader>(side_);
    writer_ = std::make_unique<console_writer>(side_, side_, [](int) {});
    writer_->Start();
    io_ = std::make_unique<pipe_io>(*reader_, *writer_);
    record_ = std::make_unique<console>(shared.context, *io_);
    thread_ = std::thread([this] { Run(); });
  }
  pty_console(const pty_console&) = delete;
  pty_console& operator=(const pty_console&) = delete;
  // The console's thread ends at the end of input, or when the terminal goes.
  ~pty_console() {
    if (thread_.joinable()) {
      if (!finished_) Close_Master();
      thread_.join();
    }
    record_.reset();
    writer_.reset();
    reader_.reset();
    Close_Master();
    if (side_ >= 0) ::close(side_);
  }

  console& record() { return *record_; }
  front_end& terminal() { return record_->own_terminal_io->Front_End(); }
  const std::string& raw() const { return raw_; }
  bool started() const { return started_; }

  // Reads what the console wrote until done() holds or timeout has passed.
  template <typename done_type>
  bool Wait_Until(done_type done, std::chrono::milliseconds timeout = 10s) {
    const auto deadline = clock_type::now() + timeout;
    for (;;) {
      if (done()) return true;
      auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now());
      if (left.count() <= 0 || master_ < 0) return false;
      // In slices: done() may turn on the console's thread alone.
      pollfd fd{master_, POLLIN, 0};
      if (poll(&fd, 1, static_cast<int>(std::min<long>(left.count(), 50))) <= 0) continue;
      char buffer[512];
      ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n > 0) raw_.append(buffer, static_cast<std::size_t>(n));
      if (n <= 0) return done();
    }
  }
  bool Wait_For(const std::string& text, std::size_t count = 1) {
    return Wait_Until([&] { return Count_Of(raw_, text) >= count; });
  }
  // Reads whatever comes for a while.
  void Settle(std::chrono::milliseconds quiet = 300ms) {
    Wait_Until([] { return false; }, quiet);
  }
  bool Type(const std::string& keys) {
    return ::write(master_, keys.data(), keys.size()) == static_cast<ssize_t>(keys.size());
  }
  // The terminal's settings as the console's side has them now.
  bool Echoes() const {
    termios modes{};
    tcgetattr(side_, &modes);
    return (modes.c_lflag & ECHO) != 0;
  }
  void Resize(int columns) {
    winsize size{};
    size.ws_row = 24;
    size.ws_col = static_cast<unsigned short>(columns);
    ioctl(master_, TIOCSWINSZ, &size);
    Terminal_Resized(terminal(), 24, columns);
  }
  // Waits for the console's thread to end; false at the deadline.
  bool Wait_Finished() {
    return Wait_Until([this] { return finished_.load(); });
  }
  const std::string& answers() const { return answers_; }  // once finished

 private:
  void Run() {
    terminal_setup setup;
    setup.input = side_;
    setup.output = side_;
    setup.term = "xterm";
    setup.lang = "C.UTF-8";
    started_ = Start_Terminal(*record_, setup) != nullptr;
    if (started_) {
      Print_Out(*record_, "Welcome " + name_ + "\n");
      for (;;) {
        token answer = Ask(*record_, std::string(prompt) + "\n", answer_mode::plain, 64);
        if (!answer.got) break;
        answers_ += answer.text + ",";
      }
      Stop_Terminal(record_->own_terminal_io->Front_End());
    }
    finished_ = true;
  }
  void Close_Master() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }

  std::string name_;
  int master_ = -1;
  int side_ = -1;
  std::unique_ptr<console_reader> reader_;
  std::unique_ptr<console_writer> writer_;
  std::unique_ptr<pipe_io> io_;
  std::unique_ptr<console> record_;
  std::atomic<bool> started_{false};
  std::atomic<bool> finished_{false};
  std::string answers_;
  std::string raw_;
  std::thread thread_;
};

TEST(FrontEnds, TwoConsolesEachKeepTheirOwnTerminal) {
  pty_console a("to A");
  pty_console b("to B");
  ASSERT_TRUE(a.Wait_For(prompt)) << a.raw();
  ASSERT_TRUE(b.Wait_For(prompt)) << b.raw();
  ASSERT_TRUE(a.started() && b.started());
  EXPECT_FALSE(a.Echoes());  // each terminal quiet between answers
  EXPECT_FALSE(b.Echoes());

  // Half-typed answers, and a board for A from another thread: it stands
  // above A's prompt, which is drawn again with the answer.
  ASSERT_TRUE(a.Type("kim"));
  ASSERT_TRUE(b.Type("lee"));
  ASSERT_TRUE(a.Wait_For("kim")) << a.raw();
  ASSERT_TRUE(b.Wait_For("lee")) << b.raw();
  Print_Out(a.record(), "board for A\n");
  ASSERT_TRUE(a.Wait_Until([&] {
    auto board = a.raw().find("board for A");
    return board != std::string::npos && a.raw().find("kim", board) != std::string::npos;
  })) << a.raw();

  // B's window narrows: B draws its prompt line and answer again; A is left
  // alone.
  std::size_t a_before = a.raw().size();
  std::size_t b_prompts = Count_Of(b.raw(), prompt);
  b.Resize(40);
  ASSERT_TRUE(b.Wait_Until([&] {
    return Count_Of(b.raw(), prompt) > b_prompts && b.raw().rfind("lee") > b.raw().rfind(prompt);
  })) << b.raw();
  a.Settle();
  EXPECT_EQ(a.raw().size(), a_before) << a.raw().substr(a_before);

  // A is suspended: its terminal gets its own settings back, and a board for
  // A waits for the resume; B goes on answering and printing.
  // Posted as the printer posts it; A's thread takes it at its wait for keys.
  ASSERT_TRUE(a.record().io->Post_Event(terminal_event::suspend));
  EXPECT_TRUE(a.Wait_Until([&] { return a.Echoes(); }));
  EXPECT_FALSE(b.Echoes());
  a.Settle(100ms);  // the line end of the suspend
  a_before = a.raw().size();
  Print_Out(a.record(), "second board for A\n");
  ASSERT_TRUE(b.Type("\n"));
  ASSERT_TRUE(b.Wait_For(prompt, b_prompts + 2)) << b.raw();
  Print_Out(b.record(), "board for B\n");
  ASSERT_TRUE(b.Wait_For("board for B")) << b.raw();
  a.Settle();
  EXPECT_EQ(a.raw().size(), a_before) << a.raw().substr(a_before);

  // Resumed, A is quiet again and shows the board above its redrawn answer.
  ASSERT_TRUE(a.record().io->Post_Event(terminal_event::resume));
  EXPECT_TRUE(a.Wait_Until([&] { return !a.Echoes(); }));
  ASSERT_TRUE(a.Wait_Until([&] {
    auto board = a.raw().find("second board for A");
    return board != std::string::npos && a.raw().find("kim", board) != std::string::npos;
  })) << a.raw();

  // Each history holds its own answers: Up at A brings back kim.
  std::size_t a_prompts = Count_Of(a.raw(), prompt);
  ASSERT_TRUE(a.Type("\n"));
  ASSERT_TRUE(a.Wait_For(prompt, a_prompts + 1)) << a.raw();
  // The recalled answer is taken before the end of input is typed, so a slow
  // machine cannot hold the key's sequence and the Ctrl-D in one read.
  ASSERT_TRUE(a.Type("\x1b[A\n"));
  ASSERT_TRUE(a.Wait_For(prompt, a_prompts + 2)) << a.raw();
  ASSERT_TRUE(a.Type("\x04"));
  ASSERT_TRUE(b.Type("\x04"));
  ASSERT_TRUE(a.Wait_Finished()) << a.raw();
  ASSERT_TRUE(b.Wait_Finished()) << b.raw();
  EXPECT_EQ(a.answers(), "kim,kim,");
  EXPECT_EQ(b.answers(), "lee,");
  EXPECT_TRUE(a.Echoes());  // each terminal as it was found
  EXPECT_TRUE(b.Echoes());

  for (const char* theirs : {"to B", "lee", "board for B"})
    EXPECT_EQ(a.raw().find(theirs), std::string::npos) << theirs;
  for (const char* theirs : {"to A", "kim", "board for A"})
    EXPECT_EQ(b.raw().find(theirs), std::string::npos) << theirs;
}

}  // namespace
