// waitqueue.txt: the file names of accepted jobs in order of acceptance,
// joined by single line ends with no final line end. Each console's thread
// reserves a place and appends; the end of a print removes its job's entry,
// on the worker's thread. Each operation holds the data folder's lock for its
// whole read-modify-write and returns a status; the caller owns the fatal
// message. Beside the file, in the data folder under the same lock: the entries this process
// appended and has not removed yet (its own: running and waiting jobs'), each with the job that
// owns it, so that stale entries can be told from them and one job's end removes only its own;
// and the places reserved by jobs between their queue check and their append.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "store/file_io.h"

inline constexpr const char* queue_file = "waitqueue.txt";
inline constexpr std::string_view queue_message =
    "you move or delete waitqueue.txt during program being don't do that....\n";

// A place in the queue reserved for one job between its queue check and its
// append: the append takes it (the owner's entry fills it); dropped before
// that, it is given back. Movable, so the job carries it to its append.
class queue_place {
 public:
  queue_place() = default;
  queue_place(data_folder& files, queue_owner owner) : files_(&files), owner_(owner) {}
  queue_place(queue_place&& other) noexcept : files_(other.files_), owner_(other.owner_) {
    other.files_ = nullptr;
  }
  queue_place& operator=(queue_place&& other) noexcept;
  queue_place(const queue_place&) = delete;
  queue_place& operator=(const queue_place&) = delete;
  ~queue_place();

  // The place's owner: the number of the job it is reserved for; the number
  // stays after the append has taken the place.
  queue_owner owner() const { return owner_; }
  // True while the place is held (reserved and neither taken nor given back).
  bool held() const { return files_ != nullptr; }
  // The append took the place: nothing is given back.
  void Taken() { files_ = nullptr; }

 private:
  data_folder* files_ = nullptr;
  queue_owner owner_ = no_queue_owner;
};

// Reads the queue into names; a missing file is created empty.
file_status Count_Queue(data_folder& files, std::vector<std::string>& names) EXCLUDES(files.lock);
// The queue check of admission, one step for every job: counts the queue
// (created empty when missing) and the places other jobs have reserved;
// when together they are fewer than limit, reserves a place for a new owner
// number (place held), which its append takes or place's end gives back.
// Otherwise place holds nothing.
file_status Reserve_Queue_Place(data_folder& files, std::size_t limit, queue_place& place)
    EXCLUDES(files.lock);
// Gives back owner's reserved place, if it holds one.
void Release_Queue_Place(data_folder& files, queue_owner owner) EXCLUDES(files.lock);
// Reads the queue and rewrites it with file added last, owner's entry; takes
// owner's reserved place, if any. names receives the queue as written. The
// caller holds the folder's lock, so that it can record more in the same
// step (print control puts the job in line).
file_status Append_Queue_Locked(data_folder& files, const std::string& file,
                                std::vector<std::string>& names, queue_owner owner)
    REQUIRES(files.lock);
// Rewrites the queue without its first entry equal to file (the oldest);
// with no equal entry the file is left as it is.
// The job's end: the entry is no longer owner's, even when the file no
// longer holds it.
file_status Remove_Queue_Entry(data_folder& files, const std::string& file,
                               queue_owner owner = no_queue_owner) EXCLUDES(files.lock);
// A job dropped in line (its console's end): removes owner's own entries
// from the queue and gives back its reserved place; the other owners'
// entries stay. With none, the file is not touched.
file_status Remove_Owner_Queue_Entries(data_folder& files, queue_owner owner) EXCLUDES(files.lock);

// Rewrites the queue without the entries no owner of this process owns; of several
// equal names, the latest stay for this run's own. dropped is how many went;
// with none the file is not touched, and a missing file drops none.
file_status Drop_Stale_Queue_Entries(data_folder& files, int& dropped) EXCLUDES(files.lock);
// Removes every owner's entries from the queue, for the program's end; the
// caller holds the folder's lock and keeps it to the end, so nothing is appended
// after.
file_status Remove_Own_Queue_Entries_Locked(data_folder& files) REQUIRES(files.lock);
// The owner of each of names (the queue as read under the lock),
// no_queue_owner for an entry no owner of this process owns: of equal names, the latest
// are matched with this run's own entries, newest with newest, as the stale
// entries' drop tells them.
std::vector<queue_owner> Queue_Owners_Locked(data_folder& files,
                                             const std::vector<std::string>& names)
    REQUIRES(files.lock);
