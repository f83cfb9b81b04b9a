// The terminal front end's pure parts: completion, the rows to clear above
// the cursor, the erase keys of a hidden answer and the file names offered.
// The front end itself is driven on a pseudo-terminal in tests/.
#include "console/terminal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace {

using names = std::vector<std::string>;

const names commands = {"ink", "paper", "full", "add", "delete", "current"};

// Completion offers each candidate that begins with the word, once, sorted;
// the common beginning is what Tab can add.
TEST(Completion, OffersTheCandidatesThatBeginWithTheWord) {
  struct row {
    const char* name;
    const char* word;
    names candidates;
    names matches;
    const char* common;
  };
  const row rows[] = {
      {"one match", "cu", commands, {"current"}, "current"},
      {"a whole word", "ink", commands, {"ink"}, "ink"},
      {"no match", "x", commands, {}, ""},
      {"longer than any word", "currently", commands, {}, ""},
      {"an empty word offers all",
       "",
       commands,
       {"add", "current", "delete", "full", "ink", "paper"},
       ""},
      {"a shared beginning",
       "r",
       {"report-2025.txt", "report-2024.txt", "readme"},
       {"readme", "report-2024.txt", "report-2025.txt"},
       "re"},
      {"twice listed once", "a", {"a.txt", "a.txt"}, {"a.txt"}, "a.txt"},
      {"case counts", "Ink", commands, {}, ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    names matches = Completions(r.word, r.candidates);
    EXPECT_EQ(matches, r.matches);
    EXPECT_EQ(Common_Prefix(matches), r.common);
  }
}

// Before worker text is printed the cursor goes up to the prompt line: a
// wrong count leaves pieces of the answer on the screen or erases output.
TEST(Redraw, CountsTheRowsFromThePromptLineToTheCursor) {
  struct row {
    const char* name;
    std::string prompt;
    std::string answer;
    std::size_t columns;
    std::size_t rows;
  };
  const row rows[] = {
      {"empty answer", "Input Your ID(<=10)", "", 80, 1},
      {"short answer", "Input Your ID(<=10)", "le", 80, 1},
      {"answer one short of the width", "p", std::string(79, 'x'), 80, 1},
      {"answer filling the row puts the cursor on the next", "p", std::string(80, 'x'), 80, 2},
      {"answer over two rows", "p", std::string(170, 'x'), 80, 3},
      {"prompt wider than the screen", std::string(25, 'p'), "ab", 10, 3},
      {"a control character takes two columns", "p", std::string(9, 'x') + "\x01", 10, 2},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(Rows_Above_Cursor(r.prompt, r.answer, r.columns), r.rows);
  }
}

// The hidden prompt is not edited by libedit: its erase keys are applied to
// the keys typed ahead, as the terminal's line discipline would.
TEST(HiddenAnswer, EraseKeysActOnWhatWasTypedBefore) {
  struct row {
    const char* name;
    const char* keys;
    const char* line;
  };
  const row rows[] = {
      {"plain", "s3cret", "s3cret"},
      {"delete", "s3cx\x7fret", "s3cret"},
      {"backspace", "s3cx\bret", "s3cret"},
      {"erase on nothing", "\x7f\x7fok", "ok"},
      {"kill line", "wrong\x15right", "right"},
      {"erase word", "one two\x17three", "one three"},
      {"erase word over blanks", "one two  \x17three", "one three"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(Apply_Erase_Keys(r.keys), r.line);
  }
}

// A file prompt offers only what a user may name: regular files of the
// working directory itself. Folders, links (whose target may lie outside),
// hidden files, names that cannot be one answer or that would drive the
// terminal, and every name of another directory are left out.
TEST(FileCandidates, OfferRegularFilesOfTheWorkingDirectoryOnly) {
  temp_dir dir;
  dir.Write("notes.txt", "n");
  dir.Write("report.txt", "r");
  dir.Write(".hidden", "h");
  dir.Write("two words", "w");
  dir.Write("bell\x07.txt", "b");
  std::filesystem::create_directory(dir.File("folder"));
  std::filesystem::create_symlink("notes.txt", dir.File("link.txt"));
  scoped_cwd inside(dir.path());

  struct row {
    const char* name;
    const char* word;
    names expected;
  };
  const row rows[] = {
      {"all plain names", "", {"notes.txt", "report.txt"}},
      {"hidden names when asked for", ".", {".hidden"}},
      {"a name above", "../", {}},
      {"an absolute name", "/etc/", {}},
      {"a name inside a folder", "folder/", {}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    names found = File_Candidates(r.word);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(Completions(r.word, found), r.expected);
  }
}

// Without a terminal nothing is taken over: output is the caller's, and the
// progress and pause functions leave the screen alone.
TEST(FrontEnd, StaysOffWithoutATerminal) {
  if (isatty(STDIN_FILENO) != 0 && isatty(STDOUT_FILENO) != 0) GTEST_SKIP() << "run at a terminal";
  EXPECT_FALSE(Start_Terminal());  // the tests run with pipes or files
  EXPECT_FALSE(Terminal_Active());
  EXPECT_FALSE(Terminal_Print("text"));
  Show_Progress("ink 0 of 100");
  Clear_Progress();
  Restore_Terminal();
  Restore_Terminal();
  EXPECT_FALSE(Terminal_Active());
}

}  // namespace
