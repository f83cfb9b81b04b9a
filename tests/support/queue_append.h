// The queue's append as the program makes it (print control's Queue_Job):
// Append_Queue_Locked under the data folder's lock, for the tests and the
// store driver that append an entry of their own.
#pragma once

#include <string>
#include <vector>

#include "store/file_io.h"
#include "store/queue_file.h"
#include "thread_annotations.h"

// Appends file to the queue for owner (none by default) in one step under
// files.lock; names receives the queue as written.
inline file_status Append_Queue(data_folder& files, const std::string& file,
                                std::vector<std::string>& names, queue_owner owner = no_queue_owner)
    EXCLUDES(files.lock) {
  mutex_lock lock(files.lock);
  return Append_Queue_Locked(files, file, names, owner);
}
