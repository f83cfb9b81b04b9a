// registereduser.txt: the names of the users who may print, in order of
// registration, joined by single line ends with no final line end. An append
// writes "\n" and the name, so a file that was empty begins with a line end;
// readers skip any whitespace. The program never creates the file. Each
// operation holds the folder's lock for its whole read-modify-write and returns
// a status; the caller owns the fatal message.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "store/file_io.h"

inline constexpr const char* registered_file = "registereduser.txt";
inline constexpr std::string_view registered_message = "Registered File Dismiss.....\n";

// Counts the entries equal to name, byte for byte.
file_status Count_Registered(data_folder& files, const std::string& name, int& count)
    EXCLUDES(files.lock);
// Lists every name in file order.
file_status List_Registered(data_folder& files, std::vector<std::string>& names)
    EXCLUDES(files.lock);
// Adds a name, one step for all consoles: counts the entries equal to name
// and, only when there is none, appends "\n" and the name. count is how many
// there were, so 0 when the name was added.
file_status Add_Registered(data_folder& files, const std::string& name, int& count)
    EXCLUDES(files.lock);
// Rewrites the file without every entry equal to name, keeping the others in
// order in kept; removed is how many went. With none removed the file is not
// touched.
file_status Remove_Registered(data_folder& files, const std::string& name,
                              std::vector<std::string>& kept, int& removed) EXCLUDES(files.lock);
