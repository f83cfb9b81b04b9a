#include "printer/printer_server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client/console_client.h"
#include "link/printer_start.h"
#include "temp_dir.h"

namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

// What the server's handlers saw, for the test thread to wait on.
struct event_log {
  std::mutex lock;
  std::condition_variable changed;
  std::vector<int> attached;
  std::vector<std::string> terms;  // TERM of each hello
  std::vector<std::pair<int, console_message>> messages;
  std::vector<int> lost;
  std::vector<std::array<fd_guard, 3>> descriptors;

  // Waits until done() holds, false at the timeout. The server's count of
  // connections changes with no notice, so the wait looks again every 10 ms.
  template <class Done>
  bool Wait(Done done, std::chrono::milliseconds timeout = 5s) {
    auto deadline = steady::now() + timeout;
    std::unique_lock hold(lock);
    while (!done()) {
      if (steady::now() >= deadline) return false;
      changed.wait_for(hold, 10ms);
    }
    return true;
  }
};

// A printer serving on its own thread from a socket in a temporary folder.
class PrinterServer : public ::testing::Test {
 protected:
  void Start(server_options options = {}, std::function<bool()> busy = nullptr) {
    server_handlers handlers;
    handlers.attached = [this](attached_console&& taken) {
      std::lock_guard hold(log.lock);
      log.attached.push_back(taken.id);
      log.terms.push_back(taken.hello.term.value_or("(unset)"));
      log.descriptors.push_back(std::move(taken.descriptors));
      log.changed.notify_all();
    };
    handlers.message = [this](int id, const console_message& message) {
      std::lock_guard hold(log.lock);
      log.messages.emplace_back(id, message);
      log.changed.notify_all();
    };
    handlers.lost = [this](int id) {
      std::lock_guard hold(log.lock);
      log.lost.push_back(id);
      log.changed.notify_all();
    };
    handlers.busy = std::move(busy);
    handlers.proves_writer = [this](int proof_fd) {
      return !proof_path.empty() && Proves_Writer(proof_fd, proof_path);
    };
    server.emplace(std::move(handlers), options);
    path = root.File("p.socket");
    ASSERT_EQ(server->Listen(path), listen_status::ok);
    serving = std::thread([this] {
      end = server->Serve();
      std::lock_guard hold(log.lock);
      ended = true;
      log.changed.notify_all();
    });
  }
  void TearDown() override {
    if (serving.joinable()) {
      server->Stop();
      serving.join();
    }
  }

  int Connect() {
    int fd = -1;
    EXPECT_EQ(Connect_Unix(path, fd), connect_status::ok);
    return fd;
  }

  // Sends a well-formed hello with the given descriptors.
  void Send_Hello(int fd, const std::vector<int>& descriptors, const char* term = "vt100") {
    console_hello hello;
    hello.pid = ::getpid();
    hello.term = term;
    std::string payload;
    ASSERT_TRUE(Encode_Hello(hello, payload));
    std::string bytes = Encode_Frame(frame_type::hello, payload);
    ASSERT_EQ(Send_With_Descriptors(fd, bytes.data(), bytes.size(), descriptors),
              static_cast<ssize_t>(bytes.size()));
  }

  // The next frame from the printer, or nothing when the connection ends or
  // the deadline passes (closed tells which).
  static std::optional<printer_message> Next(int fd, frame_reader& reader, bool* closed = nullptr,
                                             std::chrono::milliseconds timeout = 5s) {
    auto deadline = steady::now() + timeout;
    if (closed != nullptr) *closed = false;
    for (;;) {
      frame next;
      frame_reader::result read = reader.Next(next);
      printer_message message;
      if (read == frame_reader::result::frame && Decode_Printer_Frame(next, message))
        return message;
      if (read != frame_reader::result::need_more) return std::nullopt;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd polled{fd, POLLIN, 0};
      if (::poll(&polled, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[256];
      ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
      if (got <= 0) {
        if (closed != nullptr) *closed = true;
        return std::nullopt;
      }
      reader.Append(std::string_view(chunk, static_cast<std::size_t>(got)));
    }
  }

  // True when the printer ends the connection within the timeout.
  static bool Closed_By_Printer(int fd, std::chrono::milliseconds timeout = 5s) {
    frame_reader reader;
    bool closed = false;
    while (Next(fd, reader, &closed, timeout)) {
    }
    return closed;
  }

  // An attached console on a pipe; its descriptors are the pipe's write end.
  struct console {
    fd_guard socket;
    fd_guard read_end;
    frame_reader reader;
  };
  void Attach(console& into, const char* term = "vt100") {
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    into.read_end.Reset(ends[0]);
    into.socket.Reset(Connect());
    Send_Hello(into.socket.get(), {ends[1], ends[1], ends[1]}, term);
    ::close(ends[1]);
    auto answer = Next(into.socket.get(), into.reader);
    ASSERT_TRUE(answer.has_value());
    ASSERT_EQ(answer->type, frame_type::attached);
  }

  temp_dir root;
  std::string path;
  std::string proof_path;  // the file a proof must be, open for writing
  event_log log;
  std::optional<printer_server> server;
  std::thread serving;
  printer_server::end_reason end = printer_server::end_reason::failed;
  bool ended = false;  // guarded by log.lock
};

// The descriptors a console hands over reach its own output, its hello's
// settings arrive, and its later messages and its exit status pass.
TEST_F(PrinterServer, ConsoleAttachesWithUsableDescriptorsAndGetsItsStatus) {
  Start();
  console one;
  ASSERT_NO_FATAL_FAILURE(Attach(one, "xterm"));
  ASSERT_TRUE(log.Wait([&] { return log.attached.size() == 1; }));
  int id;
  {
    std::lock_guard hold(log.lock);
    id = log.attached[0];
    EXPECT_EQ(log.terms[0], "xterm");
    ASSERT_TRUE(Write_All_Direct(log.descriptors[0][1].get(), "board\n"));
    log.descriptors.clear();  // the printer's copies closed
  }
  char got[16] = {};
  EXPECT_EQ(::read(one.read_end.get(), got, sizeof got), 6);
  EXPECT_STREQ(got, "board\n");

  std::string messages = Encode_Resize({30, 100}) + Encode_Byte_Frame(frame_type::signal, SIGINT);
  ASSERT_EQ(::write(one.socket.get(), messages.data(), messages.size()),
            static_cast<ssize_t>(messages.size()));
  ASSERT_TRUE(log.Wait([&] { return log.messages.size() == 2; }));
  {
    std::lock_guard hold(log.lock);
    EXPECT_EQ(log.messages[0].second.window, (window_size{30, 100}));
    EXPECT_EQ(log.messages[1].second.signal_number, SIGINT);
  }
  server->Send_Exit(id, 130);
  auto status = Next(one.socket.get(), one.reader);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(status->type, frame_type::exit);
  EXPECT_EQ(status->value, 130);
  EXPECT_TRUE(Closed_By_Printer(one.socket.get()));
  EXPECT_TRUE(log.Wait([&] { return server->Connections() == 0; }));
  std::lock_guard hold(log.lock);
  EXPECT_TRUE(log.lost.empty()) << "an ended console is not lost";
}

// The suspend handshake: the printer lets go, says stop, and takes the
// console's resume.
TEST_F(PrinterServer, SuspendIsAnsweredWithStopAndResumeIsTaken) {
  Start();
  console one;
  ASSERT_NO_FATAL_FAILURE(Attach(one));
  std::string suspend = Encode_Frame(frame_type::suspend);
  ASSERT_EQ(::write(one.socket.get(), suspend.data(), suspend.size()), 4);
  ASSERT_TRUE(log.Wait([&] { return log.messages.size() == 1; }));
  int id;
  {
    std::lock_guard hold(log.lock);
    EXPECT_EQ(log.messages[0].second.type, frame_type::suspend);
    id = log.messages[0].first;
  }
  server->Send_Stop(id);
  auto stop = Next(one.socket.get(), one.reader);
  ASSERT_TRUE(stop.has_value());
  EXPECT_EQ(stop->type, frame_type::stop);
  std::string resume = Encode_Frame(frame_type::resume);
  ASSERT_EQ(::write(one.socket.get(), resume.data(), resume.size()), 4);
  ASSERT_TRUE(log.Wait([&] { return log.messages.size() == 2; }));
  std::lock_guard hold(log.lock);
  EXPECT_EQ(log.messages[1].second.type, frame_type::resume);
  EXPECT_TRUE(log.lost.empty());
}

// A hostile connection is dropped alone: the attached console beside it
// keeps its link and is not reported lost.
TEST_F(PrinterServer, HostilePeersAreDroppedAlone) {
  Start();
  console steady_one;
  ASSERT_NO_FATAL_FAILURE(Attach(steady_one));
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  fd_guard read_end(ends[0]), write_end(ends[1]);
  struct row {
    const char* name;
    std::string bytes;
    std::size_t descriptors;
  };
  console_hello hello;
  hello.pid = 1;
  std::string payload;
  ASSERT_TRUE(Encode_Hello(hello, payload));
  std::string good_hello = Encode_Frame(frame_type::hello, payload);
  const row rows[] = {
      {"garbage", "GET / HTTP/1.0\r\n\r\n", 0},
      {"a hello without descriptors", good_hello, 0},
      {"a hello with two descriptors", good_hello, 2},
      {"a hello with four descriptors", good_hello, 4},
      {"a header over the cap", std::string("\x01\x00\xff\xff", 4), 0},
      {"an exit frame from a console", Encode_Byte_Frame(frame_type::exit, 0), 0},
      {"a hello then a second one", good_hello + good_hello, 3},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    fd_guard hostile(Connect());
    if (r.descriptors > 0) {
      std::vector<int> fds(r.descriptors, write_end.get());
      ASSERT_GT(Send_With_Descriptors(hostile.get(), r.bytes.data(), r.bytes.size(), fds), 0);
    } else {
      ASSERT_EQ(::write(hostile.get(), r.bytes.data(), r.bytes.size()),
                static_cast<ssize_t>(r.bytes.size()));
    }
    EXPECT_TRUE(Closed_By_Printer(hostile.get()));
  }
  // The attached console shuts its end: only it is lost, once.
  ASSERT_TRUE(log.Wait([&] { return server->Connections() == 1; }));
  {
    std::lock_guard hold(log.lock);
    EXPECT_EQ(log.lost.size(), 1u) << "the hello taken before the second one";
  }
  steady_one.socket.Reset(-1);
  ASSERT_TRUE(log.Wait([&] { return log.lost.size() == 2; }));
  EXPECT_TRUE(log.Wait([&] { return server->Connections() == 0; }));
}

// A connection that never says hello is dropped at its deadline, not before.
TEST_F(PrinterServer, SilentPeerIsDroppedAfterTwoSeconds) {
  Start();
  auto begun = steady::now();
  fd_guard silent(Connect());
  EXPECT_TRUE(Closed_By_Printer(silent.get(), 10s));
  EXPECT_GE(steady::now() - begun, std::chrono::seconds(2));
  console late;
  ASSERT_NO_FATAL_FAILURE(Attach(late)) << "the printer still serves";
}

// Up to the limit every console is taken; the next one is refused.
TEST_F(PrinterServer, SixtyFifthConsoleIsRefused) {
  Start();
  std::vector<console> consoles(max_consoles);
  for (console& each : consoles) ASSERT_NO_FATAL_FAILURE(Attach(each));
  fd_guard extra(Connect());
  frame_reader reader;
  auto answer = Next(extra.get(), reader);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(answer->type, frame_type::refused);
  EXPECT_EQ(answer->value, static_cast<std::uint8_t>(refusal::full));
  EXPECT_TRUE(Closed_By_Printer(extra.get()));
  EXPECT_EQ(server->Connections(), max_consoles);
  // A place that frees is taken again.
  consoles.back().socket.Reset(-1);
  ASSERT_TRUE(log.Wait([&] { return server->Connections() == max_consoles - 1; }));
  ASSERT_NO_FATAL_FAILURE(Attach(consoles.back()));
}

// A console of another user is taken only with its proof, a descriptor of
// the data file open for writing; without it, or with a descriptor of
// another file or one open only for reading, it is refused with the reason.
TEST_F(PrinterServer, ConsoleOfAnotherUserNeedsItsProof) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  std::string data = root.File("consumables.txt");
  std::string other = root.File("other.txt");
  for (const std::string& name : {data, other}) {
    fd_guard made(::open(name.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
    ASSERT_GE(made.get(), 0);
  }
  proof_path = data;
  Start();
  struct row {
    const char* name;
    const std::string* file;  // nullptr: no proof
    int mode;
    int expected;  // the refusal, or 0 for attached
  };
  const row rows[] = {
      {"no proof", nullptr, 0, static_cast<int>(refusal::other_user)},
      {"the data file read-only", &data, O_RDONLY, static_cast<int>(refusal::not_writer)},
      {"another file for writing", &other, O_WRONLY, static_cast<int>(refusal::not_writer)},
      {"the data file for writing", &data, O_RDWR, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // Everything the child needs is made before the fork: the parent has
    // threads, so the child makes only system calls.
    console_hello hello;
    hello.pid = ::getpid();
    hello.proof = r.file != nullptr;
    std::string payload;
    ASSERT_TRUE(Encode_Hello(hello, payload));
    std::string bytes = Encode_Frame(frame_type::hello, payload);
    fd_guard proof(r.file != nullptr ? ::open(r.file->c_str(), r.mode | O_CLOEXEC) : -1);
    std::vector<int> passed = {0, 1, 2};
    if (proof.get() >= 0) passed.push_back(proof.get());
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The file-system uid stays root so that the socket can be reached.
      if (::syscall(SYS_setresuid, -1, 65534, -1) != 0) _exit(10);
      ::setfsuid(0);
      int fd = -1;
      if (Connect_Unix(path, fd) != connect_status::ok) _exit(11);
      if (Send_With_Descriptors(fd, bytes.data(), bytes.size(), passed) <= 0) _exit(15);
      pollfd polled{fd, POLLIN, 0};
      if (::poll(&polled, 1, 5000) != 1) _exit(12);
      char frame_bytes[5];
      if (::recv(fd, frame_bytes, 4, MSG_WAITALL) != 4) _exit(13);
      if (frame_bytes[0] == static_cast<char>(frame_type::attached)) _exit(0);
      if (::recv(fd, frame_bytes + 4, 1, MSG_WAITALL) != 1) _exit(13);
      _exit(frame_bytes[0] == static_cast<char>(frame_type::refused) ? frame_bytes[4] : 14);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), r.expected);
    if (r.expected == 0) {
      EXPECT_TRUE(log.Wait([&] { return log.attached.size() == 1; }));
    }
    std::lock_guard hold(log.lock);
    EXPECT_EQ(log.attached.size(), r.expected == 0 ? 1U : 0U);
  }
}

// A printer a console started ends when its last console leaves and no job
// prints or waits, and takes its socket with it; a job keeps it up.
TEST_F(PrinterServer, IdleEndWaitsForTheJobsAndRemovesTheSocket) {
  std::mutex busy_lock;
  bool busy = true;
  server_options options;
  options.end_when_idle = true;
  Start(options, [&] {
    std::lock_guard hold(busy_lock);
    return busy;
  });
  {
    console one;
    ASSERT_NO_FATAL_FAILURE(Attach(one));
  }
  ASSERT_TRUE(log.Wait([&] { return log.lost.size() == 1; }));
  server->Wake();
  EXPECT_FALSE(log.Wait([&] { return ended; }, 200ms)) << "ended while a job prints";
  console two;
  ASSERT_NO_FATAL_FAILURE(Attach(two)) << "still serving while a job prints";
  two.socket.Reset(-1);
  {
    std::lock_guard hold(busy_lock);
    busy = false;
  }
  server->Wake();
  serving.join();
  EXPECT_EQ(end, printer_server::end_reason::idle);
  EXPECT_FALSE(root.Exists("p.socket"));
}

}  // namespace

namespace {

// Waits for the child's end; nothing (and the child killed) at the timeout.
std::optional<int> Wait_Child(pid_t child, std::chrono::milliseconds timeout = 10s) {
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
  EXPECT_GE(pidfd, 0);
  pollfd polled{pidfd, POLLIN, 0};
  bool ended = ::poll(&polled, 1, static_cast<int>(timeout.count())) == 1;
  ::close(pidfd);
  if (!ended) ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!ended || !WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

std::string Drain(int fd) {
  ::fcntl(fd, F_SETFL, O_NONBLOCK);
  std::string text;
  char chunk[512];
  ssize_t got;
  while ((got = ::read(fd, chunk, sizeof chunk)) > 0)
    text.append(chunk, static_cast<std::size_t>(got));
  return text;
}

// The console program run in a child in a temporary working folder, its
// stdout and stderr on pipes, against a printer the test serves itself.
class ConsoleProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = Socket_Folder(root.path(), ::geteuid());
    ASSERT_EQ(Make_Socket_Folder(folder), socket_folder_status::ok);
    scoped_cwd inside(work.path());
    path = folder + "/" + Working_Folder_Socket_Name();
    options.socket_root = root.path();
    options.attach_time = 3s;
  }
  void TearDown() override {
    if (serving.joinable()) {
      server->Stop();
      serving.join();
    }
  }

  // Forks the console; the caller has no thread running yet.
  void Start_Console() {
    int out[2], err[2];
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(err, O_CLOEXEC), 0);
    child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int null_fd = ::open("/dev/null", O_RDONLY);
      if (::dup2(null_fd, 0) < 0 || ::dup2(out[1], 1) < 0 || ::dup2(err[1], 2) < 0 ||
          ::chdir(work.path().c_str()) != 0)
        _exit(99);
      _exit(Run_Console(options));
    }
    ::close(out[1]);
    ::close(err[1]);
    stdout_end.Reset(out[0]);
    stderr_end.Reset(err[0]);
  }

  // Listens, starts the console, then serves; on_attached runs for each hello.
  void Serve(std::function<void(attached_console&)> on_attached,
             std::function<void(int, const console_message&)> on_message = nullptr,
             server_options server_settings = {}) {
    server_handlers handlers;
    handlers.attached = [on_attached = std::move(on_attached)](attached_console&& taken) {
      on_attached(taken);
    };
    handlers.message = std::move(on_message);
    server.emplace(std::move(handlers), server_settings);
    ASSERT_EQ(server->Listen(path), listen_status::ok);
    ASSERT_NO_FATAL_FAILURE(Start_Console());
    serving = std::thread([this] { server->Serve(); });
  }

  temp_dir root, work;
  std::string folder, path;
  console_options options;
  pid_t child = -1;
  fd_guard stdout_end, stderr_end;
  std::optional<printer_server> server;
  std::thread serving;
};

// The printer writes on the console's own stdout and the console program
// ends with the status the printer sends.
TEST_F(ConsoleProgram, EndsWithThePrintersStatus) {
  Serve([this](attached_console& taken) {
    Write_All_Direct(taken.descriptors[1].get(), "Welcome to Network Printer\n");
    server->Send_Exit(taken.id, 7);
  });
  EXPECT_EQ(Wait_Child(child), 7);
  EXPECT_EQ(Drain(stdout_end.get()), "Welcome to Network Printer\n");
  EXPECT_EQ(Drain(stderr_end.get()), "");
}

// A signal to the console program reaches the printer as a message.
TEST_F(ConsoleProgram, ForwardsAnEndSignal) {
  std::mutex lock;
  std::condition_variable changed;
  bool attached = false;
  Serve(
      [&](attached_console&) {
        std::lock_guard hold(lock);
        attached = true;
        changed.notify_all();
      },
      [this](int id, const console_message& message) {
        if (message.type == frame_type::signal) server->Send_Exit(id, 128 + message.signal_number);
      });
  {
    std::unique_lock hold(lock);
    ASSERT_TRUE(changed.wait_for(hold, 5s, [&] { return attached; }));
  }
  ASSERT_EQ(::kill(child, SIGTERM), 0);
  EXPECT_EQ(Wait_Child(child), 128 + SIGTERM);
}

// A printer that goes away without a status: one line, status 1.
TEST_F(ConsoleProgram, LostPrinterIsSaidInOneLine) {
  Serve([this](attached_console& taken) { server->Drop(taken.id); });
  EXPECT_EQ(Wait_Child(child), 1);
  std::string said = Drain(stderr_end.get());
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_EQ(Drain(stdout_end.get()), "");
}

// A console over the limit is refused with a message and status 1.
TEST_F(ConsoleProgram, RefusedConsoleSaysWhy) {
  server_options none;
  none.console_limit = 0;
  Serve([](attached_console&) {}, nullptr, none);
  EXPECT_EQ(Wait_Child(child), 1);
  EXPECT_NE(Drain(stderr_end.get()).find("64 consoles"), std::string::npos);
}

// With no printer, the console starts one; what that printer reports reaches
// the console's stderr, and a printer that never listens is given up on.
TEST_F(ConsoleProgram, StartsAPrinterAndHearsItsReport) {
  struct row {
    const char* name;
    std::vector<std::string> arguments;
    const char* said;
  };
  const row rows[] = {
      {"a printer that cannot start",
       {"sh", "-c", "printf 'FNot this folder\\n' >&3"},
       "Not this folder\n"},
      {"a printer that never listens", {"sh", "-c", "exit 0"}, "Cannot reach the printer"},
  };
  options.printer_program = "/bin/sh";
  options.attach_time = 1500ms;
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    options.printer_arguments = r.arguments;
    ASSERT_NO_FATAL_FAILURE(Start_Console());
    EXPECT_EQ(Wait_Child(child), 1);
    EXPECT_NE(Drain(stderr_end.get()).find(r.said), std::string::npos);
    EXPECT_EQ(Drain(stdout_end.get()), "");
  }
}

// A printer of another user at the console's socket is refused by name.
TEST_F(ConsoleProgram, PrinterOfAnotherUserIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  int ready[2];
  ASSERT_EQ(::pipe2(ready, O_CLOEXEC), 0);
  pid_t printer = ::fork();
  ASSERT_GE(printer, 0);
  if (printer == 0) {
    ::close(ready[0]);
    if (::syscall(SYS_setresuid, -1, 65534, -1) != 0) _exit(10);
    ::setfsuid(0);
    int fd = -1;
    if (Listen_Unix(path, fd) != listen_status::ok) _exit(11);
    Report_Printer_Ready(ready[1]);
    ::pause();
    _exit(0);
  }
  ::close(ready[1]);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::close(ready[0]);
  ASSERT_NO_FATAL_FAILURE(Start_Console());
  EXPECT_EQ(Wait_Child(child), 1);
  std::string said = Drain(stderr_end.get());
  EXPECT_NE(said.find(folder), std::string::npos) << said;
  EXPECT_NE(said.find("65534"), std::string::npos) << said;
  ::kill(printer, SIGKILL);
  ::waitpid(printer, nullptr, 0);
}

// A printer that ends just as the console connects (at its idle end, its
// socket closed before it took the hello) does not end the console: it
// tries again and attaches to the printer that serves the folder next.
TEST_F(ConsoleProgram, PrinterEndingAsTheConsoleConnectsIsTriedAgain) {
  options.printer_program = "/bin/sh";
  options.printer_arguments = {"sh", "-c", "exit 0"};
  // Listening after the fork: the console holds no copy of the socket.
  ASSERT_NO_FATAL_FAILURE(Start_Console());
  int ending = -1;
  ASSERT_EQ(Listen_Unix(path, ending), listen_status::ok);
  pollfd waiting{ending, POLLIN, 0};
  ASSERT_EQ(::poll(&waiting, 1, 5000), 1) << "the console never connected";
  server_handlers handlers;
  handlers.attached = [this](attached_console&& taken) { server->Send_Exit(taken.id, 7); };
  server.emplace(std::move(handlers), server_options{});
  ASSERT_EQ(server->Listen(path), listen_status::ok);  // in place of the ending one's socket
  serving = std::thread([this] { server->Serve(); });
  ::close(ending);  // the connection it never took is reset
  EXPECT_EQ(Wait_Child(child), 7);
  EXPECT_EQ(Drain(stderr_end.get()), "");
}

}  // namespace
