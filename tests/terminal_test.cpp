// The program at a terminal: the real program on a pseudo-terminal, keys
// typed, the screen read through the harness's emulator. Each test states the
// fault it guards against. The piped transcript tests stay the proof that
// nothing changes without a terminal; here a few tests compare the two.
#include <gtest/gtest.h>
#include <termios.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "pty_session.h"
#include "session.h"
#include "temp_dir.h"
#include "test_text.h"

namespace {

constexpr const char* id_prompt = "Input Your ID(<=10)";
constexpr const char* file_prompt = "Input Your Txtfile(<=20)";
constexpr const char* password_prompt = "Input Admin Password";
constexpr const char* up = "\x1b[A";
constexpr const char* left = "\x1b[D";

// A working directory with levels, the users kim and lee, an empty queue and
// a job of three pages.
void Lay_Out(const temp_dir& dir, const std::string& levels = "3000 100") {
  dir.Write("consumables.txt", levels);
  dir.Write("registereduser.txt", "kim\nlee");
  dir.Write("waitqueue.txt", "");
  dir.Write("job.txt", Lines(25));
}

bool Echo_Off(const termios& modes) { return (modes.c_lflag & ECHO) == 0; }

// The refills of the typed-ahead tests, each three times the one before: a
// refill writes the levels only once its pauses are over, so levels still
// unchanged after the keys were typed prove that they came while the program
// was busy. On a machine so slow that they came later, the next refill is
// tried; past the last the test fails.
const int typed_ahead_refills[] = {200, 600};

// The lines a terminal keeps of a dialogue: the piped transcript, blanks at
// the line ends cut, with each answer on its own line below the prompt it
// answers (a password's line is empty).
std::vector<std::string> With_Answers(const std::string& piped,
                                      std::vector<std::pair<std::string, std::string>> answers) {
  std::vector<std::string> lines;
  std::size_t next = 0;
  std::size_t start = 0;
  while (start < piped.size()) {
    auto end = piped.find('\n', start);
    if (end == std::string::npos) end = piped.size();
    lines.push_back(piped.substr(start, end - start));
    while (!lines.back().empty() && lines.back().back() == ' ') lines.back().pop_back();
    if (next < answers.size() && lines.back() == answers[next].first)
      lines.push_back(answers[next++].second);
    start = end + 1;
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

std::vector<std::string> Masked(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  out.reserve(lines.size());
  for (const auto& line : lines) out.push_back(Mask_Time(line));
  return out;
}

class Terminal : public ::testing::Test {
 protected:
  Terminal() { Lay_Out(dir); }

  // Waits for the count-th ID prompt, drawn and ready for keys.
  void Wait_Id_Prompt(pty_session& term, int count) {
    ASSERT_TRUE(term.Wait_Screen(id_prompt, 20s, count)) << term.Screen().Text();
  }

  // Logs the administrator in: ID, password, and the command prompt.
  void Log_In_Admin(pty_session& term, int file_prompts_before) {
    term.Type("admin\n");
    ASSERT_TRUE(term.Wait_Screen(password_prompt, 10s)) << term.Screen().Text();
    term.Type(std::string(test_admin_password) + "\n");
    ASSERT_TRUE(term.Wait_Screen(file_prompt, 10s, file_prompts_before + 1))
        << term.Screen().Text();
  }

  temp_dir dir;
};

// A board of the worker that comes while an answer is half typed must not
// land inside the answer: it stands above the prompt, which is drawn again
// with the answer, and the answer goes on where it was.
TEST_F(Terminal, BoardArrivingMidAnswerStandsAboveTheRedrawnAnswer) {
  pty_session term(dir.path());
  Wait_Id_Prompt(term, 1);
  term.Type("kim\njob.txt\n");
  Wait_Id_Prompt(term, 2);
  term.Type("le");
  ASSERT_TRUE(term.Wait_Until([&] { return term.Cursor_Line() == "le"; })) << term.Screen().Text();
  ASSERT_TRUE(term.Wait_Screen("3.Done Printing", 20s)) << term.Screen().Text();
  ASSERT_TRUE(term.Wait_Until([&] { return term.Cursor_Line() == "le"; })) << term.Screen().Text();

  std::vector<std::string> lines = term.Screen().Lines();
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[lines.size() - 1], "le");
  EXPECT_EQ(lines[lines.size() - 2], id_prompt);
  EXPECT_EQ(lines[lines.size() - 3] + "\n", rule);
  EXPECT_EQ(term.Screen().Cursor_Column(), 2);
  for (const auto& line : lines) EXPECT_EQ(line.find("le*"), std::string::npos) << line;
  EXPECT_TRUE(term.Screen().Unknown().empty());

  term.Type("e\n");
  ASSERT_TRUE(term.Wait_Screen(file_prompt, 10s, 2));
  term.Type("job.txt\n");
  EXPECT_TRUE(term.Wait_Screen("Welcome lee, We check about if print is possible.", 10s))
      << term.Screen().Text();
}

// The password must never reach the screen: not at its prompt, and not when
// it was typed ahead while the program was busy with a refill (the terminal's
// own echo would show it then). Echo stays off while the program is busy.
TEST_F(Terminal, PasswordNeverShowsTypedAtItsPromptOrAhead) {
  for (int refill : typed_ahead_refills) {
    SCOPED_TRACE("refill of " + std::to_string(refill));
    temp_dir here;
    Lay_Out(here, "2000 100");
    pty_session term(here.path());
    Wait_Id_Prompt(term, 1);
    Log_In_Admin(term, 0);
    const std::string amount = std::to_string(refill);
    term.Type("ink\n" + amount + "\n");  // a pause of a second per 100
    ASSERT_TRUE(term.Wait_For("ink 0 of " + amount)) << term.Screen().Text();
    EXPECT_TRUE(Echo_Off(term.Modes()));
    ASSERT_TRUE(term.Type(Admin_Pass("current")));
    if (here.Read("consumables.txt") != "2000 100") {
      ASSERT_NE(refill, std::end(typed_ahead_refills)[-1]) << "the keys came after every refill";
      continue;
    }
    ASSERT_TRUE(term.Wait_Screen("Current Admin Result", 20s, 2)) << term.Screen().Text();
    ASSERT_TRUE(term.Wait_Until([&] { return term.Cursor_Line().empty(); }));

    EXPECT_EQ(term.Raw().find(test_admin_password), std::string::npos) << term.Raw();
    EXPECT_EQ(term.Screen().Text().find(test_admin_password), std::string::npos);
    // The typed-ahead answers show when their prompts read them.
    EXPECT_EQ(Count_Of(term.Screen().Text(), "\nadmin\n" + std::string(password_prompt)), 2);
    EXPECT_EQ(Count_Of(term.Screen().Text(), std::string(file_prompt) + "\ncurrent\n"), 1);
    return;
  }
}

// Editing keys change the answer before it is sent, as at a shell, and no
// key that a common terminal sends types anything into it: each row's keys
// make the answer "kim" only when its key moved, edited or did nothing, and
// a tail of a sequence typed as text would make another name.
TEST(TerminalKeys, EditingKeysShapeTheAnswer) {
  struct row {
    const char* name;
    std::string keys;
  };
  // Keys that move to the word's start, to its end, or do nothing, each
  // typed where it makes "kim" and nothing else.
  auto to_start = [](const std::string& key) { return "im" + key + "k"; };
  auto to_end = [](const std::string& key) { return "ki\x01" + key + "m"; };
  auto nothing = [](const std::string& key) { return "ki" + key + "m"; };
  const row rows[] = {
      {"backspace", "kx\x7fim"},
      {"cursor keys", std::string("im") + left + left + "k"},
      {"Ctrl-A and Ctrl-E", "im\x01k\x05"},
      {"Ctrl-U", "lee\x15kim"},
      {"Ctrl-W", "lee\x17kim"},
      {"Ctrl-D under the cursor", std::string("kiXm") + left + left + "\x04"},
      {"Ctrl-Left", to_start("\x1b[1;5D")},
      {"Alt-Left", to_start("\x1b[1;3D")},
      {"Alt-Left as ESC ESC", to_start("\x1b\x1b[D")},
      {"Alt-b", to_start("\x1b"
                         "b")},
      {"rxvt's Ctrl-Left", to_start("\x1bOd")},
      {"Shift-Left", "km\x1b[1;2Di"},
      {"Ctrl-Right", to_end("\x1b[1;5C")},
      {"Alt-Right", to_end("\x1b[1;3C")},
      {"Shift-Right", "km\x01\x1b[1;2Ci"},
      {"Home", to_start("\x1b[H")},
      {"Home of the keypad mode", to_start("\x1bOH")},
      {"Home as 1~", to_start("\x1b[1~")},
      {"Home as 7~", to_start("\x1b[7~")},
      {"End", to_end("\x1b[F")},
      {"End of the keypad mode", to_end("\x1bOF")},
      {"End as 4~", to_end("\x1b[4~")},
      {"End as 8~", to_end("\x1b[8~")},
      {"Delete", std::string("kix") + left + "\x1b[3~m"},
      {"Ctrl-Delete", std::string("kix") + left + "\x1b[3;5~m"},
      {"Insert", nothing("\x1b[2~")},
      {"PgUp", nothing("\x1b[5~")},
      {"PgDn", nothing("\x1b[6~")},
      {"Ctrl-Up", nothing("\x1b[1;5A")},
      {"Shift-Down", nothing("\x1b[1;2B")},
      {"F1", nothing("\x1bOP")},
      {"F2", nothing("\x1bOQ")},
      {"F3", nothing("\x1bOR")},
      {"F4", nothing("\x1bOS")},
      {"Ctrl-F1", nothing("\x1b[1;5P")},
      {"F5", nothing("\x1b[15~")},
      {"F6", nothing("\x1b[17~")},
      {"F7", nothing("\x1b[18~")},
      {"F8", nothing("\x1b[19~")},
      {"F9", nothing("\x1b[20~")},
      {"F10", nothing("\x1b[21~")},
      {"F11", nothing("\x1b[23~")},
      {"F12", nothing("\x1b[24~")},
      {"Shift-F5", nothing("\x1b[15;2~")},
      {"Ctrl-Alt-F12", nothing("\x1b[24;7~")},
      {"Shift-Tab", nothing("\x1b[Z")},
      {"Alt-x", nothing("\x1bx")},
      {"a sequence no terminal sends", nothing("\x1b[1;5Y")},
  };
  temp_dir dir;
  Lay_Out(dir, "0 0");  // every request is refused after the welcome: no print
  pty_session term(dir.path());
  int pass = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    ++pass;
    ASSERT_TRUE(term.Wait_Screen(id_prompt, 10s, pass));
    term.Type(r.keys + "\n");
    ASSERT_TRUE(term.Wait_Screen(file_prompt, 10s, pass)) << term.Screen().Text();
    term.Type("job.txt\n");
    ASSERT_TRUE(term.Wait_Screen("!!!!!No Consumables!!!!!", 10s, pass)) << term.Screen().Text();
    EXPECT_EQ(Count_Of(term.Screen().Text(), "Welcome kim, We check"), pass);
  }
}

// At the hidden password prompt only text and the erase keys count: cursor
// keys, control keys and sequences typed in the middle of the password
// leave it as typed, so the right password is still taken.
TEST(TerminalKeys, HiddenPromptTakesOnlyTextAndEraseKeys) {
  const std::string password = test_admin_password;
  struct row {
    const char* name;
    std::string keys;
  };
  const row rows[] = {
      {"Up", "\x1b[A"},
      {"Ctrl-A", "\x01"},
      {"Left then Delete", std::string(left) + "\x1b[3~"},
      {"F5", "\x1b[15~"},
      {"Ctrl-Left and Home", "\x1b[1;5D\x1b[H"},
      {"Alt-b",
       "\x1b"
       "b"},
      {"Tab and Ctrl-K", "\t\x0b"},
      {"a typo erased", "x\x7f"},
      {"a typo erased with Ctrl-H", "yz\b\b"},
  };
  temp_dir dir;
  Lay_Out(dir);
  pty_session term(dir.path());
  int pass = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    ++pass;
    ASSERT_TRUE(term.Wait_Screen(id_prompt, 10s, pass)) << term.Screen().Text();
    term.Type("admin\n");
    ASSERT_TRUE(term.Wait_Screen(password_prompt, 10s, pass)) << term.Screen().Text();
    term.Type(password.substr(0, 4) + r.keys + password.substr(4) + "\n");
    ASSERT_TRUE(term.Wait_Screen(file_prompt, 10s, pass)) << term.Screen().Text();
    term.Type("current\n");
    ASSERT_TRUE(term.Wait_Screen("Current Admin Result", 10s, pass)) << term.Screen().Text();
  }
  EXPECT_EQ(term.Screen().Text().find("Wrong Password"), std::string::npos);
  EXPECT_EQ(term.Raw().find(password), std::string::npos);
}

// Ctrl-L clears the screen and draws the question again above the answer,
// the cursor where it was; an empty answer asks the question again below,
// and the dialogue goes on as through a pipe, where an empty line answers
// nothing.
TEST_F(Terminal, CtrlLAndAnEmptyAnswerShowThePromptAgain) {
  Lay_Out(dir, "0 0");
  pty_session term(dir.path());
  Wait_Id_Prompt(term, 1);
  term.Type("\n");
  ASSERT_TRUE(term.Wait_Screen(id_prompt, 10s, 2)) << term.Screen().Text();
  term.Type(std::string("kxm") + left + left);
  ASSERT_TRUE(term.Wait_Until([&] { return term.Cursor_Line() == "kxm"; }));
  term.Type("\x0c");
  ASSERT_TRUE(term.Wait_Until([&] {
    return term.Screen().Rows()[0] == id_prompt && term.Screen().Rows()[1] == "kxm" &&
           term.Screen().Cursor_Row() == 1;
  })) << term.Screen().Text();
  EXPECT_EQ(term.Screen().Cursor_Column(), 1);
  term.Type("\x1b[3~i\n");
  ASSERT_TRUE(term.Wait_Screen(file_prompt)) << term.Screen().Text();
  term.Type("\n\njob.txt\n");
  ASSERT_TRUE(term.Wait_Screen("!!!!!No Consumables!!!!!")) << term.Screen().Text();
  EXPECT_EQ(Count_Of(term.Screen().Text(), "Welcome kim, We check"), 1) << term.Screen().Text();
  EXPECT_EQ(Count_Of(term.Screen().Text(), std::string(file_prompt) + "\n\n" + file_prompt +
                                               "\n\n" + file_prompt + "\njob.txt\n"),
            1)
      << term.Screen().Text();

  // Through a pipe the same keys make the one dialogue of "kim job.txt".
  temp_dir piped_dir;
  Lay_Out(piped_dir, "0 0");
  EXPECT_EQ(Mask_Time(Run_Program(piped_dir.path(), "\nkim\n\n\njob.txt\n").out),
            Mask_Time(Run_Program(piped_dir.path(), "kim job.txt\n").out));
}

// The arrow keys bring back this run's answers, but never the password; and
// nothing of the history is written anywhere.
TEST_F(Terminal, HistoryHoldsThisRunsAnswersButNoPassword) {
  Lay_Out(dir, "0 0");
  temp_dir home;
  pty_session::options how;
  how.env["HOME"] = home.path();
  pty_session term(dir.path(), how);
  Wait_Id_Prompt(term, 1);
  term.Type("kim\njob.txt\n");
  Wait_Id_Prompt(term, 2);
  Log_In_Admin(term, 1);
  term.Type("current\n");
  Wait_Id_Prompt(term, 3);
  // History, latest first: current, admin, job.txt, kim.
  term.Type(std::string(up) + up + up + up + "\n");
  ASSERT_TRUE(term.Wait_Screen(file_prompt, 10s, 3)) << term.Screen().Text();
  // Now: kim, current, admin, job.txt.
  term.Type(std::string(up) + up + up + up + "\n");
  ASSERT_TRUE(term.Wait_Screen("Welcome kim, We check", 10s, 2)) << term.Screen().Text();
  Wait_Id_Prompt(term, 4);
  // Up at the oldest entry stays there; the password shows at no step.
  for (int i = 0; i < 8; ++i) term.Type(up);
  ASSERT_TRUE(term.Wait_Until([&] { return term.Cursor_Line() == "kim"; })) << term.Screen().Text();
  term.Type("\x15\x04");
  EXPECT_EQ(term.Wait_Exit(), 0);

  EXPECT_EQ(term.Raw().find(test_admin_password), std::string::npos) << term.Raw();
  EXPECT_TRUE(std::filesystem::is_empty(home.path()));
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"consumables.txt", "job.txt", "registereduser.txt",
                                             "waitqueue.txt"}));
}

// Tab at a user's file prompt offers names of regular files and folders
// beneath the working directory and nothing else: no link, no hidden file,
// nothing above or outside the directory.
TEST_F(Terminal, TabCompletesFileNamesOfTheWorkingDirectoryOnly) {
  Lay_Out(dir, "0 0");
  dir.Write("notes.txt", "a note\n");
  dir.Write("report-2024.txt", "old\n");
  dir.Write("report-2025.txt", "new report\n");
  dir.Write(".report-hidden", "hidden\n");
  std::filesystem::create_directory(dir.File("report-dir"));
  temp_dir outside;
  outside.Write("report-outside.txt", "secret\n");
  std::filesystem::create_symlink(outside.File("report-outside.txt"), dir.File("report-link"));

  pty_session term(dir.path());
  Wait_Id_Prompt(term, 1);
  term.Type("kim\n");
  ASSERT_TRUE(term.Wait_Screen(file_prompt));
  struct row {
    const char* name;
    const char* keys;
    const char* line;  // the answer line after the keys
  };
  const row rows[] = {
      {"a single match completes", "no\t", "notes.txt"},
      {"several matches complete their common beginning", "rep\t", "report-"},
      {"a name above the directory", "../\t", "../"},
      {"an absolute name", "/etc/pas\t", "/etc/pas"},
      {"no match", "zzz\t", "zzz"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    term.Type(std::string("\x15") + r.keys);
    EXPECT_TRUE(term.Wait_Until([&] { return term.Cursor_Line() == r.line; }))
        << term.Screen().Text();
  }
  // A second Tab lists the candidates above the prompt.
  term.Type("\x15rep\t\t");
  ASSERT_TRUE(term.Wait_Screen("report-2024.txt  report-2025.txt  report-dir/"))
      << term.Screen().Text();
  ASSERT_TRUE(term.Wait_Until([&] { return term.Cursor_Line() == "report-"; }));
  term.Type("2025\t\n");
  ASSERT_TRUE(term.Wait_Screen("Your file need Ink 9, and Paper 1")) << term.Screen().Text();

  std::string shown = term.Screen().Text();
  for (const char* hidden : {"report-link", ".report-hidden", "report-outside", "passwd"})
    EXPECT_EQ(shown.find(hidden), std::string::npos) << hidden;
}

// A Tab list fits the screen in columns with no name cut at its edge, at 30
// columns as at 100; Tab reaches into a folder, and the data files and the
// program's own temporary files are never offered, though they can be typed.
TEST(TerminalTab, ListsInColumnsAndReachesIntoFolders) {
  const std::vector<std::string> jobs = {"result_of_medium.txt", "a.txt", "notes-of-kim.txt",
                                         "plan.txt", "zz.txt"};
  for (int columns : {30, 100}) {
    SCOPED_TRACE(std::to_string(columns) + " columns");
    temp_dir dir;
    Lay_Out(dir, "0 0");
    for (const auto& name : jobs) dir.Write(name, "x\n");
    dir.Write(".consumables.txt.q3ZkT0", "9 9");
    std::filesystem::create_directories(dir.File("sub/deeper"));
    dir.Write("sub/inner.txt", "one line\n");
    pty_session::options how;
    how.columns = columns;
    pty_session term(dir.path(), how);
    ASSERT_TRUE(term.Wait_Screen(id_prompt)) << term.Screen().Text();
    term.Type("kim\n");
    ASSERT_TRUE(term.Wait_Screen(file_prompt));
    term.Type("\t");  // nothing to add: the first Tab lists
    ASSERT_TRUE(term.Wait_Screen("zz.txt")) << term.Screen().Text();
    ASSERT_TRUE(term.Wait_Until([&] { return term.Cursor_Line().empty(); }));

    // Every name on a line of its own or in a column, none cut.
    std::vector<std::string> lines = term.Screen().Lines();
    auto first = std::find_if(lines.begin(), lines.end(),
                              [](const std::string& l) { return l.find("a.txt") == 0; });
    ASSERT_NE(first, lines.end()) << term.Screen().Text();
    std::vector<std::string> listed;
    for (auto at = first; at != lines.end() && *at != file_prompt; ++at) {
      EXPECT_LT(at->size(), static_cast<std::size_t>(columns)) << *at;
      std::istringstream words(*at);
      for (std::string name; words >> name;) listed.push_back(name);
    }
    std::vector<std::string> expected = jobs;
    expected.push_back("job.txt");
    expected.push_back("sub/");
    std::sort(expected.begin(), expected.end());
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, expected) << term.Screen().Text();

    // Into the folder, and on to the file there.
    term.Type("su\t");
    ASSERT_TRUE(term.Wait_Until([&] { return term.Cursor_Line() == "sub/"; }))
        << term.Screen().Text();
    term.Type("\t");
    ASSERT_TRUE(term.Wait_Screen("deeper/  inner.txt")) << term.Screen().Text();
    term.Type("i\t");
    ASSERT_TRUE(term.Wait_Until([&] { return term.Cursor_Line() == "sub/inner.txt"; }))
        << term.Screen().Text();
    // A data file typed whole is still an answer.
    term.Type("\x15waitq\t");
    ASSERT_TRUE(term.Wait_Until([&] { return term.Cursor_Line() == "waitq"; }));
    term.Type("ueue.txt\n");
    ASSERT_TRUE(term.Wait_Screen("!!!!!No Consumables!!!!!")) << term.Screen().Text();
    for (const char* never : {"consumables", "registereduser", ".consumables"})
      EXPECT_EQ(term.Screen().Text().find(never), std::string::npos) << never;
  }
}

// Tab at the administrator's command prompt completes the command words;
// at the ID prompt it adds nothing.
TEST_F(Terminal, TabCompletesCommandWordsAfterThePassword) {
  pty_session term(dir.path());
  Wait_Id_Prompt(term, 1);
  term.Type("ki\t");
  ASSERT_TRUE(term.Wait_Until([&] { return term.Cursor_Line() == "ki"; }));
  term.Type("\x15");
  ASSERT_TRUE(term.Wait_Until([&] { return term.Cursor_Line().empty(); }));
  Log_In_Admin(term, 0);
  struct row {
    const char* name;
    const char* keys;
    const char* line;
  };
  const row rows[] = {
      {"ink", "i\t", "ink"},     {"paper", "p\t", "paper"},     {"full", "f\t", "full"},
      {"add", "a\t", "add"},     {"delete", "d\t", "delete"},   {"current", "cu\t", "current"},
      {"queue", "q\t", "queue"}, {"history", "h\t", "history"}, {"no such word", "x\t", "x"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    term.Type(std::string("\x15") + r.keys);
    EXPECT_TRUE(term.Wait_Until([&] { return term.Cursor_Line() == r.line; }))
        << term.Screen().Text();
  }
  term.Type("\x15\t");  // an empty word: every command is listed
  EXPECT_TRUE(term.Wait_Screen("add  current  delete  full  history  ink  paper  queue"))
      << term.Screen().Text();
  term.Type("cur\t\n");
  EXPECT_TRUE(term.Wait_Screen("Current Admin Result")) << term.Screen().Text();
}

// A refill shows its steps on a transient line, and once the report is out
// the screen holds exactly the lines of the piped dialogue, the typed answers
// beside their prompts.
TEST_F(Terminal, RefillProgressIsShownAndLeavesNothingBehind) {
  Lay_Out(dir, "2500 100");
  pty_session term(dir.path());
  Wait_Id_Prompt(term, 1);
  Log_In_Admin(term, 0);
  term.Type("ink\n300\n");
  for (const char* step : {"ink 0 of 300", "ink 100 of 300", "ink 200 of 300"})
    EXPECT_TRUE(term.Wait_Until([&] { return term.Cursor_Line() == step; }, 10s))
        << step << "\n"
        << term.Screen().Text();
  Wait_Id_Prompt(term, 2);
  ASSERT_TRUE(term.Wait_Until([&] { return term.Cursor_Line().empty(); }));

  temp_dir piped_dir;
  Lay_Out(piped_dir, "2500 100");
  run_result piped = Run_Program(piped_dir.path(), Admin_Pass("ink", "300"));
  ASSERT_EQ(piped.status, 0) << piped.err;
  std::vector<std::string> expected = With_Answers(piped.out, {{id_prompt, "admin"},
                                                               {password_prompt, ""},
                                                               {file_prompt, "ink"},
                                                               {"Consumables Refill", "300"}});
  EXPECT_EQ(Masked(term.Screen().Lines()), Masked(expected)) << term.Screen().Text();
  EXPECT_EQ(dir.Read("consumables.txt"), "2800 100");
}

// A start that has to wait for the printer says whose job it waits for and
// which page that job is on; the line is gone once the next board is out.
TEST_F(Terminal, StartWaitingForThePrinterShowsWhoseJobAndPage) {
  // Five pages: lee's estimate cannot release kim's page pauses early.
  dir.Write("long.txt", Lines(45));
  pty_session term(dir.path());
  Wait_Id_Prompt(term, 1);
  term.Type("kim\njob.txt\n");
  Wait_Id_Prompt(term, 2);
  term.Type("lee\nlong.txt\n");
  const std::string waiting = "waiting for kim's job, page ";
  ASSERT_TRUE(term.Wait_Until([&] { return term.Cursor_Line().rfind(waiting, 0) == 0; }))
      << term.Screen().Text();
  ASSERT_TRUE(term.Wait_Screen("4. User lee", 20s)) << term.Screen().Text();
  Wait_Id_Prompt(term, 3);

  for (const char* page : {"2 of 3", "3 of 3"})
    EXPECT_NE(term.Raw().find(waiting + page), std::string::npos) << page;
  std::string shown = term.Screen().Text();
  EXPECT_EQ(shown.find("waiting for"), std::string::npos) << shown;
  EXPECT_EQ(Count_Of(shown, "3.Done Printing"), 1) << shown;
  EXPECT_LT(shown.find("3.Done Printing"), shown.rfind("3.Printing")) << shown;
}

// The worker's board that comes while the main thread is busy with a refill
// is printed as it comes, not held back until the refill is over; the
// progress line then goes on below it.
TEST_F(Terminal, BoardDuringARefillIsPrintedAsItComes) {
  Lay_Out(dir, "2000 100");
  pty_session term(dir.path());
  Wait_Id_Prompt(term, 1);
  term.Type("kim\njob.txt\n");
  Wait_Id_Prompt(term, 2);
  Log_In_Admin(term, 1);
  term.Type("ink\n500\n");  // five pauses; the print ends within the first three
  ASSERT_TRUE(term.Wait_Screen("3.Done Printing", 20s)) << term.Screen().Text();
  EXPECT_EQ(Count_Of(term.Screen().Text(), "Current Admin Result"), 0);
  EXPECT_TRUE(term.Wait_Until([&] { return term.Cursor_Line().rfind("ink ", 0) == 0; }, 10s))
      << term.Screen().Text();
  ASSERT_TRUE(term.Wait_Screen("Current Admin Result", 20s)) << term.Screen().Text();
  Wait_Id_Prompt(term, 3);
  EXPECT_EQ(term.Screen().Text().find(" of 500"), std::string::npos) << term.Screen().Text();
}

// A resize with the cursor inside a wrapped answer draws the prompt and the
// answer again in place at the new width: no stale copy above, and the next
// key lands where the cursor stands.
TEST_F(Terminal, ResizeRedrawsAWrappedAnswerInPlace) {
  Lay_Out(dir, "0 0");
  // Four answers on one line, which wraps; no blank at a row's end, where a
  // blank drawn as a cursor move would end the row for the terminal.
  std::string answer = "kim " + std::string(20, 'x') + " kim " + std::string(19, 'x');
  const std::string second_job = std::string(6, 'x') + "y" + std::string(13, 'x');
  dir.Write(std::string(20, 'x'), "x\n");
  dir.Write(second_job, "x\n");
  pty_session::options how;
  how.columns = 30;
  pty_session term(dir.path(), how);
  Wait_Id_Prompt(term, 1);
  // The rows that the answer takes at a width, and the end of the screen
  // that shows the prompt line above them.
  auto rows_at = [](const std::string& text, std::size_t width) {
    std::vector<std::string> rows = {id_prompt};
    for (std::size_t at = 0; at < text.size(); at += width) rows.push_back(text.substr(at, width));
    return rows;
  };
  auto shows = [&term](const std::vector<std::string>& rows, int column) {
    std::vector<std::string> lines = term.Screen().Lines();
    return lines.size() >= rows.size() &&
           std::equal(rows.begin(), rows.end(), lines.end() - static_cast<long>(rows.size())) &&
           term.Screen().Cursor_Column() == column;
  };
  term.Type(answer);
  for (int i = 0; i < 13; ++i) term.Type(left);  // the cursor on the second row
  ASSERT_TRUE(term.Wait_Until([&] { return shows(rows_at(answer, 30), 5); }))
      << term.Screen().Text();
  term.Settle(100ms);

  struct step {
    int columns;
    int cursor_column;  // the cursor before the answer's 36th character
  };
  for (const step& s : {step{60, 35}, step{20, 15}, step{45, 35}}) {
    SCOPED_TRACE(std::to_string(s.columns) + " columns");
    term.Resize(s.columns, 24);
    std::vector<std::string> expected = rows_at(answer, static_cast<std::size_t>(s.columns));
    ASSERT_TRUE(term.Wait_Until([&] { return shows(expected, s.cursor_column); }))
        << term.Screen().Text();
    term.Settle(100ms);
    EXPECT_TRUE(shows(expected, s.cursor_column)) << term.Screen().Text();
    EXPECT_EQ(Count_Of(term.Screen().Text(), id_prompt), 1) << term.Screen().Text();
    EXPECT_EQ(Count_Of(term.Screen().Text(), "kim "), 2) << term.Screen().Text();
  }
  // The next key is drawn at the cursor, and the answer is still whole.
  term.Type("y");
  answer.insert(35, "y");
  ASSERT_TRUE(term.Wait_Until([&] { return shows(rows_at(answer, 45), 36); }))
      << term.Screen().Text();
  term.Type("\n");
  ASSERT_TRUE(term.Wait_Screen("!!!!!No Consumables!!!!!", 10s, 2)) << term.Screen().Text();
  EXPECT_EQ(Count_Of(term.Screen().Text(), "Welcome kim, We check"), 2) << term.Screen().Text();
}

// Ctrl-D on an empty answer is the end of input, as the end of a pipe: a
// running print still finishes, and the terminal is left as it was found.
TEST_F(Terminal, CtrlDEndsInputAndLeavesTheTerminalAsFound) {
  pty_session term(dir.path());
  const termios& found = term.Initial_Modes();
  Wait_Id_Prompt(term, 1);
  EXPECT_TRUE(Echo_Off(term.Modes()));
  term.Type("kim\njob.txt\n");
  Wait_Id_Prompt(term, 2);
  term.Type("\x04");
  EXPECT_EQ(term.Wait_Exit(), 0);
  EXPECT_EQ(Count_Of(term.Screen().Text(), "3.Done Printing"), 1) << term.Screen().Text();
  EXPECT_EQ(dir.Read("result_of_job.txt"), Printed_Lines(25));
  termios left_behind = term.Modes();
  EXPECT_EQ(left_behind.c_lflag, found.c_lflag);
  EXPECT_EQ(left_behind.c_iflag, found.c_iflag);
  EXPECT_EQ(left_behind.c_oflag, found.c_oflag);
}

// Ctrl-D while the console's own job prints says whose job is being
// finished and its page until the print is done; the line is gone at the end.
TEST_F(Terminal, EndOfInputShowsTheJobItFinishes) {
  pty_session term(dir.path());
  Wait_Id_Prompt(term, 1);
  term.Type("kim\njob.txt\n");
  Wait_Id_Prompt(term, 2);
  term.Type("\x04");
  const std::string finishing = "finishing kim's job, page ";
  ASSERT_TRUE(term.Wait_Until([&] { return term.Cursor_Line().rfind(finishing, 0) == 0; }))
      << term.Screen().Text();
  EXPECT_EQ(term.Wait_Exit(), 0);
  EXPECT_NE(term.Raw().find(finishing + "3 of 3"), std::string::npos) << term.Raw();
  EXPECT_EQ(term.Screen().Text().find("finishing"), std::string::npos) << term.Screen().Text();
  EXPECT_EQ(Count_Of(term.Screen().Text(), "3.Done Printing"), 1) << term.Screen().Text();
  EXPECT_EQ(dir.Read("result_of_job.txt"), Printed_Lines(25));
}

// The estimate of a big file shows how far it has come, and leaves nothing
// behind once the need is known; a small file's estimate shows nothing.
TEST_F(Terminal, BigFileEstimateShowsItsProgress) {
  std::string big;
  for (int i = 0; i < 8 * 1024; ++i) big += std::string(1023, 'a') + "\n";  // 8 MiB
  dir.Write("big.txt", big);
  pty_session term(dir.path());
  Wait_Id_Prompt(term, 1);
  term.Type("kim\njob.txt\n");
  ASSERT_TRUE(term.Wait_Screen("Your file need Ink")) << term.Screen().Text();
  Wait_Id_Prompt(term, 2);
  term.Type("lee\nbig.txt\n");
  ASSERT_TRUE(term.Wait_Screen("!!!!!No Consumables!!!!!")) << term.Screen().Text();
  for (const char* step : {"estimating big.txt: 0%", "estimating big.txt: 50%"})
    EXPECT_NE(term.Raw().find(step), std::string::npos) << step;
  EXPECT_EQ(term.Raw().find("estimating job.txt"), std::string::npos);
  EXPECT_EQ(term.Screen().Text().find("estimating"), std::string::npos) << term.Screen().Text();
}

// Answers are tokens at a terminal too: the words of one line serve the
// prompts that follow, as they do through a pipe.
TEST_F(Terminal, SeveralAnswersOnOneLineServeTheNextPrompts) {
  pty_session term(dir.path());
  Wait_Id_Prompt(term, 1);
  term.Type("kim job.txt lee\n");
  ASSERT_TRUE(term.Wait_Screen(file_prompt, 20s, 2)) << term.Screen().Text();
  term.Type("job.txt\n");
  ASSERT_TRUE(term.Wait_Screen("3.Done Printing", 20s, 2)) << term.Screen().Text();
  EXPECT_EQ(Count_Of(term.Screen().Text(), id_prompt), 3) << term.Screen().Text();
  EXPECT_EQ(dir.Read("result_of_job.txt"), Printed_Lines(25) + Printed_Lines(25));
}

// Ctrl-D typed while the program is busy ends the input at the prompt that
// reads it, whether the editor reads it or the hidden password reader, after
// the prompts before it have their answers.
TEST_F(Terminal, CtrlDTypedAheadEndsTheInputAtItsPrompt) {
  const struct {
    const char* name;
    const char* ahead;
  } cases[] = {
      {"at the ID prompt", "\x04"},
      {"at the password prompt", "admin\n\x04"},
  };
  for (const auto& c : cases) {
    for (int refill : typed_ahead_refills) {
      SCOPED_TRACE(std::string(c.name) + ", refill of " + std::to_string(refill));
      temp_dir here;
      Lay_Out(here, "2000 100");
      pty_session term(here.path());
      Wait_Id_Prompt(term, 1);
      Log_In_Admin(term, 0);
      const std::string amount = std::to_string(refill);
      term.Type("ink\n" + amount + "\n");
      ASSERT_TRUE(term.Wait_Until([&] { return term.Cursor_Line() == "ink 0 of " + amount; }, 10s))
          << term.Screen().Text();
      ASSERT_TRUE(term.Type(c.ahead));
      if (here.Read("consumables.txt") != "2000 100") {
        ASSERT_NE(refill, std::end(typed_ahead_refills)[-1]) << "the keys came after every refill";
        continue;
      }
      EXPECT_EQ(term.Wait_Exit(), 0) << term.Screen().Text();
      EXPECT_EQ(Count_Of(term.Screen().Text(), "Current Admin Result"), 1) << term.Screen().Text();
      EXPECT_EQ(here.Read("consumables.txt"), std::to_string(2000 + refill) + " 100");
      break;
    }
  }
}

// Ctrl-Z gives the terminal its settings back while the program is stopped;
// after fg the prompt and the half-typed answer are drawn again and the
// answer goes on.
TEST_F(Terminal, SuspendAndContinueRedrawsTheAnswer) {
  pty_session term(dir.path());
  const termios& found = term.Initial_Modes();
  Wait_Id_Prompt(term, 1);
  term.Type("ki");
  ASSERT_TRUE(term.Wait_Until([&] { return term.Cursor_Line() == "ki"; }));
  term.Type("\x1a");
  ASSERT_TRUE(term.Wait_Stopped()) << term.Screen().Text();
  EXPECT_EQ(term.Modes().c_lflag, found.c_lflag);
  term.Continue();
  ASSERT_TRUE(term.Wait_Screen(id_prompt, 10s, 2)) << term.Screen().Text();
  ASSERT_TRUE(term.Wait_Until([&] { return term.Cursor_Line() == "ki"; })) << term.Screen().Text();
  EXPECT_TRUE(Echo_Off(term.Modes()));
  term.Type("m\njob.txt\n");
  EXPECT_TRUE(term.Wait_Screen("Welcome kim, We check", 10s)) << term.Screen().Text();
}

// Whatever ends the program at the hidden password prompt must not leave the
// terminal without echo: SIGINT sent with kill ends it in order (Ctrl-C
// there only cancels), Ctrl-\ and a crash's SIGABRT take their default
// course once the terminal is put back.
TEST_F(Terminal, EndAtThePasswordPromptLeavesEchoOn) {
  const struct {
    const char* name;
    const char* key;  // typed; null: the signal is sent
    int signal;
    int status;  // exit status of an orderly end, -1 when the signal ends it
  } cases[] = {
      {"SIGINT", nullptr, SIGINT, 128 + SIGINT},
      {"Ctrl-\\", "\x1c", SIGQUIT, -1},
      {"SIGABRT", nullptr, SIGABRT, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pty_session term(dir.path());
    const termios& found = term.Initial_Modes();
    Wait_Id_Prompt(term, 1);
    term.Type("admin\n");
    ASSERT_TRUE(term.Wait_Screen(password_prompt));
    ASSERT_TRUE(term.Wait_Until([&] { return Echo_Off(term.Modes()); }));
    if (c.key != nullptr) {
      term.Type(c.key);
    } else {
      term.Send_Signal(c.signal);
    }
    EXPECT_EQ(term.Wait_Exit(), c.status);
    EXPECT_EQ(term.Exit_Signal(), c.status < 0 ? c.signal : 0);
    // A crash signal ends the console program at once, putting its terminal
    // back; the printer, which may be setting the hidden prompt's modes at
    // that moment, puts them back too as soon as it hears the console is
    // gone: the terminal ends as it was found.
    EXPECT_TRUE(term.Wait_Until([&] { return term.Modes().c_lflag == found.c_lflag; }))
        << "echo and the other local modes were not put back";
  }
}

// With only standard input at a terminal the front end stays off: standard
// output gets exactly the bytes that a pipe gets.
TEST_F(Terminal, OutputToAPipeIsTheDialogueOfAPipe) {
  Lay_Out(dir, "0 0");
  pty_session::options how;
  how.stdout_to_pipe = true;
  pty_session term(dir.path(), how);
  term.Type("kim job.txt\nlee\njob.txt\n");
  ASSERT_TRUE(term.Wait_Until([&] { return Count_Of(term.Piped_Out(), id_prompt) == 3; }));
  term.Type("\x04");
  EXPECT_EQ(term.Wait_Exit(), 0);

  temp_dir piped_dir;
  Lay_Out(piped_dir, "0 0");
  run_result piped = Run_Program(piped_dir.path(), "kim job.txt\nlee\njob.txt\n");
  EXPECT_EQ(Mask_Time(term.Piped_Out()), Mask_Time(piped.out));
}

// The arguments: --help and --version answer on standard output, anything
// else is a usage error; none of them starts the dialogue.
TEST(Arguments, HelpVersionAndUsage) {
  struct row {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* out;  // a piece of standard output, or empty for none at all
    const char* err;
  };
  const char* usage = "usage: netprinter [--serve | --status | --help | --version]\n";
  const row rows[] = {
      {"help", {"--help"}, 0, usage, ""},
      {"help as -h", {"-h"}, 0, usage, ""},
      {"version", {"--version"}, 0, "netprinter ", ""},
      {"unknown option", {"--verbose"}, 2, "", usage},
      {"a word", {"kim"}, 2, "", usage},
      {"help and more", {"--help", "x"}, 2, "", usage},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    temp_dir dir;  // no data files: a dialogue would fail at once
    session program(dir.path(), session::options{.args = r.args});
    program.Close_Input();
    EXPECT_EQ(program.Wait_Exit(), r.status);
    if (*r.out == '\0') {
      EXPECT_EQ(program.Out(), "");
    } else {
      EXPECT_NE(program.Out().find(r.out), std::string::npos) << program.Out();
    }
    EXPECT_EQ(program.Err(), r.err);
    EXPECT_EQ(program.Out().find("Welcome to Network Printer"), std::string::npos);
  }
}

}  // namespace
