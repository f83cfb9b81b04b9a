// Drives the built program from outside: starts it in a working directory
// with pipes for stdin, stdout and stderr, sends answers, waits for output
// with a timeout, and collects the exit status. Nothing here can hang: every
// wait has a deadline, and a program still running at the end is killed.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

using namespace std::chrono_literals;

// The password the sessions give the program unless a test says otherwise.
inline constexpr const char* test_admin_password = "s3cret-test";

// The administrator's answers for one command: the ID, the test password, the
// command word and, when given, its extra answer, each on its own line.
inline std::string Admin_Pass(const std::string& word, const std::string& extra = "") {
  std::string input = "admin\n" + std::string(test_admin_password) + "\n" + word + "\n";
  if (!extra.empty()) input += extra + "\n";
  return input;
}

class session {
 public:
  // Environment changes for the program: a value sets the variable, nullopt
  // removes it. NETPRINTER_ADMIN_PASSWORD is test_admin_password by default.
  using environment = std::map<std::string, std::optional<std::string>>;

  explicit session(const std::string& working_dir, const environment& env = {});

  // How the program is started, beyond its working directory.
  struct options {
    environment env{};
    // The program's stdin: this descriptor (a pseudo-terminal, say) instead
    // of a pipe; the session does not own it, and Send writes nothing then.
    int stdin_fd = -1;
    // Standard descriptors (0, 1, 2) the program starts with closed.
    std::vector<int> closed{};
    // Signals the program starts with ignored, as under nohup.
    std::vector<int> ignored{};
    // The program's arguments after its name.
    std::vector<std::string> args{};
    // When not negative, the program's RLIMIT_FSIZE: every write that would
    // grow a file past it fails (EFBIG), as on a full disk.
    long file_size_limit = -1;
    // When not negative, the user and group the program runs as, with no
    // supplementary groups (the test must be root), taken
    // once in the working directory.
    long run_as = -1;
    // With run_as: the group and the supplementary groups the program runs
    // with instead of run_as's number and none.
    long run_gid = -1;
    std::vector<gid_t> run_groups{};
    // When not negative, the program's umask.
    int umask = -1;
  };
  session(const std::string& working_dir, const options& start);
  session(const session&) = delete;
  session& operator=(const session&) = delete;
  ~session();  // kills the program if it still runs

  // Writes text to the program's stdin, reading its output meanwhile. A
  // program that leaves some of it unread for timeout fails the test; false
  // then.
  // Also false when the program has closed its stdin (its output says why).
  bool Send(std::string_view text, std::chrono::milliseconds timeout = 10s);
  bool Send_Line(std::string_view line) { return Send(std::string(line) + "\n"); }
  // Closes the program's stdin (end of input).
  void Close_Input();
  // Closes the reading end of the program's stdout, so that its next write
  // there fails as when the reader of a pipe goes away.
  void Close_Output();

  // Waits until stdout holds text at least count times. False on timeout.
  bool Wait_For(std::string_view text, std::chrono::milliseconds timeout = 10s, int count = 1);
  // Waits for the program to end; its exit status, or -1 if it was still
  // running at the deadline (then it is killed) or ended by a signal.
  int Wait_Exit(std::chrono::milliseconds timeout = 20s);
  void Kill(int signal_number);
  // False once the program has ended (its output so far is read).
  bool Running() {
    Pump(std::chrono::milliseconds(0));
    return !exited_;
  }

  // Everything read from stdout and stderr so far.
  const std::string& Out() const { return out_; }
  const std::string& Err() const { return err_; }
  // How often text stands in stdout so far.
  int Count(std::string_view text) const;
  pid_t pid() const { return pid_; }

 private:
  // Reads whatever output is ready and collects the exit status when the
  // program has ended, waiting at most timeout for either. With writing set
  // it also waits for stdin to take more; true when it can.
  bool Pump(std::chrono::milliseconds timeout, bool writing = false);

  pid_t pid_ = -1;
  int pid_fd_ = -1;  // readable once the program has ended; -1 where unsupported
  int in_fd_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string out_;
  std::string err_;
  bool exited_ = false;
  int status_ = -1;
};

// The environment a test program gets: this process's, with the test
// password, ThreadSanitizer's pause at exit turned off, and changes applied.
std::vector<std::string> Program_Environment(const session::environment& changes);
// The argv or envp form of text for execve: a pointer to each entry, then a
// null pointer. text must outlive the result.
std::vector<char*> Exec_Pointers(std::vector<std::string>& text);

struct run_result {
  std::string out;
  std::string err;
  int status = -1;
};

// Runs the program with the given input, closes its stdin and waits for it.
run_result Run_Program(const std::string& working_dir, std::string_view input,
                       const session::environment& env = {},
                       std::chrono::milliseconds timeout = 30s, long file_size_limit = -1);

// True when the user (and group) uid may run the program: the test is root
// and the program's path is open to that user (it is not, say, beneath a
// home folder of mode 0700).
bool Program_Runs_As(long uid);
