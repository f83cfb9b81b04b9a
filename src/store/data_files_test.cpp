#include "store/data_files.h"

#include <gtest/gtest.h>

#include <string>

#include "store/file_io.h"

namespace {

// The data files and the names of their rewrites' temporary files are the
// store's; any other name, however close, is not.
TEST(DataFiles, NameTheDataFilesAndTheirTemporaryFiles) {
  struct row {
    const char* name;
    bool data;
  };
  const row rows[] = {
      {"consumables.txt", true},
      {"registereduser.txt", true},
      {"waitqueue.txt", true},
      {".consumables.txt.q3ZkT0", true},
      {".waitqueue.txt.AAAAAA", true},
      {".registereduser.txt.000000", true},
      {".consumables.txt.q3ZkT", false},
      {".consumables.txt.q3ZkT01", false},
      {".consumables.txt.q3Zk-0", false},
      {".consumables.txt-q3ZkT0", false},
      {"consumables.txt.q3ZkT0", false},
      {".sample.txt.q3ZkT0", false},
      {"consumables.txt~", false},
      {"sample.txt", false},
      {"", false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(Is_Data_File_Name(r.name), r.data);
  }
  for (const char* data : data_files) {
    SCOPED_TRACE(data);
    EXPECT_TRUE(Is_Data_File_Name(Temp_File_Name(data)));
  }
}

}  // namespace
