// waitqueue.txt: the file names of accepted jobs in order of acceptance,
// joined by single line ends with no final line end. The main thread counts
// and appends; the end of a print removes its job's entry, on the worker's
// thread. Each operation holds data_file_lock for its whole read-modify-write
// and returns a status; the caller owns the fatal message.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "store/file_io.h"

inline constexpr const char* queue_file = "waitqueue.txt";
inline constexpr std::string_view queue_message =
    "you move or delete waitqueue.txt during program being don't do that....\n";

// Reads the queue into names; a missing file is created empty.
file_status Count_Queue(std::vector<std::string>& names) EXCLUDES(data_file_lock);
// Reads the queue and rewrites it with file added last; names receives the
// queue as written.
file_status Append_Queue(const std::string& file, std::vector<std::string>& names)
    EXCLUDES(data_file_lock);
// Rewrites the queue without its first entry equal to file (the oldest);
// with no equal entry the file is left as it is.
file_status Remove_Queue_Entry(const std::string& file) EXCLUDES(data_file_lock);
