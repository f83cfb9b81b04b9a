// The name files' fatal errors through the real program: a user request that
// finds registereduser.txt or waitqueue.txt unusable ends with that file's
// message on stderr and exit status 1, and the files are left as they were.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "session.h"
#include "temp_dir.h"

namespace {

constexpr const char* registered_message = "Registered File Dismiss.....\n";
constexpr const char* queue_message =
    "you move or delete waitqueue.txt during program being don't do that....\n";

// The files of a working program; a row then breaks one of them.
void Lay_Out(const temp_dir& dir) {
  dir.Write("consumables.txt", "3000 100");
  dir.Write("registereduser.txt", "kim\nlee");
  dir.Write("waitqueue.txt", "x.txt");
  dir.Write("a.txt", "hello\n");
}

// The file's bytes, or what stands in its place.
std::string State(const temp_dir& dir, const char* name) {
  if (std::filesystem::is_directory(dir.File(name))) return "<directory>";
  return dir.Read(name).value_or("<missing>");
}

void Make_Directory(const temp_dir& dir, const char* name) {
  std::filesystem::remove(dir.File(name));
  std::filesystem::create_directory(dir.File(name));
}

// Directories stand in the way rather than permission bits, and a file size
// limit stands for a full disk, so the failures hold for root too.
TEST(StoreFatal, UnusableFileEndsTheProgramWithItsMessage) {
  struct row {
    const char* name;
    void (*arrange)(const temp_dir&);
    const char* message;
    const char* last_out;    // the last text the request printed
    const char* never_out;   // a later step that must not have run
    const char* file;        // the broken file ...
    const char* state;       // ... left as it was
    const char* reason;      // the line that follows the message
    bool disk_full = false;  // every write that grows a file fails
  };
  const row rows[] = {
      {"registered file missing",
       [](const temp_dir& dir) { std::filesystem::remove(dir.File("registereduser.txt")); },
       registered_message, "3.Waiting", "Welcome kim", "registereduser.txt", "<missing>",
       "registereduser.txt: No such file or directory\n"},
      {"registered file is a directory",
       [](const temp_dir& dir) { Make_Directory(dir, "registereduser.txt"); }, registered_message,
       "3.Waiting", "Welcome kim", "registereduser.txt", "<directory>",
       "registereduser.txt: Is a directory\n"},
      {"queue is a directory", [](const temp_dir& dir) { Make_Directory(dir, "waitqueue.txt"); },
       queue_message, "Welcome kim, We check about if print is possible.\n", "Your file need",
       "waitqueue.txt", "<directory>", "waitqueue.txt: Is a directory\n"},
      {"queue cannot be rewritten", [](const temp_dir&) {}, queue_message,
       "Your file need Ink 5, and Paper 1\n", "3.Printing", "waitqueue.txt", "x.txt",
       "waitqueue.txt: File too large\n", true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    temp_dir dir;
    Lay_Out(dir);
    r.arrange(dir);
    run_result result = Run_Program(dir.path(), "kim\na.txt\n", {}, 30s, r.disk_full ? 0 : -1);
    EXPECT_EQ(result.err, std::string(r.message) + r.reason);
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.out.find(r.last_out), std::string::npos) << result.out;
    EXPECT_EQ(result.out.find(r.never_out), std::string::npos) << result.out;
    EXPECT_EQ(State(dir, r.file), r.state);
    EXPECT_EQ(dir.Read("consumables.txt"), "3000 100");
    EXPECT_FALSE(dir.Exists("result_of_a.txt"));
    EXPECT_EQ(Program_Temps(dir.path()), std::vector<std::string>{});
  }
}

// A queue missing at the count is created and the request goes on.
TEST(StoreFatal, MissingQueueIsCreatedAndRequestGoesOn) {
  temp_dir dir;
  Lay_Out(dir);
  std::filesystem::remove(dir.File("waitqueue.txt"));
  run_result result = Run_Program(dir.path(), "kim\na.txt\n");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.status, 0);
  EXPECT_NE(result.out.find("Your file need Ink 5, and Paper 1\n"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_regular_file(dir.File("waitqueue.txt")));
  EXPECT_EQ(Program_Temps(dir.path()), std::vector<std::string>{});
}

}  // namespace
