// netprinter --status through the real programs: with a printer serving two
// consoles it shows the running job, who waits and a left-over entry, and
// changes nothing; with no printer it shows the files as they are and makes
// nothing; a data file it cannot read ends it with the fatal lines; a socket
// of another user is never asked.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "session.h"
#include "temp_dir.h"
#include "test_text.h"
#include "wait_until.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* id_prompt = "Input Your ID(<=10)\n";
const std::regex time_line("^Time \\d{4}-\\d{1,2}-\\d{1,2}day \\d{1,2}:\\d{1,2}:\\d{1,2}\n");

// Every file of the folder by name, with the data files' bytes.
std::map<std::string, std::string> Folder_Of(const temp_dir& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    std::string name = entry.path().filename().string();
    bool data =
        name == "consumables.txt" || name == "registereduser.txt" || name == "waitqueue.txt";
    files[name] = data ? dir.Read(name).value_or("<unreadable>") : "";
  }
  return files;
}

// Runs netprinter --status in dir.
run_result Status_Of(const temp_dir& dir, const session::environment& env = {}) {
  session program(dir.path(), session::options{.env = env, .args = {"--status"}});
  program.Close_Input();
  run_result result;
  result.status = program.Wait_Exit(10s);
  result.out = program.Out();
  result.err = program.Err();
  return result;
}

// The text after the time line, which differs between runs; empty when the
// text does not begin with one.
std::string After_Time(const std::string& text) {
  std::smatch found;
  if (!std::regex_search(text, found, time_line)) return {};
  return found.suffix().str();
}

// A printer printing kim's long job and lee's job waiting behind it, beside
// a left-over entry: the status names each, takes the levels and the page
// from the printer, and changes nothing; the printer goes on serving both
// consoles (a stop, then lee's print).
TEST(Status, ShowsTheRunningJobWhoWaitsAndWhatIsLeftOver) {
  temp_dir dir;
  dir.Write("consumables.txt", "3000 100");
  dir.Write("registereduser.txt", "kim\nlee");
  dir.Write("waitqueue.txt", "old.txt");
  dir.Write("long.txt", Lines(200));  // 21 pages
  dir.Write("b.txt", "b\n");
  session kim(dir.path());
  ASSERT_TRUE(kim.Wait_For(id_prompt)) << kim.Err();
  kim.Send("kim\nlong.txt\n");
  ASSERT_TRUE(kim.Wait_For("3.Printing")) << kim.Out();
  session lee(dir.path());
  ASSERT_TRUE(lee.Wait_For(id_prompt)) << lee.Err();
  lee.Send("lee\nb.txt\n");
  ASSERT_TRUE(Wait_Until([&] { return dir.Read("waitqueue.txt") == "old.txt\nlong.txt\nb.txt"; }));
  // lee's start waits for the printer: the queue holds it, nothing more will change.
  ASSERT_TRUE(lee.Wait_For("Your file need"));
  auto before = Folder_Of(dir);
  before.erase("result_of_long.txt");  // the print goes on meanwhile

  run_result status = Status_Of(dir);
  auto after = Folder_Of(dir);
  after.erase("result_of_long.txt");

  EXPECT_EQ(status.status, 0);
  EXPECT_EQ(status.err, "");
  std::string levels = dir.Read("consumables.txt").value_or("");
  std::replace(levels.begin(), levels.end(), ' ', ',');
  const std::regex expected(
      "Remain ink is (\\d+),paper is (\\d+)\n"
      "Printing kim's long\\.txt, page (\\d+) of 21\n"
      "Wait queue: 3 entries\n"
      "1\\. File old\\.txt left over\n"
      "2\\. File long\\.txt printing, user kim\n"
      "3\\. File b\\.txt waiting, user lee\n");
  std::smatch found;
  std::string rest = After_Time(status.out);
  ASSERT_TRUE(std::regex_match(rest, found, expected)) << status.out;
  EXPECT_EQ(found[1].str() + "," + found[2].str(), levels);
  int page = std::stoi(found[3].str());
  EXPECT_TRUE(page >= 1 && page <= 21) << page;
  EXPECT_EQ(after, before) << "the status changed the folder";
  EXPECT_FALSE(dir.Exists("result_of_b.txt"));

  kim.Send("stop\nnope.txt\n");
  ASSERT_TRUE(kim.Wait_For("!!!!!Stop Button!!!!!")) << kim.Out();
  ASSERT_TRUE(lee.Wait_For("3.Done Printing")) << lee.Out();
  EXPECT_EQ(dir.Read("result_of_b.txt"), "b\r\n");
  kim.Close_Input();
  lee.Close_Input();
  EXPECT_EQ(kim.Wait_Exit(), 0);
  EXPECT_EQ(lee.Wait_Exit(), 0);
  EXPECT_EQ(dir.Read("waitqueue.txt"), "old.txt");
}

// With no printer the status is the files as they are, every entry left
// over, and it makes nothing: no queue, no printer, no socket folder. A data
// file it cannot read ends it with the fatal lines the program uses for it.
TEST(Status, WithoutPrinterShowsTheFilesAndStartsNothing) {
  struct row {
    const char* name;
    const char* levels;  // nullptr: missing
    const char* queue;   // nullptr: missing
    int status;
    std::string out;  // after the time line
    std::string err;  // its beginning
  };
  const row rows[] = {
      {"left-over entries", "500 10", "old.txt\nx\x1b[2J.txt", 0,
       "Remain ink is 500,paper is 10\nNo printer serves this folder\nWait queue: 2 entries\n"
       "1. File old.txt left over\n2. File x?[2J.txt left over\n",
       ""},
      {"no queue", "3000 100", nullptr, 0,
       "Remain ink is 3000,paper is 100\nNo printer serves this folder\nWait queue: 0 entries\n",
       ""},
      {"no levels", nullptr, "a.txt", 1, "",
       "Cannot open input file....\nconsumables.txt: No such file or directory\n"},
      {"levels that are no numbers", "lots", "", 1, "",
       "consumables.txt must hold two integers, ink then paper\n"},
      {"a queue that is a link", "1 1", "->", 1, "",
       "you move or delete waitqueue.txt during program being don't do that....\nwaitqueue.txt"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    temp_dir dir;
    temp_dir root;  // the socket folder's parent, which stays empty
    temp_dir elsewhere;
    if (r.levels != nullptr) dir.Write("consumables.txt", r.levels);
    if (r.queue != nullptr && std::string(r.queue) == "->") {
      elsewhere.Write("q", "secret.txt");
      fs::create_symlink(elsewhere.File("q"), dir.File("waitqueue.txt"));
    } else if (r.queue != nullptr) {
      dir.Write("waitqueue.txt", r.queue);
    }
    auto before = Folder_Of(dir);
    run_result status = Status_Of(dir, {{"NETPRINTER_TMPDIR", root.path()}});
    EXPECT_EQ(status.status, r.status);
    if (r.status == 0) {
      EXPECT_EQ(After_Time(status.out), r.out) << status.out;
      EXPECT_EQ(status.err, "");
    } else {
      EXPECT_EQ(status.out, "");
      EXPECT_TRUE(status.err.starts_with(r.err)) << status.err;
      EXPECT_EQ(Count_Of(status.err, "\n"), Count_Of(r.err, "\n") + (r.err.back() == '\n' ? 0 : 1))
          << status.err;
    }
    EXPECT_EQ(Folder_Of(dir), before);
    EXPECT_TRUE(fs::is_empty(root.path()));
    EXPECT_TRUE(Printers_In(dir.path()).empty());
  }
}

// A socket at the printer's name that another user listens on is never
// asked: the status says whose it is and ends with status 1, touching
// nothing.
TEST(Status, RefusesAnotherUsersSocket) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  temp_dir dir;
  dir.Write("consumables.txt", "3000 100");
  dir.Write("waitqueue.txt", "a.txt");
  temp_dir root;
  std::string folder = root.path() + "/netprinter-" + std::to_string(geteuid());
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  struct stat info {};
  ASSERT_EQ(stat(dir.path().c_str(), &info), 0);
  std::string path =
      folder + "/" + std::to_string(info.st_dev) + "-" + std::to_string(info.st_ino) + ".socket";
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t other = fork();
  if (other == 0) {
    // Bound as root, listening as nobody: the credentials a peer sees are
    // those of the listen.
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0 ||
        listen(fd, 8) != 0)
      _exit(1);
    (void)!write(ready[1], "R", 1);
    for (;;) pause();
  }
  close(ready[1]);
  char byte = 0;
  bool listening = read(ready[0], &byte, 1) == 1;
  close(ready[0]);
  run_result status;
  if (listening) status = Status_Of(dir, {{"NETPRINTER_TMPDIR", root.path()}});
  kill(other, SIGKILL);
  waitpid(other, nullptr, 0);
  ASSERT_TRUE(listening);
  EXPECT_EQ(status.status, 1);
  EXPECT_EQ(status.out, "");
  EXPECT_NE(status.err.find("belongs to"), std::string::npos) << status.err;
  EXPECT_NE(status.err.find(path), std::string::npos) << status.err;
  EXPECT_EQ(Count_Of(status.err, "\n"), 1) << status.err;
  EXPECT_TRUE(fs::exists(path));
  EXPECT_EQ(dir.Read("waitqueue.txt"), "a.txt");
}

}  // namespace
