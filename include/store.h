// The three data files in the working directory. Each operation opens its file
// by name, does its work and closes it; nothing is cached. Rewrites go through
// a temporary file and a rename, so a file is always whole. Every operation
// holds the data-file lock for its whole read-modify-write, which serialises
// the main thread and the print worker. Operations return a status and never
// print or exit: the caller owns the dialogue and the fatal message.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

// Serialises every operation on the data files between the two threads. Held
// only for one operation, never while sleeping or printing.
extern std::mutex data_file_lock;

enum class file_status {
  ok,
  cannot_open,   // the file is missing or cannot be opened as asked
  malformed,     // the contents are not what the file must hold
  write_failed,  // a write, flush, close or rename failed; the old file is intact
};

inline constexpr const char* consumables_file = "consumables.txt";
inline constexpr const char* registered_file = "registereduser.txt";
inline constexpr const char* queue_file = "waitqueue.txt";

// Fatal messages of the data files.
inline constexpr std::string_view cannot_open_message = "Cannot open input file....\n";
inline constexpr std::string_view ink_refill_message = "Consumables File Dismiss....\n";
inline constexpr std::string_view registered_message = "Registered File Dismiss.....\n";
inline constexpr std::string_view queue_message =
    "you move or delete waitqueue.txt during program being don't do that....\n";
inline constexpr std::string_view malformed_levels_message =
    "consumables.txt must hold two integers, ink then paper\n";

// --- Whole-file helpers (src/store/file_io.cpp); callers hold no lock. ---

// Reads the whole file, opened with the given open(2) access flags.
file_status Read_Whole_File(const char* name, int flags, std::string& out);
// As above; missing tells whether the open failed because the file does not
// exist.
file_status Read_Whole_File(const char* name, int flags, std::string& out, bool& missing);
// Replaces the file with content: writes name.tmp, flushes it to disk and
// renames it over the original; on failure removes the temp.
file_status Replace_File(const char* name, std::string_view content);
// Appends content to an existing file with a single write and flushes it to
// disk; on failure the file is cut back to its old length. A missing file is
// cannot_open and is not created.
file_status Append_To_File(const char* name, std::string_view content);

// Splits text into its whitespace-delimited names.
std::vector<std::string> Parse_Names(std::string_view text);
// Joins names with single line ends, with no final line end.
std::string Join_Names(const std::vector<std::string>& names);

// --- consumables.txt: "%d %d", ink then paper, no line end. ---

struct levels {
  int ink = 0;
  int paper = 0;
};
bool operator==(const levels& a, const levels& b);

// Parses two signed 32-bit integers with any whitespace around them.
bool Parse_Levels(std::string_view text, levels& out);
std::string Format_Levels(const levels& value);
// Reads the levels; writable opens the file for reading and writing ("r+"),
// otherwise for reading only ("r").
file_status Read_Levels(levels& out, bool writable = true);
file_status Write_Levels(const levels& value);
// Subtracts ink and pages from the levels in one read-modify-write.
file_status Charge_Levels(int ink, int pages);

// --- registereduser.txt: names joined by line ends, no final line end. ---

// Counts the entries equal to name, byte for byte.
file_status Count_Registered(const std::string& name, int& count);
// Lists every name in file order.
file_status List_Registered(std::vector<std::string>& names);
// Appends "\n" and the name.
file_status Append_Registered(const std::string& name);
// Rewrites the file without every entry equal to name, keeping the others in
// order in kept; removed is how many went. With none removed the file is not
// touched.
file_status Remove_Registered(const std::string& name, std::vector<std::string>& kept,
                              int& removed);

// --- waitqueue.txt: job file names joined by line ends, no final line end. ---

// Reads the queue into names; a missing file is created empty.
file_status Count_Queue(std::vector<std::string>& names);
// Reads the queue and rewrites it with file added last; names receives the
// queue as written.
file_status Append_Queue(const std::string& file, std::vector<std::string>& names);
// Rewrites the queue without its first entry equal to file (the oldest);
// with no equal entry the file is left as it is.
file_status Remove_Queue_Entry(const std::string& file);
