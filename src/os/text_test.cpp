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
  const row rows[] = {
      {"plain", "kim", "kim"},
      {"escape sequences", "\x1b[2J\x1b]0;PWN\a", "?[2J?]0;PWN?"},
      {"NUL and DEL", std::string("a\0b\x7f", 4), "a?b?"},
      {"every low byte", std::string("\x01\x1f\x20\x7e"), "?? ~"},
      {"bytes above 0x9f kept", "k\xc3\xa9m\xa0\xff", "k\xc3\xa9m\xa0\xff"},
      {"empty", "", ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(Shown_Name(r.text), r.shown);
  }
}

// C1 controls (encoded, or as a byte outside a valid sequence) and the
// bidirectional controls are shown as one '?' each and make an answer
// unprintable; every other valid character is kept as it is. Each row is
// also fed byte by byte to control_finder, which must agree.
TEST(NameText, C1AndBidiControlsAreShownAsOneQuestionMarkEach) {
  struct row {
    const char* name;
    std::string text;
    std::string shown;
    bool control;
  };
  const row rows[] = {
      {"CSI as U+009B",
       "c\xc2\x9b"
       "2J",
       "c?2J", true},
      {"CSI as a raw byte",
       "c\x9b"
       "2J",
       "c?2J", true},
      {"first and last C1", "\xc2\x80\xc2\x9f", "??", true},
      {"U+00A0 is no control",
       "a\xc2\xa0"
       "b",
       "a\xc2\xa0"
       "b",
       false},
      {"right-to-left override", "evil\xe2\x80\xaetxt.exe", "evil?txt.exe", true},
      {"first embedding", "\xe2\x80\xaa", "?", true},
      {"isolates", "\xe2\x81\xa6x\xe2\x81\xa9", "?x?", true},
      {"Arabic letter mark",
       "a\xd8\x9c"
       "b",
       "a?b", true},
      {"left-to-right and right-to-left marks", "\xe2\x80\x8ex\xe2\x80\x8f", "?x?", true},
      {"U+200D and U+2010 are no controls", "\xe2\x80\x8d\xe2\x80\x90", "\xe2\x80\x8d\xe2\x80\x90",
       false},
      {"U+2029 and U+206A are no controls", "\xe2\x80\xa9\xe2\x81\xaa", "\xe2\x80\xa9\xe2\x81\xaa",
       false},
      {"accents and CJK", "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac",
       "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac", false},
      {"four bytes", "\xf0\x9f\x96\xa8", "\xf0\x9f\x96\xa8", false},
      {"overlong CSI: its C1 bytes stand alone", "\xe0\x82\x9b", "\xe0??", true},
      {"a sequence cut short by a C1 byte", "\xe2\x9b", "\xe2?", true},
      {"a sequence the text ends within", "a\xe2\x80", "a\xe2?", true},
      {"a lone lead at the end", "a\xe2", "a\xe2", false},
      {"surrogate form", "\xed\xa0\x80", "\xed\xa0?", true},
      {"C0 with the rest", "\x1b\xc2\x9b", "??", true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(Shown_Name(r.text), r.shown);
    EXPECT_EQ(Holds_Control(r.text), r.control);
    control_finder finder;
    for (char c : r.text) finder.Add(c);
    EXPECT_EQ(finder.Found(), r.control);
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
