// The files of a user's job: the job file itself, opened for the file test,
// the estimate and the print, and its result file "result_of_" + the job's
// name. Main thread, except the result file's name, which the worker uses too.
#pragma once

#include <cstddef>
#include <string>

#include "print/page_model.h"
#include "store/file_io.h"

// Opens a job file for reading and writing; holds nothing unless it is a
// regular file that opens so. O_NONBLOCK keeps a FIFO named as the job from
// blocking the open.
fd_guard Open_Job_File(const std::string& name);

// The size of the blocks Estimate_Job reads; its memory does not grow with
// the job. Reading the page cache runs fastest from 128 KiB to 1 MiB.
inline constexpr std::size_t estimate_block_size = std::size_t{1} << 18;

// Makes one pass of the page model over the named job file, and stores the
// counters in out. False, with out untouched, when it is not a regular file
// that opens for reading and writing, or a read fails.
bool Estimate_Job(const std::string& name, page_layout& out);

// The result file's name for a job file.
std::string Result_File_Name(const std::string& job);

// True when the result file can be opened for appending: an existing regular
// file that opens for writing, or a missing one whose folder exists and may be
// written. Creates nothing, so an empty job still leaves no result file.
bool Can_Append_Result(const std::string& name);
