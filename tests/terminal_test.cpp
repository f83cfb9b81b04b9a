// The program at a terminal: the real program on a pseudo-terminal, keys
// typed, the screen read through the harness's emulator. Each test states the
// fault it guards against. The piped transcript tests stay the proof that
// nothing changes without a terminal; here a few tests compare the two.
#include <gtest/gtest.h>
#include <termios.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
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

// Editing keys change the answer before it is sent, as at a shell.
TEST(TerminalKeys, EditingKeysShapeTheAnswer) {
  struct row {
    const char* name;
    std::string keys;
  };
  const row rows[] = {
      {"backspace", "kx\x7fim"},
      {"cursor keys", std::string("im") + left + left + "k"},
      {"Ctrl-A and Ctrl-E", "im\x01k\x05"},
      {"Ctrl-U", "lee\x15kim"},
      {"Ctrl-W", "lee\x17kim"},
      {"Ctrl-D under the cursor", std::string("kiXm") + left + left + "\x04"},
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

// Tab at a user's file prompt offers names of regular files in the working
// directory and nothing else: no folder, no link, no hidden file, nothing
// above or outside the directory.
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
      {"several matches complete their common beginning", "rep\t", "report-202"},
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
  ASSERT_TRUE(term.Wait_Screen("report-2024.txt  report-2025.txt")) << term.Screen().Text();
  ASSERT_TRUE(term.Wait_Until([&] { return term.Cursor_Line() == "report-202"; }));
  term.Type("5\t\n");
  ASSERT_TRUE(term.Wait_Screen("Your file need Ink 9, and Paper 1")) << term.Screen().Text();

  std::string shown = term.Screen().Text();
  for (const char* hidden :
       {"report-dir", "report-link", ".report-hidden", "report-outside", "passwd"})
    EXPECT_EQ(shown.find(hidden), std::string::npos) << hidden;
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
      {"ink", "i\t", "ink"},     {"paper", "p\t", "paper"},    {"full", "f\t", "full"},
      {"add", "a\t", "add"},     {"delete", "d\t", "delete"},  {"current", "cu\t", "current"},
      {"queue", "q\t", "queue"}, {"no such word", "x\t", "x"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    term.Type(std::string("\x15") + r.keys);
    EXPECT_TRUE(term.Wait_Until([&] { return term.Cursor_Line() == r.line; }))
        << term.Screen().Text();
  }
  term.Type("\x15\t");  // an empty word: every command is listed
  EXPECT_TRUE(term.Wait_Screen("add  current  delete  full  ink  paper  queue"))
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
// terminal without echo: Ctrl-C ends it in order, Ctrl-\ and a crash's
// SIGABRT take their default course once the terminal is put back.
TEST_F(Terminal, EndAtThePasswordPromptLeavesEchoOn) {
  const struct {
    const char* name;
    const char* key;  // typed; null: the signal is sent
    int signal;
    int status;  // exit status of an orderly end, -1 when the signal ends it
  } cases[] = {
      {"Ctrl-C", "\x03", SIGINT, 128 + SIGINT},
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
    EXPECT_EQ(term.Modes().c_lflag, found.c_lflag);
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
  const row rows[] = {
      {"help", {"--help"}, 0, "usage: netprinter [--help | --version | --serve]\n", ""},
      {"version", {"--version"}, 0, "netprinter ", ""},
      {"unknown option",
       {"--verbose"},
       2,
       "",
       "usage: netprinter [--help | --version | --serve]\n"},
      {"a word", {"kim"}, 2, "", "usage: netprinter [--help | --version | --serve]\n"},
      {"help and more",
       {"--help", "x"},
       2,
       "",
       "usage: netprinter [--help | --version | --serve]\n"},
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
