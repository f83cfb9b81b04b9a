#include "os/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(NameText, ParsesWhitespaceDelimitedNames) {
  struct row {
    const char* name;
    std::string text;
    std::vector<std::string> names;
  };
  const row rows[] = {
      {"empty", "", {}},
      {"only whitespace", " \n\t\r\n", {}},
      {"as written", "kim\nlee", {"kim", "lee"}},
      {"after a first append", "\nkim", {"kim"}},
      {"final line end", "kim\nlee\n", {"kim", "lee"}},
      {"mixed whitespace", "\tkim  lee\r\n\v\fpark ", {"kim", "lee", "park"}},
      {"other bytes are name bytes", "k\xc3\xa9m a,b", {"k\xc3\xa9m", "a,b"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(Parse_Names(r.text), r.names);
  }
  EXPECT_EQ(Join_Names({}), "");
  EXPECT_EQ(Join_Names({"a.txt"}), "a.txt");
  EXPECT_EQ(Join_Names({"a.txt", "b.txt", "a.txt"}), "a.txt\nb.txt\na.txt");
}

}  // namespace
