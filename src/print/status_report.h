// The status of a folder's printer (netprinter --status): the levels, the
// running job and the wait queue with each entry's state, rendered as one
// text. A look that changes nothing: the files are only read (a missing
// queue is not made), under the data folder's lock; the printer's part is read under
// its state_lock in the same step, so the text is one moment's truth.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "console/printer_context.h"
#include "print/job.h"
#include "store/consumables_file.h"
#include "store/file_io.h"
#include "thread_annotations.h"

// The entries the text lists; the rest are counted on one line.
inline constexpr std::size_t status_entry_cap = 100;
// The bytes of a name the text shows; a longer name is cut and ends in "...".
inline constexpr std::size_t status_name_cap = 64;

struct status_entry {
  enum class state {
    printing,   // the running job's
    waiting,    // a job that waits for the printer
    left_over,  // no job of the printer owns it
  };
  std::string file;
  state what = state::left_over;
  std::string user;                         // whose job it is, for printing and waiting
  job_source source = job_source::console;  // where it came from, for printing and waiting
};

struct status_running_job {
  std::string user;
  std::string file;
  std::int64_t page = 0;  // the page it is on, from 1
  int pages = 0;          // the pages its estimate counted
  job_source source = job_source::console;
};

struct status_snapshot {
  levels value;
  bool printer_serves = false;  // false: no printer answered, every entry is left over
  std::optional<status_running_job> running;
  std::vector<status_entry> queue;  // in file order
  // The login name of another user whose printer serves the folder and may
  // not be asked: its entries are queued, not left over.
  std::string served_by;
  std::tm since{};  // when the printer last became busy or idle (printer_state::since)
};

// The status text at the time now. Lines, each with a line end:
//   Time <year>-<month>-<day>day <hour>:<minute>:<second>
//   Remain ink is <ink>,paper is <paper>
//   one of: Printing <user>'s <file>, page <n> of <m>
//           Waiting, no job prints
//           No printer serves this folder
//           A printer of <user> serves this folder   (served_by)
//   Wait queue: <n> entries            ("1 entry" for one)
//   <i>. File <file> printing, user <user>
//   <i>. File <file> waiting, user <user>
//   <i>. File <file> queued            (served_by: whose it is is unknown)
//   <i>. File <file> left over
//   ... <k> more                       (past status_entry_cap)
// Names show control bytes as '?'. Pure: the same snapshot and time give the
// same bytes; the text stays below 32 KiB whatever the queue holds.
std::string Render_Status(const status_snapshot& snapshot, const std::tm& now);

// Why the status cannot be had: the fatal message of the data file that
// cannot be read, and its reason line (empty when there is none).
struct status_fault {
  std::string message;
  std::string reason;
};
// The fault as the fatal lines on standard error read.
std::string Fault_Lines(const status_fault& fault);

// Reads the levels and the queue without a printer: every entry left over.
// False, with fault, when a file cannot be read.
bool Read_Status_Files(data_folder& files, status_snapshot& out, status_fault& fault)
    EXCLUDES(files.lock);

// The printer's status: the files and the printer's state in one step (the
// running job, the jobs in line and which job owns each entry). Any
// thread but one that holds a lock of the printer's.
bool Take_Status_Snapshot(printer_context& context, status_snapshot& out, status_fault& fault)
    EXCLUDES(context.files.lock);
