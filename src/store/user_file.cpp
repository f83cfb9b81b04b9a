// registereduser.txt: the names of the users who may print, in order of
// registration, joined by single line ends with no final line end. An append
// writes "\n" and the name, so a file that was empty begins with a line end;
// readers skip any whitespace. The program never creates the file.
#include <fcntl.h>

#include <algorithm>

#include "store.h"

namespace {

file_status Read_Names_Locked(std::vector<std::string>& names) {
  std::string text;
  file_status status = Read_Whole_File(registered_file, O_RDWR, text);
  if (status == file_status::ok) names = Parse_Names(text);
  return status;
}

}  // namespace

file_status Count_Registered(const std::string& name, int& count) {
  std::lock_guard lock(data_file_lock);
  std::vector<std::string> names;
  file_status status = Read_Names_Locked(names);
  count = static_cast<int>(std::count(names.begin(), names.end(), name));
  return status;
}

file_status List_Registered(std::vector<std::string>& names) {
  std::lock_guard lock(data_file_lock);
  return Read_Names_Locked(names);
}

file_status Append_Registered(const std::string& name) {
  std::lock_guard lock(data_file_lock);
  return Append_To_File(registered_file, "\n" + name);
}

file_status Remove_Registered(const std::string& name, std::vector<std::string>& kept,
                              int& removed) {
  std::lock_guard lock(data_file_lock);
  std::vector<std::string> names;
  removed = 0;
  kept.clear();
  file_status status = Read_Names_Locked(names);
  if (status != file_status::ok) return status;
  for (auto& entry : names) {
    if (entry == name)
      ++removed;
    else
      kept.push_back(std::move(entry));
  }
  if (removed == 0) return file_status::ok;
  return Replace_File(registered_file, Join_Names(kept));
}
