#include "printer/status_answer.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "memory_env.h"
#include "os/unix_socket.h"
#include "pipe_console.h"
#include "temp_dir.h"

namespace {

// A printer's serving thread on a socket of a temporary folder, its status
// requests handed to a status_answerer over a folder in memory.
class StatusAnswers : public ::testing::Test {
 protected:
  void SetUp() override {
    env.Put("consumables.txt", "3000 100");
    env.Put("registereduser.txt", "kim");
    env.Put("waitqueue.txt", "a.txt\nb.txt");
    server_handlers handlers;
    handlers.status = [this](int id, int socket) { answers->Ask(id, socket); };
    server.emplace(std::move(handlers), server_options{});
    answers.emplace(shared.context, *server);
    path = root.File("p.socket");
    ASSERT_EQ(server->Listen(path), listen_status::ok);
    serving = std::thread([this] { server->Serve(); });
  }
  void TearDown() override {
    server->Stop();
    serving.join();
    answers.reset();
  }

  // A connection that has asked for the status.
  int Ask() {
    int fd = -1;
    EXPECT_EQ(Connect_Unix(path, fd), connect_status::ok);
    std::string request = Encode_Frame(frame_type::status);
    EXPECT_EQ(Send_Bytes(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
    return fd;
  }

  // The report on fd, or nothing when none comes within 5 s.
  static std::optional<printer_message> Report(int fd) {
    frame_reader reader;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      frame next;
      printer_message message;
      frame_reader::result read = reader.Next(next);
      if (read == frame_reader::result::frame && Decode_Printer_Frame(next, message))
        return message;
      if (read != frame_reader::result::need_more) return std::nullopt;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd polled{fd, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&polled, 1, static_cast<int>(left.count())) <= 0)
        return std::nullopt;
      char chunk[4096];
      ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
      if (got <= 0) return std::nullopt;
      reader.Append(std::string_view(chunk, static_cast<std::size_t>(got)));
    }
  }

  temp_dir root;
  memory_env env;
  test_printer shared{env};
  std::optional<printer_server> server;
  std::optional<status_answerer> answers;
  std::string path;
  std::thread serving;
};

// With no answering thread every request is answered busy at once, with
// the line the status client shows.
TEST_F(StatusAnswers, WithNoThreadEveryRequestIsAnsweredBusy) {
  fd_guard asked(Ask());
  std::optional<printer_message> report = Report(asked.get());
  ASSERT_TRUE(report);
  EXPECT_EQ(report->type, frame_type::report);
  EXPECT_EQ(report->value, static_cast<std::uint8_t>(status_outcome::busy));
  EXPECT_EQ(report->text, status_busy_text);
}

// Requests asked together are each answered with the status; one whose
// client has gone beside them holds none of them up.
TEST_F(StatusAnswers, RequestsAskedTogetherAreEachAnswered) {
  ASSERT_TRUE(answers->Start());
  { fd_guard gone(Ask()); }
  std::vector<fd_guard> asked;
  asked.reserve(8);
  for (int i = 0; i < 8; ++i) asked.emplace_back(Ask());
  for (const fd_guard& fd : asked) {
    std::optional<printer_message> report = Report(fd.get());
    ASSERT_TRUE(report);
    EXPECT_EQ(report->value, static_cast<std::uint8_t>(status_outcome::shown));
    EXPECT_NE(report->text.find("Wait queue: 2 entries\n"), std::string::npos) << report->text;
  }
}

// A client that has closed, or shut down its side, is gone; one that waits
// for its answer is not.
TEST(ClientGone, TellsAClosedOrShutDownPeerFromAWaitingOne) {
  struct row {
    const char* name;
    int how;  // -1: waiting; SHUT_WR; or -2: closed
    bool gone;
  };
  const row rows[] = {
      {"waiting", -1, false}, {"shut down for writing", SHUT_WR, true}, {"closed", -2, true}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    int ends[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    fd_guard printer(ends[0]);
    fd_guard client(ends[1]);
    if (r.how == -2) client.Reset(-1);
    if (r.how >= 0) shutdown(client.get(), r.how);
    EXPECT_EQ(Client_Gone(printer.get()), r.gone);
  }
}

}  // namespace
