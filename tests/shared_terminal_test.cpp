// Consoles of one printer at terminals, as people use them in panes side by
// side: Ctrl-C cancels the answer or the waiting job and never ends the
// console, keys typed while a job waits are dropped, a printer's end names
// its folder on a line of its own, and ps shows which folder a printer
// serves. The real program on pseudo-terminals, with piped consoles beside.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "pty_session.h"
#include "session.h"
#include "temp_dir.h"
#include "test_text.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* id_prompt = "Input Your ID(<=10)";
constexpr const char* file_prompt = "Input Your Txtfile(<=20)";
constexpr const char* password_prompt = "Input Admin Password";
constexpr const char* ctrl_c = "\x03";

// Levels, the users kim, lee and park, an empty queue, a job of three pages
// and one of ten.
void Lay_Out(const temp_dir& dir, const std::string& levels = "3000 100") {
  dir.Write("consumables.txt", levels);
  dir.Write("registereduser.txt", "kim\nlee\npark");
  dir.Write("waitqueue.txt", "");
  dir.Write("job.txt", Lines(25));
  dir.Write("long.txt", Lines(95));
}

// The ink and paper of the first need line in text.
std::pair<int, int> Need_In(const std::string& text) {
  static const std::regex need("Your file need Ink ([0-9]+), and Paper ([0-9]+)");
  std::smatch found;
  if (!std::regex_search(text, found, need)) return {-1, -1};
  return {std::stoi(found[1]), std::stoi(found[2])};
}

// The levels file after jobs of these needs were charged from 3000 100.
std::string Charged(const std::vector<std::pair<int, int>>& needs) {
  int ink = 3000;
  int paper = 100;
  for (auto [i, p] : needs) {
    ink -= i;
    paper -= p;
  }
  return std::to_string(ink) + " " + std::to_string(paper);
}

std::string Folder_Of(const temp_dir& dir) { return fs::canonical(dir.path()).string(); }

// The index of the last line that is exactly text, or -1.
long Last_Line(const std::vector<std::string>& lines, const std::string& text) {
  for (long i = static_cast<long>(lines.size()) - 1; i >= 0; --i)
    if (lines[static_cast<std::size_t>(i)] == text) return i;
  return -1;
}

class SharedTerminal : public ::testing::Test {
 protected:
  SharedTerminal() { Lay_Out(dir); }

  void Wait_Id_Prompt(pty_session& term, int count) {
    ASSERT_TRUE(term.Wait_Screen(id_prompt, 20s, count)) << term.Screen().Text();
    ASSERT_TRUE(term.Wait_Until([&] { return term.Cursor_Line().empty(); }))
        << term.Screen().Text();
  }

  // A piped console of the same printer whose job prints: kim's long.txt.
  std::unique_ptr<session> Printing_Console() {
    auto kim = std::make_unique<session>(dir.path());
    EXPECT_TRUE(kim->Send("kim\nlong.txt\n"));
    EXPECT_TRUE(kim->Wait_For("3.Printing")) << kim->Out() << kim->Err();
    return kim;
  }

  temp_dir dir;
};

// Ctrl-C at every prompt drops the answer and the pass, with no report and
// no board, and asks for an ID again; the console goes on, and its own
// running print is not touched: it prints whole and is charged once.
TEST_F(SharedTerminal, CtrlCAtEveryPromptStartsAFreshPass) {
  const std::string password = test_admin_password;
  struct row {
    const char* name;
    std::string before;  // the answers that lead to the prompt
    const char* prompt;  // the prompt the keys answer
    const char* half;    // the half-typed answer
    const char* shown;   // what its line shows
  };
  const row rows[] = {
      {"ID", "", id_prompt, "ki", "ki"},
      {"file", "lee\n", file_prompt, "jo", "jo"},
      {"password", "admin\n", password_prompt, "s3c", ""},
      {"command", "admin\n" + password + "\n", file_prompt, "cu", "cu"},
      {"amount", "admin\n" + password + "\nink\n", "Consumables Refill", "5", "5"},
      {"user name", "admin\n" + password + "\nadd\n", "Input User Idea", "bo", "bo"},
  };
  pty_session term(dir.path());
  Wait_Id_Prompt(term, 1);
  term.Type("kim\nlong.txt\n");
  ASSERT_TRUE(term.Wait_Screen("3.Printing", 20s)) << term.Screen().Text();
  std::pair<int, int> need = Need_In(term.Screen().Text());
  int ids = 2;
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    Wait_Id_Prompt(term, ids);
    int prompts = Count_Of(term.Screen().Text(), r.prompt);
    term.Type(r.before);
    if (!r.before.empty()) {
      ASSERT_TRUE(term.Wait_Screen(r.prompt, 10s, prompts + 1)) << term.Screen().Text();
    }
    term.Type(r.half);
    ASSERT_TRUE(term.Wait_Until([&] { return term.Cursor_Line() == r.shown; }))
        << term.Screen().Text();
    term.Settle(100ms);
    term.Type(ctrl_c);
    Wait_Id_Prompt(term, ++ids);
    term.Settle(100ms);
    std::vector<std::string> lines = term.Screen().Lines();
    long at = Last_Line(lines, id_prompt);
    ASSERT_GE(at, 2) << term.Screen().Text();
    EXPECT_EQ(lines[static_cast<std::size_t>(at - 1)], r.shown) << term.Screen().Text();
    EXPECT_EQ(lines[static_cast<std::size_t>(at - 2)], r.prompt) << term.Screen().Text();
    EXPECT_EQ(Count_Of(term.Screen().Text(), id_prompt), ids);
  }
  EXPECT_EQ(Count_Of(term.Screen().Text(), "Current Admin Result"), 0) << term.Screen().Text();
  EXPECT_EQ(Count_Of(term.Screen().Text(), "!!!!!"), 0) << term.Screen().Text();
  EXPECT_EQ(Count_Of(term.Screen().Text(), "3.Done Printing"), 0)
      << "the print ended before the last Ctrl-C: " << term.Screen().Text();

  term.Type("\x04");
  EXPECT_EQ(term.Wait_Exit(), 0) << term.Screen().Text();
  EXPECT_EQ(Count_Of(term.Screen().Text(), "3.Done Printing"), 1) << term.Screen().Text();
  EXPECT_EQ(dir.Read("result_of_long.txt"), Printed_Lines(95));
  EXPECT_EQ(dir.Read("consumables.txt"), Charged({need}));
  EXPECT_EQ(dir.Read("registereduser.txt"), "kim\nlee\npark");
  EXPECT_EQ(dir.Read("waitqueue.txt"), "");
}

// Ctrl-C while the console's job waits for the printer cancels that job: its
// queue entry goes, it is never charged and makes no result file, the
// report and the waiting board say so, and the keys typed while it waited
// are dropped with it. The waiting line counts the jobs ahead.
TEST_F(SharedTerminal, CtrlCCancelsTheJobWaitingForThePrinter) {
  auto kim = Printing_Console();
  session lee(dir.path());
  lee.Send("lee\njob.txt\n");
  ASSERT_TRUE(dir.Wait_For_Text("waitqueue.txt", "long.txt\njob.txt")) << lee.Out();
  dir.Write("other.txt", Lines(5));
  pty_session term(dir.path());
  Wait_Id_Prompt(term, 1);
  term.Type("park\nother.txt\n");
  const std::string waiting = "waiting for kim's job, page ";
  const std::string ahead = "; 2 jobs ahead; Ctrl-C cancels yours";
  ASSERT_TRUE(term.Wait_Until([&] {
    std::string line = term.Cursor_Line();
    return line.rfind(waiting, 0) == 0 && line.find(" of 10" + ahead) != std::string::npos;
  })) << term.Screen().Text();
  ASSERT_EQ(dir.Read("waitqueue.txt"), "long.txt\njob.txt\nother.txt");
  std::string levels = dir.Read("consumables.txt").value_or("");
  term.Type("kim\n");
  term.Type(ctrl_c);
  ASSERT_TRUE(term.Wait_Screen("!!!!!Job cancelled!!!!!")) << term.Screen().Text();
  Wait_Id_Prompt(term, 2);
  EXPECT_EQ(dir.Read("waitqueue.txt"), "long.txt\njob.txt");
  EXPECT_NE(
      Mask_Time(term.Screen().Text())
          .find(std::string(error_rule) + "!!!!!Job cancelled!!!!!\n" + Waiting_Board(levels)),
      std::string::npos)
      << term.Screen().Text();
  EXPECT_EQ(term.Screen().Text().find("waiting for"), std::string::npos) << term.Screen().Text();

  // The others' jobs print whole; the cancelled one never starts.
  ASSERT_TRUE(lee.Wait_For("3.Done Printing", 30s)) << lee.Out();
  term.Settle(300ms);
  EXPECT_EQ(Count_Of(term.Screen().Text(), file_prompt), 1) << term.Screen().Text();
  EXPECT_TRUE(term.Cursor_Line().empty()) << term.Screen().Text();
  EXPECT_FALSE(dir.Exists("result_of_other.txt"));
  EXPECT_EQ(dir.Read("result_of_long.txt"), Printed_Lines(95));
  EXPECT_EQ(dir.Read("result_of_job.txt"), Printed_Lines(25));
  EXPECT_EQ(dir.Read("consumables.txt"), Charged({Need_In(kim->Out()), Need_In(lee.Out())}));
  EXPECT_EQ(dir.Read("waitqueue.txt"), "");
  term.Type("\x04");
  EXPECT_EQ(term.Wait_Exit(), 0) << term.Screen().Text();
}

// Keys typed while the job waits are not answers: the "stop" a person types
// to get a prompt back stops nobody's job, and the waiting job prints whole
// once the printer is free, followed by an empty ID prompt.
TEST_F(SharedTerminal, KeysTypedWhileWaitingAreDropped) {
  auto kim = Printing_Console();
  pty_session term(dir.path());
  Wait_Id_Prompt(term, 1);
  term.Type("lee\njob.txt\n");
  const std::string line_start = "waiting for kim's job, page ";
  ASSERT_TRUE(term.Wait_Until([&] {
    std::string line = term.Cursor_Line();
    return line.rfind(line_start, 0) == 0 &&
           line.find(" of 10; 1 job ahead; Ctrl-C cancels yours") != std::string::npos;
  })) << term.Screen().Text();
  term.Type("stop\n");
  term.Type("kim\nlong.txt\n");
  ASSERT_TRUE(term.Wait_Screen("4. User lee", 30s)) << term.Screen().Text();
  ASSERT_TRUE(term.Wait_Screen("3.Done Printing", 20s)) << term.Screen().Text();
  Wait_Id_Prompt(term, 2);
  term.Settle(300ms);

  EXPECT_EQ(Count_Of(term.Screen().Text(), id_prompt), 2) << term.Screen().Text();
  EXPECT_EQ(Count_Of(term.Screen().Text(), file_prompt), 1) << term.Screen().Text();
  EXPECT_EQ(term.Screen().Text().find("stop"), std::string::npos) << term.Screen().Text();
  EXPECT_EQ(kim->Count("!!!!!Stop Button!!!!!"), 0) << kim->Out();
  EXPECT_EQ(dir.Read("result_of_long.txt"), Printed_Lines(95));
  EXPECT_EQ(dir.Read("result_of_job.txt"), Printed_Lines(25));
  EXPECT_EQ(dir.Read("waitqueue.txt"), "");
  term.Type("\x04");
  EXPECT_EQ(term.Wait_Exit(), 0);
}

// A console stopped with Ctrl-Z while its job is first in line holds nobody
// up: once the printer is idle its job prints, and the job behind it too,
// while it stays stopped; continued, it shows its job's boards and asks for
// an ID again.
TEST_F(SharedTerminal, SuspendedConsolesJobPrintsWhenThePrinterIsIdle) {
  session kim(dir.path());
  ASSERT_TRUE(kim.Send("kim\njob.txt\n"));
  ASSERT_TRUE(kim.Wait_For("3.Printing")) << kim.Out() << kim.Err();
  dir.Write("other.txt", Lines(5));
  dir.Write("third.txt", Lines(3));
  pty_session term(dir.path());
  Wait_Id_Prompt(term, 1);
  term.Type("lee\nother.txt\n");
  ASSERT_TRUE(term.Wait_Until([&] {
    return term.Cursor_Line().find("; 1 job ahead; Ctrl-C cancels yours") != std::string::npos;
  })) << term.Screen().Text();
  term.Type("\x1a");
  ASSERT_TRUE(term.Wait_Stopped()) << term.Screen().Text();
  session park(dir.path());
  ASSERT_TRUE(park.Send("park\nthird.txt\n"));
  ASSERT_TRUE(park.Wait_For("Your file need")) << park.Out() << park.Err();
  const std::pair<int, int> lee_need = Need_In(term.Screen().Text());
  ASSERT_GT(lee_need.first, 0) << term.Screen().Text();

  // Both jobs print while lee's console is stopped: lee's first, then park's.
  ASSERT_TRUE(kim.Wait_For("3.Done Printing", 30s)) << kim.Out();
  ASSERT_TRUE(park.Wait_For("3.Done Printing", 30s)) << park.Out();
  EXPECT_EQ(dir.Read("result_of_other.txt"), Printed_Lines(5));
  EXPECT_EQ(dir.Read("result_of_third.txt"), Printed_Lines(3));
  EXPECT_EQ(dir.Read("waitqueue.txt"), "");
  EXPECT_EQ(dir.Read("consumables.txt"),
            Charged({Need_In(kim.Out()), lee_need, Need_In(park.Out())}));

  // Continued, lee's console shows what its job did while it was stopped.
  ASSERT_TRUE(term.Continue());
  ASSERT_TRUE(term.Wait_Screen("3.Done Printing", 20s)) << term.Screen().Text();
  Wait_Id_Prompt(term, 2);
  // The board of kim's print that lee's request showed, then lee's start;
  // its start and done boards name lee.
  EXPECT_EQ(Count_Of(term.Screen().Text(), "3.Printing"), 2) << term.Screen().Text();
  EXPECT_EQ(Count_Of(term.Screen().Text(), "3.Done Printing"), 1) << term.Screen().Text();
  EXPECT_EQ(Count_Of(term.Screen().Text(), "4. User lee"), 2) << term.Screen().Text();
  term.Type("\x04");
  EXPECT_EQ(term.Wait_Exit(), 0) << term.Screen().Text();
  park.Close_Input();
  EXPECT_EQ(park.Wait_Exit(), 0);
  kim.Close_Input();
  EXPECT_EQ(kim.Wait_Exit(), 0);
}

// Ctrl-C during a refill's pauses cancels the refill: nothing is written,
// and the administrator's report shows the levels as they are.
TEST_F(SharedTerminal, CtrlCCancelsARefill) {
  Lay_Out(dir, "2000 100");
  pty_session term(dir.path());
  Wait_Id_Prompt(term, 1);
  term.Type("admin\n" + std::string(test_admin_password) + "\nink\n300\n");
  ASSERT_TRUE(term.Wait_Until([&] { return term.Cursor_Line() == "ink 0 of 300"; }))
      << term.Screen().Text();
  term.Type(ctrl_c);
  ASSERT_TRUE(term.Wait_Screen("Current Admin Result")) << term.Screen().Text();
  Wait_Id_Prompt(term, 2);
  EXPECT_NE(term.Screen().Text().find("Remain ink is 2000, Remain paper is 100"), std::string::npos)
      << term.Screen().Text();
  EXPECT_EQ(dir.Read("consumables.txt"), "2000 100");
  term.Settle(1500ms);  // past the next pause: nothing comes
  EXPECT_EQ(dir.Read("consumables.txt"), "2000 100");
  EXPECT_EQ(Count_Of(term.Screen().Text(), "Current Admin Result"), 1);
  term.Type("\x04");
  EXPECT_EQ(term.Wait_Exit(), 0);
}

// Once its input has ended (its own print finishing), Ctrl-C ends the
// console as SIGINT does; SIGINT sent to a console at a terminal ends it in
// order as before, its print stopped.
TEST_F(SharedTerminal, CtrlCAfterTheEndOfInputAndSigintEndTheConsole) {
  for (bool typed : {true, false}) {
    SCOPED_TRACE(typed ? "Ctrl-C after Ctrl-D" : "SIGINT at the prompt");
    temp_dir here;
    Lay_Out(here);
    pty_session term(here.path());
    Wait_Id_Prompt(term, 1);
    term.Type("kim\nlong.txt\n");
    ASSERT_TRUE(here.Wait_For_Text("result_of_long.txt", Header(2))) << term.Screen().Text();
    Wait_Id_Prompt(term, 2);
    if (typed) {
      term.Type("\x04");
      ASSERT_TRUE(term.Wait_Until([&] { return term.Cursor_Line().rfind("finishing", 0) == 0; }))
          << term.Screen().Text();
      term.Type(ctrl_c);
    } else {
      term.Send_Signal(SIGINT);
    }
    EXPECT_EQ(term.Wait_Exit(), 128 + SIGINT) << term.Screen().Text();
    EXPECT_NE(term.Raw().find("Ended by SIGINT (interrupt)"), std::string::npos);
    EXPECT_EQ(term.Modes().c_lflag, term.Initial_Modes().c_lflag);
    EXPECT_NE(here.Read("result_of_long.txt"), Printed_Lines(95));
    EXPECT_EQ(here.Read("waitqueue.txt"), "");
  }
}

// After fg the prompt and the half-typed answer are drawn once more, not
// twice.
TEST_F(SharedTerminal, ContinueDrawsThePromptOnce) {
  pty_session term(dir.path());
  Wait_Id_Prompt(term, 1);
  term.Type("ki");
  ASSERT_TRUE(term.Wait_Until([&] { return term.Cursor_Line() == "ki"; }));
  term.Type("\x1a");
  ASSERT_TRUE(term.Wait_Stopped()) << term.Screen().Text();
  term.Continue();
  ASSERT_TRUE(term.Wait_Screen(id_prompt, 10s, 2)) << term.Screen().Text();
  ASSERT_TRUE(term.Wait_Until([&] { return term.Cursor_Line() == "ki"; })) << term.Screen().Text();
  term.Settle(500ms);
  EXPECT_EQ(Count_Of(term.Screen().Text(), id_prompt), 2) << term.Screen().Text();
  std::vector<std::string> lines = term.Screen().Lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "ki"), 2) << term.Screen().Text();
  term.Type("m\njob.txt\n");
  EXPECT_TRUE(term.Wait_Screen("Welcome kim, We check", 10s)) << term.Screen().Text();
}

// The printer's end, by a signal or killed outright, is said on every
// console on a line of its own that names the printer's folder: at a
// terminal below a half-typed answer, never glued to it, and with no blank
// line when nothing was typed; through a pipe as that one line.
TEST_F(SharedTerminal, PrinterEndNamesItsFolderOnALineOfItsOwn) {
  struct row {
    const char* name;
    int signal;
    const char* half;
    const char* says;  // after "The printer of <folder>"
  };
  const row rows[] = {
      {"SIGTERM", SIGTERM, "ki", " was ended by SIGTERM (termination request)"},
      {"SIGKILL", SIGKILL, "ki", " ended without ending this console"},
      {"SIGKILL, nothing typed", SIGKILL, "", " ended without ending this console"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    temp_dir here;
    Lay_Out(here);
    const std::string line = "The printer of " + Folder_Of(here) + r.says;
    pty_session::options how;
    how.columns = 160;  // the line on one row
    pty_session term(here.path(), how);
    Wait_Id_Prompt(term, 1);
    session piped(here.path());
    ASSERT_TRUE(piped.Wait_For(std::string(id_prompt) + "\n")) << piped.Err();
    term.Type(r.half);
    ASSERT_TRUE(term.Wait_Until([&] { return term.Cursor_Line() == r.half; }));
    term.Settle(100ms);
    std::vector<pid_t> printers = Printers_In(here.path());
    ASSERT_EQ(printers.size(), 1u);
    kill(printers[0], r.signal);
    EXPECT_EQ(term.Wait_Exit(), 1) << term.Screen().Text();
    EXPECT_EQ(piped.Wait_Exit(), 1);
    EXPECT_EQ(piped.Err(), line + "\n");
    std::vector<std::string> expected = {id_prompt};
    if (*r.half != '\0') expected.emplace_back(r.half);
    expected.push_back(line);
    std::vector<std::string> lines = term.Screen().Lines();
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    ASSERT_GE(lines.size(), expected.size()) << term.Screen().Text();
    EXPECT_EQ(
        std::vector<std::string>(lines.end() - static_cast<long>(expected.size()), lines.end()),
        expected)
        << term.Screen().Text();
    EXPECT_EQ(term.Modes().c_lflag, term.Initial_Modes().c_lflag);
  }
}

// A started printer carries its folder as its last argument, so ps shows
// which folder each printer serves, whatever bytes the folder's name holds;
// a printer started for a folder that is not its working folder refuses.
TEST(PrinterArguments, NameTheFolderItServes) {
  temp_dir root;
  const std::string odd = root.path() + "/-n a\nme";
  fs::create_directory(odd);
  for (const char* name : {"consumables.txt", "registereduser.txt", "waitqueue.txt"})
    std::ofstream(odd + "/" + name) << (std::string(name) == "consumables.txt" ? "3000 100" : "");
  session console(odd);
  ASSERT_TRUE(console.Wait_For(std::string(id_prompt) + "\n")) << console.Err();
  std::vector<pid_t> printers = Printers_In(odd);
  ASSERT_EQ(printers.size(), 1u);
  std::ifstream in("/proc/" + std::to_string(printers[0]) + "/cmdline", std::ios::binary);
  std::string cmdline{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_EQ(cmdline, std::string("netprinter\0--serve\0--started-by-console\0", 40) +
                         fs::canonical(odd).string() + '\0');
  console.Close_Input();
  EXPECT_EQ(console.Wait_Exit(), 0);
  EXPECT_TRUE(Reap_Printers(odd));

  temp_dir elsewhere;
  Lay_Out(elsewhere);
  session wrong(elsewhere.path(),
                session::options{.args = {"--serve", "--started-by-console", root.path()}});
  wrong.Close_Input();
  EXPECT_EQ(wrong.Wait_Exit(), 1);
  EXPECT_TRUE(Printers_In(elsewhere.path()).empty());
}

}  // namespace
