// printlog.txt: the accounting log, one line appended for each charged job
// when it ends, on the worker's thread; the administrator's history reads
// its last lines on a console's thread. Each operation holds the folder's lock.
// The file is created when missing and never rewritten.
//
// Byte format: lines, each ended by a single line end, of six fields joined
// by single spaces:
//   YYYY-MM-DDTHH:MM:SS <id> <file> <ink> <pages> <outcome>
// the local time of the job's end, the user's ID, the job's file name (names
// hold no whitespace), the ink and pages charged in decimal, and how the job
// ended: printed, stopped, write-failed or read-failed. Example:
//   2024-05-01T09:30:07 kim a.txt 420 3 printed
// A last line with no line end (cut by a power loss) is no entry, and
// neither is any line not of this form (a hand edit): readers skip both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "store/file_io.h"

inline constexpr const char* print_log_file = "printlog.txt";

// How a charged job ended.
enum class print_outcome { printed, stopped, write_failed, read_failed };

// One line of the log.
struct print_log_entry {
  std::string time;  // "YYYY-MM-DDTHH:MM:SS"
  std::string id;    // the user's ID
  std::string file;  // the job's file name
  std::int64_t ink = 0;
  std::int64_t pages = 0;
  print_outcome outcome = print_outcome::printed;

  bool operator==(const print_log_entry&) const = default;
};

// The log's form of a local time: "2024-05-01T09:30:07".
std::string Print_Log_Time(const std::tm& when);
// The outcome's word: "printed", "stopped", "write-failed", "read-failed".
std::string_view Print_Outcome_Word(print_outcome outcome);

// The entry as one line of the log, with its line end.
std::string Format_Print_Log_Line(const print_log_entry& entry);
// Reads one line, without its line end, into entry; false, with entry
// untouched, when it is not of the log's form (numbers in decimal with no
// sign and no leading zero, names not empty; a name's control bytes are
// kept, for whoever shows it to mask).
bool Parse_Print_Log_Line(std::string_view line, print_log_entry& entry);
// The entries of text, in file order: its whole lines of the log's form; a
// cut last line and any other line are skipped.
std::vector<print_log_entry> Parse_Print_Log(std::string_view text);

// Appends the entry with one write (O_APPEND), so a kill leaves whole lines,
// and flushes it. Creates the file when missing (0644 under the umask). The
// file is opened without following a link: a link, or anything but a regular
// file, in its place is cannot_open and nothing is written. A log whose last
// line was cut gets a line end before the entry, so the entry stands whole.
file_status Append_Print_Log(data_folder& files, const print_log_entry& entry) EXCLUDES(files.lock);

// The most of the log's end that Read_Print_Log looks at: a real line takes
// well under a hundred bytes.
inline constexpr std::size_t print_log_window = std::size_t{64} << 10;

// Reads the last count entries of the log, oldest first, from its last
// print_log_window bytes. A missing log is ok with none. A link, or anything
// but a regular file, in its place is cannot_open, with reason, when given,
// saying why ("printlog.txt: a symbolic link, not the file itself").
file_status Read_Print_Log(data_folder& files, std::size_t count,
                           std::vector<print_log_entry>& entries, std::string* reason = nullptr)
    EXCLUDES(files.lock);
