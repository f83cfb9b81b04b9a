// waitqueue.txt: the file names of accepted jobs in order of acceptance,
// joined by single line ends with no final line end. The main thread counts
// and appends; the end of a print removes its job's entry, on the worker's
// thread. Each operation holds data_file_lock for its whole read-modify-write
// and returns a status; the caller owns the fatal message. Beside the file,
// the entries this run appended and has not removed yet (its own: the
// running job's and a waiting job's) are kept in memory under the same lock,
// so that stale entries can be told from them.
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
// The job's end: the entry is no longer this run's, even when the file no
// longer holds it.
file_status Remove_Queue_Entry(const std::string& file) EXCLUDES(data_file_lock);

// Rewrites the queue without the entries this run does not own; of several
// equal names, the latest stay for this run's own. dropped is how many went;
// with none the file is not touched, and a missing file drops none.
file_status Drop_Stale_Queue_Entries(int& dropped) EXCLUDES(data_file_lock);
// Removes this run's own entries from the queue, for the program's end; the
// caller holds data_file_lock and keeps it to the end, so nothing is appended
// after.
file_status Remove_Own_Queue_Entries_Locked() REQUIRES(data_file_lock);
// Forgets this run's own entries without touching the file: a fresh run in
// the same process (the tests, the console fuzz target) starts owning none.
void Forget_Own_Queue_Entries() EXCLUDES(data_file_lock);
