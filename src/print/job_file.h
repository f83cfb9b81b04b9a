// The files of a user's job: the job file itself, opened beneath the working
// directory once for the file test and once for the estimate (the estimate's
// open file is the one printed), and its result file "result_of_" + the job's
// name, which can only ever be a result. Main thread, except the result
// file's name and open, which the worker uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "os/env.h"
#include "os/fd_guard.h"
#include "print/page_model.h"

// The largest job file the program takes: a larger one (a sparse file of
// free bytes, say) is refused before anything reads it.
inline constexpr std::int64_t job_size_cap = std::int64_t{1} << 30;

// Opens a job file for reading and writing, resolved beneath the working
// directory (Env::Open_Beneath); holds nothing unless it is a regular file
// of at most job_size_cap bytes that opens so, and then sets *too_large,
// when given, for a file refused for its size alone. O_NONBLOCK keeps a FIFO
// named as the job from blocking the open.
fd_guard Open_Job_File(Env& env, const std::string& name, bool* too_large = nullptr);

// The size of the blocks Estimate_Job reads; its memory does not grow with
// the job. Reading the page cache runs fastest from 128 KiB to 1 MiB.
inline constexpr std::size_t estimate_block_size = std::size_t{1} << 18;

// Told after each block of an estimate the bytes read so far and the file's
// size when the estimate began.
using estimate_progress = std::function<void(std::int64_t done, std::int64_t size)>;

// Makes one pass of the page model over the open job file fd, from its first
// byte to its end, in blocks of estimate_block_size (a job smaller than one
// is read with a buffer that just holds it), and stores the counters
// in out and, when given, the bytes read in bytes. Reads with pread, so the
// descriptor's offset stays where it was. False, with both untouched, when a
// read fails or no buffer can be allocated. With progress given it is told
// how far the pass has come after each block.
bool Estimate_Job(Env& env, int fd, page_layout& out, std::int64_t* bytes = nullptr,
                  const estimate_progress& progress = {});

// A job file opened once for its estimate, with what the estimate found; its
// file and bytes are held for the print in the console's admitted_job.
struct estimated_job {
  fd_guard file;
  std::int64_t bytes = 0;  // bytes the estimate read
  page_layout counted;     // what the estimate counted in them
};

// Opens the named job file and estimates it into job. False, with job
// holding nothing, when it does not open as a job file or a read fails.
bool Open_And_Estimate(Env& env, const std::string& name, estimated_job& job,
                       const estimate_progress& progress = {});

// The result file's name for a job file.
std::string Result_File_Name(const std::string& job);

// The result file is reached with no symbolic link anywhere on its way:
// each of its folders, and the file itself, must be what its name says.

// True when the result file can receive the job's print at its start: every
// folder on its way is a folder or missing where it can be made, and the
// file is missing in a folder that may be written, or is a regular file of
// the program's user with a single link that is neither the job's open file
// job_fd nor a data file. Creates nothing, so an empty job still leaves no
// result file.
bool Can_Append_Result(Env& env, const std::string& name, int job_fd);

// Opens the result file for appending at the job's start, under the same
// rules, checked on the opened descriptor itself, so a swap after
// Can_Append_Result cannot redirect the print: its missing folders are made
// first (0777 under the umask), an existing file is opened as it is, and a
// missing one is created with O_EXCL and the read and write bits of the job
// job_fd (under the umask), so it is never more open than the job. Holds
// nothing on failure. created, when given, tells whether this open made the
// file.
fd_guard Open_Result_File(Env& env, const std::string& name, int job_fd, bool* created = nullptr);

// Removes the result file at name that a job which then never printed
// created on fd: only while it is still empty and name is still that file
// (same device and inode, not through a link), so nothing anyone wrote or
// put at the name meanwhile goes.
void Remove_Unused_Result(Env& env, const std::string& name, int fd);
