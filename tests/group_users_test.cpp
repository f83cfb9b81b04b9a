// One printer for every Unix user who can write a group folder's data files:
// the real program run as two users the test makes in a group of its own and
// a third outside it, in a setgid folder with data files 0664. Their
// consoles share the first one's printer; the third is refused with the
// reason; each reads only the files its own user can; a socket another user
// planted gets nothing; a console at a terminal keeps its terminal. The
// users and the group are removed after each test, whatever happens.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pty_session.h"
#include "session.h"
#include "temp_dir.h"
#include "test_text.h"

namespace {

namespace fs = std::filesystem;

// A Unix user the test made: its name and the identity a program runs with.
struct test_user {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
  std::vector<gid_t> groups;
};

// Runs a command of the system's user tools; true when it succeeded. Tests
// that run side by side take the lock of /etc/passwd in turn: a command
// that fails is tried again, up to 30 times, 100 ms apart.
bool Run_Tool(const std::string& command) {
  for (int tries = 0; tries < 30; ++tries) {
    // NOLINTNEXTLINE(concurrency-mt-unsafe,cert-env33-c): the test's own tool, its own arguments
    if (std::system((command + " >/dev/null 2>&1").c_str()) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

bool Look_Up(test_user& user) {
  passwd* entry = ::getpwnam(user.name.c_str());  // NOLINT(concurrency-mt-unsafe)
  if (entry == nullptr) return false;
  user.uid = entry->pw_uid;
  user.gid = entry->pw_gid;
  int count = 32;
  user.groups.assign(static_cast<std::size_t>(count), 0);
  if (::getgrouplist(user.name.c_str(), user.gid, user.groups.data(), &count) < 0) return false;
  user.groups.resize(static_cast<std::size_t>(count));
  return true;
}

class GroupUsers : public testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to make Unix users and run as them";
    // NOLINTNEXTLINE(concurrency-mt-unsafe,cert-env33-c): a fixed command
    if (std::system("command -v useradd groupadd userdel groupdel >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "needs useradd, groupadd, userdel and groupdel";
    static int made = 0;
    std::string tag = "npt" + std::to_string(::getpid()) + "x" + std::to_string(made++);
    group = tag + "g";
    first.name = tag + "a";
    second.name = tag + "b";
    outsider.name = tag + "c";
    ASSERT_TRUE(Run_Tool("groupadd " + group));
    group_made = true;
    for (test_user* user : {&first, &second}) {
      ASSERT_TRUE(Run_Tool("useradd -M -N -g " + group + " -s /bin/false " + user->name));
      made_users.push_back(user->name);
    }
    ASSERT_TRUE(Run_Tool("useradd -M -U -s /bin/false " + outsider.name));
    made_users.push_back(outsider.name);
    for (test_user* user : {&first, &second, &outsider}) ASSERT_TRUE(Look_Up(*user));
    if (!Program_Runs_As(first.uid)) GTEST_SKIP() << "the program is not open to other users";
    group_id = first.gid;

    dir.Write("consumables.txt", "3000 100");
    dir.Write("registereduser.txt", "kim\nlee");
    dir.Write("waitqueue.txt", "");
    dir.Write("a.txt", "hello\nworld\n");
    dir.Write("long.txt", Lines(95));
    for (const auto& entry : fs::directory_iterator(dir.path())) {
      ASSERT_EQ(::chown(entry.path().c_str(), 0, group_id), 0);
      ASSERT_EQ(::chmod(entry.path().c_str(), 0664), 0);
    }
    ASSERT_EQ(::chown(dir.path().c_str(), 0, group_id), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), 02775), 0);
    // Where every user's socket folder is made, as /tmp is.
    ASSERT_EQ(::chmod(sockets.path().c_str(), 01777), 0);
  }

  void TearDown() override {
    EXPECT_TRUE(Reap_Printers(dir.path()));
    for (const std::string& name : made_users) EXPECT_TRUE(Run_Tool("userdel " + name)) << name;
    if (group_made) {
      EXPECT_TRUE(Run_Tool("groupdel " + group));
    }
  }

  session::environment Env() const { return {{"NETPRINTER_TMPDIR", sockets.path()}}; }

  session::options As(const test_user& user, std::vector<std::string> args = {}) const {
    session::options how{.env = Env(), .args = std::move(args), .umask = 002};
    how.run_as = user.uid;
    how.run_gid = user.gid;
    how.run_groups = user.groups;
    return how;
  }

  run_result Run_As(const test_user& user, std::string_view input,
                    std::vector<std::string> args = {}) const {
    session program(dir.path(), As(user, std::move(args)));
    program.Send(input);
    program.Close_Input();
    run_result result;
    result.status = program.Wait_Exit(20s);
    result.out = program.Out();
    result.err = program.Err();
    return result;
  }

  // The first user's console, its printer started, at its first prompt.
  std::unique_ptr<session> First_Console() const {
    auto console = std::make_unique<session>(dir.path(), As(first));
    EXPECT_TRUE(console->Wait_For("Input Your ID(<=10)")) << console->Err();
    return console;
  }

  std::string group;
  gid_t group_id = 0;
  bool group_made = false;
  std::vector<std::string> made_users;
  test_user first, second, outsider;
  temp_dir dir;
  temp_dir sockets;
};

std::string Printlog_Of(const temp_dir& dir) { return dir.Read("printlog.txt").value_or(""); }

// Two users of the group on one printer, the first's, at once: each job
// prints in its turn, the levels count both exactly, each has its line in
// printlog.txt, which is made with the data files' group and mode so that
// every user of the folder can still append to it. The second's job is a
// file only it can read, which its console program opened and passed; its
// result is made by the second user, not by the printer.
TEST_F(GroupUsers, TwoUsersShareOnePrinter) {
  dir.Write("b.txt", "hello\nthere\n");
  ASSERT_EQ(::chown(dir.File("b.txt").c_str(), second.uid, group_id), 0);
  ASSERT_EQ(::chmod(dir.File("b.txt").c_str(), 0600), 0);
  auto console = First_Console();
  ASSERT_TRUE(console->Send("kim\na.txt\n"));
  ASSERT_TRUE(console->Wait_For("Done Printing")) << console->Out() << console->Err();
  std::vector<pid_t> printers = Printers_In(dir.path());
  ASSERT_EQ(printers.size(), 1u);

  run_result other = Run_As(second, "lee\nb.txt\n");
  EXPECT_EQ(other.status, 0) << other.err;
  EXPECT_EQ(other.err, "");
  EXPECT_EQ(Count_Of(other.out, "Done Printing"), 1) << other.out;
  EXPECT_EQ(Count_Of(other.out, "4. User lee"), 2) << other.out;
  EXPECT_EQ(Printers_In(dir.path()), printers) << "the second console started no printer";
  EXPECT_EQ(dir.Read("result_of_b.txt"), "hello\r\nthere\r\n");
  struct stat result {};
  ASSERT_EQ(::stat(dir.File("result_of_b.txt").c_str(), &result), 0);
  EXPECT_EQ(result.st_uid, second.uid) << "the result is made by its job's user";
  EXPECT_EQ(result.st_mode & 0777, 0600u) << "never more open than its job";

  console->Close_Input();
  EXPECT_EQ(console->Wait_Exit(), 0) << console->Err();
  EXPECT_EQ(dir.Read("consumables.txt"), "2980 98");
  std::string log = Printlog_Of(dir);
  EXPECT_EQ(Count_Of(log, "\n"), 2) << log;
  EXPECT_NE(log.find(" kim a.txt 10 1 printed\n"), std::string::npos) << log;
  EXPECT_NE(log.find(" lee b.txt 10 1 printed\n"), std::string::npos) << log;
  EXPECT_LT(log.find(" kim "), log.find(" lee ")) << "in the order they printed";
  struct stat made {};
  ASSERT_EQ(::stat(dir.File("printlog.txt").c_str(), &made), 0);
  EXPECT_EQ(made.st_mode & 07777, 0664u);
  EXPECT_EQ(made.st_gid, group_id);
}

// Beside the first user's printer: the user outside the group is refused
// with the reason and changes nothing; root's console never attaches; the
// status asks the printer for the users who may attach, and says whose
// printer serves the folder to the one who may not.
TEST_F(GroupUsers, OthersAreRefusedAndTheStatusSaysWhosePrinterServes) {
  auto console = First_Console();
  struct row {
    const char* name;
    const test_user* user;  // nullptr: root
  };
  const row refused[] = {{"outside the group", &outsider}, {"root", nullptr}};
  for (const row& r : refused) {
    SCOPED_TRACE(r.name);
    run_result result;
    if (r.user != nullptr) {
      result = Run_As(*r.user, "kim\na.txt\n");
    } else {
      session program(dir.path(), session::options{.env = Env()});
      program.Send("kim\na.txt\n");
      program.Close_Input();
      result.status = program.Wait_Exit(20s);
      result.out = program.Out();
      result.err = program.Err();
    }
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("belongs to " + first.name), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(r.user != nullptr ? "attaches only when it can write consumables.txt"
                                                : "a console of root does not attach"),
              std::string::npos)
        << result.err;
    EXPECT_EQ(Count_Of(result.err, "\n"), 1) << result.err;
  }
  EXPECT_EQ(dir.Read("consumables.txt"), "3000 100");
  EXPECT_FALSE(dir.Read("result_of_a.txt").has_value());

  const struct {
    const char* name;
    const test_user* user;
    std::string line;
  } statuses[] = {
      {"the owner", &first, "Waiting, no job prints\n"},
      {"a user of the group", &second, "Waiting, no job prints\n"},
      {"outside the group", &outsider, "A printer of " + first.name + " serves this folder\n"},
  };
  for (const auto& s : statuses) {
    SCOPED_TRACE(s.name);
    run_result status = Run_As(*s.user, "", {"--status"});
    EXPECT_EQ(status.status, 0) << status.err;
    EXPECT_NE(status.out.find("Remain ink is 3000,paper is 100\n" + s.line), std::string::npos)
        << status.out;
  }
  console->Close_Input();
  EXPECT_EQ(console->Wait_Exit(), 0);
}

// A job file only the first user can read is missing for the second, who
// gets no result either; the first prints it.
TEST_F(GroupUsers, JobFileOnlyTheFirstCanReadIsMissingForTheSecond) {
  dir.Write("mine.txt", "private\n");
  ASSERT_EQ(::chown(dir.File("mine.txt").c_str(), first.uid, group_id), 0);
  ASSERT_EQ(::chmod(dir.File("mine.txt").c_str(), 0600), 0);
  auto console = First_Console();
  run_result other = Run_As(second, "lee\nmine.txt\n");
  EXPECT_EQ(other.status, 0) << other.err;
  EXPECT_NE(other.out.find("!!!!!File is not exist!!!!!"), std::string::npos) << other.out;
  EXPECT_EQ(other.out.find("Done Printing"), std::string::npos) << other.out;
  EXPECT_FALSE(dir.Read("result_of_mine.txt").has_value());
  ASSERT_TRUE(console->Send("kim\nmine.txt\n"));
  ASSERT_TRUE(console->Wait_For("Done Printing")) << console->Out();
  console->Close_Input();
  EXPECT_EQ(console->Wait_Exit(), 0);
  EXPECT_EQ(dir.Read("consumables.txt"), "2993 99");
}

// The user outside the group makes the first user's socket folder in a
// socket root of its own before that user does, with a socket listening in
// it under the folder's name. A console of the second user there finds the
// printer from the folder's lock, sees the folder is not the owner's, and
// sends nothing: the planted socket gets no connection and no descriptor.
TEST_F(GroupUsers, SocketPlantedByAnotherUserGetsNothing) {
  auto console = First_Console();  // its printer's socket is in sockets
  temp_dir planted_root;
  ASSERT_EQ(::chmod(planted_root.path().c_str(), 01777), 0);
  struct stat folder {};
  ASSERT_EQ(::stat(dir.path().c_str(), &folder), 0);
  std::string trap = planted_root.path() + "/netprinter-" + std::to_string(first.uid);
  std::string path =
      trap + "/" + std::to_string(folder.st_dev) + "-" + std::to_string(folder.st_ino) + ".socket";
  int report[2];
  ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
  int go[2];
  ASSERT_EQ(::pipe2(go, O_CLOEXEC), 0);
  std::vector<gid_t> groups = outsider.groups;
  pid_t planter = ::fork();
  ASSERT_GE(planter, 0);
  if (planter == 0) {
    // Only system calls: the test may have threads.
    if (::setgroups(groups.size(), groups.data()) != 0 || ::setgid(outsider.gid) != 0 ||
        ::setuid(outsider.uid) != 0 || ::mkdir(trap.c_str(), 0711) != 0 ||
        ::chmod(trap.c_str(), 0711) != 0)
      _exit(1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(path.c_str(), 0666) != 0 || ::listen(fd, 8) != 0)
      _exit(2);
    (void)!::write(report[1], "R", 1);
    char byte = 0;
    (void)!::read(go[0], &byte, 1);  // the console has ended
    int taken = ::accept(fd, nullptr, nullptr);
    if (taken < 0) _exit(0);  // nobody connected
    char data[64];
    alignas(cmsghdr) char control[CMSG_SPACE(8 * sizeof(int))] = {};
    iovec part{data, sizeof data};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    pollfd polled{taken, POLLIN, 0};
    if (::poll(&polled, 1, 0) == 1 && ::recvmsg(taken, &message, MSG_DONTWAIT) > 0 &&
        message.msg_controllen > 0)
      _exit(4);  // descriptors came
    _exit(3);    // a connection came
  }
  ::close(report[1]);
  ::close(go[0]);
  char byte = 0;
  bool listening = ::read(report[0], &byte, 1) == 1;
  ::close(report[0]);
  run_result fooled;
  if (listening) {
    session program(dir.path(), [&] {
      session::options how = As(second);
      how.env = {{"NETPRINTER_TMPDIR", planted_root.path()}};
      return how;
    }());
    program.Send("lee\na.txt\n");
    program.Close_Input();
    fooled.status = program.Wait_Exit(20s);
    fooled.out = program.Out();
    fooled.err = program.Err();
  }
  (void)!::write(go[1], "G", 1);
  ::close(go[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(planter, &status, 0), planter);
  ASSERT_TRUE(listening);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "3: the planted socket was connected, 4: it got descriptors";
  EXPECT_EQ(fooled.status, 1);
  EXPECT_EQ(fooled.out, "");
  EXPECT_NE(fooled.err.find("is not a private folder of " + first.name), std::string::npos)
      << fooled.err;
  console->Close_Input();
  EXPECT_EQ(console->Wait_Exit(), 0);
  EXPECT_EQ(dir.Read("consumables.txt"), "3000 100");
}

// The descriptors of a process that are terminals (pseudo-terminal slaves).
int Terminals_Held_By(pid_t pid) {
  int count = 0;
  std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(fds, error)) {
    struct stat info {};
    if (::stat(entry.path().c_str(), &info) == 0 && S_ISCHR(info.st_mode) &&
        ::major(info.st_rdev) >= 136 && ::major(info.st_rdev) <= 143)
      ++count;
  }
  return count;
}

// The second user's console at a terminal: its terminal never reaches the
// first user's printer, only pipes do; the stop button it presses stops the
// first user's print, and Ctrl-C ends it as SIGINT ends a program.
TEST_F(GroupUsers, SecondUsersTerminalStaysItsOwn) {
  auto console = First_Console();
  ASSERT_TRUE(console->Send("kim\nlong.txt\n"));
  ASSERT_TRUE(console->Wait_For("3.Printing")) << console->Out();
  std::vector<pid_t> printers = Printers_In(dir.path());
  ASSERT_EQ(printers.size(), 1u);

  pty_session::options how;
  how.env = Env();
  how.run_as = second.uid;
  how.run_gid = second.gid;
  how.run_groups = second.groups;
  pty_session terminal(dir.path(), how);
  ASSERT_TRUE(terminal.Wait_Screen("Input Your ID(<=10)"));
  EXPECT_EQ(Terminals_Held_By(printers[0]), 0) << "the printer holds the console's terminal";
  ASSERT_TRUE(terminal.Type("stop\n"));
  ASSERT_TRUE(console->Wait_For("Waiting")) << console->Out();
  ASSERT_TRUE(terminal.Wait_Screen("!!!!!Stop Button!!!!!")) << terminal.Raw();
  ASSERT_TRUE(terminal.Wait_Screen("Input Your Txtfile(<=20)")) << terminal.Raw();
  EXPECT_EQ(Terminals_Held_By(printers[0]), 0);
  ASSERT_TRUE(terminal.Type("\x03"));
  EXPECT_EQ(terminal.Wait_Exit(), 128 + SIGINT);
  // The probe sees a terminal where one is passed: the first user's own
  // console at a terminal hands its printer that terminal.
  pty_session::options own = how;
  own.run_as = first.uid;
  own.run_gid = first.gid;
  own.run_groups = first.groups;
  pty_session owner(dir.path(), own);
  ASSERT_TRUE(owner.Wait_Screen("Input Your ID(<=10)"));
  EXPECT_GE(Terminals_Held_By(printers[0]), 1);
  ASSERT_TRUE(owner.Type("\x04"));  // Ctrl-D: the end of its input
  EXPECT_EQ(owner.Wait_Exit(), 0);

  std::string log = Printlog_Of(dir);
  EXPECT_NE(log.find(" kim long.txt "), std::string::npos) << log;
  EXPECT_NE(log.find(" stopped\n"), std::string::npos) << log;
  console->Close_Input();
  EXPECT_EQ(console->Wait_Exit(), 0);
}

// The administrator's password typed at the second user's terminal, whose
// terminal stays in its own console program: the printer tells that program
// to hide the echo of the answer, and to show it again after, so the
// password never shows while the next answer does.
TEST_F(GroupUsers, SecondUsersPasswordIsNotEchoed) {
  session::options serve = As(first, {"--serve"});
  serve.env["NETPRINTER_ADMIN_PASSWORD"] = "s3cret";
  session printer(dir.path(), serve);
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (Printers_In(dir.path()).empty() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  ASSERT_EQ(Printers_In(dir.path()).size(), 1u) << printer.Err();

  pty_session::options how;
  how.env = Env();
  how.run_as = second.uid;
  how.run_gid = second.gid;
  how.run_groups = second.groups;
  pty_session terminal(dir.path(), how);
  ASSERT_TRUE(terminal.Wait_Screen("Input Your ID(<=10)")) << terminal.Raw();
  ASSERT_TRUE(terminal.Type("admin\n"));
  ASSERT_TRUE(terminal.Wait_Screen("Input Admin Password")) << terminal.Raw();
  ASSERT_TRUE(terminal.Type("s3cret\n"));
  ASSERT_TRUE(terminal.Wait_Screen("Input Your Txtfile(<=20)")) << terminal.Raw();
  EXPECT_EQ(terminal.Raw().find("s3cret"), std::string::npos) << terminal.Raw();
  ASSERT_TRUE(terminal.Type("shown1\n"));
  EXPECT_TRUE(terminal.Wait_Screen("shown1")) << "the echo is back for the next answer";
  ASSERT_TRUE(terminal.Type("\x03"));
  EXPECT_EQ(terminal.Wait_Exit(), 128 + SIGINT);
}

// The second user's console at a terminal edits its answers in its own
// editor: Backspace's edit is what reaches the printer, and Tab completes
// and lists names in a folder only the second user can read (the printer's
// user cannot list it, so the names come from the console program); Ctrl-Z
// stops it with its terminal put back; Ctrl-D on an empty line ends it.
TEST_F(GroupUsers, SecondUsersEditorCompletesWithItsOwnRights) {
  ASSERT_EQ(::mkdir(dir.File("own").c_str(), 0700), 0);
  ASSERT_EQ(::chown(dir.File("own").c_str(), second.uid, group_id), 0);
  for (const char* name : {"own/deep1.txt", "own/deep2.txt"}) {
    dir.Write(name, "hello\n");
    ASSERT_EQ(::chown(dir.File(name).c_str(), second.uid, group_id), 0);
    ASSERT_EQ(::chmod(dir.File(name).c_str(), 0600), 0);
  }
  auto console = First_Console();
  ASSERT_TRUE(console->Send("kim\na.txt\n"));
  ASSERT_TRUE(console->Wait_For("Done Printing")) << console->Out() << console->Err();

  pty_session::options how;
  how.env = Env();
  how.run_as = second.uid;
  how.run_gid = second.gid;
  how.run_groups = second.groups;
  pty_session terminal(dir.path(), how);
  ASSERT_TRUE(terminal.Wait_Screen("Input Your ID(<=10)")) << terminal.Raw();
  ASSERT_TRUE(terminal.Type("leex\x7f\n"));
  ASSERT_TRUE(terminal.Wait_Screen("Input Your Txtfile(<=20)")) << terminal.Raw();
  // Ctrl-Z while the answer is half typed: stopped, the terminal is as it
  // was found; continued, the half answer is there to complete.
  auto on_line = [&](const char* text) {
    return terminal.Wait_Until([&] { return terminal.Cursor_Line() == text; });
  };
  ASSERT_TRUE(terminal.Type("ow"));
  ASSERT_TRUE(on_line("ow")) << terminal.Raw();
  ASSERT_TRUE(terminal.Type("\x1a"));
  ASSERT_TRUE(terminal.Wait_Stopped()) << terminal.Raw();
  const tcflag_t line_modes = ICANON | ECHO | ISIG;
  EXPECT_EQ(terminal.Modes().c_lflag & line_modes, terminal.Initial_Modes().c_lflag & line_modes);
  ASSERT_TRUE(terminal.Continue());
  ASSERT_TRUE(on_line("ow")) << terminal.Raw();
  ASSERT_TRUE(terminal.Type("\t"));
  ASSERT_TRUE(on_line("own/")) << terminal.Raw();
  ASSERT_TRUE(terminal.Type("\t"));
  ASSERT_TRUE(on_line("own/deep")) << terminal.Raw();
  ASSERT_TRUE(terminal.Type("\t"));
  ASSERT_TRUE(terminal.Wait_Screen("deep1.txt  deep2.txt")) << terminal.Raw();
  ASSERT_TRUE(terminal.Type("1.txt\n"));
  ASSERT_TRUE(terminal.Wait_Screen("Done Printing")) << terminal.Raw();
  ASSERT_TRUE(terminal.Wait_Screen("Input Your ID(<=10)", 10s, 2)) << terminal.Raw();
  ASSERT_TRUE(terminal.Type("\x04"));
  EXPECT_EQ(terminal.Wait_Exit(), 0) << terminal.Raw();
  EXPECT_EQ(terminal.Modes().c_lflag & line_modes, terminal.Initial_Modes().c_lflag & line_modes)
      << "the terminal is put back at the end";

  std::string log = Printlog_Of(dir);
  EXPECT_NE(log.find(" lee own/deep1.txt "), std::string::npos) << log;
  EXPECT_EQ(log.find("leex"), std::string::npos) << log;
  console->Close_Input();
  EXPECT_EQ(console->Wait_Exit(), 0);
}

}  // namespace
