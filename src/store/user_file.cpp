// registereduser.txt: counting, listing, appending and removing names
// (format in the header). Readers open the file for reading and writing.
#include "store/user_file.h"

#include <fcntl.h>

#include <algorithm>

#include "os/text.h"

file_status Count_Registered(data_folder& files, const std::string& name, int& count) {
  mutex_lock lock(files.lock);
  std::vector<std::string> names;
  file_status status = Read_Name_File(files.env, registered_file, O_RDWR, names);
  // Set even when the read fails, so count means something only once the caller has seen an ok
  // status.
  count = static_cast<int>(std::count(names.begin(), names.end(), name));
  return status;
}

file_status List_Registered(data_folder& files, std::vector<std::string>& names) {
  mutex_lock lock(files.lock);
  return Read_Name_File(files.env, registered_file, O_RDWR, names);
}

file_status Add_Registered(data_folder& files, const std::string& name, int& count) {
  mutex_lock lock(files.lock);
  std::vector<std::string> names;
  // Zero also stands after a failed read or append, so 0 means the name was added only together
  // with ok.
  count = 0;
  file_status status = Read_Name_File(files.env, registered_file, O_RDWR, names);
  if (status != file_status::ok) return status;
  count = static_cast<int>(std::count(names.begin(), names.end(), name));
  // A name already listed is no error: "park\nkim\npark" gives park a count of 2, ok, and no
  // write.
  if (count > 0) return file_status::ok;
  return Append_To_File(files.env, registered_file, "\n" + name);
}

file_status Remove_Registered(data_folder& files, const std::string& name,
                              std::vector<std::string>& kept, int& removed) {
  mutex_lock lock(files.lock);
  std::vector<std::string> names;
  removed = 0;
  // Cleared before the read, so a failure never leaves the caller's old entries in kept.
  kept.clear();
  file_status status = Read_Name_File(files.env, registered_file, O_RDWR, names);
  if (status != file_status::ok) return status;
  for (auto& entry : names) {
    if (entry == name)
      ++removed;
    else
      kept.push_back(std::move(entry));
  }
  // Here kept holds every name, and the file keeps its own spacing, which joining would normalise.
  if (removed == 0) return file_status::ok;
  return Replace_File(files.env, registered_file, Join_Names(kept));
}
