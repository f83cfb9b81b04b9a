// A folder shared by several Unix users, through the real program, run by
// root and by an unprivileged user (nobody, 65534): a hostile second user's
// links, planted names, giant jobs and guessed passwords, in the folder modes
// that make them possible. Each row checks the report, the exit status, the
// data files' owner, group and mode afterwards, and that nothing outside the
// folder changed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "session.h"
#include "temp_dir.h"
#include "test_text.h"

namespace {

constexpr long nobody = 65534;  // nobody, and nogroup
const char* const data_files[] = {"consumables.txt", "registereduser.txt", "waitqueue.txt"};
constexpr const char* queue_fatal =
    "you move or delete waitqueue.txt during program being don't do that....\n";
constexpr const char* roster_fatal = "Registered File Dismiss.....\n";
constexpr const char* levels_fatal = "Cannot open input file....\n";

// A file's owner, group and permission bits, its link left unfollowed.
struct file_info {
  uid_t uid = 0;
  gid_t gid = 0;
  mode_t mode = 0;
  ino_t inode = 0;
  bool operator==(const file_info& other) const {
    return uid == other.uid && gid == other.gid && mode == other.mode;
  }
};

std::ostream& operator<<(std::ostream& out, const file_info& info) {
  return out << info.uid << ":" << info.gid << " 0" << std::oct << info.mode << std::dec;
}

file_info Info(const std::string& path) {
  struct stat s {};
  if (::lstat(path.c_str(), &s) != 0) ADD_FAILURE() << "no " << path;
  return {s.st_uid, s.st_gid, s.st_mode & 07777, s.st_ino};
}

void Set(const std::string& path, long owner, mode_t mode) {
  ASSERT_EQ(::lchown(path.c_str(), static_cast<uid_t>(owner), static_cast<gid_t>(owner)), 0);
  if (!std::filesystem::is_symlink(path)) {
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
  }
}

// Every file in a folder with its bytes, owner and mode, links as their
// targets' names.
std::map<std::string, std::string> Snapshot(const temp_dir& dir) {
  std::map<std::string, std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    std::string name = entry.path().filename().string();
    file_info info = Info(entry.path());
    std::ostringstream line;
    line << info << " ";
    if (entry.is_symlink())
      line << "-> " << std::filesystem::read_symlink(entry.path()).string();
    else
      line << dir.Read(name).value_or("<unreadable>");
    found[name] = line.str();
  }
  return found;
}

// Runs the program in dir as user (or as this process when negative) with
// umask 022, gives it input and waits for it to end, and for the folder's
// printer to end after its last console: until then the printer holds the
// folder, and a console of another user started meanwhile is refused.
run_result Run_As(const temp_dir& dir, long user, std::string_view input,
                  const session::environment& env = {}) {
  session program(dir.path(), session::options{.env = env, .run_as = user, .umask = 022});
  program.Send(input);
  program.Close_Input();
  run_result result;
  result.status = program.Wait_Exit(30s);
  result.out = program.Out();
  result.err = program.Err();
  EXPECT_TRUE(Reap_Printers(dir.path())) << "the printer outlived its last console";
  return result;
}

class SharedFolder : public testing::Test {
 protected:
  void SetUp() override {
    dir.Write("consumables.txt", "3000 100");
    dir.Write("registereduser.txt", "kim\nlee");
    dir.Write("waitqueue.txt", "");
    dir.Write("a.txt", "hello\nworld\n");
    outside.Write("secret", "db_password=hunter2\nroot_token=abc");
    ASSERT_EQ(::chmod(outside.File("secret").c_str(), 0600), 0);
  }

  // Gives the folder its owner and mode and every file in it owner and mode.
  void Share(long folder_owner, mode_t folder_mode, long file_owner, mode_t file_mode) {
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
      Set(entry.path(), file_owner, file_mode);
    Set(dir.path(), folder_owner, folder_mode);
  }

  temp_dir dir;
  temp_dir outside;  // a private folder of the victim's
};

// A link in a data file's place, planted by a second user, to a private file
// outside the folder: the victim's program ends with that file's message and
// the reason, nothing is read or written through the link, and the private
// file's text appears nowhere.
TEST_F(SharedFolder, LinkedDataFileIsFatalAndLeaksNothing) {
  struct row {
    const char* name;
    mode_t folder_mode;
    const char* linked;
    std::string input;
    const char* fatal;
  };
  const row rows[] = {
      {"queue linked, group folder, a print", 0775, "waitqueue.txt", "kim\na.txt\n", queue_fatal},
      {"queue linked, sticky folder, the queue command", 01777, "waitqueue.txt",
       Admin_Pass("queue"), queue_fatal},
      {"roster linked, setgid folder, current", 02775, "registereduser.txt", Admin_Pass("current"),
       roster_fatal},
      {"roster linked, sticky folder, add", 01777, "registereduser.txt", Admin_Pass("add", "evil"),
       roster_fatal},
      {"levels linked, group folder, a refill", 0775, "consumables.txt", Admin_Pass("ink", "100"),
       levels_fatal},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    std::filesystem::remove(dir.File(r.linked));
    std::filesystem::create_symlink(outside.File("secret"), dir.File(r.linked));
    Share(::geteuid(), r.folder_mode, ::geteuid(), 0664);  // the victim's folder and files
    auto inside = Snapshot(dir);
    auto private_files = Snapshot(outside);
    run_result result = Run_As(dir, -1, r.input);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err,
              std::string(r.fatal) + r.linked + ": a symbolic link, not the file itself\n");
    EXPECT_EQ(Snapshot(outside), private_files);
    EXPECT_EQ(Snapshot(dir), inside);
    EXPECT_EQ(result.out.find("hunter2"), std::string::npos);
    EXPECT_EQ(result.out.find("evil"), std::string::npos);
    std::filesystem::remove(dir.File(r.linked));
    dir.Write(r.linked, r.linked == std::string("consumables.txt") ? "3000 100" : "kim\nlee");
  }
}

// A rewrite keeps each data file's owner, group and permission bits (never a
// set-id or sticky bit), whoever runs the program: the next user of the
// folder can still use it. Root keeps another user's owner; an unprivileged
// user keeps the group where it is in it.
TEST_F(SharedFolder, RewritesKeepOwnerGroupAndMode) {
  if (!Program_Runs_As(nobody)) GTEST_SKIP() << "needs root, and a program that nobody may run";
  const std::string session_input = "kim\na.txt\n" + Admin_Pass("add", "park") +
                                    Admin_Pass("delete", "lee") + Admin_Pass("ink", "-10");
  struct row {
    const char* name;
    long runner;
    mode_t folder_mode;
    long file_owner;
    mode_t file_mode;
    file_info after;  // of every data file
  };
  const row rows[] = {
      {"root in a setgid group folder, nobody's 0664 files",
       0,
       02775,
       nobody,
       0664,
       {nobody, nobody, 0664}},
      {"root in a group folder, nobody's 0660 files",
       0,
       0770,
       nobody,
       0660,
       {nobody, nobody, 0660}},
      {"root, set-id and sticky bits dropped", 0, 02775, nobody, 07775, {nobody, nobody, 0775}},
      {"nobody in a group folder, root:nogroup 0664 files",
       nobody,
       0775,
       0,
       0664,
       {nobody, 0, 0664}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    dir.Write("consumables.txt", "3000 100");
    dir.Write("registereduser.txt", "kim\nlee");
    dir.Write("waitqueue.txt", "");
    Share(0, r.folder_mode, r.file_owner, r.file_mode);
    // The folder's group is nogroup, so that nobody may write it.
    ASSERT_EQ(::chown(dir.path().c_str(), 0, static_cast<gid_t>(nobody)), 0);
    ASSERT_EQ(::chmod(dir.path().c_str(), r.folder_mode), 0);
    for (const char* name : data_files) {
      if (r.file_owner == 0) {
        ASSERT_EQ(::chown(dir.File(name).c_str(), 0, nobody), 0);
      }
    }
    ASSERT_EQ(::chmod(dir.File("a.txt").c_str(), 0666), 0);
    auto private_files = Snapshot(outside);
    run_result result = Run_As(dir, r.runner, session_input);
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(dir.Read("registereduser.txt"), "kim\npark");
    EXPECT_EQ(dir.Read("consumables.txt"), std::to_string(3000 - 10 - 10) + " 99");
    EXPECT_EQ(dir.Read("waitqueue.txt"), "");
    file_info expected = r.after;
    if (r.runner == nobody) expected.gid = static_cast<gid_t>(nobody);
    for (const char* name : data_files) {
      SCOPED_TRACE(name);
      EXPECT_EQ(Info(dir.File(name)), expected);
    }
    EXPECT_EQ(Program_Temps(dir.path()), std::vector<std::string>{});
    EXPECT_EQ(Snapshot(outside), private_files);
    // The other user can still print after this run.
    std::filesystem::remove(dir.File("result_of_a.txt"));
    run_result next = Run_As(dir, r.runner == 0 ? nobody : 0, "kim\na.txt\n");
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_NE(next.out.find("*******************3.Done Printing"), std::string::npos) << next.out;
    std::filesystem::remove(dir.File("result_of_a.txt"));
  }
}

// In a sticky world-writable folder an unprivileged user may not rename over
// root's data files: the program rewrites them in place instead, so the
// print, the charge and the roster changes all work, and the files stay
// root's, with their mode, as the same files.
TEST_F(SharedFolder, StickyFolderLetsAnotherUserRewriteInPlace) {
  if (!Program_Runs_As(nobody)) GTEST_SKIP() << "needs root, and a program that nobody may run";
  Share(0, 01777, 0, 0666);
  std::map<std::string, file_info> before;
  for (const char* name : data_files) before[name] = Info(dir.File(name));
  auto private_files = Snapshot(outside);
  run_result result =
      Run_As(dir, nobody, "kim\na.txt\n" + Admin_Pass("add", "park") + Admin_Pass("delete", "kim"));
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_NE(result.out.find("*******************3.Done Printing"), std::string::npos) << result.out;
  EXPECT_NE(dir.Read("result_of_a.txt").value_or("").find("hello"), std::string::npos);
  EXPECT_NE(dir.Read("result_of_a.txt").value_or("").find("world"), std::string::npos);
  EXPECT_EQ(dir.Read("consumables.txt"), "2990 99");
  EXPECT_EQ(dir.Read("registereduser.txt"), "lee\npark");
  EXPECT_EQ(dir.Read("waitqueue.txt"), "");
  for (const char* name : data_files) {
    SCOPED_TRACE(name);
    file_info now = Info(dir.File(name));
    EXPECT_EQ(now, before[name]);
    EXPECT_EQ(now.inode, before[name].inode);
  }
  EXPECT_EQ(Program_Temps(dir.path()), std::vector<std::string>{});
  EXPECT_EQ(Snapshot(outside), private_files);
}

// Control bytes in names of the user file are shown as '?' in the report;
// the file keeps its bytes.
TEST_F(SharedFolder, ControlBytesInFileNamesAreShownAsQuestionMarks) {
  const std::string roster = std::string("kim\n\x1b[2J\x1b]0;PWN\x07\na\x7f") + '\0' + "b";
  dir.Write("registereduser.txt", roster);
  run_result result = Run_As(dir, -1, Admin_Pass("current"));
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("1. User kim 2. User ?[2J?]0;PWN? 3. User a??b \n"), std::string::npos)
      << result.out;
  for (char c : result.out) {
    if (c == '\n') continue;
    EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
        << "control byte " << static_cast<int>(c) << " in the output";
  }
  EXPECT_EQ(dir.Read("registereduser.txt"), roster);
}

// C1 controls (encoded and raw) and bidirectional controls in the roster are
// shown as one '?' each in the administrator's report, other UTF-8 as it
// is, and the file keeps its bytes; planted queue entries holding them never
// reach the screen. add of a name holding one is refused as not printable,
// and nothing is added.
TEST_F(SharedFolder, C1AndBidiControlsInNamesAreShownAsQuestionMarks) {
  const std::string roster =
      "kim\nc\xc2\x9b"
      "2J\nraw\x9b"
      "1m\nevil\xe2\x80\xaetxt\n\xe2\x81\xa6iso\nk\xc3\xa9m\n\xe6\x97\xa5\xe6\x9c\xac";
  const std::string queue =
      "a\xc2\x9b"
      "2J.txt\nb\xe2\x80\xaetxt.exe\ncaf\xc3\xa9.txt";
  dir.Write("registereduser.txt", roster);
  dir.Write("waitqueue.txt", queue);
  run_result result = Run_As(dir, -1, Admin_Pass("queue"));
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("1. User kim 2. User c?2J 3. User raw?1m 4. User evil?txt 5. User ?iso "
                            "6. User k\xc3\xa9m 7. User \xe6\x97\xa5\xe6\x9c\xac \n"),
            std::string::npos)
      << result.out;
  // Planted queue entries are no job of this printer's: the queue command
  // drops them before its report, so they are never shown.
  EXPECT_NE(result.out.find("Dropped 3 stale queue entries"), std::string::npos) << result.out;
  for (std::string_view control : {"\x9b", "\xe2\x80\xae", "\xe2\x81\xa6"})
    EXPECT_EQ(result.out.find(control), std::string::npos) << "a control in the output";
  EXPECT_EQ(dir.Read("registereduser.txt"), roster);

  struct row {
    const char* name;
    std::string added;
  };
  const row rows[] = {{"C1 as UTF-8",
                       "c\xc2\x9b"
                       "2J"},
                      {"C1 as a raw byte",
                       "c\x9b"
                       "2J"},
                      {"right-to-left override", "ab\xe2\x80\xae"},
                      {"isolate", "\xe2\x81\xa9x"}};
  dir.Write("registereduser.txt", "kim\nlee");
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    run_result added = Run_As(dir, -1, Admin_Pass("add", r.added));
    EXPECT_EQ(added.status, 0) << added.err;
    EXPECT_NE(added.out.find("Input User Idea\n" + std::string(error_rule) +
                             "!!!!!Input is not printable!!!!!\n"),
              std::string::npos)
        << added.out;
    EXPECT_EQ(dir.Read("registereduser.txt"), "kim\nlee");
  }
  run_result accented = Run_As(dir, -1, Admin_Pass("add", "k\xc3\xa9m"));
  EXPECT_EQ(accented.status, 0) << accented.err;
  EXPECT_EQ(dir.Read("registereduser.txt"), "kim\nlee\nk\xc3\xa9m");
}

// A job of free bytes (sparse, 100 GB, or just over 1 GiB) is refused at the
// file test with its own report and the waiting board: no welcome, nothing
// queued, charged or written.
TEST_F(SharedFolder, GiantJobIsRefusedAtTheFileTest) {
  struct row {
    const char* name;
    off_t size;
  };
  const row rows[] = {{"100 GB sparse", off_t{100} * 1000 * 1000 * 1000},
                      {"1 GiB and a byte", (off_t{1} << 30) + 1}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    dir.Write("big.txt", "");
    ASSERT_EQ(::truncate(dir.File("big.txt").c_str(), r.size), 0);
    run_result result = Run_As(dir, -1, "kim\nbig.txt\n");
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_NE(Mask_Time(result.out)
                  .find("Input Your Txtfile(<=20)\n" + std::string(error_rule) +
                        "!!!!!File is too large!!!!!\n" + Waiting_Board("3000 100")),
              std::string::npos)
        << result.out;
    EXPECT_EQ(result.out.find("Welcome kim"), std::string::npos);
    EXPECT_EQ(dir.Read("waitqueue.txt"), "");
    EXPECT_EQ(dir.Read("consumables.txt"), "3000 100");
    EXPECT_FALSE(dir.Exists("result_of_big.txt"));
  }
}

// Wrong passwords piped in one after another are answered at least a second
// apart each.
TEST_F(SharedFolder, WrongPasswordsAreAnsweredASecondApart) {
  auto start = std::chrono::steady_clock::now();
  run_result result = Run_As(dir, -1, "admin\nguess1\nadmin\nguess2\nadmin\nguess3\n");
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(Count_Of(result.out, "!!!!!Wrong Password!!!!!"), 3);
  EXPECT_GE(took, 3s);
}

// A password setting that no answer can equal counts as unset: one line on
// stderr at the start says so without the value, and every administrator
// request is refused as without a password.
TEST_F(SharedFolder, UntypablePasswordSettingCountsAsUnset) {
  struct row {
    const char* name;
    std::string setting;
    std::string typed;
  };
  const row rows[] = {
      {"holds a space", "two words", "two"},
      {"holds a tab", "two\twords", "two"},
      {"over the answer's cap", std::string(1025, 'p'), std::string(1025, 'p')},
      // Too long to travel to the printer: still only unset, the console runs.
      {"over what a console hands on", std::string(5000, 'p'), "p"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    run_result result = Run_As(dir, -1, "admin\nadmin\n" + r.typed + "\n",
                               {{"NETPRINTER_ADMIN_PASSWORD", r.setting}});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(Count_Of(result.err, "\n"), 1) << result.err;
    EXPECT_NE(result.err.find("NETPRINTER_ADMIN_PASSWORD"), std::string::npos);
    EXPECT_NE(result.err.find("counts as unset"), std::string::npos);
    EXPECT_EQ(result.err.find(r.setting), std::string::npos);
    EXPECT_EQ(Count_Of(result.out, "!!!!!Admin password is not set!!!!!"), 2);
    EXPECT_EQ(result.out.find("Input Admin Password"), std::string::npos);
    EXPECT_EQ(result.out.find("Registered User List"), std::string::npos);
  }
  // A typable one says nothing.
  run_result fine = Run_As(dir, -1, "");
  EXPECT_EQ(fine.err, "");
}

// add refuses a name that would be the administrator's: the bad command
// report and the waiting board, nothing added; "Admin" is a user's name.
TEST_F(SharedFolder, AddRefusesTheAdministratorsNames) {
  struct row {
    const char* name;
    bool refused;
  };
  const row rows[] = {{"adminx", true}, {"admin", true}, {"administr", true}, {"Admin", false}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    dir.Write("registereduser.txt", "kim\nlee");
    run_result result = Run_As(dir, -1, Admin_Pass("add", r.name));
    EXPECT_EQ(result.status, 0) << result.err;
    if (r.refused) {
      EXPECT_NE(Mask_Time(result.out)
                    .find("Input User Idea\n" + std::string(error_rule) +
                          "!!!!!give correct command!!!!!\n" + Waiting_Board("3000 100")),
                std::string::npos)
          << result.out;
      EXPECT_EQ(result.out.find("Registered User List"), std::string::npos);
      EXPECT_EQ(dir.Read("registereduser.txt"), "kim\nlee");
    } else {
      EXPECT_EQ(dir.Read("registereduser.txt"), std::string("kim\nlee\n") + r.name);
    }
  }
}

}  // namespace
