// waitqueue.txt: counting (and creating), appending and removing entries
// (format in the header).
#include <fcntl.h>

#include <algorithm>

#include "store/queue_file.h"
#include "store/text.h"

file_status Count_Queue(std::vector<std::string>& names) {
  mutex_lock lock(data_file_lock);
  names.clear();
  std::string text;
  bool missing = false;
  file_status status = Read_Whole_File(queue_file, O_RDWR, text, &missing);
  if (status == file_status::ok) {
    names = Parse_Names(text);
    return status;
  }
  // Only a missing queue is created; one that exists but cannot be opened is
  // never replaced by an empty one. O_EXCL: the create never truncates.
  if (!missing) return status;
  return Create_Empty_File(queue_file);
}

file_status Append_Queue(const std::string& file, std::vector<std::string>& names) {
  mutex_lock lock(data_file_lock);
  file_status status = Read_Name_File(queue_file, O_RDONLY, names);
  if (status != file_status::ok) return status;
  names.push_back(file);
  return Replace_File(queue_file, Join_Names(names));
}

file_status Remove_Queue_Entry(const std::string& file) {
  mutex_lock lock(data_file_lock);
  std::vector<std::string> names;
  file_status status = Read_Name_File(queue_file, O_RDONLY, names);
  if (status != file_status::ok) return status;
  auto entry = std::find(names.begin(), names.end(), file);
  if (entry == names.end()) return file_status::ok;
  names.erase(entry);
  return Replace_File(queue_file, Join_Names(names));
}
