// The status text byte for byte for the states that matter, its bound, and
// the snapshot: the files only read (a missing queue is not made), the
// fatal lines of a file that cannot be read, and each entry's state from
// the printer's record and the queue's owners.
#include "print/status_report.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "console/console.h"
#include "pipe_console.h"
#include "print/print_control.h"
#include "queue_append.h"
#include "state_hooks.h"
#include "store/queue_file.h"
#include "temp_dir.h"

namespace {

// The printer the tests' consoles share, on the tests' Env.
test_printer shared;

using state = status_entry::state;

std::tm Nine_Past_Seven() {
  std::tm now{};
  now.tm_year = 124;
  now.tm_mon = 11;
  now.tm_mday = 9;
  now.tm_hour = 7;
  now.tm_min = 5;
  now.tm_sec = 9;
  return now;
}

// Each state of the printer and of an entry has its line; names from the
// files show control bytes as '?' and are cut past status_name_cap.
TEST(StatusReport, RendersEachStateByteForByte) {
  const std::string long_name(status_name_cap + 1, 'n');
  struct row {
    const char* name;
    status_snapshot snapshot;
    std::string text;
  };
  const row rows[] = {
      {"no printer, a left-over entry",
       {{500, 10}, false, std::nullopt, {{"old.txt", state::left_over, {}}}, {}},
       "Time 2024-12-9day 7:5:9\nRemain ink is 500,paper is 10\n"
       "No printer serves this folder\nWait queue: 1 entry\n1. File old.txt left over\n"},
      {"another user's printer, not asked: its entries queued",
       {{500, 10},
        false,
        std::nullopt,
        {{"a.txt", state::left_over, {}}},
        "u\x1b"
        "1"},
       "Time 2024-12-9day 7:5:9\nRemain ink is 500,paper is 10\n"
       "A printer of u?1 serves this folder\nWait queue: 1 entry\n1. File a.txt queued\n"},
      {"an idle printer, an empty queue",
       {{3000, 100}, true, std::nullopt, {}, {}},
       "Time 2024-12-9day 7:5:9\nRemain ink is 3000,paper is 100\n"
       "Waiting, no job prints\nWait queue: 0 entries\n"},
      {"a job printing, one waiting, one left over",
       {{-4, 0},
        true,
        status_running_job{"kim", "a.txt", 2, 5},
        {{"x.txt", state::left_over, {}},
         {"a.txt", state::printing, "kim"},
         {"b.txt", state::waiting, "lee"}},
        {}},
       "Time 2024-12-9day 7:5:9\nRemain ink is -4,paper is 0\n"
       "Printing kim's a.txt, page 2 of 5\nWait queue: 3 entries\n"
       "1. File x.txt left over\n2. File a.txt printing, user kim\n"
       "3. File b.txt waiting, user lee\n"},
      {"control bytes and a long name",
       {{1, 1},
        true,
        std::nullopt,
        {{"e\x1b[2J\x7f", state::left_over, {}}, {long_name, state::waiting, "l\tee"}},
        {}},
       "Time 2024-12-9day 7:5:9\nRemain ink is 1,paper is 1\nWaiting, no job prints\n"
       "Wait queue: 2 entries\n1. File e?[2J? left over\n2. File " +
           long_name.substr(0, status_name_cap) + "... waiting, user l?ee\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(Render_Status(r.snapshot, Nine_Past_Seven()), r.text);
  }
}

// A queue edited by hand to any length keeps the text within one frame: past
// status_entry_cap entries the rest are counted.
TEST(StatusReport, HugeQueueStaysBounded) {
  status_snapshot snapshot{{0, 0}, true, std::nullopt, {}, {}};
  const std::string name(1000, 'q');
  for (int i = 0; i < 5000; ++i) snapshot.queue.push_back({name, state::waiting, name});
  std::string text = Render_Status(snapshot, Nine_Past_Seven());
  EXPECT_LT(text.size(), 32767u);
  EXPECT_NE(text.find("\n100. File "), std::string::npos);
  EXPECT_EQ(text.find("\n101. File "), std::string::npos);
  EXPECT_TRUE(text.ends_with("\n... 4900 more\n")) << text.substr(text.size() - 40);
}

class StatusFiles : public testing::Test {
 protected:
  temp_dir dir;
  scoped_cwd cwd{dir.path()};
};

// The files are only read: a missing queue is an empty one and is not made;
// a file that cannot be read gives its fatal message and reason line, the
// ones the program's boards and queue use; nothing is ever written.
TEST_F(StatusFiles, ReadsOnlyAndNamesTheFileThatFails) {
  struct row {
    const char* name;
    const char* levels;  // nullptr: missing
    const char* queue;   // nullptr: missing; "/": a folder
    std::string fault;   // empty: read
  };
  const row rows[] = {
      {"both there", "7 8", "a\nb", ""},
      {"no queue", "7 8", nullptr, ""},
      {"no levels", nullptr, "a",
       "Cannot open input file....\nconsumables.txt: No such file or directory\n"},
      {"levels that are no numbers", "seven", "a",
       "consumables.txt must hold two integers, ink then paper\n"},
      {"a folder for the queue", "7 8", "/",
       "you move or delete waitqueue.txt during program being don't do that....\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    std::filesystem::remove_all(dir.File("waitqueue.txt"));
    std::filesystem::remove(dir.File("consumables.txt"));
    if (r.levels != nullptr) dir.Write("consumables.txt", r.levels);
    if (r.queue != nullptr && std::string(r.queue) == "/") {
      std::filesystem::create_directory(dir.File("waitqueue.txt"));
    } else if (r.queue != nullptr) {
      dir.Write("waitqueue.txt", r.queue);
    }
    status_snapshot snapshot;
    status_fault fault;
    bool read = Read_Status_Files(shared.files, snapshot, fault);
    EXPECT_EQ(read, r.fault.empty());
    if (!read) {
      if (std::string(r.queue == nullptr ? "" : r.queue) == "/") {
        EXPECT_TRUE(Fault_Lines(fault).starts_with(r.fault)) << Fault_Lines(fault);
        EXPECT_NE(fault.reason.find("waitqueue.txt"), std::string::npos) << fault.reason;
      } else {
        EXPECT_EQ(Fault_Lines(fault), r.fault);
      }
      continue;
    }
    EXPECT_EQ(snapshot.value, (levels{7, 8}));
    EXPECT_FALSE(snapshot.printer_serves);
    EXPECT_EQ(snapshot.queue.size(), r.queue == nullptr ? 0u : 2u);
    for (const status_entry& entry : snapshot.queue) EXPECT_EQ(entry.what, state::left_over);
    EXPECT_EQ(dir.Exists("waitqueue.txt"), r.queue != nullptr);
  }
}

// The printer's snapshot: the running console's oldest entry of the running
// file prints, its later one of the same name and another console's wait
// (each with its console's user), an entry no console owns is left over.
TEST_F(StatusFiles, PrinterSnapshotTellsEachEntrysState) {
  Forget_Own_Queue_Entries(shared.files);
  dir.Write("consumables.txt", "900 9");
  dir.Write("waitqueue.txt", "a.txt");
  // The running job (1, kim's a.txt) and two in line: 2, lee's b.txt, and
  // 3, kim's a.txt again.
  std::vector<std::string> written;
  ASSERT_EQ(Append_Queue(shared.files, "a.txt", written, 1), file_status::ok);
  ASSERT_EQ(Append_Queue(shared.files, "b.txt", written, 2), file_status::ok);
  ASSERT_EQ(Append_Queue(shared.files, "a.txt", written, 3), file_status::ok);
  auto waiting = [](std::uint64_t id, const char* name, const char* user) {
    job in_line;
    in_line.id = id;
    in_line.name = name;
    in_line.user = user;
    return in_line;
  };
  {
    mutex_lock lock(shared.printer.state_lock);
    shared.printer.current_print = 1;
    auto running = std::make_shared<job>(waiting(1, "a.txt", "kim"));
    running->pages = 4;
    shared.printer.running = running;
    shared.printer.waiting_starts.push_back(waiting(2, "b.txt", "lee"));
    shared.printer.waiting_starts.push_back(waiting(3, "a.txt", "kim"));
    shared.printer.print_page = 3;
    shared.printer.job_open = true;
  }
  status_snapshot snapshot;
  status_fault fault;
  bool taken = Take_Status_Snapshot(shared.context, snapshot, fault);
  {
    mutex_lock lock(shared.printer.state_lock);
    shared.printer.current_print = 0;
    shared.printer.running.reset();
    shared.printer.waiting_starts.clear();
    shared.printer.job_open = false;
  }
  Forget_Own_Queue_Entries(shared.files);
  ASSERT_TRUE(taken) << Fault_Lines(fault);
  EXPECT_EQ(Render_Status(snapshot, Nine_Past_Seven()),
            "Time 2024-12-9day 7:5:9\nRemain ink is 900,paper is 9\n"
            "Printing kim's a.txt, page 3 of 4\nWait queue: 4 entries\n"
            "1. File a.txt left over\n2. File a.txt printing, user kim\n"
            "3. File b.txt waiting, user lee\n4. File a.txt waiting, user kim\n");
  EXPECT_EQ(dir.Read("waitqueue.txt"), "a.txt\na.txt\nb.txt\na.txt");
}

}  // namespace
