// The program's end, through the real built program: whatever ends it (a
// signal, a crash signal, a fatal file error on either thread), the terminal
// is left as it was found and this run's queue entries are removed where the
// queue can still be written; the exit status and stderr say what ended it.
#include <gtest/gtest.h>
#include <termios.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "pty_session.h"
#include "session.h"
#include "temp_dir.h"
#include "test_text.h"

namespace {

constexpr const char* password_prompt = "Input Admin Password\n";
constexpr const char* levels_gone =
    "Cannot open input file....\nconsumables.txt: No such file or directory\n";

void Lay_Out(const temp_dir& dir, const std::string& job) {
  dir.Write("consumables.txt", "3000 100");
  dir.Write("registereduser.txt", "kim\nlee");
  dir.Write("waitqueue.txt", "old.txt");  // an earlier run's leftover: no end drops it
  dir.Write("a.txt", job);
  dir.Write("b.txt", Lines(12));
}

void Replace_With_Directory(const temp_dir& dir, const char* name) {
  std::filesystem::remove(dir.File(name));
  std::filesystem::create_directory(dir.File(name));
}

// Standard input on a terminal, standard output on a pipe (so the front end
// stays off), the hidden password prompt with echo off: every end leaves echo
// on. A fatal error met by the worker while the prompt waits used to exit
// with echo off, and so did Ctrl-\.
TEST(End, EveryEndAtTheHiddenPromptLeavesEchoOn) {
  const struct {
    const char* name;
    bool printing;       // a.txt is printing while the prompt waits
    const char* key;     // typed at the prompt; null: no key
    int sent;            // a signal sent; 0: none
    bool remove_levels;  // consumables.txt goes: the done board's read fails
    int status;          // exit status, -1 when the signal ends the program
    int signal;          // the signal that ends it, 0 when it exits
    const char* said;    // on the terminal (stderr), or null
  } rows[] = {
      {"the worker's fatal error", true, nullptr, 0, true, 1, 0, "Cannot open input file...."},
      {"Ctrl-\\", false, "\x1c", 0, false, -1, SIGQUIT, nullptr},
      {"SIGABRT", false, nullptr, SIGABRT, false, -1, SIGABRT, nullptr},
      {"Ctrl-C", false, "\x03", 0, false, 128 + SIGINT, 0, "Ended by SIGINT (interrupt)"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    temp_dir dir;
    Lay_Out(dir, Lines(25));
    pty_session::options how;
    how.stdout_to_pipe = true;
    pty_session term(dir.path(), how);
    const termios& found = term.Initial_Modes();
    ASSERT_NE(found.c_lflag & ECHO, 0U);
    if (r.printing) {
      term.Type("kim\na.txt\n");
      ASSERT_TRUE(dir.Wait_For_Text("result_of_a.txt", Header(2))) << term.Piped_Out();
    }
    term.Type("admin\n");
    ASSERT_TRUE(term.Wait_Until(
        [&] { return term.Piped_Out().find(password_prompt) != std::string::npos; }));
    ASSERT_TRUE(term.Wait_Until([&] { return (term.Modes().c_lflag & ECHO) == 0; }));
    if (r.remove_levels) {
      // Still printing: the done board's read is yet to come.
      ASSERT_NE(dir.Read("result_of_a.txt"), Printed_Lines(25));
      std::filesystem::remove(dir.File("consumables.txt"));
    }
    if (r.key != nullptr) term.Type(r.key);
    if (r.sent != 0) term.Send_Signal(r.sent);
    EXPECT_EQ(term.Wait_Exit(), r.status) << term.Raw();
    EXPECT_EQ(term.Exit_Signal(), r.signal);
    EXPECT_EQ(term.Modes().c_lflag, found.c_lflag);
    if (r.said != nullptr) {
      EXPECT_NE(term.Raw().find(r.said), std::string::npos) << term.Raw();
    }
    EXPECT_EQ(dir.Read("waitqueue.txt"), "old.txt");
  }
}

// A fatal file error removes this run's queue entries, as a signal does: the
// entry of a job waiting for the printer when the worker meets the error, the
// running job's when the main thread meets it (the print stops as the stop
// button stops it, its charge kept). A queue that cannot be written is left
// as it stands; the program still says it once and exits 1.
TEST(End, FatalErrorRemovesThisRunsQueueEntries) {
  const struct {
    const char* name;
    std::function<void(session&, const temp_dir&)> fault;  // a.txt printing, past its first page
    const char* err;
    const char* queue;  // what waitqueue.txt holds afterwards, null for a directory
    bool whole;         // a.txt was printed whole
  } rows[] = {
      {"a waiting job's entry, the worker meets the error",
       [](session& program, const temp_dir& dir) {
         program.Send("lee\nb.txt\n");
         ASSERT_TRUE(dir.Wait_For_Text("waitqueue.txt", "old.txt\na.txt\nb.txt"));
         std::filesystem::remove(dir.File("consumables.txt"));
       },
       levels_gone, "old.txt", true},
      {"the running job's entry, the main thread meets the error",
       [](session& program, const temp_dir& dir) {
         std::filesystem::remove(dir.File("registereduser.txt"));
         program.Send("lee\nb.txt\n");
       },
       "Registered File Dismiss.....\nregistereduser.txt: No such file or directory\n", "old.txt",
       false},
      {"a queue that cannot be written",
       [](session&, const temp_dir& dir) { Replace_With_Directory(dir, "waitqueue.txt"); },
       "you move or delete waitqueue.txt during program being don't do that....\n"
       "waitqueue.txt: Is a directory\n",
       nullptr, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    temp_dir dir;
    Lay_Out(dir, Lines(12));
    session program(dir.path());
    program.Send("kim\na.txt\n");
    ASSERT_TRUE(dir.Wait_For_Text("result_of_a.txt", Header(2))) << program.Out();
    ASSERT_EQ(dir.Read("waitqueue.txt"), "old.txt\na.txt");
    r.fault(program, dir);
    EXPECT_EQ(program.Wait_Exit(), 1) << program.Out();
    EXPECT_EQ(program.Err(), r.err);
    EXPECT_EQ(program.Count("3.Done Printing"), 0) << program.Out();
    if (r.queue != nullptr) {
      EXPECT_EQ(dir.Read("waitqueue.txt"), r.queue);
    } else {
      EXPECT_TRUE(std::filesystem::is_directory(dir.File("waitqueue.txt")));
    }
    std::string full = Printed_Lines(12);
    std::string printed = dir.Read("result_of_a.txt").value_or("");
    if (r.whole) {
      EXPECT_EQ(printed, full);
    } else {
      EXPECT_LT(printed.size(), full.size());
      EXPECT_EQ(full.substr(0, printed.size()), printed);
      EXPECT_EQ(dir.Read("consumables.txt"), "2974 98");
    }
    EXPECT_FALSE(dir.Exists("result_of_b.txt"));
    EXPECT_EQ(Program_Temps(dir.path()), std::vector<std::string>{});
  }
}

}  // namespace
