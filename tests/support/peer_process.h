// Peer programs of the network tests and the IPP benchmark: CUPS's clients
// (ipptool, lp, lpstat, lpadmin) run to their end under a deadline, and a
// cupsd of the caller's own, configured in a folder of its own and listening
// on 127.0.0.1 only. Every peer runs in a process group of its own, is killed
// with it at its deadline, and gets SIGKILL when the thread that started it
// ends, so that a test that dies leaves no peer running.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct command_result {
  std::string out;  // stdout and stderr together, in the order written
  int status = -1;  // the exit status; -1 when killed at the deadline or by a signal
  bool timed_out = false;
};

// Runs argv (argv[0] a path, or a name looked up with Find_Program) in dir
// with this process's environment plus env ("NAME=value" entries), stdin
// from /dev/null, until it ends or timeout passes (then its whole process
// group is killed).
command_result Run_Command(const std::vector<std::string>& argv, const std::string& dir,
                           std::chrono::milliseconds timeout,
                           const std::vector<std::string>& env = {});

// The path of the program name in PATH, then in /usr/sbin and /sbin (where
// cupsd and lpadmin live); nothing when it is not installed.
std::optional<std::string> Find_Program(std::string_view name);

// A TCP port of 127.0.0.1 that was free when asked (the kernel's choice).
int Free_Port();

// Waits until a connection to 127.0.0.1:port is accepted, trying every 10 ms;
// false at the deadline, or at once when alive says the server has ended.
bool Wait_Listening(int port, std::chrono::milliseconds timeout,
                    const std::function<bool()>& alive = nullptr);

// A program started in the background in a process group of its own, its
// output in a file; the destructor ends the group (SIGTERM, then SIGKILL
// after grace) and reaps the program.
class background_process {
 public:
  background_process(const std::vector<std::string>& argv, const std::string& dir,
                     const std::string& output_file, const std::vector<std::string>& env = {});
  background_process(const background_process&) = delete;
  background_process& operator=(const background_process&) = delete;
  ~background_process() { Stop(); }

  bool Running();
  // Sends signal_number to the program alone.
  void Signal(int signal_number);
  // Waits for the program's end for at most timeout; its exit status, or -1
  // (ended by a signal, or still running).
  int Wait_Exit(std::chrono::milliseconds timeout);
  // Ends the whole group: SIGTERM, then SIGKILL after grace. Idempotent.
  void Stop(std::chrono::milliseconds grace = std::chrono::seconds(5));
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int pid_fd_ = -1;
  bool reaped_ = false;
  int status_ = -1;
};

// A cupsd of its own: its configuration, spool, cache, state and logs under
// root (a folder the caller made and removes), listening on 127.0.0.1 at a
// free port, no system folder read for state or written, no browsing.
class cupsd_peer {
 public:
  explicit cupsd_peer(std::string root);
  cupsd_peer(const cupsd_peer&) = delete;
  cupsd_peer& operator=(const cupsd_peer&) = delete;
  ~cupsd_peer() { Stop(); }

  // Starts cupsd in the foreground and waits until it listens; false (with
  // why) when cupsd is not installed, rejects its configuration or does not
  // listen within timeout.
  bool Start(std::chrono::milliseconds timeout, std::string& why);
  void Stop();

  // "127.0.0.1:PORT", for the clients' -h.
  std::string Host() const;
  int port() const { return port_; }
  // Adds an enabled raw queue (no driver, documents passed as they are) that
  // sends its jobs to device_uri; the output of lpadmin when it fails.
  bool Add_Raw_Queue(const std::string& name, const std::string& device_uri, std::string& out);
  // The error log, for a failure's message.
  std::string Error_Log() const;

 private:
  std::string root_;
  int port_ = 0;
  std::optional<background_process> process_;
};
