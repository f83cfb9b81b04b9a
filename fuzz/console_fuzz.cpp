// Fuzz target: the real request loop on arbitrary input text. Each input
// becomes the answers of a fresh console, read by user_or_admin() pass after
// pass until the input ends, with valid data files in memory (no input
// touches a data file on disk), an administrator password and a clock that
// makes every wait instant. All of it runs on the fuzzing thread: a started
// job prints on the console's thread, and the console's output is written
// after each pass. Whatever the bytes, no pass crashes, overflows, hangs or
// ends the program; every pass that goes on ends in a report; and the data
// files stay well-formed.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "admin/admin_commands.h"
#include "admin/admin_report.h"
#include "console/condition.h"
#include "console/console.h"
#include "console/console_io.h"
#include "console/console_stream.h"
#include "dialogue/request_loop.h"
#include "fuzz_support.h"
#include "memory_env.h"
#include "netprinter.h"
#include "os/env.h"
#include "os/text.h"
#include "pipe_console.h"
#include "print/admission.h"
#include "print/print_control.h"
#include "state_hooks.h"
#include "store/consumables_file.h"
#include "store/file_io.h"
#include "store/queue_file.h"
#include "store/user_file.h"
#include "temp_dir.h"

namespace {

// The printer the tests' consoles share, on the tests' Env.
test_printer shared;

constexpr const char* password = "pw";  // also in the seeds and the dictionary

struct fixture_file {
  const char* name;
  const char* content;
};
const fixture_file fixture[] = {
    {consumables_file, "3000 100"},
    {registered_file, "kim\nlee\npark"},
    {queue_file, ""},
    {"a.txt", "hello\nworld\n"},
    {"b.txt", "0123456789012345678901234567890123456789\n1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12\n"},
    {"empty.txt", ""},
};

std::uint32_t fake_ms = 0;    // the fake tick counter; the fuzzing thread only
memory_env* files = nullptr;  // the working directory, in memory

// The console's streams, kept for the whole run and emptied for each input:
// the answers, and the output and error lines.
int answers_fd = -1;
int output_fd = -1;
int errors_fd = -1;

// Waits of the program take no real time: the clock jumps ahead by the wait.
// No other thread runs, so what a wait waits for has happened or never will
// (a hang, which libFuzzer reports).
bool Instant_Wait(std::uint32_t ms, const std::function<bool()>& done) {
  if (done()) return true;
  fake_ms += ms;
  return done();
}

int Memory_File(const char* name) {
  int fd = ::memfd_create(name, MFD_CLOEXEC);
  if (fd < 0) Fuzz_Fail(std::string("cannot make the memory file ") + name);
  return fd;
}

// Empties fd and sets its offset back to its start.
void Empty(int fd) {
  if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0)
    Fuzz_Fail("cannot empty a console stream");
}

// The console's answers for this input, read from their start.
void Type_Ahead(std::string_view answers) {
  Empty(answers_fd);
  if (!Write_All_Direct(answers_fd, answers) || ::lseek(answers_fd, 0, SEEK_SET) != 0)
    Fuzz_Fail("cannot write the answers");
}

// The whole of fd.
std::string Contents(int fd) {
  std::string text;
  char chunk[4096];
  ssize_t got = 0;
  while ((got = ::pread(fd, chunk, sizeof chunk, static_cast<off_t>(text.size()))) > 0)
    text.append(chunk, static_cast<std::size_t>(got));
  return text;
}

void Reset_Working_Dir() {
  files->Clear();
  for (const fixture_file& file : fixture) files->Put(file.name, file.content);
  files->Make_Folder("folder");
}

// The data files hold what the program may write into them.
void Check_Data_Files() {
  levels left;
  Fuzz_Check(Read_Levels(shared.files, left) == file_status::ok,
             "consumables.txt no longer holds two integers");
  std::vector<std::string> names;
  Fuzz_Check(List_Registered(shared.files, names) == file_status::ok,
             "registereduser.txt cannot be read");
  for (const std::string& name : names)
    Fuzz_Check(name.size() <= id_limit, "a user name over its limit was registered");
  std::vector<std::string> queue;
  Fuzz_Check(Count_Queue(shared.files, queue) == file_status::ok, "waitqueue.txt cannot be read");
  Fuzz_Check(queue.size() <= queue_limit, "the wait queue grew past its limit");
  for (const std::string& name : queue)
    Fuzz_Check(name.size() <= file_limit, "a file name over its limit was queued");
  for (const std::string& name : files->Names())
    Fuzz_Check(!Is_Program_Temp(name), "a temporary file was left behind");
}

// Every pass but the last, which met the end of input, ends in a board or in
// the administrator's report, whatever else the worker printed meanwhile.
void Check_Reports(const std::string& out) {
  constexpr std::string_view prompt = "\nInput Your ID(<=10)\n";
  constexpr std::string_view admin_end = "******************End of Admin Result*******************";
  std::string_view rest = out;
  std::size_t at = rest.find(prompt);
  while (at != std::string_view::npos) {
    rest.remove_prefix(at + prompt.size());
    at = rest.find(prompt);
    if (at == std::string_view::npos) break;  // the pass that met the end of input
    std::string_view pass = rest.substr(0, at);
    Fuzz_Check(!pass.empty() && pass.back() == '\n', "a pass ended without a whole line");
    pass.remove_suffix(1);
    std::size_t cut = pass.rfind('\n');
    std::string_view last = cut == std::string_view::npos ? pass : pass.substr(cut + 1);
    bool rule = !last.empty() && last.find_first_not_of('*') == std::string_view::npos;
    Fuzz_Check(rule || last == admin_end, "a pass ended without a report");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  Keep_Paths_Working(argc, argv, 256);
  Enter_Fuzz_Dir("netprinter-fuzz-console-");
  // NOLINTNEXTLINE(concurrency-mt-unsafe): set once, before any thread starts
  setenv("NETPRINTER_ADMIN_PASSWORD", password, 1);
  struct fuzz_env : memory_env {
    std::uint32_t Tick_Ms() override { return fake_ms; }
    std::tm Local_Time() override {
      std::tm now{};
      now.tm_year = 126;
      now.tm_mon = 11;
      now.tm_mday = 22;
      now.tm_hour = 7;
      now.tm_min = 5;
      now.tm_sec = 9;
      return now;
    }
    bool Wait_For(std::unique_lock<std::mutex>&, std::condition_variable&, std::uint32_t ms,
                  const std::function<bool()>& done) override {
      return Instant_Wait(ms, done);
    }
  };
  static fuzz_env env;
  files = &env;
  static scoped_env use(env);
  Set_Print_Thread(shared.printer, print_thread::starting_thread);
  answers_fd = Memory_File("answers");
  output_fd = Memory_File("output");
  errors_fd = Memory_File("errors");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reset_Working_Dir();
  Forget_Own_Queue_Entries(shared.files);  // each input is a fresh run, with a console of its own
  Type_Ahead(std::string_view(reinterpret_cast<const char*>(data), size));
  Empty(output_fd);
  Empty(errors_fd);
  exit_is_finding = true;
  {
    console_reader reader(answers_fd);
    console_writer writer(output_fd, errors_fd, nullptr);
    Fuzz_Check(writer.Start(), "the console's writer has no thread");
    pipe_io io(reader, writer);
    console con(shared.context, io);
    // Every pass that goes on has read at least one token, so the loop ends
    // within size passes; more would mean a pass that consumed nothing.
    std::size_t passes = 0;
    bool going = true;
    while (going) {
      going = user_or_admin(con) != 0;
      Fuzz_Check(!going || ++passes <= size, "a pass read nothing and the loop did not end");
    }
    Wait_For_Idle(shared.context);
    // The output is a file in memory, which takes every write at once.
    Fuzz_Check(writer.Drain(10000), "the console's output was not all written");
  }
  Check_Data_Files();
  Check_Reports(Contents(output_fd));
  exit_is_finding = false;
  // Nothing of the input outlives it, so that libFuzzer, which looks for a
  // leak after an input that allocated more than it freed, finds none to
  // look for unless the program leaked.
  files->Clear();
  Forget_Own_Queue_Entries(shared.files);
  return 0;
}
