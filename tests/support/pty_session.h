// Drives the built program on a pseudo-terminal, as a person at a terminal
// would: keys go in through the terminal, and what the program draws is kept
// both as raw bytes and as the screen that a terminal would show (a small
// emulator of the control sequences the program and libedit send, with its
// scrollback). A small job-control parent stands between the test and the
// program, like a shell, so that Ctrl-Z really stops the program and a
// continue brings it back to the foreground. Every wait has a deadline, and
// a program still running at the end is killed.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "session.h"

// What a terminal shows after the bytes fed to it: the rows of the screen and
// the rows scrolled off above it.
class screen {
 public:
  screen(int columns, int rows);

  void Feed(std::string_view bytes);
  // A new size, as tmux and most terminals take it: the rows that wrapped
  // are joined and wrapped again at the new width, the cursor moving with
  // its text; rows that no longer fit go to the scrollback.
  void Resize(int columns, int rows);

  // The scrollback, then the screen's rows, trailing blanks cut, without the
  // empty rows below the last written one.
  std::vector<std::string> Lines() const;
  // Lines() joined with line ends.
  std::string Text() const;
  // The screen's rows alone, trailing blanks cut.
  std::vector<std::string> Rows() const;
  int Cursor_Row() const { return row_; }
  int Cursor_Column() const { return column_; }
  // Control sequences the emulator does not know, each once.
  const std::vector<std::string>& Unknown() const { return unknown_; }

 private:
  void Put(std::string cell);
  void Line_Feed();
  void Control(char byte);
  void Sequence(char final_byte, const std::string& params);
  int Param(const std::string& params, std::size_t index, int fallback) const;

  int columns_;
  int rows_;
  std::vector<std::vector<std::string>> cells_;  // one UTF-8 character or " " per cell
  std::vector<bool> wrapped_;                    // a row's text goes on in the next row
  std::vector<std::string> scrollback_;
  int row_ = 0;
  int column_ = 0;
  bool wrap_pending_ = false;  // the last column was written: the next character wraps
  bool insert_ = false;        // insert mode: characters push the rest of the row right
  enum class state { text, escape, csi, osc, charset } state_ = state::text;
  std::string params_;
  std::vector<std::string> unknown_;
};

class pty_session {
 public:
  struct options {
    session::environment env;
    int columns = 80;
    int rows = 24;
    bool stdout_to_pipe = false;  // standard output to a pipe, input from the terminal
    // When not negative, the user, group and supplementary groups the
    // program runs as (the test must be root); its terminal stays root's.
    long run_as = -1;
    long run_gid = -1;
    std::vector<gid_t> run_groups{};
  };

  pty_session(const std::string& working_dir, const options& how);
  explicit pty_session(const std::string& working_dir) : pty_session(working_dir, options{}) {}
  pty_session(const pty_session&) = delete;
  pty_session& operator=(const pty_session&) = delete;
  // Kills the program if it still runs; a sanitizer's report in the output
  // fails the test.
  ~pty_session();

  // Types keys at the terminal, reading output meanwhile. Keys the terminal
  // cannot take for timeout (its input queue full, the program not reading)
  // fail the test; false then.
  bool Type(std::string_view keys, std::chrono::milliseconds timeout = 10s);
  // Waits until the terminal's raw output holds text count times.
  bool Wait_For(std::string_view text, std::chrono::milliseconds timeout = 10s, int count = 1);
  // Waits until the screen (scrollback included) holds text count times.
  bool Wait_Screen(std::string_view text, std::chrono::milliseconds timeout = 10s, int count = 1);
  // Waits until done() holds, reading output meanwhile.
  bool Wait_Until(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s);
  // The screen row that the cursor stands on, trailing blanks cut.
  std::string Cursor_Line() const;
  // Reads output until none has come for quiet, or timeout has passed.
  void Settle(std::chrono::milliseconds quiet = 300ms, std::chrono::milliseconds timeout = 5s);
  // Waits for the program to end and for all it wrote to arrive: its exit
  // status, or -1 when it was ended by a signal or was still running at the
  // deadline (then it is killed).
  int Wait_Exit(std::chrono::milliseconds timeout = 20s);
  // Gives the terminal a new size, as a window resized does: the screen is
  // rewrapped and the program gets SIGWINCH.
  void Resize(int columns, int rows);
  // Sends the program a signal.
  void Send_Signal(int number) const;
  // The signal that ended the program, 0 if none.
  int Exit_Signal() const { return exit_signal_; }

  // Job control: waits until the program has stopped (Ctrl-Z); then the
  // terminal is the job-control parent's, as a shell takes it back.
  bool Wait_Stopped(std::chrono::milliseconds timeout = 10s);
  // Gives the terminal back to the stopped program and continues it (fg).
  bool Continue();

  // The terminal's settings as they stand now, and as they were before the
  // program started.
  termios Modes() const;
  const termios& Initial_Modes() const { return initial_; }
  // Everything the terminal received, raw; and the emulated screen.
  const std::string& Raw() const { return raw_; }
  const screen& Screen() const { return screen_; }
  // Standard output when it goes to a pipe.
  const std::string& Piped_Out() const { return piped_; }

 private:
  // Reads whatever is ready, waiting at most timeout for some. With
  // writing_fd it also waits for that descriptor to take more; true when
  // it can.
  bool Pump(std::chrono::milliseconds timeout, int writing_fd = -1);
  void Read_Status();
  // Writes all of bytes to fd, pumping meanwhile; false at the deadline.
  bool Write_All(int fd, std::string_view bytes, std::chrono::milliseconds timeout);

  pid_t parent_ = -1;  // the job-control parent
  pid_t program_ = -1;
  int master_ = -1;
  int slave_ = -1;            // kept open to read the terminal's settings
  int status_fd_ = -1;        // reports of the job-control parent
  int command_fd_ = -1;       // commands to it
  int piped_fd_ = -1;         // the program's stdout when it goes to a pipe
  std::string status_bytes_;  // a report of the job-control parent not yet whole
  std::string raw_;
  std::string piped_;
  screen screen_;
  termios initial_{};
  bool stopped_ = false;
  bool exited_ = false;
  bool drained_ = false;  // the job-control parent's end mark has come through the terminal
  int status_ = -1;
  int exit_signal_ = 0;
};
