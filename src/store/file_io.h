// Whole-file reads, atomic rewrites and single-write appends for the data
// files, the data-file lock that serialises them between the two threads, and
// the descriptor guard every open goes into. Every open, write and close goes
// through the system seam, so tests can make any of them fail. These
// functions hold no lock themselves; the data-file modules take
// data_file_lock around each whole operation.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "thread_annotations.h"

// Serialises every operation on the three data files between the main thread
// and the print worker. Held only for one read-modify-write, never while
// sleeping or printing.
extern annotated_mutex data_file_lock;

// The largest data file the program reads; a larger one is refused rather
// than read into memory. The real ones hold a few hundred bytes.
inline constexpr std::size_t data_file_cap = std::size_t{1} << 20;

enum class file_status {
  ok,
  cannot_open,   // the file is missing or cannot be opened as asked
  malformed,     // the contents are not what the file must hold
  write_failed,  // a write, flush, close or rename failed; the old file is intact
};

// Owns a descriptor opened through the seam and closes it when it goes out of
// scope. Movable, so an open file can be handed to another thread; -1 holds
// nothing.
class fd_guard {
 public:
  explicit fd_guard(int fd = -1) : fd_(fd) {}
  fd_guard(const fd_guard&) = delete;
  fd_guard& operator=(const fd_guard&) = delete;
  fd_guard(fd_guard&& other) noexcept : fd_(other.Release()) {}
  fd_guard& operator=(fd_guard&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  ~fd_guard() { Close(); }
  int get() const { return fd_; }
  // Closes the descriptor held, then holds fd.
  void Reset(int fd) {
    Close();
    fd_ = fd;
  }
  // Stops holding the descriptor and returns it, open.
  int Release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes now; false when the close failed. Closing nothing succeeds.
  bool Close();

 private:
  int fd_;
};

// Writes all of data, retrying short writes; false when a write fails.
bool Write_All(int fd, std::string_view data);
// The same past the seam, with write(2) itself: async-signal-safe, for signal
// handlers and the program's last words.
bool Write_All_Direct(int fd, std::string_view data);

// Every failing function below notes why on the calling thread, for
// File_Failure_Reason; malformed contents note nothing.

// Reads the whole file, opened with the given open(2) access flags; only a
// regular file of at most data_file_cap bytes is read (a FIFO, device,
// socket or folder is cannot_open at once). missing, when given, tells
// whether the open failed because the file does not exist.
file_status Read_Whole_File(const char* name, int flags, std::string& out, bool* missing = nullptr);
// Reads a file of whitespace-separated names into names, in file order;
// missing as for Read_Whole_File.
file_status Read_Name_File(const char* name, int flags, std::vector<std::string>& names,
                           bool* missing = nullptr);
// Replaces the file with content: writes a new temporary file beside it
// (Temp_File_Name, created with O_EXCL), flushes it to disk and renames it
// over the original; on failure removes that temporary file and nothing else.
file_status Replace_File(const char* name, std::string_view content);
// Appends content to an existing regular file with a single write and
// flushes it to disk; on failure the file is cut back to its old length. A
// missing file is cannot_open and is not created.
file_status Append_To_File(const char* name, std::string_view content);

// Creates name empty with O_EXCL: an existing file is never truncated. A
// failed close removes the file again (this call made it).
file_status Create_Empty_File(const char* name);

// A fresh name for a temporary file beside name: a dot, the name, a dot and
// six random letters or digits (".consumables.txt.q3ZkT0").
std::string Temp_File_Name(const char* name);

// The file and the system's reason of the last failure noted on this thread,
// as "consumables.txt: No such file or directory"; empty when the last
// operation noted none.
std::string File_Failure_Reason();
