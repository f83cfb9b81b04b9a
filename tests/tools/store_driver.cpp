// Runs one data-file operation in the working directory, for the kill and
// fault tests that watch it from outside, through the calls the program
// makes. Prints the operation's status and exits 0 when it succeeded, 1 when
// it reported a failure, 2 on bad usage.
//
//   store_driver charge INK PAGES     a job's charge to consumables.txt
//   store_driver refill ink|paper N   a refill's write to consumables.txt
//   store_driver add NAME             add a name to registereduser.txt
//   store_driver delete NAME          rewrite registereduser.txt without NAME
//   store_driver queue-append FILE    append a job to waitqueue.txt
//   store_driver queue-remove FILE    remove a job's entry from waitqueue.txt
//   store_driver queue-count          count waitqueue.txt, creating it if missing
//   store_driver queue-drop           drop the entries no job of this run owns (all)
//   store_driver churn STEPS          add and delete names in registereduser.txt
//
// churn keeps the names that do not start with "u" and a window of names
// u0, u1, ...: while fewer than four are present it adds the next one,
// otherwise it deletes the oldest. It works out its next step from the file,
// so a run killed at any moment can be followed by another.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "os/text.h"
#include "queue_append.h"
#include "store/consumables_file.h"
#include "store/file_io.h"
#include "store/queue_file.h"
#include "store/user_file.h"

namespace {

const char* Status_Name(file_status status) {
  switch (status) {
    case file_status::ok: return "ok";
    case file_status::cannot_open: return "cannot_open";
    case file_status::malformed: return "malformed";
    case file_status::write_failed: return "write_failed";
    case file_status::sync_failed: return "sync_failed";
  }
  return "unknown";
}

bool Parse_Int(const char* text, int& out) {
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || value < -2147483647L - 1 || value > 2147483647L) return false;
  out = static_cast<int>(value);
  return true;
}

// The window number of a churn name ("u12" is 12), or -1 for any other name.
long Window_Number(const std::string& name) {
  if (name.size() < 2 || name[0] != 'u') return -1;
  char* end = nullptr;
  long value = std::strtol(name.c_str() + 1, &end, 10);
  return *end == '\0' && value >= 0 ? value : -1;
}

file_status Churn_Step(data_folder& files) {
  std::vector<std::string> names;
  file_status status = List_Registered(files, names);
  if (status != file_status::ok) return status;
  long lowest = -1, highest = -1;
  int window = 0;
  for (const std::string& name : names) {
    long number = Window_Number(name);
    if (number < 0) continue;
    ++window;
    if (lowest < 0 || number < lowest) lowest = number;
    if (number > highest) highest = number;
  }
  int count = 0;
  if (window < 4) return Add_Registered(files, "u" + std::to_string(highest + 1), count);
  std::vector<std::string> kept;
  int removed = 0;
  return Remove_Registered(files, "u" + std::to_string(lowest), kept, removed);
}

int Usage() {
  std::fputs("usage: store_driver OPERATION [ARGUMENTS]\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  std::string op = argv[1];
  data_folder files(Posix_Env());
  std::vector<std::string> names;
  file_status status;
  int a = 0, b = 0;
  levels before;
  bool refused_or_charged = false;
  const std::string what = argc > 2 ? argv[2] : "";
  if (op == "charge" && argc == 4 && Parse_Int(argv[2], a) && Parse_Int(argv[3], b)) {
    status = Charge_Levels_If_Covered(files, a, b, before, refused_or_charged);
  } else if (op == "refill" && argc == 4 && (what == "ink" || what == "paper") &&
             Parse_Int(argv[3], a)) {
    status = Refill_Levels(files, what == "ink" ? supply::ink : supply::paper, a, before,
                           refused_or_charged);
  } else if (op == "add" && argc == 3) {
    status = Add_Registered(files, argv[2], a);
  } else if (op == "delete" && argc == 3) {
    int removed = 0;
    status = Remove_Registered(files, argv[2], names, removed);
  } else if (op == "queue-append" && argc == 3) {
    status = Append_Queue(files, argv[2], names);
  } else if (op == "queue-remove" && argc == 3) {
    status = Remove_Queue_Entry(files, argv[2]);
  } else if (op == "queue-count" && argc == 2) {
    status = Count_Queue(files, names);
  } else if (op == "queue-drop" && argc == 2) {
    status = Drop_Stale_Queue_Entries(files, a);
  } else if (op == "churn" && argc == 3 && Parse_Int(argv[2], a)) {
    status = file_status::ok;
    for (int i = 0; i < a && status == file_status::ok; ++i) status = Churn_Step(files);
  } else {
    return Usage();
  }
  std::printf("%s\n", Status_Name(status));
  std::fflush(stdout);
  return status == file_status::ok ? 0 : 1;
}
