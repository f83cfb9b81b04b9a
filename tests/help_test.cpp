// The help through the real program: one screenful that says what the
// program does, its files, its setting, the stop, how it ends and its
// options.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "session.h"
#include "temp_dir.h"

namespace {

// Splits text at each '\n' and drops the newline itself. A final newline adds no empty last line,
// while a blank line inside the text is kept: "a\n\nb\n" gives "a", "" and "b". Empty text gives
// no lines at all.
std::vector<std::string> Lines_Of(const std::string& text) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    // Text after the last newline still counts as a line; it runs to the end of the text.
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(at, end - at));
    // Steps over the newline. After an unterminated last line this is one past the size, which is
    // why the loop tests with < and not !=.
    at = end + 1;
  }
  return lines;
}

// --help fits a 28x80 terminal in plain text (24 lines before the network
// listener's warning), and names each thing a newcomer
// needs: these lines stand in it whole.
TEST(Help, FitsAScreenAndNamesFilesSettingStopEndsAndOptions) {
  temp_dir dir;  // no data files: the help touches nothing
  session program(dir.path(), session::options{.args = {"--help"}});
  // The program gets no input at all, so the help has to come out and the exit follow without any.
  program.Close_Input();
  ASSERT_EQ(program.Wait_Exit(), 0);
  EXPECT_EQ(program.Err(), "");
  const std::string& out = program.Out();
  // Stops the test here on empty output, since back() below and lines.front() at the end both need
  // at least one character.
  ASSERT_FALSE(out.empty());
  EXPECT_EQ(out.back(), '\n');
  std::vector<std::string> lines = Lines_Of(out);
  EXPECT_LE(lines.size(), 28u) << out;
  for (const std::string& line : lines) {
    EXPECT_LE(line.size(), 80u) << line;
    // Rejects tabs, carriage returns, escape sequences and non-ASCII bytes. This also makes the
    // width check above sound: with printable ASCII only, a line's bytes equal its columns.
    for (char c : line) EXPECT_TRUE(c >= ' ' && c <= '~') << line;
  }

  struct row {
    const char* name;
    const char* line;
  };
  // Each line is compared whole, so leading spaces and column padding matter. The usage line has
  // to stay first, because the check after the loop takes rows[0] as the help's opening line.
  const row rows[] = {
      {"usage", "usage: netprinter [--serve | --status | --help | --version]"},
      {"what it does",
       "Simulates one network printer shared by the users of the working directory."},
      {"consoles", "Each netprinter started in a folder is a console of that folder's printer, a"},
      {"the printer's end", "console has gone and no job prints or waits."},
      {"the stop", "\"stop\" cancels the running print. An ID that begins with \"admin\" is the"},
      {"the setting",
       "administrator's: after the password held in NETPRINTER_ADMIN_PASSWORD it takes"},
      {"levels file", "  consumables.txt     ink and paper left, such as \"3000 100\"; must exist"},
      {"user file", "  registereduser.txt  the registered users, one a line; must exist"},
      {"queue file", "  waitqueue.txt       the wait queue of accepted jobs; made when missing"},
      {"log file",
       "  printlog.txt        a line for each charged job as it ends; made when missing"},
      {"commands", "a command word: ink, paper, full, add, delete, current, queue or history."},
      {"end of input", "A console ends at the end of its input, once its own print has finished"},
      {"signals", "(exit 0), or in order on SIGINT, SIGTERM or SIGHUP, its own print stopped"},
      {"signal status", "(exit 128 plus the signal's number). A fatal file error ends it with a"},
      {"fatal error", "message on standard error (exit 1); a wrong option exits 2."},
      {"serve", "  --serve    run the printer in the foreground, with no console, until"},
      {"serve's end", "             SIGINT, SIGTERM or SIGHUP"},
      {"listen", "  --serve --listen [ADDRESS:]PORT  also serve IPP on ADDRESS (127.0.0.1 if not"},
      {"who may print",
       "             may print as any registered user, see the queue and cancel by"},
      {"local accounts", "             naming a job's user; 127.0.0.1 is every local account."},
      {"status", "  --status   show the levels, the running job and the wait queue, and exit"},
      {"help", "  --help     print this help and exit"},
      {"version", "  --version  print the version and exit"},
      {"the man page", "See netprinter(1)."},
  };
  for (const row& r : rows) {
    // Puts the row's name in a failure message, as the same assertion runs for every row.
    SCOPED_TRACE(r.name);
    // A count of exactly 1 fails on a missing line and on a repeated one alike.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), r.line), 1) << out;
  }
  EXPECT_EQ(lines.front(), rows[0].line);
  // The queue file is made when missing, so its absence shows that --help ended before any work on
  // the folder's queue.
  EXPECT_FALSE(dir.Exists("waitqueue.txt"));
}

}  // namespace
