/*
 * Turns the bytes a terminal receives into rows of text, and runs the built program in a forked
 * child tree on a pseudo-terminal. The constructor forks a job-control process, which forks the
 * program and reports its start, stops and end through a status pipe; a byte on a command pipe
 * continues it. Output and reports are taken in by Pump, which the waiting and writing methods
 * call in a loop, so the state they test changes while they wait. Terminal bytes go both to raw_
 * and to the emulator's Feed. The end counts as complete once the report, the end mark and the end
 * of a piped stdout have all come.
 */
#include "pty_session.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <stdexcept>

#include "test_text.h"

// ---- screen ----

screen::screen(int columns, int rows)
    : columns_(columns),
      rows_(rows),
      cells_(static_cast<std::size_t>(rows),
             std::vector<std::string>(static_cast<std::size_t>(columns), " ")),
      wrapped_(static_cast<std::size_t>(rows), false) {}

namespace {

// Cuts blanks at the end alone: a row of "a", " ", "b", " " gives "a b". Blanks that the program
// wrote there are cut too, as cells do not tell them from unwritten ones.
std::string Join_Row(const std::vector<std::string>& cells) {
  std::string text;
  for (const auto& cell : cells) text += cell;
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace

// The parser's state lives in members, so a sequence or a UTF-8 character may be split between two
// calls: "\x1b[" at the end of one read and "2J" at the start of the next still make one sequence.
void screen::Feed(std::string_view bytes) {
  for (char c : bytes) {
    auto byte = static_cast<unsigned char>(c);
    switch (state_) {
      case state::text:
        if (byte == 0x1b) {
          state_ = state::escape;
        } else if (byte < 0x20 || byte == 0x7f) {
          Control(c);
        } else if ((byte & 0xC0) == 0x80 && column_ + (wrap_pending_ ? 1 : 0) > 0) {
          // A continuation byte belongs to the character written last.
          int at = wrap_pending_ ? column_ : column_ - 1;
          // For the bytes C3 A9 the first is Put in a cell of its own and the second is added to
          // that cell. The cursor has then moved one past the cell, except after the last column,
          // where it stays on it with the wrap pending.
          cells_[static_cast<std::size_t>(row_)][static_cast<std::size_t>(at)] += c;
        } else {
          Put(std::string(1, c));
        }
        break;
      case state::escape:
        // A two-byte escape ends here, so text is the default; the longer forms below set another
        // state over it.
        state_ = state::text;
        if (c == '[') {
          state_ = state::csi;
          params_.clear();
        } else if (c == ']') {
          state_ = state::osc;
        } else if (c == '(' || c == ')') {
          state_ = state::charset;
        } else if (c == 'M') {
          wrap_pending_ = false;
          if (row_ > 0) --row_;
        } else if (c != '=' && c != '>' && c != '7' && c != '8' && c != '\\') {
          std::string name = std::string("ESC ") + c;
          if (std::find(unknown_.begin(), unknown_.end(), name) == unknown_.end())
            unknown_.push_back(name);
        }
        break;
      case state::csi:
        // Bytes before the final one are kept as they come, a private mark included: "\x1b[?1h"
        // reaches Sequence as 'h' with "?1".
        if (byte >= 0x40 && byte <= 0x7e) {
          state_ = state::text;
          Sequence(c, params_);
        } else {
          params_ += c;
        }
        break;
      case state::osc:
        // The command's text is dropped. It ends at a bell or at ESC \, whose ESC leads to the
        // escape state, where the backslash is accepted and draws nothing.
        if (byte == 0x07) state_ = state::text;
        if (byte == 0x1b) state_ = state::escape;
        break;
      case state::charset: state_ = state::text; break;
    }
  }
}

// Wrapping is put off until a character needs it. On 80 columns the 80th character leaves column_
// at 79 with the wrap pending; the 81st goes to column 0 of the next row. A line of exactly 80
// characters followed by "\r\n" thus leaves no empty row.
void screen::Put(std::string cell) {
  if (wrap_pending_) {
    // Marked before Line_Feed, which may scroll: the flag then moves up, or off, together with its
    // row.
    wrapped_[static_cast<std::size_t>(row_)] = true;
    column_ = 0;
    Line_Feed();
    wrap_pending_ = false;
  }
  // Taken after the wrap, since Line_Feed can change row_ and shift the rows.
  auto& row = cells_[static_cast<std::size_t>(row_)];
  if (insert_) {
    row.insert(row.begin() + column_, std::move(cell));
    // The cell pushed past the right edge is lost, so that the row keeps exactly columns_ cells.
    row.pop_back();
  } else {
    row[static_cast<std::size_t>(column_)] = std::move(cell);
  }
  if (column_ == columns_ - 1) {
    wrap_pending_ = true;
  } else {
    ++column_;
  }
}

// Moves down, or scrolls when on the bottom row; there row_ keeps its value and a blank row comes
// in beneath the cursor. The column is the caller's concern. cells_ and wrapped_ must shift
// together, as they share their index.
void screen::Line_Feed() {
  if (row_ < rows_ - 1) {
    ++row_;
    return;
  }
  scrollback_.push_back(Join_Row(cells_.front()));
  cells_.erase(cells_.begin());
  cells_.emplace_back(static_cast<std::size_t>(columns_), " ");
  wrapped_.erase(wrapped_.begin());
  wrapped_.push_back(false);
}

// Works in three steps: joins wrapped rows into logical lines, cuts these at the new width, then
// fits the result to the new height. Rows already in the scrollback are left as they are. Both
// sizes must be positive, since the width is a divisor.
void screen::Resize(int columns, int rows) {
  // The logical lines of the screen, and where in them the cursor stands.
  std::vector<std::vector<std::string>> lines;
  std::size_t cursor_line = 0;
  std::size_t cursor_offset = 0;
  for (std::size_t r = 0; r < cells_.size(); ++r) {
    // The top row starts a line even when the text before it has scrolled off.
    bool continues = r > 0 && wrapped_[r - 1];
    if (!continues) lines.emplace_back();
    if (static_cast<int>(r) == row_) {
      cursor_line = lines.size() - 1;
      // The cursor's place counted in cells from its line's start, so it must be taken before this
      // row's cells are added. At column 5 of a line's second 80-column row it is 80 + 5 = 85; at
      // width 40 that becomes the line's third row (85 / 40 = 2), column 5.
      cursor_offset =
          lines.back().size() + static_cast<std::size_t>(column_) + (wrap_pending_ ? 1 : 0);
    }
    lines.back().insert(lines.back().end(), cells_[r].begin(), cells_[r].end());
  }
  // Blanks at a line's end are no text, unless the cursor stands past them.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::size_t keep = i == cursor_line ? cursor_offset : 0;
    while (lines[i].size() > keep && lines[i].back() == " ") lines[i].pop_back();
  }
  while (lines.size() > cursor_line + 1 && lines.back().empty()) lines.pop_back();

  auto width = static_cast<std::size_t>(columns);
  std::vector<std::vector<std::string>> new_cells;
  std::vector<bool> new_wrapped;
  int new_row = 0;
  int new_column = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // Rounds up, and gives an empty line one row: 85 cells at width 40 take (85 + 39) / 40 = 3
    // rows.
    std::size_t count = std::max<std::size_t>(1, (lines[i].size() + width - 1) / width);
    if (i == cursor_line) {
      // The cursor may need a row beyond the text: 80 cells at width 40 fill two rows, but a
      // cursor at offset 80 stands at the start of a third.
      count = std::max(count, cursor_offset / width + 1);
      new_row = static_cast<int>(new_cells.size() + cursor_offset / width);
      new_column = static_cast<int>(cursor_offset % width);
    }
    for (std::size_t k = 0; k < count; ++k) {
      std::vector<std::string> row(width, " ");
      for (std::size_t c = 0; c < width && k * width + c < lines[i].size(); ++c)
        row[c] = lines[i][k * width + c];
      new_cells.push_back(std::move(row));
      new_wrapped.push_back(k + 1 < count);
    }
  }
  // Rows leave from the top, even when the cursor is on one of them; new_row can then fall below
  // zero, which is why it is clamped when stored.
  while (new_cells.size() > static_cast<std::size_t>(rows)) {
    scrollback_.push_back(Join_Row(new_cells.front()));
    new_cells.erase(new_cells.begin());
    new_wrapped.erase(new_wrapped.begin());
    --new_row;
  }
  while (new_cells.size() < static_cast<std::size_t>(rows)) {
    new_cells.emplace_back(width, " ");
    new_wrapped.push_back(false);
  }
  cells_ = std::move(new_cells);
  wrapped_ = std::move(new_wrapped);
  columns_ = columns;
  rows_ = rows;
  row_ = std::max(0, new_row);
  column_ = new_column;
  // A pending wrap was already counted as one cell in cursor_offset, so keeping it would wrap
  // twice.
  wrap_pending_ = false;
}

void screen::Control(char byte) {
  switch (byte) {
    case '\r':
      column_ = 0;
      wrap_pending_ = false;
      break;
    case '\n':
      wrap_pending_ = false;
      // The column is kept; it is '\r' that returns to the row's start.
      Line_Feed();
      break;
    case '\b':
      if (wrap_pending_) {
        wrap_pending_ = false;
      } else if (column_ > 0) {
        --column_;
      }
      break;
    case '\t':
      // Goes to the next multiple of 8, at most the last column: from 10 to 16, and on 80 columns
      // from 75 to 79.
      column_ = std::min(columns_ - 1, (column_ / 8 + 1) * 8);
      wrap_pending_ = false;
      break;
    default: break;  // the bell and other controls draw nothing
  }
}

// The field at index, counted from 0, between semicolons. A field that is absent, empty or zero
// gives fallback: "5;10" has 10 at index 1, while ";10" gives fallback at index 0.
int screen::Param(const std::string& params, std::size_t index, int fallback) const {
  std::size_t start = 0;
  for (std::size_t i = 0; i < index; ++i) {
    start = params.find(';', start);
    if (start == std::string::npos) return fallback;
    ++start;
  }
  std::size_t end = params.find(';', start);
  std::string field = params.substr(start, end == std::string::npos ? end : end - start);
  if (field.empty()) return fallback;
  int value = std::atoi(field.c_str());
  return value == 0 ? fallback : value;
}

// Parameters count rows and columns from 1, the cells from 0. The row reference is that of the
// cursor before any move, so the editing cases alone may use it.
void screen::Sequence(char final_byte, const std::string& params) {
  auto& row = cells_[static_cast<std::size_t>(row_)];
  auto blank_row = [this](std::size_t at) {
    cells_[at].assign(static_cast<std::size_t>(columns_), " ");
    wrapped_[at] = false;
  };
  int n = Param(params, 0, 1);
  // Moving the cursor cancels a pending wrap; cases that leave the cursor in place set this to
  // false and keep it.
  bool moves = true;
  switch (final_byte) {
    case 'A': row_ = std::max(0, row_ - n); break;
    case 'B': row_ = std::min(rows_ - 1, row_ + n); break;
    case 'C': column_ = std::min(columns_ - 1, column_ + n); break;
    case 'D': column_ = std::max(0, column_ - n); break;
    case 'G': column_ = std::clamp(n - 1, 0, columns_ - 1); break;
    case 'd': row_ = std::clamp(n - 1, 0, rows_ - 1); break;
    case 'H':
    case 'f':
      // "5;10" goes to row_ 4 and column_ 9; with no parameters both default to 1, the top left
      // corner.
      row_ = std::clamp(Param(params, 0, 1) - 1, 0, rows_ - 1);
      column_ = std::clamp(Param(params, 1, 1) - 1, 0, columns_ - 1);
      break;
    case 'K': {
      // Read without Param, which would turn a given 0 into the fallback 1: here 0 means from the
      // cursor to the end, 1 up to and including the cursor, 2 the whole row.
      int mode = params.empty() ? 0 : std::atoi(params.c_str());
      int from = mode == 0 ? column_ : 0;
      int to = mode == 1 ? column_ + 1 : columns_;
      for (int i = from; i < to; ++i) row[static_cast<std::size_t>(i)] = " ";
      // With the row's end blank its text no longer runs on, so Resize must not join the next row
      // to it.
      if (mode != 1) wrapped_[static_cast<std::size_t>(row_)] = false;
      moves = false;
      break;
    }
    case 'J': {
      int mode = params.empty() ? 0 : std::atoi(params.c_str());
      if (mode == 0) {
        for (int i = column_; i < columns_; ++i) row[static_cast<std::size_t>(i)] = " ";
        wrapped_[static_cast<std::size_t>(row_)] = false;
        for (int r = row_ + 1; r < rows_; ++r) blank_row(static_cast<std::size_t>(r));
      } else if (mode == 1) {
        for (int r = 0; r < row_; ++r) blank_row(static_cast<std::size_t>(r));
        for (int i = 0; i <= column_; ++i) row[static_cast<std::size_t>(i)] = " ";
      } else if (mode == 2) {
        for (int r = 0; r < rows_; ++r) blank_row(static_cast<std::size_t>(r));
      } else {
        // Modes above 2 drop the scrollback and leave the screen itself alone.
        scrollback_.clear();
      }
      moves = false;
      break;
    }
    case 'P':
      for (int i = 0; i < n && column_ < columns_; ++i) {
        // The rest of the row moves left and a blank comes in at the right for each cell removed,
        // so its length never changes; '@' below does the reverse, and 'X' blanks cells without
        // moving any.
        row.erase(row.begin() + column_);
        row.emplace_back(" ");
      }
      moves = false;
      break;
    case '@':
      for (int i = 0; i < n && column_ < columns_; ++i) {
        row.insert(row.begin() + column_, " ");
        row.pop_back();
      }
      moves = false;
      break;
    case 'X':
      for (int i = column_; i < std::min(columns_, column_ + n); ++i)
        row[static_cast<std::size_t>(i)] = " ";
      moves = false;
      break;
    case 'h':
    case 'l':
      // Compared with the whole parameter text, so the private mode "?4" does not switch insert
      // mode.
      if (params == "4") insert_ = final_byte == 'h';
      moves = false;  // other modes (keypad, cursor keys) change nothing drawn
      break;
    case 'm': moves = false; break;  // colours and attributes
    default: {
      std::string name = "CSI " + params + final_byte;
      if (std::find(unknown_.begin(), unknown_.end(), name) == unknown_.end())
        unknown_.push_back(name);
      moves = false;
    }
  }
  if (moves) wrap_pending_ = false;
}

std::vector<std::string> screen::Rows() const {
  std::vector<std::string> rows;
  rows.reserve(cells_.size());
  for (const auto& row : cells_) rows.push_back(Join_Row(row));
  return rows;
}

// Empty rows between written ones stay; those at the end go, also from the copied scrollback if
// the screen is blank.
std::vector<std::string> screen::Lines() const {
  std::vector<std::string> lines = scrollback_;
  for (const auto& row : Rows()) lines.push_back(row);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

std::string screen::Text() const {
  std::string text;
  for (const auto& line : Lines()) text += line + "\n";
  return text;
}

// ---- pty_session ----

namespace {

// The program's environment at the terminal: a terminal type the emulator
// follows, no size or locale of the test's own, then the test's changes.
std::vector<std::string> Terminal_Environment(const session::environment& changes) {
  session::environment terminal = {{"TERM", "xterm"}};
  for (const char* name : {"COLUMNS", "LINES", "LC_ALL", "LC_CTYPE", "LANG"})
    terminal[name] = std::nullopt;
  // Applied last, so a test's own TERM or LANG replaces the value set above.
  for (const auto& [name, value] : changes) terminal[name] = value;
  return Program_Environment(terminal);
}

// Written by the job-control parent to the terminal once the program has
// ended, after all the program wrote there: when it comes through, nothing
// is left on its way. An operating system command, which a terminal ignores.
constexpr std::string_view end_mark = "\x1b]netprinter-test-end\x07";

// Blocking writes, for the job-control parent.
void Write_Fully(int fd, const void* data, std::size_t size) {
  // A short write goes on from where it stopped. Errors other than an interruption end it without
  // a word, as the caller has nobody to tell.
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
}

// The job-control parent, in the forked child: a session of its own on the
// terminal, the program in a process group of its own in the foreground, and
// a loop that reports stops and ends and continues on command. Only system
// calls here: the test process may have had other threads when it forked.
[[noreturn]] void Run_Job_Control(const char* slave_name, const char* working_dir, char** argv,
                                  char** envp, int status_fd, int command_fd, int piped_fd,
                                  const pty_session::options& how) {
  // A session leader without a terminal is what TIOCSCTTY below needs; with the controlling
  // terminal set, Ctrl-Z and Ctrl-C typed at the master become signals to the foreground group.
  setsid();
  int slave = open(slave_name, O_RDWR);
  if (slave < 0) _exit(126);
  ioctl(slave, TIOCSCTTY, 0);
  signal(SIGTTOU, SIG_IGN);  // a parent in the background still hands the terminal over
  pid_t program = fork();
  if (program < 0) _exit(126);
  if (program == 0) {
    // Parent and child both set the group and the foreground, so it is done before either goes on,
    // whichever runs first.
    setpgid(0, 0);
    tcsetpgrp(slave, getpid());
    // Restored after tcsetpgrp: the child's new group is still in the background when it makes
    // that call, and a default SIGTTOU would stop it there.
    signal(SIGTTOU, SIG_DFL);
    // Started as from an interactive shell, whatever the test was started
    // from: a shell's background job has SIGINT and SIGQUIT ignored, and
    // this process ignores SIGPIPE.
    signal(SIGINT, SIG_DFL);
    signal(SIGQUIT, SIG_DFL);
    signal(SIGPIPE, SIG_DFL);
    // Groups first and the user last, because after setuid to an ordinary user the process may no
    // longer change its groups. Without run_gid the number of run_as serves as the group too.
    if (how.run_as >= 0 &&
        (setgroups(how.run_groups.size(), how.run_groups.data()) != 0 ||
         setgid(static_cast<gid_t>(how.run_gid >= 0 ? how.run_gid : how.run_as)) != 0 ||
         setuid(static_cast<uid_t>(how.run_as)) != 0))
      _exit(127);
    if (chdir(working_dir) != 0) _exit(127);
    // The copies made by dup2 stay open across execve, while the pipe ends, opened with O_CLOEXEC,
    // close there.
    dup2(slave, 0);
    dup2(piped_fd >= 0 ? piped_fd : slave, 1);
    dup2(slave, 2);
    execve(argv[0], argv, envp);
    _exit(127);
  }
  setpgid(program, program);
  tcsetpgrp(slave, program);
  // The reports, which Read_Status takes apart: 'P' and the pid's raw bytes, 'S' for a stop, 'X'
  // and an exit status, 'K' and the number of the ending signal.
  char start[1 + sizeof(pid_t)] = {'P'};
  __builtin_memcpy(start + 1, &program, sizeof(pid_t));
  Write_Fully(status_fd, start, sizeof start);
  for (;;) {
    int status = 0;
    // WUNTRACED makes waitpid return for a stop as well as for an end.
    if (waitpid(program, &status, WUNTRACED) < 0) {
      if (errno == EINTR) continue;
      _exit(126);
    }
    if (WIFSTOPPED(status)) {
      tcsetpgrp(slave, getpgrp());  // as a shell takes the terminal back
      Write_Fully(status_fd, "S", 1);
      char command = 0;
      ssize_t n = 0;
      do {
        n = read(command_fd, &command, 1);
      } while (n < 0 && errno == EINTR);
      if (n <= 0) {
        kill(program, SIGKILL);
        _exit(126);
      }
      // The terminal goes over before SIGCONT: a program that woke in the background would be
      // stopped again on reading from it. The signal goes to the whole group, as the stop from
      // Ctrl-Z did.
      tcsetpgrp(slave, program);
      kill(-program, SIGCONT);
      continue;
    }
    Write_Fully(slave, end_mark.data(), end_mark.size());
    char end[2] = {WIFEXITED(status) ? 'X' : 'K',
                   static_cast<char>(WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status))};
    Write_Fully(status_fd, end, sizeof end);
    _exit(0);
  }
}

}  // namespace

pty_session::pty_session(const std::string& working_dir, const options& how)
    : screen_(how.columns, how.rows) {
  // For the whole test process: writing a command to a job-control parent that has gone then fails
  // with EPIPE in place of ending the tests.
  signal(SIGPIPE, SIG_IGN);
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
    throw std::runtime_error("no pseudo-terminal");
  char name[128];
  if (ptsname_r(master_, name, sizeof name) != 0) throw std::runtime_error("ptsname failed");
  std::string slave_name = name;
  winsize size{};
  size.ws_col = static_cast<unsigned short>(how.columns);
  size.ws_row = static_cast<unsigned short>(how.rows);
  // Set before the fork, so the program finds the right size when it starts.
  ioctl(master_, TIOCSWINSZ, &size);
  // While this end is open, the master reports no hang-up when the program and its parent have
  // closed theirs.
  slave_ = open(slave_name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave_ >= 0) tcgetattr(slave_, &initial_);
  int status[2], command[2], piped[2] = {-1, -1};
  if (slave_ < 0 || pipe2(status, O_CLOEXEC) != 0 || pipe2(command, O_CLOEXEC) != 0 ||
      (how.stdout_to_pipe && pipe2(piped, O_CLOEXEC) != 0))
    throw std::runtime_error("pipe failed");

  // Built before the fork, because allocating in the child could wait forever for a lock that
  // another thread held at that moment.
  std::vector<std::string> env_text = Terminal_Environment(how.env);
  std::vector<char*> envp = Exec_Pointers(env_text);
  std::vector<std::string> arg_text = {NETPRINTER_BIN};
  std::vector<char*> argv = Exec_Pointers(arg_text);

  parent_ = fork();
  if (parent_ < 0) throw std::runtime_error("fork failed");
  if (parent_ == 0) {
    Run_Job_Control(slave_name.c_str(), working_dir.c_str(), argv.data(), envp.data(), status[1],
                    command[0], piped[1], how);
  }
  // With this copy open, status_fd_ would never reach its end when the job-control parent goes.
  close(status[1]);
  close(command[0]);
  if (piped[1] >= 0) close(piped[1]);
  status_fd_ = status[0];
  command_fd_ = command[1];
  // Keys and commands never block in write: they wait in poll, with a deadline.
  for (int fd : {master_, command_fd_}) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  piped_fd_ = piped[0];
  // The program's pid comes first; without it nothing can be driven.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (program_ < 0 && !exited_ && std::chrono::steady_clock::now() < deadline) Pump(100ms);
}

void pty_session::Resize(int columns, int rows) {
  // The emulator changes first, so that what the program redraws on SIGWINCH is fed to a screen of
  // the new size.
  screen_.Resize(columns, rows);
  winsize size{};
  size.ws_col = static_cast<unsigned short>(columns);
  size.ws_row = static_cast<unsigned short>(rows);
  ioctl(master_, TIOCSWINSZ, &size);  // the terminal sends SIGWINCH to its foreground
}

void pty_session::Send_Signal(int number) const {
  // Once the program has ended, its pid may belong to another process.
  if (program_ > 0 && !exited_) kill(program_, number);
}

pty_session::~pty_session() {
  // The program's standard error is the terminal: a sanitizer's report shows
  // there, also from a program the test ends by force.
  Pump(0ms);
  for (const char* report : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer",
                             "WARNING: ThreadSanitizer", "runtime error:"})
    if (raw_.find(report) != std::string::npos) ADD_FAILURE() << raw_;
  if (!exited_) {
    if (program_ > 0) kill(program_, SIGKILL);
    Wait_Exit(5s);
  }
  if (parent_ > 0) {
    kill(parent_, SIGKILL);
    // Reaps the job-control parent, which would otherwise remain as a zombie of the test process.
    waitpid(parent_, nullptr, 0);
  }
  for (int fd : {master_, slave_, status_fd_, command_fd_, piped_fd_})
    if (fd >= 0) close(fd);
}

bool pty_session::Type(std::string_view keys, std::chrono::milliseconds timeout) {
  return Write_All(master_, keys, timeout);
}

bool pty_session::Write_All(int fd, std::string_view bytes, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // A full queue (EAGAIN) is waited out below; other errors return false without failing the
    // test here.
    if (n < 0 && errno != EAGAIN) return false;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) {
      ADD_FAILURE() << "the terminal left " << bytes.size() << " bytes unread for "
                    << timeout.count() << " ms";
      return false;
    }
    // Output is read meanwhile: a program blocked writing reads no keys.
    Pump(std::min(left, 100ms), fd);
  }
  return true;
}

void pty_session::Read_Status() {
  std::string& pending = status_bytes_;
  char buffer[64];
  ssize_t n = read(status_fd_, buffer, sizeof buffer);
  if (n <= 0) {
    close(status_fd_);
    // poll skips negative descriptors; left open, the ended pipe would make each later poll return
    // at once.
    status_fd_ = -1;
    if (!exited_) {
      exited_ = true;  // the job-control parent is gone
      // The pipe ended with no report of an end, so no exit status is known.
      status_ = -1;
    }
    return;
  }
  pending.append(buffer, static_cast<std::size_t>(n));
  for (;;) {
    if (pending.empty()) return;
    // A read may end inside a report or hold several. With a four-byte pid_t 'P' needs 5 bytes,
    // 'S' 1 and the others 2; an incomplete one waits in status_bytes_ for the next read.
    std::size_t need = pending[0] == 'P' ? 1 + sizeof(pid_t) : pending[0] == 'S' ? 1 : 2;
    if (pending.size() < need) return;
    char kind = pending[0];
    if (kind == 'P') {
      __builtin_memcpy(&program_, pending.data() + 1, sizeof(pid_t));
    } else if (kind == 'S') {
      stopped_ = true;
    } else {
      exited_ = true;
      // Through unsigned char, so that exit status 200 does not turn negative where char is
      // signed.
      auto value = static_cast<unsigned char>(pending[1]);
      status_ = kind == 'X' ? value : -1;
      exit_signal_ = kind == 'K' ? value : 0;
    }
    pending.erase(0, need);
  }
}

bool pty_session::Pump(std::chrono::milliseconds timeout, int writing_fd) {
  // Descriptors at -1 (no pipe, an ended one, nothing to write) are ignored by poll, so the four
  // places stay fixed. At most one read is made from each per call.
  pollfd fds[4] = {{master_, POLLIN, 0},
                   {status_fd_, POLLIN, 0},
                   {piped_fd_, POLLIN, 0},
                   {writing_fd, POLLOUT, 0}};
  int ready = poll(fds, 4, static_cast<int>(timeout.count()));
  if (ready <= 0) return false;
  if ((fds[0].revents & POLLIN) != 0) {
    char buffer[65536];
    ssize_t n = read(master_, buffer, sizeof buffer);
    if (n > 0) {
      std::size_t before = raw_.size();
      raw_.append(buffer, static_cast<std::size_t>(n));
      screen_.Feed(std::string_view(buffer, static_cast<std::size_t>(n)));
      // The mark, perhaps split over two reads, is no output of the program.
      std::size_t from = before >= end_mark.size() ? before - end_mark.size() + 1 : 0;
      // The search starts 21 bytes back, one less than the mark's 22: with 100 bytes there before,
      // it starts at 79 and still finds a mark whose last byte alone is new.
      std::size_t at = raw_.find(end_mark, from);
      if (at != std::string::npos) {
        raw_.erase(at, end_mark.size());
        drained_ = true;
      }
    }
  }
  // A pipe whose writers have all gone may show POLLHUP without POLLIN; the read that then returns
  // 0 is what closes it.
  if ((fds[2].revents & (POLLIN | POLLHUP)) != 0) {
    char buffer[65536];
    ssize_t n = read(piped_fd_, buffer, sizeof buffer);
    if (n > 0) {
      piped_.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      close(piped_fd_);
      piped_fd_ = -1;
    }
  }
  // The status last, so that output written before an end is read first.
  if ((fds[1].revents & (POLLIN | POLLHUP)) != 0) Read_Status();
  return (fds[3].revents & POLLOUT) != 0;
}

bool pty_session::Wait_For(std::string_view text, std::chrono::milliseconds timeout, int count) {
  // Counts over everything since the start, text seen by earlier waits included: to wait for a
  // prompt's second showing, pass count 2.
  return Wait_Until([&] { return Count_Of(raw_, text) >= count; }, timeout);
}

bool pty_session::Wait_Screen(std::string_view text, std::chrono::milliseconds timeout, int count) {
  // Text that was erased or overwritten no longer counts, and text wrapped over two rows does not
  // match, as a line end stands between them.
  return Wait_Until([&] { return Count_Of(screen_.Text(), text) >= count; }, timeout);
}

bool pty_session::Wait_Until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // done() is tried before the deadline is looked at, so a condition that already holds succeeds
  // even with no time left.
  while (!done()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) return false;
    // Slices of at most 100 ms let done() be tried again when it depends on something other than
    // the terminal, such as a file.
    Pump(std::min(left, 100ms));
  }
  return true;
}

std::string pty_session::Cursor_Line() const {
  return screen_.Rows()[static_cast<std::size_t>(screen_.Cursor_Row())];
}

void pty_session::Settle(std::chrono::milliseconds quiet, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  auto last_change = std::chrono::steady_clock::now();
  std::size_t seen = raw_.size();
  while (std::chrono::steady_clock::now() < deadline) {
    Pump(20ms);
    // Quiet is judged by the terminal's bytes alone; piped output does not restart the count.
    if (raw_.size() != seen) {
      seen = raw_.size();
      last_change = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - last_change >= quiet) {
      return;
    }
  }
}

int pty_session::Wait_Exit(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // The end mark follows the program's last output to the terminal; a piped
  // stdout ends when the job-control parent does, just after its report.
  while (!exited_ || !drained_ || piped_fd_ >= 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) {
      // If the end was reported and just the mark or the pipe is late, the reported status is
      // kept; otherwise both processes are killed and the result is -1.
      if (!exited_) {
        if (program_ > 0) kill(program_, SIGKILL);
        if (parent_ > 0) kill(parent_, SIGKILL);
        exited_ = true;
        status_ = -1;
      }
      Settle(100ms, 2s);  // no mark will come: what is still on its way
      break;
    }
    Pump(std::min(left, 1000ms));
  }
  return status_;
}

bool pty_session::Wait_Stopped(std::chrono::milliseconds timeout) {
  // An end also stops the wait, so a program that exits instead of stopping does not use up the
  // timeout.
  Wait_Until([&] { return stopped_ || exited_; }, timeout);
  return stopped_;
}

bool pty_session::Continue() {
  // Cleared first, so that the next Wait_Stopped waits for a new stop and not for the one being
  // continued.
  stopped_ = false;
  return Write_All(command_fd_, "C", 10s);
}

termios pty_session::Modes() const {
  termios modes{};
  // Settings belong to the terminal, not to a descriptor, so this shows what the program has set
  // through its own.
  tcgetattr(slave_, &modes);
  return modes;
}
