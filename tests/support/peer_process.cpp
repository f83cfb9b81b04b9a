/*
 * Starts programs in process groups of their own, collects their output and waits for them against
 * a deadline; a private cupsd is run on top of that. Run_Command and background_process both go
 * through Start_Child, which forks and execs, then Open_Pid_Fd and Wait_Child, which reaps.
 * Run_Command is done with the child when it returns, while background_process keeps pid_, pid_fd_
 * and reaped_ between calls. cupsd_peer writes its configuration, starts the server as a
 * background_process and tries its port until it answers. Add_Raw_Queue needs a Start that
 * returned true, since it reaches the server through port_.
 */
#include "peer_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

extern char** environ;  // NOLINT(readability-redundant-declaration): passed on to the peers

namespace {

using clock_type = std::chrono::steady_clock;

// The pointers lead into the strings' own buffers, so text must outlive the result and stay
// unchanged while it is used. The null at the end is what execve stops at: two strings give three
// pointers.
std::vector<char*> Pointers_Of(std::vector<std::string>& text) {
  std::vector<char*> pointers;
  pointers.reserve(text.size() + 1);
  for (auto& entry : text) pointers.push_back(entry.data());
  pointers.push_back(nullptr);
  return pointers;
}

// This process's environment with env's entries added (a name given in env
// replaces this process's value).
std::vector<std::string> Environment_With(const std::vector<std::string>& env) {
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text = *entry;
    bool replaced = false;
    for (const auto& added : env) {
      auto eq = added.find('=');
      // The comparison takes in the '=', so that a name never matches a longer one: "PATH=/x" has
      // eq 4, and its first five characters replace "PATH=/bin" but not "PATHS=/bin". An entry
      // without '=' replaces nothing and is still appended below.
      replaced = replaced ||
                 (eq != std::string::npos && text.substr(0, eq + 1) == added.substr(0, eq + 1));
    }
    if (!replaced) result.emplace_back(text);
  }
  result.insert(result.end(), env.begin(), env.end());
  return result;
}

// Forks and execs argv in dir, in a process group of its own, stdin from
// /dev/null and stdout and stderr on output_fd; the child's pid.
pid_t Start_Child(const std::vector<std::string>& argv, const std::string& dir, int output_fd,
                  const std::vector<std::string>& env) {
  // Everything that allocates memory happens before the fork. The child of a process with several
  // threads may inherit a locked heap, so it only uses the arrays prepared here.
  std::vector<std::string> arg_text = argv;
  if (!arg_text.empty() && arg_text[0].find('/') == std::string::npos) {
    if (auto path = Find_Program(arg_text[0])) arg_text[0] = *path;
  }
  std::vector<std::string> env_text = Environment_With(env);
  std::vector<char*> args = Pointers_Of(arg_text);
  std::vector<char*> envp = Pointers_Of(env_text);
  // Taken before the fork, for the child's check below: a death signal requested after the parent
  // has already ended would never arrive, and a changed getppid shows that case.
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Only async-signal-safe calls between fork and exec.
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);  // the parent ended before the line above
    // An ignored SIGPIPE would survive the exec, and the peer would then not end on writing to a
    // closed pipe.
    signal(SIGPIPE, SIG_DFL);
    int null_fd = open("/dev/null", O_RDONLY);
    // Copies made by dup2 do not carry close-on-exec, so 0, 1 and 2 stay open in the peer, while
    // output_fd itself, which both callers open with close-on-exec, goes away at the exec.
    if (null_fd < 0 || dup2(null_fd, 0) < 0 || dup2(output_fd, 1) < 0 || dup2(output_fd, 2) < 0)
      _exit(127);
    // This comes before the exec, so a relative argv[0] with a slash in it is looked up from dir,
    // not from the caller's folder.
    if (chdir(dir.c_str()) != 0) _exit(127);
    // Returns only on failure. The caller then sees a peer that ended with status 127, as for the
    // other failed steps above, not an exception.
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  setpgid(pid, pid);  // as the child does, so that a kill of the group never misses
  return pid;
}

// Waits for pid's end for at most timeout through its pidfd (or by asking
// every 10 ms where there is none); true with status once it has ended.
bool Wait_Child(pid_t pid, int pid_fd, std::chrono::milliseconds timeout, int& status) {
  auto deadline = clock_type::now() + timeout;
  for (;;) {
    int raw = 0;
    // Asked before the deadline is looked at, so a timeout of 0 still reaps a child that has
    // ended; Running relies on this.
    pid_t got = waitpid(pid, &raw, WNOHANG);
    if (got == pid) {
      status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
      return true;
    }
    // Status is left as the caller set it, since there is no exit status to report.
    if (got < 0 && errno != EINTR) return true;  // not ours any more
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock_type::now());
    if (left <= std::chrono::milliseconds(0)) return false;
    if (pid_fd >= 0) {
      pollfd ended{pid_fd, POLLIN, 0};
      // A pidfd turns readable when its process ends. The cap of 1000 ms keeps a long timeout
      // within int; with 5000 ms left, the loop wakes about once a second and asks again.
      poll(&ended, 1, static_cast<int>(std::min<long long>(left.count(), 1000)));
    } else {
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
    }
  }
}

// Gives -1 where the kernel has no such call, and Wait_Child then falls back to sleeping. The
// child is not yet reaped here, so pid still means that child even if it has ended already.
int Open_Pid_Fd(pid_t pid) { return static_cast<int>(syscall(SYS_pidfd_open, pid, 0)); }

std::string Read_All(int fd) {
  std::string text;
  char buffer[65536];
  // The peer wrote through copies of this descriptor, which share one file offset, so it stands at
  // the end of the output; without the rewind nothing would be read.
  lseek(fd, 0, SEEK_SET);
  for (;;) {
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

bool Write_File(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  return out.good();
}

}  // namespace

std::optional<std::string> Find_Program(std::string_view name) {
  // NOLINTNEXTLINE(concurrency-mt-unsafe): nothing in the tests changes the environment
  const char* search = std::getenv("PATH");
  std::string path = search != nullptr ? search : "";
  path += ":/usr/sbin:/sbin";
  std::stringstream dirs(path);
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    // An empty entry is skipped, not taken as the current folder. With PATH unset, the search text
    // is ":/usr/sbin:/sbin" and its first entry is such a one.
    if (dir.empty()) continue;
    std::string candidate = dir + "/" + std::string(name);
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

command_result Run_Command(const std::vector<std::string>& argv, const std::string& dir,
                           std::chrono::milliseconds timeout, const std::vector<std::string>& env) {
  command_result result;
  // The output goes to an unnamed file in memory: nothing to pump while the
  // peer runs, and nothing left behind.
  int output = memfd_create("peer-output", MFD_CLOEXEC);
  if (output < 0) throw std::runtime_error("memfd_create failed");
  pid_t pid = Start_Child(argv, dir, output, env);
  int pid_fd = Open_Pid_Fd(pid);
  if (!Wait_Child(pid, pid_fd, timeout, result.status)) {
    result.timed_out = true;
    // The negative pid addresses the whole group, so helpers the peer started end with it. The
    // wait that follows reaps the peer.
    kill(-pid, SIGKILL);
    int ignored = 0;
    Wait_Child(pid, pid_fd, std::chrono::seconds(5), ignored);
    result.status = -1;
  }
  if (pid_fd >= 0) close(pid_fd);
  result.out = Read_All(output);
  close(output);
  return result;
}

// The port in the address stays 0, which lets the kernel choose one at bind; getsockname then
// reads the choice back. The result is 0 when a step fails.
int Free_Port() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  close(fd);
  return port;
}

bool Wait_Listening(int port, std::chrono::milliseconds timeout,
                    const std::function<bool()>& alive) {
  auto deadline = clock_type::now() + timeout;
  for (;;) {
    // Each try takes a new socket, since one whose connect failed cannot be relied on for another.
    // The deadline is checked after the try, so even a timeout of 0 makes one attempt.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    if (connected) return true;
    if ((alive && !alive()) || clock_type::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

background_process::background_process(const std::vector<std::string>& argv, const std::string& dir,
                                       const std::string& output_file,
                                       const std::vector<std::string>& env) {
  int output = open(output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (output < 0) throw std::runtime_error("cannot open " + output_file);
  pid_ = Start_Child(argv, dir, output, env);
  // The child holds its own copies, so the parent's descriptor is no longer needed.
  close(output);
  pid_fd_ = Open_Pid_Fd(pid_);
}

bool background_process::Running() {
  // Once reaped, the pid may be given to another process, so reaped_ stops further waits and
  // status_ keeps the result.
  if (!reaped_) reaped_ = Wait_Child(pid_, pid_fd_, std::chrono::milliseconds(0), status_);
  return !reaped_;
}

void background_process::Signal(int signal_number) {
  // Running reaps a child that has ended, and then no signal is sent. A child that ends just after
  // the check remains a zombie until the next wait, so its pid is not reused in between.
  if (Running()) kill(pid_, signal_number);
}

int background_process::Wait_Exit(std::chrono::milliseconds timeout) {
  if (!reaped_) reaped_ = Wait_Child(pid_, pid_fd_, timeout, status_);
  return reaped_ ? status_ : -1;
}

void background_process::Stop(std::chrono::milliseconds grace) {
  // After a first Stop pid_ is -1, and kill(-pid_) would address process 1. reaped_ and status_
  // are kept, so Wait_Exit can still give the exit status afterwards.
  if (pid_ <= 0) return;
  if (!reaped_) {
    kill(-pid_, SIGTERM);
    reaped_ = Wait_Child(pid_, pid_fd_, grace, status_);
  }
  // What the program started in its group (a backend of cupsd, say) ends too.
  kill(-pid_, SIGKILL);
  if (!reaped_) reaped_ = Wait_Child(pid_, pid_fd_, std::chrono::seconds(5), status_);
  if (pid_fd_ >= 0) close(pid_fd_);
  pid_fd_ = -1;
  pid_ = -1;
}

cupsd_peer::cupsd_peer(std::string root) : root_(std::move(root)) {}

bool cupsd_peer::Start(std::chrono::milliseconds timeout, std::string& why) {
  auto cupsd = Find_Program("cupsd");
  if (!cupsd) {
    why = "cupsd is not installed (Debian package cups-daemon)";
    return false;
  }
  // cupsd runs its backends as the User of cups-files.conf (lp when it runs
  // as root), which must reach the spool: the folders are 0755.
  chmod(root_.c_str(), 0755);
  for (const char* sub : {"conf", "cache", "state", "spool", "tmp", "log"}) {
    std::string path = root_ + "/" + sub;
    mkdir(path.c_str(), 0755);
    // The umask may have taken bits from mkdir's mode, and mkdir leaves an existing folder as it
    // is; chmod settles the mode in both cases.
    chmod(path.c_str(), 0755);
  }
  port_ = Free_Port();
  std::string files = "ServerRoot " + root_ + "/conf\nCacheDir " + root_ + "/cache\nStateDir " +
                      root_ + "/state\nRequestRoot " + root_ + "/spool\nTempDir " + root_ +
                      "/tmp\nErrorLog " + root_ + "/log/error_log\nAccessLog " + root_ +
                      "/log/access_log\nPageLog " + root_ +
                      "/log/page_log\n"
                      // file:///dev/null queues, for the benchmark's Print-Job.
                      "FileDevice Yes\n";
  if (geteuid() == 0) files += "User lp\nGroup lp\nSystemGroup root\n";
  // The policy's "Order deny,allow" admits requests by default, so lpadmin needs no password; the
  // Location block limits clients to 127.0.0.1. MaxLogSize 0 turns log rotation off, which keeps
  // the whole log in the one file Error_Log reads.
  std::string conf = "Listen 127.0.0.1:" + std::to_string(port_) +
                     "\nLogLevel info\nBrowsing No\nBrowseLocalProtocols none\n"
                     "DefaultAuthType None\nWebInterface No\nMaxLogSize 0\n"
                     "<Location />\n  Order allow,deny\n  Allow from 127.0.0.1\n</Location>\n"
                     "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n"
                     "</Policy>\n";
  std::string files_path = root_ + "/conf/cups-files.conf";
  std::string conf_path = root_ + "/conf/cupsd.conf";
  if (!Write_File(files_path, files) || !Write_File(conf_path, conf)) {
    why = "cannot write cupsd's configuration under " + root_;
    return false;
  }
  // With -f cupsd stays in the foreground and remains the direct child, so that Running and Stop
  // act on the server itself. An earlier process_ is destroyed, and so stopped, first.
  process_.emplace(std::vector<std::string>{*cupsd, "-f", "-c", conf_path, "-s", files_path}, root_,
                   root_ + "/log/cupsd.out");
  if (!Wait_Listening(port_, timeout, [this] { return process_->Running(); })) {
    why = "cupsd did not listen on " + Host() + ":\n" + Error_Log();
    std::ifstream out(root_ + "/log/cupsd.out");
    why += std::string(std::istreambuf_iterator<char>(out), {});
    Stop();
    return false;
  }
  return true;
}

// Destroying the background_process runs its Stop with the default grace of 5 seconds. port_ keeps
// its value, so Host still names the last port.
void cupsd_peer::Stop() { process_.reset(); }

std::string cupsd_peer::Host() const { return "127.0.0.1:" + std::to_string(port_); }

// Here -E follows -p and so enables the queue; before -p it would ask for encryption. A run killed
// at the 20 seconds has status -1 and counts as failed. The output is handed over on success too.
bool cupsd_peer::Add_Raw_Queue(const std::string& name, const std::string& device_uri,
                               std::string& out) {
  // A job that fails at the device is aborted rather than retried forever.
  command_result added = Run_Command({"lpadmin", "-h", Host(), "-p", name, "-E", "-v", device_uri,
                                      "-o", "printer-error-policy=abort-job"},
                                     root_, std::chrono::seconds(20));
  out = added.out;
  return added.status == 0;
}

// A log that does not exist yet gives an empty string.
std::string cupsd_peer::Error_Log() const {
  std::ifstream in(root_ + "/log/error_log");
  return std::string(std::istreambuf_iterator<char>(in), {});
}
