// The console program: attach to the folder's printer (starting one,
// detached, when there is none), pass it the standard descriptors, then one
// poll loop over the connection and a signalfd. The signals it forwards stay
// blocked, so no work is ever done in a signal handler.
#include "client/console_client.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <optional>
#include <system_error>

#include "client/answer_editor.h"
#include "client/typed_names.h"
#include "dialogue/request_loop.h"
#include "link/console_link.h"
#include "link/printer_start.h"
#include "os/env.h"
#include "os/fd_guard.h"
#include "os/signals.h"
#include "os/text.h"
#include "os/unix_socket.h"
#include "print/job_file.h"
#include "store/file_io.h"

namespace {

using clock = std::chrono::steady_clock;

void Say(std::string_view text) { Write_All_Direct(STDERR_FILENO, text); }

// The working folder as this console's messages name it: its path with each
// control byte shown as '?', or "this folder" when it cannot be had.
std::string Folder_Shown() {
  char path[PATH_MAX];
  if (::getcwd(path, sizeof path) == nullptr) return "this folder";
  return Shown_Name(path);
}

int Ms_Until(clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60'000));
}

// The signals the console forwards, and those it only keeps from stopping
// it while it puts the terminal back. An end signal the program was started
// with ignored (SIGHUP under nohup) stays ignored.
struct console_signals {
  sigset_t forwarded;
  sigset_t blocked;
  sigset_t original;  // the mask at the start, for the printer it starts
};

console_signals Block_Signals() {
  console_signals signals{};
  sigemptyset(&signals.forwarded);
  for (int number : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction inherited {};
    if (sigaction(number, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) continue;
    sigaddset(&signals.forwarded, number);
  }
  // SIGPIPE sent from outside ends the console as a closed output would.
  for (int number : {SIGWINCH, SIGTSTP, SIGCONT, SIGPIPE}) sigaddset(&signals.forwarded, number);
  signals.blocked = signals.forwarded;
  for (int number : {SIGTTOU, SIGTTIN}) sigaddset(&signals.blocked, number);
  pthread_sigmask(SIG_BLOCK, &signals.blocked, &signals.original);
  return signals;
}

// An end signal before the console is attached: nothing to put back, so the
// program ends as the signal's default would end it.
[[noreturn]] void End_By(int number) {
  Raise_Default(number);
  // cppcheck-suppress unreachableCode ; raise returns when the signal does not end the process
  _exit(128 + number);
}

bool Is_End_Signal(int number) {
  return number == SIGINT || number == SIGTERM || number == SIGHUP || number == SIGPIPE;
}

// A signal taken from the signalfd: its number, and whether the terminal
// driver sent it (a key such as Ctrl-C) rather than kill or sigqueue.
struct taken_signal {
  int number = 0;
  bool from_terminal = false;
};

// The signals pending on the signalfd, in their order; none when nothing is
// pending.
std::vector<taken_signal> Take_Signals(int signal_fd) {
  std::vector<taken_signal> taken;
  signalfd_siginfo info;
  while (::read(signal_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
    taken.push_back({static_cast<int>(info.ssi_signo), info.ssi_code == SI_KERNEL});
  return taken;
}

// The window of the terminal on stdin, else on stdout; 0 rows and 0 columns
// when neither is a terminal.
window_size Window_Of_Terminal() {
  winsize size{};
  for (int fd : {STDIN_FILENO, STDOUT_FILENO})
    if (::ioctl(fd, TIOCGWINSZ, &size) == 0) return {size.ws_row, size.ws_col};
  return {};
}

// A setting of this console program's environment, or nothing when it is
// unset or too long to travel in the hello (the printer then works as if it
// were unset).
std::optional<std::string> Setting(const char* name) {
  // NOLINTNEXTLINE(concurrency-mt-unsafe): the console program runs no other thread
  const char* value = std::getenv(name);
  if (value == nullptr || std::string_view(value).size() > hello_text_cap) return std::nullopt;
  return std::string(value);
}

// Starts a printer in its own session, detached from this console: a child
// that starts the printer and ends at once (so the printer is no child of
// ours), the printer's standard input and output on /dev/null, its standard
// error appending to the log at log_path (so a fatal message, a crash report
// or a sanitizer's report can be read after it ended) and its readiness pipe
// on printer_ready_fd. Returns the read end of that pipe, or -1.
int Start_Printer(const console_options& options, const std::string& log_path,
                  const console_signals& signals) {
  // The folder goes last, as one argument of its own whatever its bytes:
  // ps shows which folder the printer serves.
  char cwd[PATH_MAX];
  std::string folder = ::getcwd(cwd, sizeof cwd) != nullptr ? std::string(cwd) : std::string(".");
  std::vector<char*> argv;
  std::transform(options.printer_arguments.begin(), options.printer_arguments.end(),
                 std::back_inserter(argv),
                 [](const std::string& argument) { return const_cast<char*>(argument.c_str()); });
  argv.push_back(folder.data());
  argv.push_back(nullptr);
  // The printer outlives this console and serves others: it gets this
  // console's environment but not its administrator's password, which each
  // console hands over in its hello.
  std::vector<char*> envp;
  for (char** entry = environ; *entry != nullptr; ++entry)
    if (std::string_view(*entry).rfind("NETPRINTER_ADMIN_PASSWORD=", 0) != 0)
      envp.push_back(*entry);
  envp.push_back(nullptr);
  fd_guard log(Open_Printer_Log(log_path));
  if (log.get() < 0) return -1;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return -1;
  pid_t child = ::fork();
  if (child < 0) {
    ::close(ends[0]);
    ::close(ends[1]);
    return -1;
  }
  if (child == 0) {
    // Only async-signal-safe calls from here to the exec.
    if (::setsid() < 0) _exit(127);
    if (::fork() != 0) _exit(0);
    int ready = ::fcntl(ends[1], F_DUPFD_CLOEXEC, 10);
    int error = ::fcntl(log.get(), F_DUPFD_CLOEXEC, 10);
    int null_fd = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (ready < 0 || error < 0 || null_fd < 0) _exit(127);
    if (::dup2(null_fd, STDIN_FILENO) != STDIN_FILENO ||
        ::dup2(null_fd, STDOUT_FILENO) != STDOUT_FILENO ||
        ::dup2(error, STDERR_FILENO) != STDERR_FILENO)
      _exit(127);
    if (::dup2(ready, printer_ready_fd) != printer_ready_fd) _exit(127);
    ::syscall(SYS_close_range, printer_ready_fd + 1, ~0U, 0);
    for (int number = 1; number < NSIG; ++number)
      if (sigismember(&signals.blocked, number) == 1 && !sigismember(&signals.original, number)) {
        struct sigaction action {};
        if (::sigaction(number, nullptr, &action) == 0 && action.sa_handler != SIG_IGN)
          ::signal(number, SIG_DFL);
      }
    ::pthread_sigmask(SIG_SETMASK, &signals.original, nullptr);
    ::execve(options.printer_program.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  ::close(ends[1]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return ends[0];
}

enum class start_report { ready, lost_race, failed, no_answer };

// Waits, until deadline, for the started printer's report. A failure's
// message is written on stderr. An end signal meanwhile ends the program.
start_report Wait_For_Printer(int ready_fd, int signal_fd, clock::time_point deadline) {
  fd_guard ready(ready_fd);
  std::string report;
  for (;;) {
    pollfd polled[2] = {{ready.get(), POLLIN, 0}, {signal_fd, POLLIN, 0}};
    int count = ::poll(polled, 2, Ms_Until(deadline));
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return start_report::no_answer;
    if ((polled[1].revents & POLLIN) != 0)
      for (taken_signal taken : Take_Signals(signal_fd))
        if (Is_End_Signal(taken.number)) End_By(taken.number);
    if (polled[0].revents == 0) continue;
    char chunk[512];
    ssize_t got = ::read(ready.get(), chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got > 0) {
      report.append(chunk, static_cast<std::size_t>(got));
      if (report[0] == 'R') return start_report::ready;
      if (report.size() < 4096) continue;
    }
    if (report.empty()) return start_report::lost_race;
    if (report[0] == 'F') {
      Say(std::string_view(report).substr(1));
      return start_report::failed;
    }
    return start_report::no_answer;
  }
}

// Waits for ms or an end signal, which ends the program.
void Pause(int signal_fd, int ms) {
  pollfd polled{signal_fd, POLLIN, 0};
  if (::poll(&polled, 1, ms) > 0)
    for (taken_signal taken : Take_Signals(signal_fd))
      if (Is_End_Signal(taken.number)) End_By(taken.number);
}

// Connects to the folder's printer, starting one when there is none.
// Returns the connection, or -1 after a message on stderr.
int Attach(const console_options& options, const printer_place& place, int signal_fd,
           const console_signals& signals, std::optional<owner_printer>& owner) {
  const std::string& path = place.socket;
  auto deadline = clock::now() + options.attach_time;
  std::optional<clock::time_point> last_start;
  for (;;) {
    // The folder's lock held by another user's printer: that is the one to
    // attach to.
    if (owner_printer found; Find_Owner_Printer(options.socket_root, found)) {
      owner = found;
      return -1;
    }
    int fd = -1;
    connect_status status = Connect_Unix(path, fd);
    if (status == connect_status::ok) return fd;
    if (status == connect_status::failed) break;
    if (clock::now() >= deadline) break;
    // Another console's printer may be about to listen: a new printer only
    // when none was started in the last second.
    if (status == connect_status::no_listener &&
        (!last_start || clock::now() - *last_start >= std::chrono::seconds(1))) {
      last_start = clock::now();
      int ready = Start_Printer(options, place.log, signals);
      if (ready < 0) break;
      start_report report = Wait_For_Printer(ready, signal_fd, deadline);
      if (report == start_report::failed) return -1;
      if (report == start_report::ready) continue;
    }
    Pause(signal_fd, std::min(50, Ms_Until(deadline)));
  }
  Say("Cannot reach the printer of " + Folder_Shown() + " at " + path + "\n");
  return -1;
}

// A terminal type that can move its cursor, as the printer's front end
// takes it: set, not empty and not "dumb".
bool Cursor_Terminal() {
  // NOLINTNEXTLINE(concurrency-mt-unsafe): the console program runs no other thread
  const char* type = std::getenv("TERM");
  return type != nullptr && *type != '\0' && std::string_view(type) != "dumb";
}

// Moves the cursor of the terminal on stderr to the start of a line of its
// own when the printer's front end may have left a half-typed answer on it.
// A row of spaces as wide as the window, then a carriage return: from the
// first column they fill the row and the cursor comes back to its start;
// from any later column they wrap onto a fresh row, leaving the answer as
// it stands. Nothing through a pipe, so a piped transcript keeps its bytes.
void Begin_Fresh_Line() {
  if (::isatty(STDIN_FILENO) != 1 || ::isatty(STDOUT_FILENO) != 1 || ::isatty(STDERR_FILENO) != 1 ||
      !Cursor_Terminal())
    return;
  winsize size{};
  if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) {
    Say("\n");
    return;
  }
  Say(std::string(size.ws_col, ' ') + "\r");
}

// The terminal's settings at the start, put back when the printer cannot.
struct saved_terminal {
  termios settings{};
  bool saved = false;
  void Save() { saved = ::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &settings) == 0; }
  void Restore() const {
    if (saved) ::tcsetattr(STDIN_FILENO, TCSANOW, &settings);
  }
};

// The settings a crash signal puts back before it takes its default course:
// the printer cannot, as it never hears of the crash.
termios crash_settings{};
volatile sig_atomic_t crash_settings_saved = 0;

void On_Crash_Signal(int number) {
  if (crash_settings_saved != 0) ::tcsetattr(STDIN_FILENO, TCSANOW, &crash_settings);
  Raise_Default(number);
}

// Puts the terminal back on a crash signal (SIGQUIT from Ctrl-\, say) that
// is at its default, then lets the signal end the program.
void Restore_On_Crash(const saved_terminal& terminal) {
  if (!terminal.saved) return;
  crash_settings = terminal.settings;
  crash_settings_saved = 1;
  Install_Crash_Handlers(On_Crash_Signal);
}

// The pipes a console of another user's printer passes in place of its own
// descriptors 0, 1 and 2: the printer reads the console's input from the
// far end of in (a socket pair, so that a write to a printer that has gone
// fails without a signal) and writes on the near ends of out and err, which
// this program copies to its own standard output and error. The terminal,
// its settings and anything not yet read from it stay with this program.
struct console_relay {
  fd_guard in;           // this side: what was read from standard input goes here
  fd_guard out;          // this side: read, and written on standard output
  fd_guard err;          // this side: read, and written on standard error
  std::vector<int> far;  // the printer's ends, closed once the hello is sent
  std::string pending;   // input read but not yet taken by the printer
  // The names this console's user typed: the only names this program opens
  // when the printer asks.
  typed_names typed;

  ~console_relay() {
    for (int fd : far) ::close(fd);
  }

  // Makes the pipes; false when the system refuses one.
  bool Make() {
    int pair[2];
    int out_pipe[2];
    int err_pipe[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
    in.Reset(pair[0]);
    far.push_back(pair[1]);
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) return false;
    out.Reset(out_pipe[0]);
    far.push_back(out_pipe[1]);
    if (::pipe2(err_pipe, O_CLOEXEC) != 0) return false;
    err.Reset(err_pipe[0]);
    far.push_back(err_pipe[1]);
    ::fcntl(in.get(), F_SETFL, O_NONBLOCK);
    return true;
  }

  void Close_Far() {
    for (int fd : far) ::close(fd);
    far.clear();
  }

  // Reads standard input once: a line at a terminal, a chunk from a pipe
  // or a file. Its end, or an error, ends the printer's input.
  void Read_Input() {
    char chunk[4096];
    ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (got <= 0) {
      Stdin_Done();
      return;
    }
    pending.append(chunk, static_cast<std::size_t>(got));
    typed.Note(std::string_view(chunk, static_cast<std::size_t>(got)));
    Pass_Input();
  }

  void Stdin_Done() {
    stdin_done = true;
    typed.End();  // the last answer may end with the input
    if (pending.empty() && in.get() >= 0) ::shutdown(in.get(), SHUT_WR);
  }

  // Hands what is pending to the printer, as much as it takes now.
  void Pass_Input() {
    while (!pending.empty() && in.get() >= 0) {
      ssize_t sent = Send_Bytes(in.get(), pending.data(), pending.size());
      if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
      if (sent <= 0) {
        // The printer reads no more input from this console.
        pending.clear();
        in.Reset(-1);
        return;
      }
      pending.erase(0, static_cast<std::size_t>(sent));
    }
    if (stdin_done && in.get() >= 0) ::shutdown(in.get(), SHUT_WR);
  }

  // Copies what the printer wrote on one of its output pipes; false at its end.
  static bool Copy(fd_guard& from, int to) {
    char chunk[4096];
    ssize_t got = ::read(from.get(), chunk, sizeof chunk);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    if (got <= 0) {
      from.Reset(-1);
      return false;
    }
    Write_All_Direct(to, std::string_view(chunk, static_cast<std::size_t>(got)));
    return true;
  }

  bool stdin_done = false;
};

// The attached console: forwards signals until the printer sends the status.
class console_session {
 public:
  console_session(int socket, int signal_fd, const console_options& options,
                  console_relay* relay = nullptr, int proof = -1)
      : socket_(socket), signal_fd_(signal_fd), options_(options), relay_(relay), proof_(proof) {
    // At a terminal the answers to another user's printer are read in this
    // program's own editor, one line for each prompt the printer names.
    if (relay_ != nullptr && ::isatty(STDIN_FILENO) == 1 && ::isatty(STDOUT_FILENO) == 1) {
      editor_ = std::make_unique<answer_editor>();
      if (!editor_->Ready()) editor_.reset();
    }
  }

  // Sends the hello with descriptors 0, 1 and 2 (the relay's pipes in their
  // place, and the proof after them, for another user's printer); false
  // after a message.
  bool Send_Hello() {
    console_hello hello;
    hello.pid = ::getpid();
    hello.stdin_terminal = relay_ == nullptr && ::isatty(STDIN_FILENO) == 1;
    hello.stdout_terminal = relay_ == nullptr && ::isatty(STDOUT_FILENO) == 1;
    hello.proof = proof_.get() >= 0;
    hello.window = Window_Of_Terminal();
    hello.term = Setting("TERM");
    hello.lang = Setting("LANG");
    hello.lc_all = Setting("LC_ALL");
    hello.lc_ctype = Setting("LC_CTYPE");
    // A setting that cannot be typed counts as unset (said at the start):
    // it does not travel.
    // NOLINTNEXTLINE(concurrency-mt-unsafe): the editor's thread starts after the hello
    if (const char* password = std::getenv("NETPRINTER_ADMIN_PASSWORD");
        password != nullptr && Password_Setting_Typable(password))
      hello.admin_password.emplace(password);
    std::string payload;
    if (!Encode_Hello(hello, payload)) {
      Say("A setting of this console (TERM, LANG, LC_ALL, LC_CTYPE or NETPRINTER_ADMIN_PASSWORD)"
          " is longer than " +
          std::to_string(hello_text_cap) + " bytes\n");
      return false;
    }
    std::string bytes = Encode_Frame(frame_type::hello, payload);
    Wipe_Bytes(payload.data(), payload.size());
    std::vector<int> passed = {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO};
    if (relay_ != nullptr) passed = relay_->far;
    if (proof_.get() >= 0) passed.push_back(proof_.get());
    ssize_t sent = Send_With_Descriptors(socket_.get(), bytes.data(), bytes.size(), passed);
    // The printer has its own copies now (or never will).
    if (relay_ != nullptr) relay_->Close_Far();
    proof_.Reset(-1);
    if (sent <= 0) {
      Wipe_Bytes(bytes.data(), bytes.size());
      // A printer that refused this console may have closed before the
      // hello went: its refusal is still there to read.
      if (errno == EPIPE || errno == ECONNRESET) return true;
      Say("Cannot hand this console to the printer of this folder\n");
      return false;
    }
    output_.assign(bytes, static_cast<std::size_t>(sent));
    Wipe_Bytes(bytes.data(), bytes.size());
    return true;
  }

  // Waits for the printer's answer and then its status, forwarding signals
  // meanwhile. Returns the status the printer sent, or 1 after a message
  // when it refused the console or the link was lost (the terminal's
  // settings put back), or 1 with nothing said when the connection closed
  // before the hello was taken (Closed_Unanswered then holds).
  int Run(saved_terminal& terminal) {
    auto answer_deadline = clock::now() + options_.answer_time;
    frame_reader reader;
    for (;;) {
      pollfd polled[7] = {
          {socket_.get(), static_cast<short>(POLLIN | (output_.empty() ? 0 : POLLOUT)), 0},
          {signal_fd_, POLLIN, 0},
          {-1, POLLIN, 0},
          {-1, POLLOUT, 0},
          {-1, POLLIN, 0},
          {-1, POLLIN, 0},
          {-1, POLLIN, 0}};
      if (relay_ != nullptr) {
        // Input is read only once the printer has taken what came before,
        // so what is typed after this console ends stays with its owner.
        if (attached_ && !relay_->stdin_done && relay_->pending.empty() && relay_->in.get() >= 0 &&
            editor_ == nullptr)
          polled[2].fd = STDIN_FILENO;
        if (editor_ != nullptr && editor_->Reading()) polled[6].fd = editor_->Done_Fd();
        if (!relay_->pending.empty()) polled[3].fd = relay_->in.get();
        polled[4].fd = relay_->out.get();
        polled[5].fd = relay_->err.get();
      }
      int count = ::poll(polled, 7, attached_ ? -1 : Ms_Until(answer_deadline));
      if (count < 0 && errno == EINTR) continue;
      if (count < 0 || (count == 0 && !attached_)) return Lost(terminal);
      if ((polled[1].revents & POLLIN) != 0)
        for (taken_signal taken : Take_Signals(signal_fd_)) Forward(taken);
      if (relay_ != nullptr) {
        if (polled[4].revents != 0) console_relay::Copy(relay_->out, STDOUT_FILENO);
        if (polled[5].revents != 0) console_relay::Copy(relay_->err, STDERR_FILENO);
        if (polled[3].revents != 0) relay_->Pass_Input();
        if (polled[2].revents != 0) relay_->Read_Input();
        if (polled[6].revents != 0) Take_Edited();
      }
      if ((polled[0].revents & POLLOUT) != 0 && !Flush()) return Lost(terminal);
      if ((polled[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      char chunk[256];
      ssize_t got = ::recv(socket_.get(), chunk, sizeof chunk, 0);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got <= 0) {
        // Closed before it took the hello: a printer at its idle end, which
        // had done nothing with this console. The caller tries again.
        if (!attached_) {
          closed_unanswered_ = true;
          return 1;
        }
        return Lost(terminal);
      }
      reader.Append(std::string_view(chunk, static_cast<std::size_t>(got)));
      frame next;
      for (;;) {
        frame_reader::result read = reader.Next(next);
        if (read == frame_reader::result::need_more) break;
        printer_message message;
        if (read == frame_reader::result::malformed || !Decode_Printer_Frame(next, message))
          return Lost(terminal);
        switch (message.type) {
          case frame_type::attached: attached_ = true; break;
          case frame_type::refused: Say(Refusal_Message(message.value)); return 1;
          case frame_type::exit:
            if (editor_ != nullptr) {
              editor_->Stop();
              editor_->Loud();
            }
            Drain();
            Show_Echo();
            return message.value;
          case frame_type::stop: Stop_Here(); break;
          case frame_type::echo:
            if (relay_ == nullptr) return Lost(terminal);
            // The editor keeps the echo off itself.
            if (editor_ != nullptr) break;
            if (message.value == 0)
              Hide_Echo();
            else
              Show_Echo();
            break;
          case frame_type::prompt:
            if (relay_ == nullptr) return Lost(terminal);
            if (editor_ != nullptr && !relay_->stdin_done) {
              editor_mode_ = static_cast<answer_mode>(message.value);
              editor_->Start(editor_mode_);
            }
            break;
          case frame_type::open:
            if (relay_ == nullptr) return Lost(terminal);
            Answer_Open(static_cast<open_kind>(message.value), message.text);
            break;
          default: return Lost(terminal);
        }
      }
    }
  }

  // The connection closed before the printer took this console.
  bool Closed_Unanswered() const { return closed_unanswered_; }

 private:
  int Lost(const saved_terminal& terminal) {
    if (editor_ != nullptr) {
      editor_->Stop();
      editor_->Loud();
    }
    terminal.Restore();
    if (!attached_) {
      Say("The printer of this folder did not take this console\n");
      return 1;
    }
    Begin_Fresh_Line();
    Say("The printer of " + Folder_Shown() + " ended without ending this console\n");
    return 1;
  }

  // Copies the printer's last output from the relay's pipes until the
  // printer has closed them, for at most 2 s.
  void Drain() {
    if (relay_ == nullptr) return;
    auto deadline = clock::now() + std::chrono::seconds(2);
    while (relay_->out.get() >= 0 || relay_->err.get() >= 0) {
      pollfd polled[2] = {{relay_->out.get(), POLLIN, 0}, {relay_->err.get(), POLLIN, 0}};
      int count = ::poll(polled, 2, Ms_Until(deadline));
      if (count < 0 && errno == EINTR) continue;
      if (count <= 0) return;
      if (polled[0].revents != 0) console_relay::Copy(relay_->out, STDOUT_FILENO);
      if (polled[1].revents != 0) console_relay::Copy(relay_->err, STDERR_FILENO);
    }
  }

  // Opens name as the printer asked, with this user's own rights and the
  // printer's rules for job and result files, and sends the answer with the
  // descriptor. Only a name this console's user typed is opened: the
  // printer cannot make this program open a name of its choosing.
  void Answer_Open(open_kind kind, const std::string& name) {
    Env& env = Posix_Env();
    fd_guard file;
    open_outcome outcome = open_outcome::missing;
    if (!relay_->typed.Typed(name)) {
      outcome = open_outcome::not_typed;
    } else if (kind == open_kind::job) {
      bool too_large = false;
      file = Open_Job_File(env, name, &too_large);
      outcome = file.get() >= 0 ? open_outcome::opened
                : too_large     ? open_outcome::too_large
                                : open_outcome::missing;
    } else {
      // The job's own file gives the new result its mode and is never the
      // result itself.
      fd_guard job = Open_Job_File(env, name);
      bool created = false;
      if (job.get() >= 0) file = Open_Result_File(env, Result_File_Name(name), job.get(), &created);
      if (file.get() >= 0) outcome = created ? open_outcome::created : open_outcome::opened;
    }
    const std::string answer = Encode_Opened(kind, outcome);
    if (file.get() < 0) {
      Send(answer);
      return;
    }
    // The descriptor goes with the answer's first byte, after every frame
    // before it.
    auto deadline = clock::now() + std::chrono::seconds(2);
    while (!output_.empty() && clock::now() < deadline) {
      pollfd writable{socket_.get(), POLLOUT, 0};
      if (::poll(&writable, 1, Ms_Until(deadline)) <= 0 || !Flush()) break;
    }
    ssize_t sent = -1;
    if (output_.empty()) {
      do {
        sent = Send_With_Descriptors(socket_.get(), answer.data(), answer.size(), {file.get()});
      } while (sent < 0 && errno == EINTR);
    }
    if (sent > 0) {
      output_.append(answer, static_cast<std::size_t>(sent));
      Flush();
      return;
    }
    // The printer takes nothing now: it finds the file missing.
    if (outcome == open_outcome::created)
      Remove_Unused_Result(env, Result_File_Name(name), file.get());
    Send(Encode_Opened(kind, open_outcome::missing));
  }

  // The editor's answer line goes to the printer as typed input would.
  void Take_Edited() {
    std::string line;
    if (!editor_->Take(line)) {
      relay_->Stdin_Done();
      return;
    }
    relay_->pending += line;
    relay_->typed.Note(line);
    relay_->Pass_Input();
  }

  // Hides the echo at this program's terminal, for the password's answer;
  // nothing when standard input is no terminal.
  void Hide_Echo() {
    if (echo_hidden_ || ::isatty(STDIN_FILENO) == 0 || ::tcgetattr(STDIN_FILENO, &echo_saved_) != 0)
      return;
    termios quiet = echo_saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    echo_hidden_ = ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet) == 0;
  }
  void Show_Echo() {
    if (!echo_hidden_) return;
    echo_hidden_ = false;
    ::tcsetattr(STDIN_FILENO, TCSANOW, &echo_saved_);
  }

  bool Flush() {
    while (!output_.empty()) {
      ssize_t sent = Send_Bytes(socket_.get(), output_.data(), output_.size());
      if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
      if (sent <= 0) return false;
      Wipe_Bytes(output_.data(), static_cast<std::size_t>(sent));
      output_.erase(0, static_cast<std::size_t>(sent));
    }
    return true;
  }

  void Send(const std::string& bytes) {
    // The console's frames are a few bytes, and a printer that reads none of
    // them is lost: the output stays bounded.
    if (output_.size() < 4096) output_ += bytes;
    Flush();
  }

  void Forward(taken_signal taken) {
    const int number = taken.number;
    if (number == SIGINT && taken.from_terminal) {
      // Ctrl-C: the printer cancels at a front end, and ends the console
      // as SIGINT does where nothing is to be cancelled.
      Send(Encode_Frame(frame_type::interrupt));
    } else if (Is_End_Signal(number)) {
      Send(Encode_Byte_Frame(frame_type::signal, static_cast<std::uint8_t>(number)));
    } else if (number == SIGWINCH) {
      Send(Encode_Resize(Window_Of_Terminal()));
    } else if (number == SIGTSTP && !suspending_) {
      suspending_ = true;
      Send(Encode_Frame(frame_type::suspend));
    }
    // SIGCONT: a continue that did not follow a stop of ours needs nothing.
  }

  // The printer has let go of the terminal: stop as a job stops, and tell it
  // once continued.
  void Stop_Here() {
    suspending_ = false;
    // The shell gets its terminal with the echo on; a hidden answer hides
    // it again once continued.
    const bool hidden = echo_hidden_;
    Show_Echo();
    // The editor puts the terminal back; what was typed is taken up again.
    const bool editing = editor_ != nullptr && editor_->Reading();
    if (editing) {
      editor_->Pause();
      // The half answer is drawn again on a line of its own once continued.
      Write_All_Direct(STDOUT_FILENO, "\n");
    }
    if (editor_ != nullptr) editor_->Loud();
    ::raise(SIGSTOP);
    // cppcheck-suppress unreachableCode ; raise returns once the console is continued
    if (hidden) Hide_Echo();
    if (editor_ != nullptr) editor_->Quiet();
    if (editing) editor_->Start(editor_mode_);
    Send(Encode_Frame(frame_type::resume));
  }

  fd_guard socket_;
  int signal_fd_;
  const console_options& options_;
  console_relay* relay_;
  fd_guard proof_;
  std::string output_;
  bool attached_ = false;
  bool closed_unanswered_ = false;
  bool suspending_ = false;
  termios echo_saved_{};  // the terminal's settings before Hide_Echo
  bool echo_hidden_ = false;
  std::unique_ptr<answer_editor> editor_;
  answer_mode editor_mode_ = answer_mode::plain;
};

// A console of a printer of another user, which holds the folder: it may
// attach when this user can write the data files (it passes consumables.txt
// open for writing as the proof), never as root, and passes pipes in place
// of its own descriptors.
// Nothing when that printer went away before it took the console (it ended
// when idle): the caller looks for the folder's printer again.
std::optional<int> Run_Owner_Console(const console_options& options, const owner_printer& owner,
                                     int signal_fd, saved_terminal& terminal) {
  std::string refused =
      "The printer of " + Folder_Shown() + " belongs to " + User_Name(owner.uid) + "; ";
  if (::geteuid() == 0) {
    // Root's descriptors and rights are not to be handed to another user's
    // program, and root needs no printer of another user to print.
    Say(refused + "a console of root does not attach to another user's printer\n");
    return 1;
  }
  fd_guard proof(Open_Writer_Proof());
  if (proof.get() < 0) {
    int error = errno;
    Say(refused + "a console of another user attaches only when it can write consumables.txt (" +
        std::generic_category().message(error) + ")\n");
    return 1;
  }
  auto deadline = clock::now() + options.attach_time;
  int socket = -1;
  for (;;) {
    std::string message;
    socket = Connect_Owner_Printer(owner, message);
    if (socket >= 0) break;
    if (!message.empty()) {
      Say(message);
      return 1;
    }
    if (owner_printer now; !Find_Owner_Printer(options.socket_root, now) || now.pid != owner.pid)
      return std::nullopt;
    if (clock::now() >= deadline) {
      Say("Cannot reach the printer of " + Folder_Shown() + " at " + owner.socket + "\n");
      return 1;
    }
    Pause(signal_fd, std::min(50, Ms_Until(deadline)));
  }
  console_relay relay;
  if (!relay.Make()) {
    Say("Cannot make the pipes for the printer of this folder\n");
    ::close(socket);
    return 1;
  }
  console_session session(socket, signal_fd, options, &relay, proof.Release());
  if (!session.Send_Hello()) return 1;
  int status = session.Run(terminal);
  if (session.Closed_Unanswered()) return std::nullopt;
  return status;
}

}  // namespace

std::string Refusal_Message(std::uint8_t reason) {
  switch (static_cast<refusal>(reason)) {
    case refusal::full:
      return "The printer of this folder serves " + std::to_string(max_consoles) +
             " consoles already\n";
    case refusal::version: return "The printer of this folder runs another version of netprinter\n";
    case refusal::other_user: return "The printer of this folder belongs to another user\n";
    case refusal::not_writer:
      return "The printer of this folder takes only consoles of users who can write its data"
             " files\n";
  }
  return "The printer of this folder refused this console\n";
}

int Run_Console(const console_options& options) {
  console_signals signals = Block_Signals();
  fd_guard signal_fd(::signalfd(-1, &signals.forwarded, SFD_NONBLOCK | SFD_CLOEXEC));
  if (signal_fd.get() < 0) {
    Say("Cannot watch this console's signals\n");
    return 1;
  }
  printer_place place;
  std::string place_message = Find_Printer_Place(options.socket_root, place);
  if (!place_message.empty()) {
    Say(place_message);
    return 1;
  }
  const std::string& folder = place.folder;
  const std::string& path = place.socket;
  saved_terminal terminal;
  terminal.Save();
  Restore_On_Crash(terminal);
  auto retry_deadline = clock::now() + options.attach_time;
  for (;;) {
    std::optional<owner_printer> owner;
    int socket = Attach(options, place, signal_fd.get(), signals, owner);
    if (owner) {
      if (std::optional<int> status = Run_Owner_Console(options, *owner, signal_fd.get(), terminal))
        return *status;
      if (clock::now() >= retry_deadline) {
        Say("The printer of this folder did not take this console\n");
        return 1;
      }
      Pause(signal_fd.get(), 50);
      continue;
    }
    if (socket < 0) return 1;
    console_session session(socket, signal_fd.get(), options);
    peer_credentials printer;
    if (!Peer_Credentials(socket, printer)) {
      Say("Cannot tell whose the printer at " + path + " is\n");
      return 1;
    }
    if (printer.uid != ::geteuid()) {
      Say("The printer at " + path + " in the socket folder " + folder + " belongs to " +
          User_Name(printer.uid) + ", not to this console's user\n");
      return 1;
    }
    if (!session.Send_Hello()) return 1;
    int status = session.Run(terminal);
    if (!session.Closed_Unanswered()) return status;
    if (clock::now() >= retry_deadline) {
      Say("The printer of this folder did not take this console\n");
      return 1;
    }
    Pause(signal_fd.get(), 50);
  }
}
