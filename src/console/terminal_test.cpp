// The terminal front end's pure parts: completion and its columns, the rows
// to clear above the cursor, the keys of a hidden answer, the keys' escape
// sequences and the file names offered.
// The front end itself is driven on a pseudo-terminal in tests/.
#include "console/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/front_end.h"
#include "console/output.h"
#include "console/terminal_escape.h"
#include "console/terminal_io.h"
#include "console/terminal_password.h"
#include "os/fd_guard.h"
#include "pipe_console.h"
#include "temp_dir.h"
#include "test_text.h"

namespace {

// The printer the tests' consoles share, on the tests' Env.
test_printer shared;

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
      {"erase takes a whole character", "s\xc3\xa9\x7f!", "s!"},
      {"arrows and Delete", "se\x1b[Dc\x1b[A\x1b[3~ret\x1b[1;5D", "secret"},
      {"function keys and PgUp", "sec\x1bOQ\x1b[15~\x1b[5~\x1b[15;2~ret", "secret"},
      {"control keys", "\x01sec\x05\x02ret\x0b\t", "secret"},
      {"Alt with a key",
       "sec\x1b"
       "bret",
       "secret"},
      {"an escape cut by the line's end", "secret\x1b[1;", "secret"},
      {"the keypad's digits are text", "pin\x1bOq\x1bOr", "pin12"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(Apply_Erase_Keys(r.keys), r.line);
  }
}

// A file prompt offers only what a user may name: regular files and folders
// beneath the working directory. Links (whose target may lie outside),
// hidden files, the data files and the program's temporary files, names
// that cannot be one answer or that would drive the terminal, and every
// name above or outside the directory are left out.
TEST(FileCandidates, OfferFilesAndFoldersBeneathTheWorkingDirectoryOnly) {
  temp_dir dir;
  dir.Write("notes.txt", "n");
  dir.Write("report.txt", "r");
  dir.Write(".hidden", "h");
  dir.Write("two words", "w");
  dir.Write("bell\x07.txt", "b");
  // C1 controls, raw and encoded, and bidirectional controls: never offered.
  // The raw CSI byte stands before a letter that is no hex digit.
  for (const char* control : {"csi\x9bJ.txt", "csi\xc2\x9b.txt", "evil\xe2\x80\xaetxt.exe",
                              "mark\xd8\x9c.txt", "lrm\xe2\x80\x8e.txt", "isolate\xe2\x81\xa6.txt"})
    dir.Write(control, "c");
  std::filesystem::create_directory(dir.File("rlo\xe2\x80\xae"));
  for (const char* data : {"consumables.txt", "registereduser.txt", "waitqueue.txt",
                           ".consumables.txt.q3ZkT0", ".waitqueue.txt.AAAAAA"})
    dir.Write(data, "d");
  std::filesystem::create_directories(dir.File("folder/deeper"));
  dir.Write("folder/inner.txt", "i");
  dir.Write("folder/waitqueue.txt", "not a data file here");
  dir.Write("folder/deeper/deep.txt", "d");
  std::filesystem::create_directory(dir.File("empty"));
  std::filesystem::create_symlink("notes.txt", dir.File("link.txt"));
  std::filesystem::create_directory_symlink(dir.File("folder"), dir.File("linked"));
  scoped_cwd inside(dir.path());

  struct row {
    const char* name;
    const char* word;
    names expected;
  };
  const row rows[] = {
      {"all plain names", "", {"empty/", "folder/", "notes.txt", "report.txt"}},
      {"hidden names when asked for", ".", {".hidden"}},
      {"a name above", "../", {}},
      {"an absolute name", "/etc/", {}},
      {"a name inside a folder",
       "folder/",
       {"folder/deeper/", "folder/inner.txt", "folder/waitqueue.txt"}},
      {"a beginning inside a folder", "folder/i", {"folder/inner.txt"}},
      {"two folders down", "folder/deeper/", {"folder/deeper/deep.txt"}},
      {"an empty folder", "empty/", {}},
      {"a folder through a link", "linked/", {}},
      {"a folder above and back", "folder/../", {}},
      {"a doubled slash", "folder//", {}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    names found = File_Candidates(Test_Env(), r.word);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(Completions(r.word, found), r.expected);
  }
}

// The keys of common terminals: what each does to an answer, and how many
// bytes it takes, so that no tail of a sequence is typed as text.
TEST(EscapeKeys, EachKeyActsAndTakesItsWholeSequence) {
  struct row {
    const char* name;
    std::string bytes;
    std::size_t length;
    key_action action;
  };
  const row rows[] = {
      {"Left", "\x1b[D", 3, key_action::left},
      {"Left of the keypad mode", "\x1bOD", 3, key_action::left},
      {"Shift-Left", "\x1b[1;2D", 6, key_action::left},
      {"Alt-Left", "\x1b[1;3D", 6, key_action::word_left},
      {"Ctrl-Right", "\x1b[1;5C", 6, key_action::word_right},
      {"Ctrl-Shift-Left", "\x1b[1;6D", 6, key_action::word_left},
      {"Alt-Left as ESC ESC", "\x1b\x1b[D", 4, key_action::word_left},
      {"rxvt's Ctrl-Left", "\x1bOd", 3, key_action::word_left},
      {"Ctrl-Up does nothing", "\x1b[1;5A", 6, key_action::none},
      {"Up", "\x1b[A", 3, key_action::history_back},
      {"Home", "\x1b[H", 3, key_action::home},
      {"Home of the keypad mode", "\x1bOH", 3, key_action::home},
      {"Home as 1~", "\x1b[1~", 4, key_action::home},
      {"Home as 7~", "\x1b[7~", 4, key_action::home},
      {"End as 4~", "\x1b[4~", 4, key_action::end},
      {"End as 8~", "\x1b[8~", 4, key_action::end},
      {"Ctrl-End", "\x1b[1;5F", 6, key_action::end},
      {"Delete", "\x1b[3~", 4, key_action::delete_next},
      {"Insert", "\x1b[2~", 4, key_action::none},
      {"PgUp", "\x1b[5~", 4, key_action::none},
      {"F1", "\x1bOP", 3, key_action::none},
      {"Ctrl-F1", "\x1b[1;5P", 6, key_action::none},
      {"F12 with Shift", "\x1b[24;2~", 7, key_action::none},
      {"Shift-Tab", "\x1b[Z", 3, key_action::none},
      {"a paste mark", "\x1b[200~", 6, key_action::none},
      {"a private sequence", "\x1b[?1;2c", 7, key_action::none},
      {"Alt-b",
       "\x1b"
       "b",
       2, key_action::word_left},
      {"Alt-Backspace", "\x1b\x7f", 2, key_action::delete_word_left},
      {"Alt-x does nothing", "\x1bx", 2, key_action::none},
      {"Escape then Enter keeps the Enter", "\x1b\r", 1, key_action::none},
      {"a sequence cut by a control key", "\x1b[1;\x01", 4, key_action::none},
      {"the rest follows the sequence", "\x1b[Dkim", 3, key_action::left},
      {"not whole yet", "\x1b[1;5", 0, key_action::none},
      {"an Escape alone", "\x1b", 0, key_action::none},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    escape_key key = Read_Escape_Key(r.bytes);
    EXPECT_EQ(key.length, r.length);
    EXPECT_EQ(key.action, r.action);
  }
}

// A Tab list never cuts a name at the screen's edge: the rows fit the width,
// the columns line up, and a name wider than the screen stands alone.
TEST(CandidateColumns, FitTheScreenWithoutCuttingAName) {
  const names files = {"a.txt", "result_of_medium.txt", "notes.txt", "sub/", "z"};
  struct row {
    const char* name;
    names listed;
    std::size_t columns;
    std::string expected;
  };
  const row rows[] = {
      {"one line when all fit", files, 100, "a.txt  result_of_medium.txt  notes.txt  sub/  z\n"},
      {"columns down then across", files, 45,
       "a.txt                 sub/\n"
       "result_of_medium.txt  z\n"
       "notes.txt\n"},
      {"one column at 30", files, 30, "a.txt\nresult_of_medium.txt\nnotes.txt\nsub/\nz\n"},
      {"a name wider than the screen", {"abcdefghijkl", "b"}, 8, "abcdefghijkl\nb\n"},
      {"one line one short of the width", {"abc", "def"}, 9, "abc  def\n"},
      {"a full row goes to columns", {"abc", "defg"}, 9, "abc\ndefg\n"},
      {"nothing", {}, 80, ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    std::string laid_out = Candidate_Columns(r.listed, r.columns);
    EXPECT_EQ(laid_out, r.expected);
    std::size_t start = 0;
    while (start < laid_out.size()) {
      std::size_t end = laid_out.find('\n', start);
      std::string line = laid_out.substr(start, end - start);
      bool lone_name = std::find(r.listed.begin(), r.listed.end(), line) != r.listed.end();
      EXPECT_TRUE(line.size() < r.columns || lone_name) << line;
      start = end + 1;
    }
  }
}

// Without a terminal nothing is taken over: output is the caller's, and the
// progress and pause functions leave the screen alone.
TEST(FrontEnd, StaysOffWithoutATerminal) {
  pipe_console io{shared.context};
  console& c = io.record();
  // the console's streams are files
  terminal_setup setup;
  setup.input = io.reader().Fd();
  setup.output = io.reader().Fd();
  setup.term = "xterm";
  EXPECT_EQ(Start_Terminal(c, setup), nullptr);
  EXPECT_EQ(c.own_terminal_io, nullptr);
  Show_Progress(c, "ink 0 of 100");
  Clear_Progress(c);
  Restore_Terminals();
  Restore_Terminals();
  EXPECT_EQ(c.own_terminal_io, nullptr);
  EXPECT_EQ(io.Output(), "");
}

}  // namespace

// A terminal that takes no output while its window is resized: the resizes
// owe one redraw, drawn once the terminal has taken what it was given, in
// place of one redraw each; and screen text left unread past
// screen_text_cap is dropped, the console's owner told once, and nothing
// more is written.
TEST(Screen, UnreadTerminalOwesOneRedrawAndEndsPastItsCap) {
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_NONBLOCK | O_CLOEXEC), 0);
  fd_guard reader(ends[0]);
  std::atomic<bool> ending{false};
  front_end term;
  term.unblocked_output = ends[1];  // the record closes it
  term.ending = &ending;
  term.hidden = true;  // a prompt whose redraw needs no editor
  term.prompt_line = "Input Admin Password";
  int told = 0;
  term.on_output_unread = [&told] { ++told; };
  auto read_all = [&] {
    std::string got;
    char chunk[65536];
    for (;;) {
      Flush_Screen(term);
      ssize_t n = read(reader.get(), chunk, sizeof chunk);
      if (n <= 0) break;
      got.append(chunk, static_cast<std::size_t>(n));
    }
    return got;
  };

  const std::string filler(std::size_t{256} << 10, 'x');  // more than the pipe takes
  Write_Screen(term, filler);
  ASSERT_FALSE(term.unwritten.empty());
  std::size_t unwritten = term.unwritten.size();
  for (int resize = 0; resize < 1000; ++resize) Redraw_After_Resize(term);
  EXPECT_EQ(term.unwritten.size(), unwritten);
  std::string shown = read_all();
  EXPECT_EQ(shown.find(filler), 0U);
  EXPECT_EQ(Count_Of(shown, term.prompt_line), 1);
  EXPECT_TRUE(term.unwritten.empty());

  // Past the cap: dropped, told once, and nothing more is written.
  Write_Screen(term, filler);
  const std::string flood(screen_text_cap, 'y');
  Write_Screen(term, flood);
  EXPECT_EQ(told, 1);
  EXPECT_TRUE(term.unwritten.empty());
  std::string before = read_all();
  Write_Screen(term, "more\n");
  Redraw_After_Resize(term);
  EXPECT_EQ(told, 1);
  EXPECT_EQ(read_all(), "");
  EXPECT_LE(before.size(), filler.size());
}
