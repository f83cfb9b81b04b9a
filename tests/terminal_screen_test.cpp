// The terminal emulator of the pty harness: the terminal tests read the
// screen through it, so a fault here would hide faults of the program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pty_session.h"

namespace {

using lines = std::vector<std::string>;

TEST(Screen, DrawsWhatATerminalWould) {
  struct row {
    const char* name;
    const char* bytes;
    lines expected;
  };
  const row rows[] = {
      {"line ends", "one\r\ntwo\r\n", {"one", "two"}},
      {"carriage return overwrites", "abcd\rxy", {"xycd"}},
      {"erase to the line's end", "abcdef\r\x1b[3C\x1b[K", {"abc"}},
      {"cursor up and erase below", "a\r\nb\r\nc\r\x1b[2A\x1b[Jz", {"z"}},
      {"backspace then overwrite", "abc\b\bX", {"aXc"}},
      {"delete and insert characters", "abcdef\r\x1b[2C\x1b[2P\r\x1b[1C\x1b[@", {"a bef"}},
      {"insert mode pushes right", "acd\r\x1b[1C\x1b[4hb\x1b[4l", {"abcd"}},
      {"wrap at the last column is deferred", "12345678\r\n", {"12345678"}},
      {"long text wraps", "1234567890", {"12345678", "90"}},
      {"absolute position", "\x1b[2;3Hx", {"", "  x"}},
      {"colours draw nothing", "\x1b[1mbold\x1b[0m", {"bold"}},
      {"a UTF-8 character takes one cell", "h\xc3\xa9!", {"h\xc3\xa9!"}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    screen term(8, 4);
    term.Feed(r.bytes);
    EXPECT_EQ(term.Lines(), r.expected);
    EXPECT_TRUE(term.Unknown().empty());
  }
}

// Rows that scroll off the top are kept in order above the screen.
TEST(Screen, KeepsScrolledRowsInTheScrollback) {
  screen term(10, 3);
  term.Feed("r1\r\nr2\r\nr3\r\nr4\r\nr5");
  EXPECT_EQ(term.Lines(), (lines{"r1", "r2", "r3", "r4", "r5"}));
  EXPECT_EQ(term.Rows(), (lines{"r3", "r4", "r5"}));
  EXPECT_EQ(term.Cursor_Row(), 2);
  EXPECT_EQ(term.Cursor_Column(), 2);
}

// A resize rewraps as tmux does: rows that wrapped join and wrap again at
// the new width, a line end stays one, the cursor moves with its text, and
// rows that no longer fit go to the scrollback.
TEST(Screen, ResizeRewrapsWrappedRowsAndMovesTheCursorWithThem) {
  struct row {
    const char* name;
    const char* bytes;
    int columns;
    int rows;
    lines expected;
    int cursor_row;
    int cursor_column;
  };
  const row rows[] = {
      {"wider joins wrapped rows", "p\r\nabcdefghij", 8, 4, {"p", "abcdefgh", "ij"}, 2, 2},
      {"wider keeps a line end", "abc\r\ndef", 8, 4, {"abc", "def"}, 1, 3},
      {"narrower wraps again, the cursor on its f",
       "p\r\nabcdefghij\x1b[4D",
       3,
       6,
       {"p", "abc", "def", "ghi", "j"},
       2,
       2},
      {"too many rows scroll off", "abcdefghij", 2, 3, {"ab", "cd", "ef", "gh", "ij"}, 2, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    screen term(5, 4);
    term.Feed(r.bytes);
    term.Resize(r.columns, r.rows);
    EXPECT_EQ(term.Lines(), r.expected);
    EXPECT_EQ(term.Cursor_Row(), r.cursor_row);
    EXPECT_EQ(term.Cursor_Column(), r.cursor_column);
  }
}

// A sequence the emulator does not know is reported, so that a test cannot
// pass on a screen drawn wrongly.
TEST(Screen, ReportsUnknownSequences) {
  screen term(10, 3);
  term.Feed("a\x1b[5Sb");
  ASSERT_EQ(term.Unknown().size(), 1u);
  EXPECT_EQ(term.Unknown()[0], "CSI 5S");
}

}  // namespace
