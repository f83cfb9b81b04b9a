// Many consoles of one printer: every netprinter started in a folder is a
// console of the folder's printer. Through the real programs over pipes: each
// console's dialogue is a lone program's, they share the queue, the levels
// and the stop button, each ends alone, the printer's end reaches them all,
// and the socket is a boundary that no planted file, hostile peer or other
// user crosses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "printer_consoles.h"
#include "raw_peer.h"
#include "session.h"
#include "temp_dir.h"
#include "test_text.h"
#include "wait_until.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* id_prompt = "Input Your ID(<=10)\n";
constexpr const char* stop_report = "!!!!!Stop Button!!!!!";

void Write_File(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// The board's clock line, which differs between runs.
std::string Without_Time(const std::string& text) {
  static const std::regex time_line("\\*+1\\. Time [^\n]*\n");
  return std::regex_replace(text, time_line, "<time>\n");
}

class ManyConsoles : public testing::Test {
 protected:
  void SetUp() override { Lay_Out(dir); }

  static void Lay_Out(const temp_dir& where) {
    where.Write("consumables.txt", "3000 100");
    where.Write("registereduser.txt", "kim\nlee\npark");
    where.Write("waitqueue.txt", "");
    where.Write("long.txt", Lines(200));  // 20 pages: 20 s
    where.Write("a.txt", "hello\n");
  }

  // A console that has shown its first prompt.
  std::unique_ptr<session> Console(const session::environment& env = {}) {
    return Prompted_Console(dir, env);
  }

  temp_dir dir;
};

// With no other console acting, each console's transcript is the lone
// program's for the same answers (clock aside), and no text of one reaches
// the other.
TEST_F(ManyConsoles, EachConsoleIsALoneProgram) {
  const std::string user_answers = "kim\nnope.txt\nnobody\na.txt\nstop\n";
  const std::string admin_answers = Admin_Pass("current") + Admin_Pass("add", "park2");
  temp_dir lone;
  Lay_Out(lone);
  run_result lone_user = Run_Program(lone.path(), user_answers);
  run_result lone_admin = Run_Program(lone.path(), admin_answers);

  auto user = Console();
  auto admin = Console();
  auto third = Console();
  user->Send(user_answers);
  ASSERT_TRUE(user->Wait_For(stop_report));
  user->Close_Input();
  EXPECT_EQ(user->Wait_Exit(), 0);
  admin->Send(admin_answers);
  admin->Close_Input();
  EXPECT_EQ(admin->Wait_Exit(), 0);
  third->Close_Input();
  EXPECT_EQ(third->Wait_Exit(), 0);

  EXPECT_EQ(Without_Time(user->Out()), Without_Time(lone_user.out));
  EXPECT_EQ(Without_Time(admin->Out()), Without_Time(lone_admin.out));
  EXPECT_EQ(third->Out(), "Welcome to Network Printer\n\nInput Your ID(<=10)\n");
  for (session* s : {user.get(), admin.get(), third.get()}) EXPECT_EQ(s->Err(), "");
  EXPECT_EQ(dir.Read("registereduser.txt"), lone.Read("registereduser.txt"));
  EXPECT_EQ(dir.Read("consumables.txt"), lone.Read("consumables.txt"));
}

// A page of 50 MB of NUL bytes (no ink, one page) holds the printer no
// longer than its copy into the result takes: another console's one-page job
// behind it prints within a generous bound, and the NUL job's result holds
// every byte. Written a byte at a time, the copy held the printer for half a
// minute.
TEST_F(ManyConsoles, PageOfNulBytesHoldsThePrinterBriefly) {
  constexpr std::size_t size = std::size_t{50} << 20;
  dir.Write("nul.txt", std::string(size, '\0'));
  auto first = Console();
  auto second = Console();
  first->Send("kim\nnul.txt\n");
  ASSERT_TRUE(first->Wait_For("3.Printing", 20s)) << first->Out();
  second->Send("lee\na.txt\n");
  ASSERT_TRUE(second->Wait_For("3.Done Printing", 20s)) << second->Out();
  ASSERT_TRUE(first->Wait_For("3.Done Printing", 20s)) << first->Out();
  EXPECT_EQ(dir.Read("result_of_a.txt"), "hello\r\n");
  std::optional<std::string> result = dir.Read("result_of_nul.txt");
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->size(), size);
  EXPECT_EQ(result->find_first_not_of('\0'), std::string::npos);
  EXPECT_EQ(dir.Read("consumables.txt"), "2995 98");
  for (session* s : {first.get(), second.get()}) {
    s->Close_Input();
    EXPECT_EQ(s->Wait_Exit(), 0);
    EXPECT_EQ(s->Err(), "");
  }
}

// Consoles whose jobs wait behind a long print fill the queue: the running
// job and five waiting ones hold its six places, the seventh request is
// refused. A stop from that console ends the long print, and both it and
// the owner of the print get the stop report; the waiting jobs then print.
TEST_F(ManyConsoles, WaitingJobsFillTheQueueAndAnyConsoleStopsThePrint) {
  auto owner = Console();
  Start_Long_Job(dir, *owner);
  std::vector<std::unique_ptr<session>> waiting;
  for (int i = 1; i <= 5; ++i) {
    SCOPED_TRACE("waiting job " + std::to_string(i));
    dir.Write("w" + std::to_string(i) + ".txt", "w\n");
    waiting.push_back(Console());
    waiting.back()->Send("lee\nw" + std::to_string(i) + ".txt\n");
    ASSERT_TRUE(Wait_Until([&] { return Queue_Length(dir) == static_cast<std::size_t>(i + 1); }))
        << dir.Read("waitqueue.txt").value_or("");
  }
  auto seventh = Console();
  seventh->Send("park\na.txt\n");
  ASSERT_TRUE(seventh->Wait_For("!!!!!Wait queue is full!!!!!")) << seventh->Out();
  EXPECT_EQ(Queue_Length(dir), 6u);

  seventh->Send("stop\n");
  ASSERT_TRUE(seventh->Wait_For(stop_report));
  ASSERT_TRUE(owner->Wait_For(stop_report)) << owner->Out();
  for (auto& w : waiting) {
    EXPECT_EQ(w->Count(stop_report), 0);
    ASSERT_TRUE(w->Wait_For("3.Done Printing", 20s)) << w->Out();
  }
  EXPECT_EQ(dir.Read("result_of_long.txt").value_or("").find("l199"), std::string::npos);
  for (auto* s : {owner.get(), seventh.get()}) s->Close_Input();
  for (auto& w : waiting) w->Close_Input();
  for (auto* s : {owner.get(), seventh.get()}) EXPECT_EQ(s->Wait_Exit(), 0) << s->Err();
  for (auto& w : waiting) EXPECT_EQ(w->Wait_Exit(), 0) << w->Err();
  EXPECT_EQ(dir.Read("waitqueue.txt"), "");
  // Six one-page jobs of two characters after the long one's 20 pages.
  // The long job's 690 characters on 21 pages, then five of one each; the
  // stop keeps the charge.
  EXPECT_EQ(dir.Read("consumables.txt"), "2305 74");
}

// Each way a console ends ends it alone: the end of input waits for its own
// print only; SIGTERM during its print stops it (the entry goes, status 143
// with its line); SIGKILL while its job waits loses the entry within a
// second. The other console goes on.
TEST_F(ManyConsoles, EachConsoleEndsAlone) {
  auto printing = Console();
  Start_Long_Job(dir, *printing);
  {
    SCOPED_TRACE("end of input with another console's print running");
    auto idle = Console();
    auto begin = std::chrono::steady_clock::now();
    idle->Close_Input();
    EXPECT_EQ(idle->Wait_Exit(), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s) << "it waited for another's print";
  }
  {
    SCOPED_TRACE("SIGKILL while its job waits");
    auto waiter = Console();
    waiter->Send("lee\na.txt\n");
    ASSERT_TRUE(Wait_Until([&] { return Queue_Length(dir) == 2; }));
    waiter->Kill(SIGKILL);
    EXPECT_EQ(waiter->Wait_Exit(), -1);
    EXPECT_TRUE(Wait_Until([&] { return Queue_Length(dir) == 1; }, 1500ms))
        << dir.Read("waitqueue.txt").value_or("");
  }
  {
    SCOPED_TRACE("SIGTERM during its print");
    auto other = Console();
    printing->Kill(SIGTERM);
    EXPECT_EQ(printing->Wait_Exit(), 128 + SIGTERM);
    EXPECT_EQ(printing->Err(), "Ended by SIGTERM (termination request)\n");
    EXPECT_EQ(dir.Read("waitqueue.txt"), "");
    EXPECT_EQ(printing->Count(stop_report), 0);
    // The other console is untouched and the printer free.
    other->Send("kim\na.txt\n");
    ASSERT_TRUE(other->Wait_For("3.Done Printing")) << other->Out();
    other->Close_Input();
    EXPECT_EQ(other->Wait_Exit(), 0);
    EXPECT_EQ(other->Err(), "");
  }
  {
    SCOPED_TRACE("end of input with its own print running");
    dir.Write("three.txt", Lines(25));
    auto own = Console();
    own->Send("kim\nthree.txt\n");
    ASSERT_TRUE(own->Wait_For("3.Printing"));
    own->Close_Input();
    EXPECT_EQ(own->Wait_Exit(), 0);
    EXPECT_EQ(own->Count("3.Done Printing"), 1) << own->Out();
    EXPECT_EQ(dir.Read("result_of_three.txt"), Printed_Lines(25));
  }
}

// Two waiting jobs that each fit the levels at their admission but not both:
// once the running print is stopped, the first queued prints and is
// charged; the second gets the refusal at its start, nothing charged, its
// entry gone, and its console goes on.
TEST_F(ManyConsoles, TwoWaitingJobsThatFitOnlyOneAtATime) {
  // The long job takes 690 ink and 21 pages, leaving 100 ink: room for one
  // job of 60, not two.
  dir.Write("consumables.txt", "790 100");
  dir.Write("sixty.txt", std::string(60, 'x') + "\n");
  auto owner = Console();
  Start_Long_Job(dir, *owner);
  auto first = Console();
  auto second = Console();
  first->Send("lee\nsixty.txt\n");
  ASSERT_TRUE(Wait_Until([&] { return Queue_Length(dir) == 2; }));
  second->Send("park\nsixty.txt\n");
  ASSERT_TRUE(Wait_Until([&] { return Queue_Length(dir) == 3; }));
  ASSERT_EQ(dir.Read("consumables.txt"), "100 79");
  owner->Send("stop\n");
  ASSERT_TRUE(first->Wait_For("3.Done Printing")) << first->Out();
  ASSERT_TRUE(second->Wait_For("!!!!!No Consumables!!!!!")) << second->Out();
  ASSERT_TRUE(second->Wait_For(id_prompt, 10s, 2)) << second->Out();
  EXPECT_EQ(second->Count("3.Done Printing"), 0) << second->Out();
  EXPECT_EQ(second->Count("Your file need Ink 60, and Paper 1"), 1) << second->Out();
  EXPECT_EQ(dir.Read("consumables.txt"), "40 78");
  EXPECT_EQ(dir.Read("waitqueue.txt"), "");
  for (session* s : {owner.get(), first.get(), second.get()}) {
    s->Close_Input();
    EXPECT_EQ(s->Wait_Exit(), 0) << s->Err();
    EXPECT_EQ(s->Err(), "");
  }
}

// A printer serves 64 consoles; the next console program is refused with a
// message and exit 1, writing nothing on stdout and touching nothing.
TEST_F(ManyConsoles, SixtyFifthConsoleIsRefused) {
  std::vector<std::unique_ptr<session>> consoles;
  for (int i = 0; i < 64; ++i) {
    SCOPED_TRACE("console " + std::to_string(i + 1));
    consoles.push_back(Console());
    ASSERT_FALSE(HasFailure());
  }
  run_result refused = Run_Program(dir.path(), "kim\na.txt\n", {}, 10s);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "The printer of this folder serves 64 consoles already\n");
  EXPECT_FALSE(dir.Exists("result_of_a.txt"));
  EXPECT_EQ(dir.Read("waitqueue.txt"), "");
  for (auto& c : consoles) c->Close_Input();
  for (auto& c : consoles) EXPECT_EQ(c->Wait_Exit(), 0) << c->Err();
}

// A console whose output is never read holds up only itself: with its pipe
// full and its dialogue held, another console prints, stops and ends as if
// alone, and the held console still ends by a signal with its status and
// its line.
TEST_F(ManyConsoles, ConsoleThatNeverReadsHoldsUpOnlyItself) {
  std::string answers;
  for (int i = 0; i < 1000; ++i) answers += "nobody\n";  // some 600 KB of replies
  dir.Write("answers", answers);
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  std::vector<std::string> argv = {NETPRINTER_BIN};
  std::vector<std::string> environment = Program_Environment({});
  pid_t silent = fork();
  if (silent == 0) {
    int in = open((dir.path() + "/answers").c_str(), O_RDONLY);
    int errors = open((dir.path() + "/errors").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || errors < 0 || dup2(in, 0) != 0 || dup2(ends[1], 1) != 1 || dup2(errors, 2) != 2 ||
        chdir(dir.path().c_str()) != 0)
      _exit(127);
    auto args = Exec_Pointers(argv);
    auto envp = Exec_Pointers(environment);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  ASSERT_GT(silent, 0);
  close(ends[1]);
  int unread = ends[0];
  // Held once its pipe is full (its pieces leave some of each page free).
  EXPECT_TRUE(Wait_Until([&] {
    int queued = 0;
    return ioctl(unread, FIONREAD, &queued) == 0 && queued >= 48 * 1024;
  }));
  auto other = Console();
  other->Send("kim\na.txt\n");
  ASSERT_TRUE(other->Wait_For("3.Done Printing")) << other->Out();
  other->Send("stop\n");
  ASSERT_TRUE(other->Wait_For(stop_report)) << other->Out();
  other->Close_Input();
  EXPECT_EQ(other->Wait_Exit(), 0);
  EXPECT_EQ(other->Err(), "");
  kill(silent, SIGTERM);
  int status = -1;
  bool ended = Wait_Until([&] { return waitpid(silent, &status, WNOHANG) == silent; });
  if (!ended) {
    kill(silent, SIGKILL);
    waitpid(silent, &status, 0);
  }
  close(unread);
  EXPECT_TRUE(ended);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGTERM) << status;
  EXPECT_EQ(dir.Read("errors"), "Ended by SIGTERM (termination request)\n");
}

// The administrator's password stays its console's: the printer that a
// console starts does not carry that console's setting in its environment,
// where it would outlive the console.
TEST_F(ManyConsoles, PrinterStartedByAConsoleCarriesNoPassword) {
  auto console = Console();
  std::vector<pid_t> printers = Printers_In(dir.path());
  ASSERT_EQ(printers.size(), 1u);
  std::ifstream file("/proc/" + std::to_string(printers[0]) + "/environ", std::ios::binary);
  std::string environment((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_NE(environment.find("PATH="), std::string::npos) << "environment unread";
  EXPECT_EQ(environment.find("NETPRINTER_ADMIN_PASSWORD"), std::string::npos);
  EXPECT_EQ(environment.find(test_admin_password), std::string::npos);
  console->Send(Admin_Pass("current"));
  ASSERT_TRUE(console->Wait_For("Registered User List")) << console->Out();
  console->Close_Input();
  EXPECT_EQ(console->Wait_Exit(), 0);
}

// A fatal file error ends the printer: every console writes the fatal
// message and its reason line and exits 1.
TEST_F(ManyConsoles, FatalErrorReachesEveryConsole) {
  auto first = Console();
  auto second = Console();
  fs::remove(dir.File("registereduser.txt"));
  first->Send("kim\na.txt\n");
  const std::string fatal =
      "Registered File Dismiss.....\nregistereduser.txt: No such file or directory\n";
  for (session* s : {first.get(), second.get()}) {
    EXPECT_EQ(s->Wait_Exit(), 1);
    EXPECT_EQ(s->Err(), fatal);
  }
}

// A printer killed outright: every console says so in one line and exits 1;
// the next start works, and the queue command clears the entries it left.
TEST_F(ManyConsoles, PrinterKilledOutright) {
  auto first = Console();
  auto second = Console();
  Start_Long_Job(dir, *first);
  second->Send("lee\na.txt\n");
  ASSERT_TRUE(Wait_Until([&] { return Queue_Length(dir) == 2; }));
  std::vector<pid_t> printers = Printers_In(dir.path());
  ASSERT_EQ(printers.size(), 1u);
  kill(printers[0], SIGKILL);
  for (session* s : {first.get(), second.get()}) {
    EXPECT_EQ(s->Wait_Exit(), 1);
    EXPECT_EQ(s->Err(), Printer_Lost_Line(dir.path()));
  }
  ASSERT_TRUE(Reap_Printers(dir.path()));
  run_result next = Run_Program(dir.path(), Admin_Pass("queue"));
  EXPECT_EQ(next.status, 0) << next.err;
  EXPECT_NE(next.out.find("Dropped 2 stale queue entries\n"), std::string::npos) << next.out;
  EXPECT_EQ(dir.Read("waitqueue.txt"), "");
}

// Hostile peers on the socket (garbage, a hello that never comes, a peer
// that floods frames without one) are dropped alone: a console goes on.
TEST_F(ManyConsoles, HostilePeersBlockNoConsole) {
  auto console = Console();
  std::string path = Socket_Path(Program_Socket_Root(), dir.path());
  int garbage = Connect(path);
  ASSERT_GE(garbage, 0) << path;
  ASSERT_EQ(write(garbage, "\xff\xff\xff\xff garbage", 12), 12);
  int silent = Connect(path);
  ASSERT_GE(silent, 0);
  int flooding = Connect(path);
  ASSERT_GE(flooding, 0);
  fcntl(flooding, F_SETFL, O_NONBLOCK);
  std::string resize("\x03\x00\x04\x00\x18\x00\x50\x00", 8);
  for (int i = 0; i < 10000; ++i)
    if (write(flooding, resize.data(), resize.size()) < 0) break;
  console->Send(Admin_Pass("current"));
  ASSERT_TRUE(console->Wait_For("Registered User List")) << console->Out();
  auto newcomer = Console();
  newcomer->Close_Input();
  EXPECT_EQ(newcomer->Wait_Exit(), 0);
  console->Close_Input();
  EXPECT_EQ(console->Wait_Exit(), 0);
  for (int fd : {garbage, silent, flooding}) close(fd);
}

// Something planted in the socket folder's place (a link, a file, a folder
// open to others) stops a console: exit 1, a message naming it, nothing on
// stdout, nothing changed.
TEST_F(ManyConsoles, PlantedSocketFolderIsRefused) {
  struct row {
    const char* name;
    void (*plant)(const std::string& path, const std::string& elsewhere);
  } rows[] = {
      {"a link", [](const std::string& p, const std::string& e) { fs::create_symlink(e, p); }},
      {"a file", [](const std::string& p, const std::string&) { Write_File(p, "x"); }},
      {"a folder open to others",
       [](const std::string& p, const std::string&) {
         fs::create_directory(p);
         chmod(p.c_str(), 0755);
       }},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    temp_dir root;
    temp_dir elsewhere;
    std::string folder = root.path() + "/netprinter-" + std::to_string(geteuid());
    r.plant(folder, elsewhere.path());
    auto before = dir.Read("waitqueue.txt");
    run_result result =
        Run_Program(dir.path(), "kim\na.txt\n", {{"NETPRINTER_TMPDIR", root.path()}}, 10s);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find(folder), std::string::npos) << result.err;
    EXPECT_EQ(Count_Of(result.err, "\n"), 1) << result.err;
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
    EXPECT_FALSE(dir.Exists("result_of_a.txt"));
    EXPECT_EQ(dir.Read("waitqueue.txt"), before);
  }
}

// Runs argv as uid 65534 (nobody) through setpriv, in folder.
pid_t Start_As_Nobody(const std::string& folder, std::vector<std::string> argv,
                      const session::environment& env) {
  std::vector<std::string> full = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534",
                                   "--clear-groups"};
  full.insert(full.end(), argv.begin(), argv.end());
  std::vector<std::string> environment = Program_Environment(env);
  pid_t pid = fork();
  if (pid == 0) {
    int null_fd = open("/dev/null", O_RDWR);
    for (int fd = 0; fd <= 2; ++fd) dup2(null_fd, fd);
    if (chdir(folder.c_str()) != 0) _exit(127);
    auto args = Exec_Pointers(full);
    auto envp = Exec_Pointers(environment);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  return pid;
}

// Another Unix user's printer in the folder: a console is refused with a
// message naming the folder and the printer's owner, and touches nothing.
TEST_F(ManyConsoles, AnotherUsersPrinterIsRefused) {
  if (!Program_Runs_As(65534) || access("/usr/bin/setpriv", X_OK) != 0)
    GTEST_SKIP() << "needs root, setpriv and a program that nobody may run";
  temp_dir root;
  chmod(root.path().c_str(), 01777);
  chmod(dir.path().c_str(), 0777);
  pid_t printer = Start_As_Nobody(dir.path(), {NETPRINTER_BIN, "--serve"},
                                  {{"NETPRINTER_TMPDIR", root.path()}});
  ASSERT_TRUE(Wait_Until([&] { return Printers_In(dir.path()).size() == 1; }));
  auto before = dir.Read("consumables.txt");
  run_result result =
      Run_Program(dir.path(), "kim\na.txt\n", {{"NETPRINTER_TMPDIR", root.path()}}, 10s);
  kill(printer, SIGTERM);
  int status = 0;
  waitpid(printer, &status, 0);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  std::string folder = fs::canonical(dir.path()).string();
  EXPECT_NE(result.err.find(folder), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("nobody"), std::string::npos) << result.err;
  EXPECT_FALSE(dir.Exists("result_of_a.txt"));
  EXPECT_EQ(dir.Read("consumables.txt"), before);
}

// A working directory the user cannot write still works: a console reads
// the levels and users, and nothing new appears in the folder.
TEST_F(ManyConsoles, ReadOnlyWorkingDirectoryWorks) {
  if (!Program_Runs_As(65534) || access("/usr/bin/setpriv", X_OK) != 0)
    GTEST_SKIP() << "needs root, setpriv and a program that nobody may run";
  temp_dir root;
  chmod(root.path().c_str(), 01777);
  // The data files are the user's to read and write; only the folder is not.
  for (const char* name : {"consumables.txt", "registereduser.txt", "waitqueue.txt"})
    chmod(dir.File(name).c_str(), 0666);
  chmod(dir.path().c_str(), 0555);
  std::vector<std::string> before;
  for (const auto& entry : fs::directory_iterator(dir.path()))
    before.push_back(entry.path().filename().string());
  std::string out_path = root.path() + "/out";
  int out_fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
  ASSERT_GE(out_fd, 0);
  close(out_fd);
  chmod(out_path.c_str(), 0666);
  std::string input_path = root.path() + "/in";
  Write_File(input_path, Admin_Pass("current"));
  chmod(input_path.c_str(), 0644);
  pid_t console = Start_As_Nobody(
      dir.path(),
      {"/bin/sh", "-c", std::string(NETPRINTER_BIN) + " <" + input_path + " >" + out_path},
      {{"NETPRINTER_TMPDIR", root.path()}});
  int status = -1;
  ASSERT_TRUE(Wait_Until([&] { return waitpid(console, &status, WNOHANG) == console; }));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::ifstream out(out_path);
  std::string text((std::istreambuf_iterator<char>(out)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("Registered User List"), std::string::npos) << text;
  std::vector<std::string> after;
  for (const auto& entry : fs::directory_iterator(dir.path()))
    after.push_back(entry.path().filename().string());
  std::sort(before.begin(), before.end());
  std::sort(after.begin(), after.end());
  EXPECT_EQ(after, before);
  chmod(dir.path().c_str(), 0755);
}

}  // namespace
