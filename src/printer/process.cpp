// The program as a process: valid standard descriptors, the folder lock and
// the end signals. The end signals are blocked in every thread and read
// through a signalfd, so no work is done in a signal handler.
#include "printer/process.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>

#include "os/env.h"
#include "os/fd_guard.h"
#include "os/text.h"
#include "store/file_io.h"

namespace {

// The locked working directory: held open, never read, for the whole run.
int folder_fd = -1;

// The signals the printer ends on. SIGPIPE is always among them.
sigset_t Make_End_Signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGPIPE);
  for (int number : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction inherited {};
    if (sigaction(number, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) continue;
    sigaddset(&set, number);
  }
  return set;
}

}  // namespace

void Write_Stderr(std::string_view text) { Write_All_Direct(STDERR_FILENO, text); }

bool Make_Standard_Descriptors_Valid() {
  for (int fd = 0; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is fd itself: the lower ones are open.
    int null_fd = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (null_fd < 0) return false;
    if (null_fd != fd) {
      bool moved = dup2(null_fd, fd) == fd;
      ::close(null_fd);
      if (!moved) return false;
    }
  }
  return true;
}

folder_lock Lock_Working_Folder(Env& env) {
  int fd = env.Open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (fd < 0) return folder_lock::failed;
  if (env.Flock(fd, LOCK_EX | LOCK_NB) != 0) {
    bool held = errno == EWOULDBLOCK;
    env.Close(fd);
    return held ? folder_lock::held : folder_lock::failed;
  }
  folder_fd = fd;
  return folder_lock::taken;
}

std::string Folder_Lock_Message(Env& env, folder_lock result) {
  std::string path = env.Current_Folder();
  std::string folder = path.empty() ? std::string(".") : path;
  if (result == folder_lock::held)
    return "The folder " + folder + " is locked by another program\n";
  return "Cannot lock the working folder " + folder + " for this program\n";
}

bool Names_Working_Folder(Env& env, const char* folder) {
  struct stat named {};
  struct stat working {};
  return *folder == '/' && env.Fstatat(AT_FDCWD, folder, named, 0) == 0 &&
         env.Fstatat(AT_FDCWD, ".", working, 0) == 0 && named.st_dev == working.st_dev &&
         named.st_ino == working.st_ino;
}

fd_guard Block_End_Signals() {
  sigset_t set = Make_End_Signals();
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return fd_guard();
  return fd_guard(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
}

std::string_view End_Message(int signal_number) {
  switch (signal_number) {
    case SIGINT: return "Ended by SIGINT (interrupt)\n";
    case SIGTERM: return "Ended by SIGTERM (termination request)\n";
    case SIGHUP: return "Ended by SIGHUP (terminal closed)\n";
    case SIGPIPE: return "Ended by SIGPIPE (standard output closed)\n";
    default: return "Ended by a signal\n";
  }
}

std::string Printer_End_Message(std::string_view folder, int signal_number) {
  constexpr std::string_view ended_by = "Ended by ";
  return "The printer of " + Shown_Name(folder) + " was ended by " +
         std::string(End_Message(signal_number).substr(ended_by.size()));
}
