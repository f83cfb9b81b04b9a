// The data files as a whole: the one list of their names, for the checks
// that keep a job, a result or a completion away from them.
#pragma once

#include <array>
#include <string_view>

#include "store/consumables_file.h"
#include "store/queue_file.h"
#include "store/user_file.h"

inline constexpr std::array<const char*, 3> data_files = {consumables_file, registered_file,
                                                          queue_file};

// True when name, taken in the working directory, is a data file's or one of
// the temporary files of its rewrite (Temp_File_Name: ".consumables.txt.q3ZkT0").
bool Is_Data_File_Name(std::string_view name);
