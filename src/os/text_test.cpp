/*
 * Feeds tables of literal texts to Shown_Name and Parse_Names and compares each whole result, then
 * checks Join_Names with direct calls.
 */
#include "os/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Every control byte of a shown name becomes '?', and nothing else changes:
// an escape sequence from a file never reaches the terminal whole.
TEST(NameText, ShownNamesHaveNoControlBytes) {
  struct row {
    const char* name;
    std::string text;
    std::string shown;
  };
  // The NUL row gives its length, 4, because a std::string made from the bare literal would end at
  // the NUL and test just "a".
  const row rows[] = {
      {"plain", "kim", "kim"},
      {"escape sequences", "\x1b[2J\x1b]0;PWN\a", "?[2J?]0;PWN?"},
      {"NUL and DEL", std::string("a\0b\x7f", 4), "a?b?"},
      {"every low byte", std::string("\x01\x1f\x20\x7e"), "?? ~"},
      {"bytes above 0x7f kept", "k\xc3\xa9m\x80\xff", "k\xc3\xa9m\x80\xff"},
      {"empty", "", ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(Shown_Name(r.text), r.shown);
  }
}

TEST(NameText, ParsesWhitespaceDelimitedNames) {
  struct row {
    const char* name;
    std::string text;
    std::vector<std::string> names;
  };
  // A run of separators counts as one, and separators at either end add no empty name: "\tkim
  // lee\r\n\v\fpark " gives three names, not more.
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
  // Order and duplicates survive the join: the second "a.txt" is kept.
  EXPECT_EQ(Join_Names({"a.txt", "b.txt", "a.txt"}), "a.txt\nb.txt\na.txt");
}

}  // namespace
