// Whole-file reads, atomic rewrites and single-write appends for the data
// files, and the data folder: the record of the working directory's data
// files that one printer holds. Every file call goes through the Env given
// (os/env.h), so tests can make any of them fail. These functions hold no
// lock themselves; the data-file modules take the folder's lock around each
// whole operation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "os/env.h"
#include "os/fd_guard.h"
#include "thread_annotations.h"

// Who owns a queue entry or a reserved place (store/queue_file.h): one job,
// by its number, which the place's reservation gives; no_queue_owner for
// callers with no job (the store driver, tests).
using queue_owner = std::uint64_t;
inline constexpr queue_owner no_queue_owner = 0;

// A queue entry this process appended and has not removed yet.
struct own_queue_entry {
  std::string file;
  queue_owner owner;
};

// The working directory's data files as one printer holds them: the Env
// every file call goes through, and the lock that serialises every operation
// on the files between the threads, with what it guards beside the files
// themselves (the queue's own entries and reserved places,
// store/queue_file.h). The lock is held only for one read-modify-write,
// never while sleeping or printing. Built once by whoever runs the printer
// (or a test, or a tool) and passed to every operation.
struct data_folder {
  explicit data_folder(Env& folder_env) : env(folder_env) {}
  data_folder(const data_folder&) = delete;
  data_folder& operator=(const data_folder&) = delete;

  Env& env;
  annotated_mutex lock;
  // The queue entries this process appended and has not removed, oldest
  // first.
  std::vector<own_queue_entry> own_entries GUARDED_BY(lock);
  // The owners holding a reserved place in the queue, each once.
  std::vector<queue_owner> reserved_places GUARDED_BY(lock);
  // The last owner number a reservation gave; the next is one more.
  queue_owner last_owner GUARDED_BY(lock) = no_queue_owner;
};

// The largest data file the program reads; a larger one is refused rather
// than read into memory. The real ones hold a few hundred bytes.
inline constexpr std::size_t data_file_cap = std::size_t{1} << 20;

enum class file_status {
  ok,
  cannot_open,   // the file is missing or cannot be opened as asked
  malformed,     // the contents are not what the file must hold
  write_failed,  // a write, flush, close or rename failed; the old file is intact
                 // (except after an in-place rewrite, see Replace_File)
  // The new content replaced the file, but flushing its folder failed, so a
  // power cut may still bring the old file back. A failure to the caller,
  // like write_failed, except that the file now holds the new content.
  sync_failed,
};

// True when the file holds the new content: ok or sync_failed.
inline bool Content_Replaced(file_status status) {
  return status == file_status::ok || status == file_status::sync_failed;
}

// Every failing function below notes why on the calling thread, for
// File_Failure_Reason; malformed contents note nothing, unless their reader
// notes why with Note_Malformed.

// Reads the whole file, opened with the given open(2) access flags and never
// through a link in its place; only a regular file of at most data_file_cap
// bytes is read (a link, FIFO, device, socket or folder is cannot_open at
// once). missing, when given, tells whether the open failed because the
// file does not exist.
file_status Read_Whole_File(Env& env, const char* name, int flags, std::string& out,
                            bool* missing = nullptr);
// Reads a file of whitespace-separated names into names, in file order;
// missing as for Read_Whole_File.
file_status Read_Name_File(Env& env, const char* name, int flags, std::vector<std::string>& names,
                           bool* missing = nullptr);
// Replaces the file with content: writes a new temporary file beside it
// (Temp_File_Name, created with O_EXCL) with the old file's owner and group
// where the system allows it and its permission bits (never a set-id or
// sticky bit), flushes it to disk, renames it over the original and flushes
// the folder, so that the rename itself survives a power cut; a failure
// before the rename removes that temporary file and nothing else, one of the
// folder's flush is sync_failed. A link or anything but a regular file in
// the file's place is cannot_open, and nothing is written. Where the folder
// refuses the temporary file or the rename (EPERM, EACCES: a sticky folder
// and another user's file), the file is rewritten in place instead: written
// from its start in one write, padded with spaces to its old length, then
// cut to the new length and flushed, so that a kill leaves the old values or
// the new ones; a failure after the write (write_failed) can leave the new
// content with the spaces after it, which every reader skips.
file_status Replace_File(Env& env, const char* name, std::string_view content);
// Appends content to an existing regular file, never through a link in its
// place, with a single write and
// flushes it to disk; on failure the file is cut back to its old length. A
// missing file is cannot_open and is not created.
file_status Append_To_File(Env& env, const char* name, std::string_view content);

// Creates name empty with O_EXCL: an existing file is never truncated. A
// failed close removes the file again (this call made it).
file_status Create_Empty_File(Env& env, const char* name);

// How many random letters or digits end a temporary file's name.
inline constexpr std::size_t temp_name_letters = 6;
// A fresh name for a temporary file beside name: a dot, the name, a dot and
// temp_name_letters random letters or digits (".consumables.txt.q3ZkT0").
std::string Temp_File_Name(const char* name);

// Notes on this thread that the contents of name are malformed, and why
// ("consumables.txt: ink must be 0 to 3000"); returns malformed.
file_status Note_Malformed(const char* name, std::string_view why);

// The file and the system's reason of the last failure noted on this thread,
// as "consumables.txt: No such file or directory"; empty when the last
// operation noted none.
std::string File_Failure_Reason();
