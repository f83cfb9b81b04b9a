// waitqueue.txt: counting (and creating), appending and removing entries
// (format in the header).
#include "store/queue_file.h"

#include <fcntl.h>

#include <algorithm>
#include <iterator>

#include "os/text.h"

namespace {

struct own_entry {
  std::string file;
  queue_owner owner;
};

// The entries this process appended and has not removed, oldest first.
std::vector<own_entry> own_entries GUARDED_BY(data_file_lock);
// The owners holding a reserved place, each once.
std::vector<queue_owner> reserved_places GUARDED_BY(data_file_lock);

// Which of names are own entries of this process: of each name, as many of
// its latest occurrences as are owned.
std::vector<bool> Own_Marks(const std::vector<std::string>& names) REQUIRES(data_file_lock) {
  std::vector<std::string> unmatched;
  unmatched.reserve(own_entries.size());
  std::transform(own_entries.begin(), own_entries.end(), std::back_inserter(unmatched),
                 [](const own_entry& entry) { return entry.file; });
  std::vector<bool> own(names.size(), false);
  for (std::size_t i = names.size(); i-- > 0;) {
    auto match = std::find(unmatched.begin(), unmatched.end(), names[i]);
    if (match == unmatched.end()) continue;
    unmatched.erase(match);
    own[i] = true;
  }
  return own;
}

void Release_Place_Locked(queue_owner owner) REQUIRES(data_file_lock) {
  reserved_places.erase(std::remove(reserved_places.begin(), reserved_places.end(), owner),
                        reserved_places.end());
}

// Rewrites the queue with only this run's own entries (keep_own) or only the
// others; removed is how many went. With none removed, or no queue file, the
// file is not touched.
file_status Keep_Queue_Entries(bool keep_own, int& removed) REQUIRES(data_file_lock) {
  removed = 0;
  std::vector<std::string> names;
  bool missing = false;
  file_status status = Read_Name_File(queue_file, O_RDONLY, names, &missing);
  if (status != file_status::ok) return missing ? file_status::ok : status;
  std::vector<bool> own = Own_Marks(names);
  std::vector<std::string> kept;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (own[i] == keep_own) {
      kept.push_back(names[i]);
    } else {
      ++removed;
    }
  }
  if (removed == 0) return file_status::ok;
  return Replace_File(queue_file, Join_Names(kept));
}

}  // namespace

file_status Count_Queue(std::vector<std::string>& names) {
  mutex_lock lock(data_file_lock);
  names.clear();
  bool missing = false;
  file_status status = Read_Name_File(queue_file, O_RDWR, names, &missing);
  if (status == file_status::ok) return status;
  // Only a missing queue is created; one that exists but cannot be opened is
  // never replaced by an empty one. O_EXCL: the create never truncates.
  if (!missing) return status;
  return Create_Empty_File(queue_file);
}

file_status Reserve_Queue_Place(queue_owner owner, std::size_t limit, bool& reserved) {
  mutex_lock lock(data_file_lock);
  reserved = false;
  std::vector<std::string> names;
  bool missing = false;
  file_status status = Read_Name_File(queue_file, O_RDWR, names, &missing);
  if (status != file_status::ok) {
    if (!missing) return status;
    status = Create_Empty_File(queue_file);
    if (status != file_status::ok) return status;
  }
  Release_Place_Locked(owner);
  if (names.size() + reserved_places.size() >= limit) return file_status::ok;
  reserved_places.push_back(owner);
  reserved = true;
  return file_status::ok;
}

void Release_Queue_Place(queue_owner owner) {
  mutex_lock lock(data_file_lock);
  Release_Place_Locked(owner);
}

file_status Append_Queue(const std::string& file, std::vector<std::string>& names,
                         queue_owner owner) {
  mutex_lock lock(data_file_lock);
  return Append_Queue_Locked(file, names, owner);
}

file_status Append_Queue_Locked(const std::string& file, std::vector<std::string>& names,
                                queue_owner owner) {
  // The place is taken whatever the outcome: a failed append is fatal.
  Release_Place_Locked(owner);
  file_status status = Read_Name_File(queue_file, O_RDONLY, names);
  if (status != file_status::ok) return status;
  names.push_back(file);
  status = Replace_File(queue_file, Join_Names(names));
  // The entry is in the file, owner's own, even when the folder's flush
  // failed.
  if (Content_Replaced(status)) own_entries.push_back(own_entry{file, owner});
  return status;
}

file_status Remove_Queue_Entry(const std::string& file, queue_owner owner) {
  mutex_lock lock(data_file_lock);
  auto own = std::find_if(own_entries.begin(), own_entries.end(), [&](const own_entry& entry) {
    return entry.file == file && entry.owner == owner;
  });
  // A caller with no console ends whichever entry of that name it finds.
  if (own == own_entries.end() && owner == nullptr)
    own = std::find_if(own_entries.begin(), own_entries.end(),
                       [&](const own_entry& entry) { return entry.file == file; });
  if (own != own_entries.end()) own_entries.erase(own);
  std::vector<std::string> names;
  file_status status = Read_Name_File(queue_file, O_RDONLY, names);
  if (status != file_status::ok) return status;
  auto entry = std::find(names.begin(), names.end(), file);
  if (entry == names.end()) return file_status::ok;
  names.erase(entry);
  return Replace_File(queue_file, Join_Names(names));
}

file_status Remove_Owner_Queue_Entries(queue_owner owner) {
  mutex_lock lock(data_file_lock);
  Release_Place_Locked(owner);
  auto owned = [owner](const own_entry& entry) { return entry.owner == owner; };
  if (std::none_of(own_entries.begin(), own_entries.end(), owned)) return file_status::ok;
  std::vector<std::string> names;
  bool missing = false;
  file_status status = Read_Name_File(queue_file, O_RDONLY, names, &missing);
  std::vector<bool> before = Own_Marks(names);
  own_entries.erase(std::remove_if(own_entries.begin(), own_entries.end(), owned),
                    own_entries.end());
  if (status != file_status::ok) return missing ? file_status::ok : status;
  // The occurrences that were own before and are no longer: owner's.
  std::vector<bool> after = Own_Marks(names);
  std::vector<std::string> kept;
  for (std::size_t i = 0; i < names.size(); ++i)
    if (!before[i] || after[i]) kept.push_back(names[i]);
  if (kept.size() == names.size()) return file_status::ok;
  return Replace_File(queue_file, Join_Names(kept));
}

file_status Drop_Stale_Queue_Entries(int& dropped) {
  mutex_lock lock(data_file_lock);
  return Keep_Queue_Entries(true, dropped);
}

file_status Remove_Own_Queue_Entries_Locked() {
  int removed = 0;
  file_status status = Keep_Queue_Entries(false, removed);
  own_entries.clear();
  reserved_places.clear();
  return status;
}

std::vector<queue_owner> Queue_Owners_Locked(const std::vector<std::string>& names) {
  std::vector<const own_entry*> unmatched;
  unmatched.reserve(own_entries.size());
  std::transform(own_entries.begin(), own_entries.end(), std::back_inserter(unmatched),
                 [](const own_entry& entry) { return &entry; });
  std::vector<queue_owner> owners(names.size(), nullptr);
  for (std::size_t i = names.size(); i-- > 0;) {
    auto match = std::find_if(unmatched.rbegin(), unmatched.rend(),
                              [&](const own_entry* entry) { return entry->file == names[i]; });
    if (match == unmatched.rend()) continue;
    owners[i] = (*match)->owner;
    unmatched.erase(std::next(match).base());
  }
  return owners;
}

void Forget_Own_Queue_Entries() {
  mutex_lock lock(data_file_lock);
  own_entries.clear();
  reserved_places.clear();
}
