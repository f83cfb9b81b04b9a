// Hostile names and planted files through the real program: a job name can
// reach nothing outside the working directory, the result name can only
// receive a result, a print never outgrows its charge, the rewrites leave
// every file of the user alone, and a data file that is no regular file ends
// the program at once. Every case also checks that the three data files are
// exactly as they must be.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "session.h"
#include "temp_dir.h"
#include "test_text.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* opening =
    "Welcome to Network Printer\n\nInput Your ID(<=10)\nInput Your Txtfile(<=20)\n";
constexpr const char* welcome_kim = "Welcome kim, We check about if print is possible.\n";
constexpr const char* next_prompt = "\nInput Your ID(<=10)\n";
constexpr const char* levels = "3000 100";
constexpr const char* users = "kim\nlee";
const char* const data_files[] = {"consumables.txt", "registereduser.txt", "waitqueue.txt"};

std::string Repeat(const std::string& part, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += part;
  return out;
}

// A job that prints for over two seconds, to keep a second one waiting for
// the printer; a one-page job's estimate releases only its first page early.
const std::string first_job = Lines(35);
const printed_job first_print = Print_Of(first_job);

// The levels after the first job and a second of second_ink were charged.
std::string Levels_After_Both(std::int64_t second_ink) {
  return std::to_string(3000 - first_print.ink - second_ink) + " " +
         std::to_string(100 - first_print.pages - 1);
}

std::string Need(int ink, int paper) {
  return "Your file need Ink " + std::to_string(ink) + ", and Paper " + std::to_string(paper) +
         "\n";
}

// The working directory is a folder inside the temporary one, so that the
// test can keep files just outside it: secret.txt, and what a case plants.
class Trust : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directory(work);
    Put("consumables.txt", levels);
    Put("registereduser.txt", users);
    Put("waitqueue.txt", "");
    outer.Write("secret.txt", "the secret\n");
  }

  std::string Path(const std::string& name) const { return work + "/" + name; }
  void Put(const std::string& name, const std::string& content) const {
    outer.Write("work/" + name, content);
  }
  std::optional<std::string> Get(const std::string& name) const {
    return outer.Read("work/" + name);
  }
  void Link(const std::string& target, const std::string& name) const {
    fs::create_symlink(target, Path(name));
  }

  // The data files as they are now; one that is no regular file is only
  // named (reading a FIFO would block).
  std::map<std::string, std::optional<std::string>> Data() const {
    std::map<std::string, std::optional<std::string>> now;
    for (const char* name : data_files) {
      std::error_code error;
      if (fs::exists(fs::symlink_status(Path(name), error)) &&
          !fs::is_regular_file(Path(name), error))
        now[name] = "<no regular file>";
      else
        now[name] = Get(name);
    }
    return now;
  }
  // Every name under the working directory, links not followed.
  std::vector<std::string> Listing() const {
    std::vector<std::string> names;
    std::vector<fs::path> folders = {work};
    while (!folders.empty()) {
      fs::path folder = folders.back();
      folders.pop_back();
      for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().lexically_relative(work).string());
        if (fs::is_directory(fs::symlink_status(entry.path()))) folders.push_back(entry.path());
      }
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  temp_dir outer;
  std::string work = outer.File("work");
};

// A name that is absolute, holds "..", or leaves the folder through a link
// anywhere on its way is a missing file: the same report whether or not the
// file outside exists, nothing read, queued, charged or created.
TEST_F(Trust, NamesThatLeaveTheFolderAreMissingFiles) {
  struct row {
    const char* name;
    std::function<void()> plant;
    std::string job;
  };
  const std::string secret = outer.File("secret.txt");
  const row rows[] = {
      {"absolute name", [] {}, "/etc/passwd"},
      {"absolute name of a process file",
       [this] { fs::create_directories(Path("result_of_/proc/self")); }, "/proc/self/environ"},
      {"parent folder", [] {}, "../secret.txt"},
      {"parent folder after a dot", [] {}, "./../secret.txt"},
      {"dot-dot that comes back inside",
       [this] {
         fs::create_directory(Path("x"));
         Put("a.txt", "in\n");
       },
       "x/../a.txt"},
      {"dot-dot onto a data file",
       [this] {
         fs::create_directory(Path("x"));
         fs::create_directory(Path("result_of_x"));
       },
       "x/../consumables.txt"},
      {"relative link out", [this] { Link("../secret.txt", "out.txt"); }, "out.txt"},
      {"absolute link out", [this, secret] { Link(secret, "abs.txt"); }, "abs.txt"},
      {"folder link out", [this] { Link("..", "up"); }, "up/secret.txt"},
      {"folder link to an absolute folder", [this] { Link("/etc", "etc"); }, "etc/passwd"},
      {"chain of links that ends outside",
       [this] {
         Link("c2", "c1");
         Link("c3", "c2");
         Link("../secret.txt", "c3");
       },
       "c1"},
      {"link in a subfolder that climbs out",
       [this] {
         fs::create_directory(Path("sub"));
         Link("../../secret.txt", "sub/leak.txt");
       },
       "sub/leak.txt"},
      {"chain through a folder link that climbs out",
       [this] {
         fs::create_directory(Path("sub"));
         Link("sub", "s");
         Link("../..", "sub/top");
       },
       "s/top/secret.txt"},
      {"link to a process file", [this] { Link("/proc/self/environ", "env.txt"); }, "env.txt"},
      {"loop of links",
       [this] {
         Link("loop2", "loop1");
         Link("loop1", "loop2");
       },
       "loop1"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    fs::remove_all(work);
    SetUp();
    r.plant();
    auto before = Data();
    auto listing = Listing();
    run_result result = Run_Program(work, "kim\n" + r.job + "\n");
    std::string board = Waiting_Board(levels);
    EXPECT_EQ(Mask_Time(result.out), opening + std::string(error_rule) +
                                         "!!!!!File is not exist!!!!!\n" + board + next_prompt);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(Data(), before);
    EXPECT_EQ(Listing(), listing);
    EXPECT_EQ(outer.Read("secret.txt"), "the secret\n");
    EXPECT_FALSE(fs::exists(outer.File("result_of_secret.txt")));
  }
}

// Names with folder parts, and links whose every step stays inside, print as
// before.
TEST_F(Trust, NamesThatStayInsidePrint) {
  struct row {
    const char* name;
    std::function<void()> plant;
    std::string job;
    std::string result;  // the result file the print appends to
  };
  const row rows[] = {
      {"file in a subfolder",
       [this] {
         fs::create_directories(Path("sub"));
         fs::create_directories(Path("result_of_sub"));
         Put("sub/a.txt", "hello\n");
       },
       "sub/a.txt", "result_of_sub/a.txt"},
      {"link to a file beside it",
       [this] {
         Put("a.txt", "hello\n");
         Link("a.txt", "ln.txt");
       },
       "ln.txt", "result_of_ln.txt"},
      {"link that climbs and comes back",
       [this] {
         fs::create_directories(Path("sub"));
         fs::create_directories(Path("result_of_sub"));
         Put("a.txt", "hello\n");
         Link("../a.txt", "sub/up.txt");
       },
       "sub/up.txt", "result_of_sub/up.txt"},
      {"folder link and a chain inside",
       [this] {
         fs::create_directories(Path("deep/er"));
         fs::create_directories(Path("result_of_d"));
         Put("deep/er/a.txt", "hello\n");
         Link("deep/er", "d2");
         Link("d2", "d");
       },
       "d/a.txt", "result_of_d/a.txt"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    fs::remove_all(work);
    SetUp();
    r.plant();
    run_result result = Run_Program(work, "kim\n" + r.job + "\n");
    EXPECT_NE(result.out.find(std::string(welcome_kim) + Need(5, 1)), std::string::npos)
        << result.out;
    EXPECT_EQ(Count_Of(result.out, "3.Done Printing"), 1) << result.out;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(Get(r.result), "hello\r\n");
    EXPECT_EQ(Get("consumables.txt"), "2995 99");
    EXPECT_EQ(Get("waitqueue.txt"), "");
    EXPECT_EQ(Get("registereduser.txt"), users);
  }
}

// A result name that is a link, a hard link, the job itself, a data file or
// no regular file is refused after the need line: nothing queued, charged or
// written, whatever it points at.
TEST_F(Trust, ResultNameThatIsNoResultIsRefused) {
  struct row {
    const char* name;
    std::function<void()> plant;
    std::string job = "j.txt";
  };
  const std::string secret = outer.File("secret.txt");
  auto hard = [this](const std::string& target, const std::string& name) {
    fs::create_hard_link(target, Path(name));
  };
  std::vector<row> rows;
  for (const char* data : data_files) {
    std::string file = data;
    rows.push_back({"link to a data file", [this, file] { Link(file, "result_of_j.txt"); }});
    rows.push_back(
        {"hard link to a data file", [hard, this, file] { hard(Path(file), "result_of_j.txt"); }});
  }
  rows.push_back({"link to the job", [this] { Link("j.txt", "result_of_j.txt"); }});
  rows.push_back(
      {"hard link to the job", [hard, this] { hard(Path("j.txt"), "result_of_j.txt"); }});
  rows.push_back({"link to a file outside", [this, secret] { Link(secret, "result_of_j.txt"); }});
  rows.push_back(
      {"hard link to a file outside", [hard, secret] { hard(secret, "result_of_j.txt"); }});
  rows.push_back({"link to nothing yet", [this] { Link("../planted.txt", "result_of_j.txt"); }});
  rows.push_back({"link to a link to a data file", [this] {
                    Link("consumables.txt", "hop");
                    Link("hop", "result_of_j.txt");
                  }});
  rows.push_back(
      {"a FIFO", [this] { ASSERT_EQ(mkfifo(Path("result_of_j.txt").c_str(), 0644), 0); }});
  rows.push_back({"a folder", [this] { fs::create_directory(Path("result_of_j.txt")); }});
  rows.push_back({"result folder is a file",
                  [this] {
                    fs::create_directory(Path("sub"));
                    Put("sub/j.txt", "\nmallory\n");
                    Put("result_of_sub", "a file\n");
                  },
                  "sub/j.txt"});
  rows.push_back({"result folder is a link to a folder inside",
                  [this] {
                    fs::create_directories(Path("sub"));
                    fs::create_directories(Path("other"));
                    Put("sub/j.txt", "\nmallory\n");
                    Link("other", "result_of_sub");
                  },
                  "sub/j.txt"});
  rows.push_back({"result folder is a link out",
                  [this] {
                    fs::create_directory(Path("sub"));
                    Put("sub/j.txt", "\nmallory\n");
                    Link("..", "result_of_sub");
                  },
                  "sub/j.txt"});
  rows.push_back({"result folder link makes the result a data file",
                  [this] {
                    Link(".", "d");
                    Link(".", "result_of_d");
                  },
                  "d/registereduser.txt"});
  rows.push_back({"result folder link makes the result the job",
                  [this] {
                    fs::create_directory(Path("d"));
                    Put("d/j.txt", "\nmallory\n");
                    Link("d", "result_of_d");
                  },
                  "d/j.txt"});
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    fs::remove_all(work);
    fs::remove(outer.File("planted.txt"));
    SetUp();
    Put("j.txt", "\nmallory\n");
    r.plant();
    auto before = Data();
    auto listing = Listing();
    std::optional<std::string> job = Get(r.job);
    run_result result = Run_Program(work, "kim\n" + r.job + "\n");
    std::string board = Waiting_Board(levels);
    auto ink = static_cast<int>(Print_Of(job.value_or("")).ink);
    EXPECT_EQ(Mask_Time(result.out), opening + board + welcome_kim + Need(ink, 1) + error_rule +
                                         "!!!!!Cannot write result file result_of_" + r.job +
                                         "!!!!!\n" + board + next_prompt);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(Data(), before);
    EXPECT_EQ(Listing(), listing);
    EXPECT_EQ(Get(r.job), job);
    EXPECT_EQ(outer.Read("secret.txt"), "the secret\n");
    EXPECT_FALSE(fs::exists(outer.File("planted.txt")));
    EXPECT_FALSE(fs::exists(outer.File("j.txt")));
  }
}

// The result refusal comes at admission, not when the running print ends: it
// holds no queue slot and does not keep the prompt waiting.
TEST_F(Trust, ResultRefusalDoesNotWaitForTheRunningPrint) {
  Put("a.txt", Lines(25));
  fs::create_directory(Path("sub"));
  Put("sub/b.txt", "b\n");
  Put("result_of_sub", "a file\n");
  session program(work);
  program.Send("kim\na.txt\n");
  ASSERT_TRUE(program.Wait_For("3.Printing")) << program.Out();
  program.Send("lee\nsub/b.txt\n");
  ASSERT_TRUE(program.Wait_For("!!!!!Cannot write result file result_of_sub/b.txt!!!!!"))
      << program.Out();
  EXPECT_EQ(program.Count("3.Done Printing"), 0) << program.Out();
  EXPECT_EQ(Get("waitqueue.txt"), "a.txt");
  EXPECT_EQ(Get("consumables.txt"), "2935 97");
  ASSERT_TRUE(program.Wait_For(next_prompt, 5s, 3)) << program.Out();
  EXPECT_EQ(program.Count("3.Done Printing"), 0) << program.Out();
  ASSERT_TRUE(program.Wait_For("3.Done Printing", 20s)) << program.Out();
  program.Close_Input();
  EXPECT_EQ(program.Wait_Exit(), 0);
  EXPECT_EQ(Get("waitqueue.txt"), "");
  EXPECT_EQ(Get("consumables.txt"), "2935 97");
  EXPECT_EQ(Get("registereduser.txt"), users);
  EXPECT_EQ(Get("result_of_sub"), "a file\n");
}

// A result name swapped for a link after admission, while the job waits for
// the printer, is caught where the start opens it: the job ends uncharged
// with the result report in place of the printing board, and the target is
// untouched.
TEST_F(Trust, ResultSwappedAfterAdmissionIsNotFollowed) {
  struct row {
    const char* name;
    bool result_exists;  // a result file from an earlier print passes admission
    std::function<void()> swap;
    const char* target;
  };
  const row rows[] = {
      {"link to the user file", false, [this] { Link("registereduser.txt", "result_of_b.txt"); },
       "registereduser.txt"},
      {"hard link to the user file", false,
       [this] { fs::create_hard_link(Path("registereduser.txt"), Path("result_of_b.txt")); },
       "registereduser.txt"},
      {"a result file swapped for a link to the job", true,
       [this] {
         fs::remove(Path("result_of_b.txt"));
         Link("b.txt", "result_of_b.txt");
       },
       "b.txt"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    fs::remove_all(work);
    SetUp();
    Put("a.txt", first_job);
    Put("b.txt", "\nmallory\n");
    if (r.result_exists) Put("result_of_b.txt", "old\r\n");
    std::optional<std::string> target = Get(r.target);
    session program(work);
    program.Send("kim\na.txt\n");
    ASSERT_TRUE(program.Wait_For("3.Printing")) << program.Out();
    program.Send("lee\nb.txt\n");
    // Queued: admission, and its check of the result name, are over.
    ASSERT_TRUE(outer.Wait_For_Text("work/waitqueue.txt", "b.txt")) << program.Out();
    r.swap();
    ASSERT_NE(Get("result_of_a.txt"), Printed_Lines(35)) << "the first print ended too soon";
    ASSERT_TRUE(program.Wait_For("!!!!!Cannot write result file result_of_b.txt!!!!!", 20s))
        << program.Out();
    program.Close_Input();
    EXPECT_EQ(program.Wait_Exit(), 0);
    EXPECT_EQ(program.Err(), "");
    EXPECT_EQ(program.Count("3.Done Printing"), 1) << program.Out();
    EXPECT_EQ(Get(r.target), target);
    EXPECT_TRUE(fs::is_symlink(Path("result_of_b.txt")) ||
                fs::hard_link_count(Path("result_of_b.txt")) == 2);
    // Only the first job was charged.
    EXPECT_EQ(Get("consumables.txt"), std::to_string(3000 - first_print.ink) + " " +
                                          std::to_string(100 - first_print.pages));
    // The first start's board and the second request's state board: the
    // second start showed none.
    EXPECT_EQ(program.Count("3.Printing"), 2) << program.Out();
    EXPECT_EQ(Get("waitqueue.txt"), "");
    EXPECT_EQ(Get("registereduser.txt"), users);
    EXPECT_EQ(Get("result_of_a.txt"), Printed_Lines(35));
  }
}

// The job printed is the file that was estimated, and never more than was
// charged: a job changed while it waits for the printer prints what its
// estimate read, or stops before the first byte or page beyond its charge.
TEST_F(Trust, PrintIsWhatWasEstimated) {
  const std::string original = "x x x x x\n";  // 5 ink, 1 page, 10 bytes
  struct row {
    const char* name;
    std::string job;
    std::function<void()> change;
    std::string result;
  };
  auto rewrite_in_place = [this](const std::string& content) {
    // Same file, new bytes: truncate and write.
    int fd = ::open(Path("b.txt").c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    ::close(fd);
  };
  const std::string twenty = Repeat(original, 20);
  const row rows[] = {
      {"removed", original, [this] { fs::remove(Path("b.txt")); }, "x x x x x\r\n"},
      {"replaced by another file", original,
       [this, twenty] {
         Put("b.new", twenty);
         fs::rename(Path("b.new"), Path("b.txt"));
       },
       "x x x x x\r\n"},
      {"rewritten twenty times longer", original, [=] { rewrite_in_place(twenty); },
       "x x x x x\r\n"},
      {"rewritten with more ink in as many bytes", original,
       [=] { rewrite_in_place("xxxxxxxxx\n"); }, "xxxxx"},
      {"rewritten with more pages in as many bytes", std::string(20, 'y'),
       [=] { rewrite_in_place(std::string(20, '\n')); }, Repeat("\r\n", 9)},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    fs::remove_all(work);
    SetUp();
    Put("a.txt", first_job);
    Put("b.txt", r.job);
    session program(work);
    program.Send("kim\na.txt\n");
    ASSERT_TRUE(program.Wait_For("3.Printing")) << program.Out();
    program.Send("lee\nb.txt\n");
    ASSERT_TRUE(outer.Wait_For_Text("work/waitqueue.txt", "b.txt")) << program.Out();
    r.change();
    // The first print still runs, so the second has not started.
    ASSERT_NE(Get("result_of_a.txt"), Printed_Lines(35)) << "the first print ended too soon";
    ASSERT_TRUE(program.Wait_For("3.Done Printing", 20s, 2)) << program.Out();
    program.Close_Input();
    EXPECT_EQ(program.Wait_Exit(), 0);
    EXPECT_EQ(program.Err(), "");
    EXPECT_EQ(Count_Of(program.Out(), "ERROR!"), 0) << program.Out();
    EXPECT_EQ(Get("result_of_b.txt"), r.result);
    EXPECT_EQ(Get("consumables.txt"), Levels_After_Both(Print_Of(r.job).ink));
    EXPECT_EQ(Get("waitqueue.txt"), "");
    EXPECT_EQ(Get("registereduser.txt"), users);
  }
}

// A job file that grows while it prints: the print ends where the estimate
// ended.
TEST_F(Trust, JobGrowingDuringThePrintStopsAtTheCharge) {
  Put("a.txt", Lines(25));
  session program(work);
  program.Send("kim\na.txt\n");
  ASSERT_TRUE(outer.Wait_For_Text("work/result_of_a.txt", Header(2)));
  {
    int fd = ::open(Path("a.txt").c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    std::string more = Lines(300);
    ASSERT_EQ(::write(fd, more.data(), more.size()), static_cast<ssize_t>(more.size()));
    ::close(fd);
  }
  ASSERT_TRUE(program.Wait_For("3.Done Printing", 20s)) << program.Out();
  program.Close_Input();
  EXPECT_EQ(program.Wait_Exit(), 0);
  EXPECT_EQ(Get("result_of_a.txt"), Printed_Lines(25));
  EXPECT_EQ(Get("consumables.txt"), "2935 97");
  EXPECT_EQ(Get("waitqueue.txt"), "");
  EXPECT_EQ(Get("registereduser.txt"), users);
}

// Files of the user that carry the old fixed temporary names, or a link
// under them, survive every rewrite of every data file, and the rewrites
// leave no file of their own behind.
TEST_F(Trust, RewritesLeaveTheUsersFilesAlone) {
  Put("consumables.txt.tmp", "mine 1");
  Put("registereduser.txt.tmp", "mine 2");
  Link("../secret.txt", "waitqueue.txt.tmp");
  Put(".consumables.txt", "mine 3");
  Put("a.txt", "hello\n");
  auto listing = Listing();
  run_result result =
      Run_Program(work, "kim\na.txt\n" + Admin_Pass("ink", "5") + Admin_Pass("delete", "lee") +
                            Admin_Pass("add", "park"));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(Count_Of(result.out, "3.Done Printing"), 1) << result.out;
  EXPECT_EQ(Get("consumables.txt.tmp"), "mine 1");
  EXPECT_EQ(Get("registereduser.txt.tmp"), "mine 2");
  EXPECT_TRUE(fs::is_symlink(Path("waitqueue.txt.tmp")));
  EXPECT_EQ(outer.Read("secret.txt"), "the secret\n");
  EXPECT_EQ(Get(".consumables.txt"), "mine 3");
  // The print's result and its line in the accounting log are the only
  // files added.
  listing.push_back("result_of_a.txt");
  listing.push_back("printlog.txt");
  std::sort(listing.begin(), listing.end());
  EXPECT_EQ(Listing(), listing);
  EXPECT_EQ(Get("consumables.txt"), "3000 99");
  EXPECT_EQ(Get("registereduser.txt"), "kim\npark");
  EXPECT_EQ(Get("waitqueue.txt"), "");
}

// A data file that is missing or no regular file ends the program at once,
// from the first operation that needs it: its message first, then one line
// naming the file and the reason. Never a hang, never unbounded memory; the
// other data files are untouched.
TEST_F(Trust, DataFileThatIsNoRegularFileIsFatal) {
  struct kind {
    const char* name;
    std::function<void(const std::string&)> make;
    const char* reason;  // the reason line after the file's name, when it is fixed
  };
  const kind kinds[] = {
      {"missing", [](const std::string&) {}, "No such file or directory"},
      {"a folder", [](const std::string& path) { fs::create_directory(path); }, nullptr},
      {"a FIFO", [](const std::string& path) { ASSERT_EQ(mkfifo(path.c_str(), 0644), 0); },
       nullptr},
      {"a link to an endless device",
       [](const std::string& path) { fs::create_symlink("/dev/zero", path); }, nullptr},
      {"a link to a sink device",
       [](const std::string& path) { fs::create_symlink("/dev/null", path); }, nullptr},
      {"a socket",
       [](const std::string& path) {
         int fd = socket(AF_UNIX, SOCK_STREAM, 0);
         ASSERT_GE(fd, 0);
         sockaddr_un address{};
         address.sun_family = AF_UNIX;
         ASSERT_LT(path.size(), sizeof address.sun_path);
         path.copy(address.sun_path, path.size());
         ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
         ::close(fd);
       },
       nullptr},
  };
  struct file {
    const char* name;
    const char* message;
  };
  const file files[] = {
      {"consumables.txt", "Cannot open input file....\n"},
      {"registereduser.txt", "Registered File Dismiss.....\n"},
      {"waitqueue.txt",
       "you move or delete waitqueue.txt during program being don't do that....\n"},
  };
  for (const file& f : files) {
    for (const kind& k : kinds) {
      // A missing queue is created empty, as always.
      if (std::string(f.name) == "waitqueue.txt" && std::string(k.name) == "missing") continue;
      SCOPED_TRACE(std::string(f.name) + " is " + k.name);
      fs::remove_all(work);
      SetUp();
      Put("a.txt", "hello\n");
      fs::remove(Path(f.name));
      k.make(Path(f.name));
      auto before = Data();
      run_result result = Run_Program(work, "kim\na.txt\nkim\na.txt\n", {}, 10s);
      EXPECT_EQ(result.status, 1) << result.out;
      std::string head = std::string(f.message) + f.name + ": ";
      EXPECT_EQ(result.err.substr(0, head.size()), head) << result.err;
      EXPECT_EQ(Count_Of(result.err, "\n"), 2) << result.err;
      if (k.reason) {
        EXPECT_EQ(result.err, head + k.reason + "\n");
      }
      EXPECT_EQ(result.out.find("Your file need"), std::string::npos) << result.out;
      EXPECT_EQ(Data(), before);
      EXPECT_FALSE(fs::exists(Path("result_of_a.txt")));
    }
  }
}

// The delete command takes any name the user file holds, matched whole; the
// add command keeps its limit.
TEST_F(Trust, DeleteTakesAnyNameWhole) {
  const std::string long_name(100, 'n');
  const std::string admin = "admin\n" + std::string(test_admin_password) + "\n";
  const std::string roster = "kim\nabcdefghijkl\n" + long_name + "\nlee";
  struct row {
    const char* name;
    std::string input;
    std::string users_after;
    std::string report;
    bool too_long;
  };
  const row rows[] = {
      {"a name of 100 characters", admin + "delete\n" + long_name + "\n", "kim\nabcdefghijkl\nlee",
       "1. User kim 2. User abcdefghijkl 3. User lee \n", false},
      {"a name of 12 characters", admin + "delete\nabcdefghijkl\n", "kim\n" + long_name + "\nlee",
       "1. User kim 2. User " + long_name + " 3. User lee \n", false},
      {"the beginning of a name is no match", admin + "delete\nabcdefghijk\n", roster,
       "Unregistered User(Does not delete)\n", false},
      {"a longer name is no match", admin + "delete\n" + long_name + "n\n", roster,
       "Unregistered User(Does not delete)\n", false},
      {"add keeps its limit", admin + "add\nabcdefghijk\n", roster, "!!!!!Input is too long!!!!!\n",
       true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    Put("registereduser.txt", roster);
    run_result result = Run_Program(work, r.input + admin + "current\n");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    EXPECT_NE(result.out.find(r.report), std::string::npos) << result.out;
    EXPECT_EQ(Count_Of(result.out, "Input is too long"), r.too_long ? 1 : 0) << result.out;
    EXPECT_EQ(Get("registereduser.txt"), r.users_after);
    EXPECT_EQ(Get("consumables.txt"), levels);
    EXPECT_EQ(Get("waitqueue.txt"), "");
  }
}

}  // namespace
