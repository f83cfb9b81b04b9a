// waitqueue.txt: counting (and creating), appending and removing entries
// (format in the header).
#include "store/queue_file.h"

#include <fcntl.h>

#include <algorithm>
#include <iterator>

#include "os/text.h"

namespace {

// Which of names are own entries of this process: of each name, as many of
// its latest occurrences as are owned.
std::vector<bool> Own_Marks(data_folder& files, const std::vector<std::string>& names)
    REQUIRES(files.lock) {
  // A working copy of the own names, used up as they match, so files.own_entries itself stays as
  // it is.
  std::vector<std::string> unmatched;
  unmatched.reserve(files.own_entries.size());
  std::transform(files.own_entries.begin(), files.own_entries.end(), std::back_inserter(unmatched),
                 [](const own_queue_entry& entry) { return entry.file; });
  std::vector<bool> own(names.size(), false);
  // Runs from the newest name to the oldest. The test comes before the decrement, so the unsigned
  // index ends at 0 without wrapping, and an empty names skips the loop. With names a, x, a and
  // one own entry a, only index 2 is marked.
  for (std::size_t i = names.size(); i-- > 0;) {
    auto match = std::find(unmatched.begin(), unmatched.end(), names[i]);
    if (match == unmatched.end()) continue;
    // One own entry accounts for one name: two equal names are both marked only when two own
    // entries carry that name.
    unmatched.erase(match);
    own[i] = true;
  }
  return own;
}

// For callers that already hold the lock. An owner with no reserved place changes nothing, so a
// second release does no harm.
void Release_Place_Locked(data_folder& files, queue_owner owner) REQUIRES(files.lock) {
  files.reserved_places.erase(
      std::remove(files.reserved_places.begin(), files.reserved_places.end(), owner),
      files.reserved_places.end());
}

// Rewrites the queue with only this run's own entries (keep_own) or only the
// others; removed is how many went. With none removed, or no queue file, the
// file is not touched.
file_status Keep_Queue_Entries(data_folder& files, bool keep_own, int& removed)
    REQUIRES(files.lock) {
  removed = 0;
  std::vector<std::string> names;
  bool missing = false;
  file_status status = Read_Name_File(files.env, queue_file, O_RDONLY, names, &missing);
  if (status != file_status::ok) return missing ? file_status::ok : status;
  std::vector<bool> own = Own_Marks(files, names);
  std::vector<std::string> kept;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // With names x, a and only a own, keep_own true keeps a and false keeps x; removed is 1 either
    // way.
    if (own[i] == keep_own) {
      kept.push_back(names[i]);
    } else {
      ++removed;
    }
  }
  if (removed == 0) return file_status::ok;
  // removed is already counted here, even if this replace fails, so the status has to be looked at
  // first.
  return Replace_File(files.env, queue_file, Join_Names(kept));
}

}  // namespace

file_status Count_Queue(data_folder& files, std::vector<std::string>& names) {
  mutex_lock lock(files.lock);
  names.clear();
  bool missing = false;
  file_status status = Read_Name_File(files.env, queue_file, O_RDWR, names, &missing);
  if (status == file_status::ok) return status;
  // Only a missing queue is created; one that exists but cannot be opened is
  // never replaced by an empty one. O_EXCL: the create never truncates.
  if (!missing) return status;
  return Create_Empty_File(files.env, queue_file);
}

queue_place& queue_place::operator=(queue_place&& other) noexcept {
  if (this != &other) {
    // The place held until now is given back first; otherwise its number would stay in
    // reserved_places and go on counting against the limit.
    if (files_ != nullptr) Release_Queue_Place(*files_, owner_);
    files_ = other.files_;
    owner_ = other.owner_;
    // Leaves one holder, so the place is given back once. The owner number stays readable in
    // other.
    other.files_ = nullptr;
  }
  return *this;
}

queue_place::~queue_place() {
  // The release takes the folder's lock, so a place still held must not be destroyed by a thread
  // that has that lock.
  if (files_ != nullptr) Release_Queue_Place(*files_, owner_);
}

file_status Reserve_Queue_Place(data_folder& files, std::size_t limit, queue_place& place) {
  // Must come before the lock: a place still held is given back here, and that takes the same
  // lock. It also keeps the old reservation out of the count below.
  place = queue_place();
  mutex_lock lock(files.lock);
  std::vector<std::string> names;
  bool missing = false;
  file_status status = Read_Name_File(files.env, queue_file, O_RDWR, names, &missing);
  if (status != file_status::ok) {
    if (!missing) return status;
    status = Create_Empty_File(files.env, queue_file);
    if (status != file_status::ok) return status;
  }
  // A full queue is no error: the status is ok and the caller tells by held(). With limit 6, four
  // names and two reserved places are refused, four and one are accepted.
  if (names.size() + files.reserved_places.size() >= limit) return file_status::ok;
  queue_owner owner = ++files.last_owner;
  files.reserved_places.push_back(owner);
  // Under the lock this releases nothing: place was emptied above, and the move empties the
  // temporary before its destructor runs.
  place = queue_place(files, owner);
  return file_status::ok;
}

void Release_Queue_Place(data_folder& files, queue_owner owner) {
  mutex_lock lock(files.lock);
  Release_Place_Locked(files, owner);
}

file_status Append_Queue_Locked(data_folder& files, const std::string& file,
                                std::vector<std::string>& names, queue_owner owner) {
  // The place is taken whatever the outcome: a failed append is fatal.
  Release_Place_Locked(files, owner);
  // No missing flag is passed, so a vanished queue comes back as a failure and is not created.
  file_status status = Read_Name_File(files.env, queue_file, O_RDONLY, names);
  if (status != file_status::ok) return status;
  names.push_back(file);
  status = Replace_File(files.env, queue_file, Join_Names(names));
  // The entry is in the file, owner's own, even when the folder's flush
  // failed.
  if (Content_Replaced(status)) files.own_entries.push_back(own_queue_entry{file, owner});
  return status;
}

file_status Remove_Queue_Entry(data_folder& files, const std::string& file, queue_owner owner) {
  mutex_lock lock(files.lock);
  auto own = std::find_if(
      files.own_entries.begin(), files.own_entries.end(),
      [&](const own_queue_entry& entry) { return entry.file == file && entry.owner == owner; });
  // A caller with no job ends whichever entry of that name it finds.
  if (own == files.own_entries.end() && owner == no_queue_owner)
    own = std::find_if(files.own_entries.begin(), files.own_entries.end(),
                       [&](const own_queue_entry& entry) { return entry.file == file; });
  // Forgotten before the file is read, so a failed read or replace below does not leave the entry
  // owned.
  if (own != files.own_entries.end()) files.own_entries.erase(own);
  std::vector<std::string> names;
  file_status status = Read_Name_File(files.env, queue_file, O_RDONLY, names);
  if (status != file_status::ok) return status;
  // The file holds names without owners, so the entry is chosen by name alone: removing a from a,
  // b, a leaves b, a.
  auto entry = std::find(names.begin(), names.end(), file);
  if (entry == names.end()) return file_status::ok;
  names.erase(entry);
  return Replace_File(files.env, queue_file, Join_Names(names));
}

file_status Remove_Owner_Queue_Entries(data_folder& files, queue_owner owner) {
  mutex_lock lock(files.lock);
  Release_Place_Locked(files, owner);
  auto owned = [owner](const own_queue_entry& entry) { return entry.owner == owner; };
  if (std::none_of(files.own_entries.begin(), files.own_entries.end(), owned))
    return file_status::ok;
  std::vector<std::string> names;
  bool missing = false;
  file_status status = Read_Name_File(files.env, queue_file, O_RDONLY, names, &missing);
  // Has to be taken before the erase below, as the difference between the two markings is what
  // tells which names go.
  std::vector<bool> before = Own_Marks(files, names);
  files.own_entries.erase(std::remove_if(files.own_entries.begin(), files.own_entries.end(), owned),
                          files.own_entries.end());
  if (status != file_status::ok) return missing ? file_status::ok : status;
  // The occurrences that were own before and are no longer: owner's.
  std::vector<bool> after = Own_Marks(files, names);
  std::vector<std::string> kept;
  // With a of owner 1, then b and a of owner 2, dropping owner 1 leaves the last a matched and the
  // first not, so b, a are kept.
  for (std::size_t i = 0; i < names.size(); ++i)
    if (!before[i] || after[i]) kept.push_back(names[i]);
  if (kept.size() == names.size()) return file_status::ok;
  return Replace_File(files.env, queue_file, Join_Names(kept));
}

file_status Drop_Stale_Queue_Entries(data_folder& files, int& dropped) {
  mutex_lock lock(files.lock);
  return Keep_Queue_Entries(files, true, dropped);
}

file_status Remove_Own_Queue_Entries_Locked(data_folder& files) {
  int removed = 0;
  file_status status = Keep_Queue_Entries(files, false, removed);
  // Cleared only after the rewrite, which needs these entries to tell what to remove, and cleared
  // whatever its status.
  files.own_entries.clear();
  files.reserved_places.clear();
  return status;
}

std::vector<queue_owner> Queue_Owners_Locked(data_folder& files,
                                             const std::vector<std::string>& names) {
  // Pointers into files.own_entries, good only while the lock is held and that vector is
  // unchanged.
  std::vector<const own_queue_entry*> unmatched;
  unmatched.reserve(files.own_entries.size());
  std::transform(files.own_entries.begin(), files.own_entries.end(), std::back_inserter(unmatched),
                 [](const own_queue_entry& entry) { return &entry; });
  std::vector<queue_owner> owners(names.size(), no_queue_owner);
  // Both lists are searched from the end. Names a, x, a, b, a with own entries a of 1, b of 2, a
  // of 2 give no owner, no owner, 1, 2, 2.
  for (std::size_t i = names.size(); i-- > 0;) {
    auto match =
        std::find_if(unmatched.rbegin(), unmatched.rend(),
                     [&](const own_queue_entry* entry) { return entry->file == names[i]; });
    if (match == unmatched.rend()) continue;
    owners[i] = (*match)->owner;
    // base() of a reverse iterator points one past its element, so the step by next makes the
    // erase hit the match itself. The rest keep their order, which the next search relies on.
    unmatched.erase(std::next(match).base());
  }
  return owners;
}
