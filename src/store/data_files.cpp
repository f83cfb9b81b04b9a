// The data files as a whole: the list of their names and the test of a name.
#include "store/data_files.h"

#include <algorithm>
#include <cctype>

#include "store/file_io.h"

bool Is_Data_File_Name(std::string_view name) {
  for (std::string_view data : data_files) {
    if (name == data) return true;
    // A dot, the name, a dot and the random letters or digits.
    if (name.size() != data.size() + 2 + temp_name_letters || name[0] != '.' ||
        name.substr(1, data.size()) != data || name[data.size() + 1] != '.')
      continue;
    std::string_view tail = name.substr(data.size() + 2);
    if (std::all_of(tail.begin(), tail.end(),
                    [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }))
      return true;
  }
  return false;
}
