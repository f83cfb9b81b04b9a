// printlog.txt on exact bytes: the line's form and its parse, the append
// (created when missing, one whole line, never through a link) and the read
// of the last lines, which skips a cut last line and lines of another form.
#include "store/print_log.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "env_wrapper.h"
#include "fault_env.h"
#include "temp_dir.h"

namespace {

// The data folder the tests work on, through the tests' Env.
data_folder test_folder{Test_Env()};

print_log_entry Entry(const std::string& id, const std::string& file, std::int64_t ink,
                      std::int64_t pages, print_outcome outcome,
                      const std::string& time = "2024-05-01T09:30:07") {
  return print_log_entry{time, id, file, ink, pages, outcome};
}

class PrintLog : public testing::Test {
 protected:
  temp_dir dir;
  scoped_cwd cwd{dir.path()};
};

// The time is zero-padded; each outcome has its word; a line parses back to
// the entry it was formatted from.
TEST_F(PrintLog, LineFormatsAndParsesBack) {
  std::tm when{};
  when.tm_year = 2024 - 1900;
  when.tm_mon = 0;
  when.tm_mday = 2;
  when.tm_hour = 3;
  when.tm_min = 4;
  when.tm_sec = 5;
  EXPECT_EQ(Print_Log_Time(when), "2024-01-02T03:04:05");
  struct row {
    print_log_entry entry;
    const char* line;
  };
  const row rows[] = {
      {Entry("kim", "a.txt", 420, 3, print_outcome::printed),
       "2024-05-01T09:30:07 kim a.txt 420 3 printed\n"},
      {Entry("lee", "sub/b.txt", 0, 1, print_outcome::stopped),
       "2024-05-01T09:30:07 lee sub/b.txt 0 1 stopped\n"},
      {Entry("park", "c.txt", 29, 1, print_outcome::write_failed),
       "2024-05-01T09:30:07 park c.txt 29 1 write-failed\n"},
      {Entry("kim", "d.txt", 3, 2, print_outcome::read_failed),
       "2024-05-01T09:30:07 kim d.txt 3 2 read-failed\n"},
      {Entry("k\x1bm", "e\t.txt", 1, 1, print_outcome::printed),
       "2024-05-01T09:30:07 k\x1bm e\t.txt 1 1 printed\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.line);
    EXPECT_EQ(Format_Print_Log_Line(r.entry), r.line);
    EXPECT_EQ(Parse_Print_Log(r.line), std::vector<print_log_entry>{r.entry});
  }
}

// A reader takes only whole lines of the log's form: a cut last line, a hand
// edit, an empty line or a field too many are no entries, and the lines
// around them still are.
TEST_F(PrintLog, ParseSkipsCutAndForeignLines) {
  const std::string good = "2024-05-01T09:30:07 kim a.txt 420 3 printed\n";
  const print_log_entry entry = Entry("kim", "a.txt", 420, 3, print_outcome::printed);
  const char* bad[] = {
      "2024-05-01T09:30:07 kim a.txt 420 3 printed",  // cut: no line end
      "2024-05-01T09:30:07 kim a.txt 420 3 print",
      "2024-05-01T09:30:07 kim a.txt 420 3 printed extra\n",
      "2024-05-01T09:30:07 kim a.txt 420 3\n",
      "2024-05-01 09:30:07 kim a.txt 420 3 printed\n",
      "2024-05-01T09:30:07  kim a.txt 420 3 printed\n",
      "2024-05-01T09:30:07 kim a.txt -4 3 printed\n",
      "2024-05-01T09:30:07 kim a.txt 042 3 printed\n",
      "2024-05-01T09:30:07 kim a.txt 4x 3 printed\n",
      "2024-05-01T09:30:07 kim a.txt 4 99999999999999999999 printed\n",
      "2024-05-01T09:30:07 kim a.txt 4 3 printed\r\n",
      "\n",
  };
  for (const char* line : bad) {
    SCOPED_TRACE(line);
    std::string text = std::string(line);
    bool cut = text.back() != '\n';
    // Between two good lines, but for the cut one, which can only be last.
    std::string log = cut ? good + text : good + text + good;
    EXPECT_EQ(Parse_Print_Log(log).size(), cut ? 1u : 2u);
    EXPECT_EQ(Parse_Print_Log(log).front(), entry);
  }
}

// The append creates the log as the data files are made (0644 under the
// umask), adds one line per call in one write, and reads back the last ones,
// oldest first; a missing log reads as empty.
TEST_F(PrintLog, AppendsWholeLinesAndReadsTheLast) {
  std::vector<print_log_entry> read{Entry("stale", "x", 1, 1, print_outcome::printed)};
  ASSERT_EQ(Read_Print_Log(test_folder, 10, read), file_status::ok);
  EXPECT_TRUE(read.empty());
  EXPECT_FALSE(dir.Read(print_log_file).has_value());

  const mode_t old_mask = ::umask(022);
  fault_env calls;
  {
    scoped_env use(calls);
    ASSERT_EQ(Append_Print_Log(test_folder, Entry("kim", "a.txt", 5, 1, print_outcome::printed)),
              file_status::ok);
  }
  ::umask(old_mask);
  EXPECT_EQ(calls.Calls(env_call::write), 1);
  struct stat info {};
  ASSERT_EQ(::stat(dir.File(print_log_file).c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);

  std::vector<print_log_entry> all;
  for (int i = 1; i < 12; ++i) {
    all.push_back(Entry("u" + std::to_string(i), "f.txt", i, 1, print_outcome::stopped));
    ASSERT_EQ(Append_Print_Log(test_folder, all.back()), file_status::ok);
  }
  ASSERT_EQ(Read_Print_Log(test_folder, 10, read), file_status::ok);
  EXPECT_EQ(read, std::vector<print_log_entry>(all.begin() + 1, all.end()));
  std::string text = dir.Read(print_log_file).value_or("");
  EXPECT_EQ(text.rfind("2024-05-01T09:30:07 kim a.txt 5 1 printed\n", 0), 0u);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 12);
}

// A cut last line (a power loss) gets its line end from the next append, so
// the new entry stands whole and the cut one stays skipped.
TEST_F(PrintLog, AppendAfterACutLineStandsWhole) {
  dir.Write(print_log_file, "2024-05-01T09:30:07 kim a.txt 420 3 pri");
  const print_log_entry entry = Entry("lee", "b.txt", 1, 1, print_outcome::printed);
  ASSERT_EQ(Append_Print_Log(test_folder, entry), file_status::ok);
  EXPECT_EQ(dir.Read(print_log_file),
            "2024-05-01T09:30:07 kim a.txt 420 3 pri\n" + Format_Print_Log_Line(entry));
  std::vector<print_log_entry> read;
  ASSERT_EQ(Read_Print_Log(test_folder, 10, read), file_status::ok);
  EXPECT_EQ(read, std::vector<print_log_entry>{entry});
}

// Only the log's last print_log_window bytes are read, and the line the
// window cuts into is not taken: a log that grew past any data file's cap
// still reads.
TEST_F(PrintLog, ReadsOnlyTheEndOfALongLog) {
  const std::string line =
      Format_Print_Log_Line(Entry("kim", "a.txt", 5, 1, print_outcome::printed));
  std::string log;
  while (log.size() < 3 * print_log_window) log += line;
  const print_log_entry last = Entry("lee", "z.txt", 7, 2, print_outcome::read_failed);
  log += Format_Print_Log_Line(last);
  dir.Write(print_log_file, log);
  std::vector<print_log_entry> read;
  ASSERT_EQ(Read_Print_Log(test_folder, 3, read), file_status::ok);
  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(read.back(), last);
}

// A link in the log's place is never written through nor read, and neither
// is anything but a regular file: the append and the read are cannot_open,
// the read saying why, and the link's target stays as it was.
TEST_F(PrintLog, RefusesWhatIsNoRegularFile) {
  struct row {
    const char* name;
    void (*plant)(const temp_dir& dir);
    const char* reason;
  };
  const row rows[] = {
      {"link to a file",
       [](const temp_dir& d) {
         d.Write("target.txt", "keep");
         std::filesystem::create_symlink("target.txt", d.File(print_log_file));
       },
       "printlog.txt: a symbolic link, not the file itself"},
      {"dangling link",
       [](const temp_dir& d) {
         std::filesystem::create_symlink("target.txt", d.File(print_log_file));
       },
       "printlog.txt: a symbolic link, not the file itself"},
      {"folder",
       [](const temp_dir& d) { std::filesystem::create_directory(d.File(print_log_file)); },
       "printlog.txt: Is a directory"},
      {"FIFO",
       [](const temp_dir& d) { ASSERT_EQ(::mkfifo(d.File(print_log_file).c_str(), 0644), 0); },
       "printlog.txt: not a regular file"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    std::filesystem::remove_all(dir.File(print_log_file));
    std::filesystem::remove(dir.File("target.txt"));
    r.plant(dir);
    std::optional<std::string> target = dir.Read("target.txt");
    EXPECT_EQ(Append_Print_Log(test_folder, Entry("kim", "a.txt", 5, 1, print_outcome::printed)),
              file_status::cannot_open);
    EXPECT_EQ(dir.Read("target.txt"), target);
    std::vector<print_log_entry> read;
    std::string reason;
    EXPECT_EQ(Read_Print_Log(test_folder, 10, read, &reason), file_status::cannot_open);
    EXPECT_EQ(reason, r.reason);
    EXPECT_TRUE(read.empty());
  }
}

// A new log takes the group and the permission bits of consumables.txt
// beside it, whatever the umask; a log that exists keeps its own.
TEST_F(PrintLog, NewLogTakesTheDataFilesGroupAndMode) {
  dir.Write("consumables.txt", "3000 100");
  ASSERT_EQ(::chmod(dir.File("consumables.txt").c_str(), 0664), 0);
  // Root can give it any group; another user one of its own groups.
  gid_t group = ::geteuid() == 0 ? 4242 : ::getegid();
  ASSERT_EQ(::chown(dir.File("consumables.txt").c_str(), static_cast<uid_t>(-1), group), 0);
  mode_t old_mask = ::umask(022);
  file_status appended =
      Append_Print_Log(test_folder, Entry("kim", "a.txt", 5, 1, print_outcome::printed));
  ::umask(old_mask);
  ASSERT_EQ(appended, file_status::ok);
  struct stat made {};
  ASSERT_EQ(::stat(dir.File("printlog.txt").c_str(), &made), 0);
  EXPECT_EQ(made.st_mode & 07777, 0664u);
  EXPECT_EQ(made.st_gid, group);
  ASSERT_EQ(::chmod(dir.File("printlog.txt").c_str(), 0600), 0);
  ASSERT_EQ(Append_Print_Log(test_folder, Entry("lee", "b.txt", 5, 1, print_outcome::printed)),
            file_status::ok);
  ASSERT_EQ(::stat(dir.File("printlog.txt").c_str(), &made), 0);
  EXPECT_EQ(made.st_mode & 07777, 0600u);
}

}  // namespace
