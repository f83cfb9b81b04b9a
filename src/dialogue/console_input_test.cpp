// The echo of a hidden answer, through each console I/O: a pipe's input
// that is a file has no echo to hide; one that is a terminal (a console
// whose output is not one, so it has no front end) has its echo turned off
// while the answer is read and put back after it, with the line end that
// was not echoed; a front end hides the answer itself and leaves the
// terminal's settings alone.
#include "dialogue/console_input.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/mman.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "console/console.h"
#include "console/console_io.h"
#include "console/console_stream.h"
#include "console/terminal.h"
#include "os/fd_guard.h"
#include "pipe_console.h"

namespace {

using namespace std::chrono_literals;

test_printer shared;

constexpr std::string_view prompt = "Input Admin Password\n";

bool Echoes(int fd) {
  termios modes{};
  tcgetattr(fd, &modes);
  return (modes.c_lflag & ECHO) != 0;
}

// Polls until done() holds or timeout has passed; what the terminal writes
// to master meanwhile is read into shown.
template <typename done_type>
bool Wait_Until(int master, std::string& shown, done_type done,
                std::chrono::milliseconds timeout = 5s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    pollfd fd{master, POLLIN, 0};
    if (poll(&fd, 1, 10) > 0) {
      char buffer[256];
      ssize_t n = ::read(master, buffer, sizeof buffer);
      if (n > 0) shown.append(buffer, static_cast<std::size_t>(n));
    }
  }
  return true;
}

// A console whose answers come from the terminal side of a pseudo-terminal
// and whose output goes to a file: the pipe I/O over an input terminal.
struct terminal_input_console {
  terminal_input_console() {
    int master_fd = -1;
    int side_fd = -1;
    opened = openpty(&master_fd, &side_fd, nullptr, nullptr, nullptr) == 0;
    master.Reset(master_fd);
    side.Reset(side_fd);
  }
  bool opened = false;
  fd_guard master, side;
  fd_guard out{::memfd_create("output", MFD_CLOEXEC)};
  fd_guard err{::memfd_create("errors", MFD_CLOEXEC)};
};

std::string Read_File(int fd) {
  std::string text;
  char chunk[512];
  ssize_t got = 0;
  off_t at = 0;
  while ((got = ::pread(fd, chunk, sizeof chunk, at)) > 0) {
    text.append(chunk, static_cast<std::size_t>(got));
    at += got;
  }
  return text;
}

TEST(HiddenEcho, PipeInputThatIsAFileHasNothingToHide) {
  pipe_console io{shared.context, "secret\n"};
  EXPECT_FALSE(io.record().io->Echo_Off());
  io.record().io->Echo_On();  // nothing was turned off: nothing to put back
  token answer = Ask(io.record(), prompt, answer_mode::password, 64);
  EXPECT_TRUE(answer.got);
  EXPECT_EQ(answer.text, "secret");
  EXPECT_EQ(io.Output(), prompt);  // no line end of its own
}

TEST(HiddenEcho, PipeInputThatIsATerminalIsReadWithEchoOffAndPutBack) {
  terminal_input_console t;
  ASSERT_TRUE(t.opened);
  ASSERT_TRUE(Echoes(t.side.get()));
  console_reader reader(t.side.get());
  console_writer writer(t.out.get(), t.err.get(), nullptr);
  ASSERT_TRUE(writer.Start());
  pipe_io io(reader, writer);
  console c(shared.context, io);

  // The plain prompt leaves the echo on.
  ASSERT_GT(::write(t.master.get(), "kim\n", 4), 0);
  token plain = Ask(c, "ID\n", answer_mode::plain, 64);
  EXPECT_EQ(plain.text, "kim");
  EXPECT_TRUE(Echoes(t.side.get()));

  token answer;
  std::thread reading([&] { answer = Ask(c, prompt, answer_mode::password, 64); });
  std::string shown;
  bool hidden = Wait_Until(t.master.get(), shown, [&] { return !Echoes(t.side.get()); });
  if (hidden) {
    EXPECT_EQ(::write(t.master.get(), "secret\n", 7), 7);
  } else {
    reader.Wake();  // the read ends, and the test with a failure
  }
  reading.join();
  ASSERT_TRUE(hidden) << "the echo stayed on at the hidden prompt";
  EXPECT_EQ(answer.text, "secret");
  EXPECT_TRUE(Echoes(t.side.get()));
  Wait_Until(
      t.master.get(), shown, [] { return false; }, 200ms);  // what the terminal echoed
  EXPECT_EQ(shown.find("secret"), std::string::npos) << shown;
  EXPECT_TRUE(writer.Drain(10'000));
  EXPECT_EQ(Read_File(t.out.get()), "ID\n" + std::string(prompt) + "\n");
}

TEST(HiddenEcho, FrontEndHidesTheAnswerItselfAndLeavesTheSettingsAlone) {
  terminal_input_console t;
  ASSERT_TRUE(t.opened);
  pipe_console io{shared.context};
  console& c = io.record();
  terminal_setup setup;
  setup.input = t.side.get();
  setup.output = t.side.get();
  setup.term = "xterm";
  setup.lang = "C.UTF-8";
  front_end* term = Start_Terminal(c, setup);
  ASSERT_NE(term, nullptr);
  termios before{};
  tcgetattr(t.side.get(), &before);
  EXPECT_EQ(before.c_lflag & ECHO, 0U);  // quiet between answers already
  EXPECT_FALSE(c.io->Echo_Off());
  termios after{};
  tcgetattr(t.side.get(), &after);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  c.io->Echo_On();
  tcgetattr(t.side.get(), &after);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  std::string shown;
  c.io->Let_Go(false);  // stopped in order: the terminal as it was found
  Wait_Until(t.master.get(), shown, [&] { return Echoes(t.side.get()); });
  EXPECT_TRUE(Echoes(t.side.get()));
}

}  // namespace
