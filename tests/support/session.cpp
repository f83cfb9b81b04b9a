/*
 * Builds the program's environment and arguments, forks and execs it with its standard streams on
 * pipes, and then drives it through those pipes until its exit status is collected. Pump is the
 * one place where output is read: Send, Wait_For and Wait_Exit each loop over it in short waits
 * against their own deadline, so the program's output keeps draining whichever of them is waiting.
 * The exit status is reaped once, and exited_ records that, after which the process number is no
 * longer used. Run_Program wraps a whole run in one call.
 */
#include "session.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "test_text.h"

std::vector<std::string> Program_Environment(const session::environment& changes) {
  // Later assignments to this map win: the inherited environment first, then the test password and
  // the sanitizer option, then the caller's changes, which can therefore replace or remove any of
  // them.
  session::environment merged;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    auto eq = text.find('=');
    if (eq != std::string::npos) merged[text.substr(0, eq)] = text.substr(eq + 1);
  }
  merged["NETPRINTER_ADMIN_PASSWORD"] = test_admin_password;
  // Under ThreadSanitizer a program that exits while another of its threads
  // runs (the printer's orderly end exits while its consoles' threads still
  // wait in their reads) first sleeps a second; nothing in the tests needs
  // that pause.
  auto tsan = merged.find("TSAN_OPTIONS");
  // Inherited options are kept in front: "a=1" becomes "a=1:atexit_sleep_ms=0".
  std::string tsan_options = tsan != merged.end() && tsan->second ? *tsan->second + ":" : "";
  merged["TSAN_OPTIONS"] = tsan_options + "atexit_sleep_ms=0";
  for (const auto& [name, value] : changes) merged[name] = value;
  std::vector<std::string> result;
  // A name mapped to nullopt is left out here, which is how a change removes an inherited
  // variable.
  for (const auto& [name, value] : merged)
    if (value) result.push_back(name + "=" + *value);
  return result;
}

std::vector<char*> Exec_Pointers(std::vector<std::string>& text) {
  std::vector<char*> pointers;
  pointers.reserve(text.size() + 1);
  for (auto& entry : text) pointers.push_back(entry.data());
  pointers.push_back(nullptr);
  return pointers;
}

session::session(const std::string& working_dir, const environment& env)
    : session(working_dir, options{.env = env}) {}

session::session(const std::string& working_dir, const options& start) {
  // Ignored for the whole test process, so that writing to a program that has closed its stdin
  // fails with EPIPE, which Send turns into false, instead of ending the tests.
  signal(SIGPIPE, SIG_IGN);
  // stdin: a pipe, or the given descriptor, of which dup2 below gives the
  // program a copy.
  int in[2] = {start.stdin_fd, -1};
  int out[2], err[2];
  // The original pipe descriptors close at exec, while the copies dup2 makes on 0, 1 and 2 do not.
  // Without the flag the program would hold the writing end of its own stdin and never see end of
  // input.
  if ((start.stdin_fd < 0 && pipe2(in, O_CLOEXEC) != 0) || pipe2(out, O_CLOEXEC) != 0 ||
      pipe2(err, O_CLOEXEC) != 0)
    throw std::runtime_error("pipe failed");
  bool closed[3] = {false, false, false};
  for (int fd : start.closed)
    if (fd >= 0 && fd < 3) closed[fd] = true;
  // All strings and pointer arrays are built before the fork, since the child must not allocate
  // memory.
  std::vector<std::string> env_text = Program_Environment(start.env);
  std::vector<char*> envp = Exec_Pointers(env_text);
  std::vector<std::string> arg_text = {NETPRINTER_BIN};
  arg_text.insert(arg_text.end(), start.args.begin(), start.args.end());
  std::vector<char*> argv = Exec_Pointers(arg_text);

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    // Only async-signal-safe calls between fork and exec.
    if (start.umask >= 0) umask(static_cast<mode_t>(start.umask));
    if (chdir(working_dir.c_str()) != 0) _exit(127);
    if (start.file_size_limit >= 0) {
      signal(SIGXFSZ, SIG_IGN);  // the write fails instead of ending the program
      auto size = static_cast<rlim_t>(start.file_size_limit);
      rlimit limit{size, size};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
    }
    // The order matters: once setuid has given up root, the process may no longer change its
    // groups. With run_as 1000 and run_gid left at -1, the group is 1000 as well.
    if (start.run_as >= 0) {
      auto id = static_cast<uid_t>(start.run_as);
      auto group = start.run_gid >= 0 ? static_cast<gid_t>(start.run_gid) : id;
      if (setgroups(start.run_groups.size(), start.run_groups.data()) != 0 || setgid(group) != 0 ||
          setuid(id) != 0)
        _exit(127);
    }
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // Closing comes after the dup2 calls, which would otherwise open these numbers again.
    for (int fd = 0; fd < 3; ++fd)
      if (closed[fd]) close(fd);
    // The program starts with the dispositions a shell gives it: SIGPIPE at
    // its default (this process ignores it), then the test's ignored ones.
    signal(SIGPIPE, SIG_DFL);
    // An ignored signal stays ignored across execve.
    for (int number : start.ignored) signal(number, SIG_IGN);
    if (start.stdin_fd >= 0 && !closed[0]) {
      // A terminal on stdin becomes the program's controlling terminal.
      setsid();
      // Only a session leader without a terminal can take one this way, hence the setsid before
      // it.
      ioctl(0, TIOCSCTTY, 0);
    }
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  // The program's ends must be closed here too: while this process held a writing end of stdout or
  // stderr, reading that pipe would never reach its end.
  if (start.stdin_fd < 0) close(in[0]);
  close(out[1]);
  close(err[1]);
  // Send never blocks in write: it waits in poll, with a deadline.
  if (start.stdin_fd < 0) fcntl(in[1], F_SETFL, fcntl(in[1], F_GETFL) | O_NONBLOCK);
  pid_fd_ = static_cast<int>(syscall(SYS_pidfd_open, pid_, 0));
  // With a given stdin descriptor this is -1, so Send and Close_Input leave that descriptor alone.
  in_fd_ = in[1];
  out_fd_ = out[0];
  err_fd_ = err[0];
}

session::~session() {
  if (!exited_) {
    Kill(SIGKILL);
    Wait_Exit(5s);
  }
  for (int fd : {in_fd_, out_fd_, err_fd_, pid_fd_})
    if (fd >= 0) close(fd);
}

bool session::Send(std::string_view text, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!text.empty() && in_fd_ >= 0) {
    ssize_t n = write(in_fd_, text.data(), text.size());
    if (n > 0) {
      // A pipe may take only part of the text: if 60 of 100 bytes go, the next round offers the
      // other 40.
      text.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) return false;  // the program has closed its stdin
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) {
      ADD_FAILURE() << "the program left " << text.size() << " bytes of its input unread for "
                    << timeout.count() << " ms";
      return false;
    }
    // Its output is read while it waits, or a program blocked writing to a
    // full stdout would never read on.
    Pump(std::min(left, 100ms), true);
  }
  return text.empty();
}

void session::Close_Input() {
  if (in_fd_ >= 0) close(in_fd_);
  in_fd_ = -1;
}

void session::Close_Output() {
  if (out_fd_ >= 0) close(out_fd_);
  out_fd_ = -1;
}

bool session::Pump(std::chrono::milliseconds timeout, bool writing) {
  // A pidfd stays readable after the exit, which would make each later poll return at once; poll
  // skips a descriptor of -1.
  int ended_fd = exited_ ? -1 : pid_fd_;
  pollfd fds[4] = {{out_fd_, POLLIN, 0},
                   {err_fd_, POLLIN, 0},
                   {ended_fd, POLLIN, 0},
                   {writing ? in_fd_ : -1, POLLOUT, 0}};
  // A timeout and an interrupted poll look the same to callers, which check their own deadlines
  // and call again.
  int ready = poll(fds, 4, static_cast<int>(timeout.count()));
  if (ready <= 0) return false;
  if (fds[2].revents != 0) {
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      exited_ = true;
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
  }
  for (int i = 0; i < 2; ++i) {
    if (fds[i].fd < 0 || fds[i].revents == 0) continue;
    char buffer[65536];
    // At most one buffer is read per stream and call; anything beyond it stays in the pipe for the
    // next Pump.
    ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    std::string& sink = i == 0 ? out_ : err_;
    int& fd = i == 0 ? out_fd_ : err_fd_;
    // End of file, or an error other than EINTR, closes the stream, and the -1 tells the waiting
    // loops that nothing more will come from it.
    if (n <= 0) {
      close(fd);
      fd = -1;
    } else {
      sink.append(buffer, static_cast<std::size_t>(n));
    }
  }
  return fds[3].revents != 0;
}

bool session::Wait_For(std::string_view text, std::chrono::milliseconds timeout, int count) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Counts over all the output since the start, so text that arrived before this call counts too.
  while (Count_Of(out_, text) < count) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) return false;
    if (out_fd_ < 0 && err_fd_ < 0) return false;  // the program has ended
    Pump(std::min(left, 100ms));
  }
  return true;
}

int session::Wait_Exit(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!exited_) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) {
      Kill(SIGKILL);
      int status = 0;
      waitpid(pid_, &status, 0);
      exited_ = true;
      status_ = -1;
      break;
    }
    // Without a pidfd the end is only seen by asking, every 20 ms.
    Pump(pid_fd_ >= 0 ? std::min(left, 1000ms) : std::min(left, 20ms));
    if (!exited_ && pid_fd_ < 0) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
    }
  }
  // Collect what is left in the pipes.
  while (out_fd_ >= 0 || err_fd_ >= 0) {
    Pump(100ms);
    if (std::chrono::steady_clock::now() >= deadline + 2s) break;
  }
  return status_;
}

void session::Kill(int signal_number) {
  // Once the program has been reaped, its number may belong to another process, so no signal is
  // sent.
  if (!exited_ && pid_ > 0) kill(pid_, signal_number);
}

int session::Count(std::string_view text) const { return Count_Of(out_, text); }

run_result Run_Program(const std::string& working_dir, std::string_view input,
                       const session::environment& env, std::chrono::milliseconds timeout,
                       long file_size_limit) {
  session program(working_dir, session::options{.env = env, .file_size_limit = file_size_limit});
  // The result is not checked: even when the program stops reading early, its output and status
  // are still collected.
  program.Send(input);
  program.Close_Input();
  run_result result;
  result.status = program.Wait_Exit(timeout);
  result.out = program.Out();
  result.err = program.Err();
  return result;
}

bool Program_Runs_As(long uid) {
  if (::geteuid() != 0) return false;
  // The identity is changed in a child, because the test process could not become root again after
  // setuid.
  pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    auto id = static_cast<uid_t>(uid);
    if (setgroups(0, nullptr) != 0 || setgid(id) != 0 || setuid(id) != 0) _exit(1);
    // access checks with the real user and group, which setuid and setgid also change when called
    // by root, and it covers search permission on each folder of the path.
    _exit(access(NETPRINTER_BIN, X_OK) == 0 ? 0 : 1);
  }
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}
