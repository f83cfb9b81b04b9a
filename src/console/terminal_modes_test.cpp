// The owner of a terminal's settings, on a pseudo-terminal of the test's own.
#include "console/terminal_modes.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

namespace {

bool Echo_On(int fd) {
  termios now{};
  return tcgetattr(fd, &now) == 0 && (now.c_lflag & ECHO) != 0;
}

// Quiet modes stack and unstack; once the final restore has run, no push,
// pop, reassert or continue may leave the terminal without its saved
// settings (as a front end that set its quiet settings after the end's
// restore would).
TEST(TerminalModes, NothingSetAfterTheFinalRestoreStays) {
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  char name[128];
  ASSERT_EQ(ptsname_r(master, name, sizeof name), 0);
  int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(slave, 0);
  ASSERT_TRUE(Echo_On(slave));

  terminal_modes modes;
  ASSERT_TRUE(modes.Save(slave));
  termios quiet = modes.Saved_Settings();
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  ASSERT_TRUE(modes.Push(quiet));
  EXPECT_FALSE(Echo_On(slave));
  modes.Pop();
  EXPECT_TRUE(Echo_On(slave));

  ASSERT_TRUE(modes.Push(quiet));
  modes.Restore();
  EXPECT_TRUE(Echo_On(slave));
  EXPECT_FALSE(modes.Push(quiet));
  modes.Reassert();
  modes.Take_Back(quiet);
  modes.Pop();
  EXPECT_TRUE(Echo_On(slave));

  terminal_modes not_a_terminal;
  EXPECT_FALSE(not_a_terminal.Save(-1));
  EXPECT_FALSE(not_a_terminal.Push(quiet));
  close(slave);
  close(master);
}

}  // namespace
