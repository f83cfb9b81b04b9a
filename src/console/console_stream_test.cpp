#include "console/console_stream.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "os/fd_guard.h"

namespace {

// Bytes waiting in fd now, read without waiting.
std::string Read_Waiting(int fd) {
  std::string got;
  char chunk[4096];
  for (;;) {
    pollfd polled{fd, POLLIN, 0};
    if (::poll(&polled, 1, 0) != 1) return got;
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) return got;
    got.append(chunk, static_cast<std::size_t>(n));
  }
}

// The printer's end and a console's own end may stop one writer at the same
// time, while it waits for room in an output nobody reads; then each goes on
// to close the console's descriptors. Every Stop returns (none throws), and
// once one has returned the writer writes no more.
TEST(ConsoleWriter, StopFromManyThreadsAtOnceJoinsOnceAndWritesNoMore) {
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
    fd_guard unread(ends[0]), output(ends[1]);
    ::fcntl(output.get(), F_SETPIPE_SZ, 4096);
    console_writer writer(output.get(), output.get(), [](int) {});
    ASSERT_TRUE(writer.Start());
    writer.Write(console_writer::stream::out, std::string(std::size_t{64} * 1024, 'x'), false);
    constexpr int stoppers = 4;
    std::latch go(stoppers);
    std::atomic<int> returned{0};
    std::vector<std::thread> threads;
    threads.reserve(stoppers);
    for (int i = 0; i < stoppers; ++i)
      threads.emplace_back([&] {
        go.arrive_and_wait();
        writer.Stop();
        // Whatever is in the pipe now is all the writer ever writes.
        if (returned.fetch_add(1) == 0) Read_Waiting(unread.get());
      });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(returned.load(), stoppers);
    // Room again: a writer still running would fill it.
    EXPECT_EQ(Read_Waiting(unread.get()), "");
    writer.Stop();  // a later Stop, and the destructor's, return too
  }
}

}  // namespace
