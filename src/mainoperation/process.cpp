// The program as a process: valid standard descriptors, the folder lock, the
// terminal settings of the start and the orderly end. The end signals are
// blocked in every thread; one thread of its own waits for them with sigwait
// and ends the program itself, so no work is done in a signal handler and
// neither the main thread's read of stdin nor its waits need interrupting.
#include "mainoperation/process.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>

#include "console/terminal.h"
#include "os/env.h"
#include "os/fd_guard.h"
#include "print/print_control.h"

namespace {

// The locked working directory: held open, never read, for the whole run.
int folder_fd = -1;

termios start_terminal{};     // the settings of stdin at the start
bool terminal_saved = false;  // written before any other thread starts

pthread_t signal_thread{};
std::atomic<bool> signal_thread_started{false};

// Decides between the two ends: the orderly end holds it from its start to
// the exit; the normal end holds it to set finishing. Never destroyed: an
// orderly end still holds it while the process exits.
std::mutex& End_Gate() {
  static auto* gate = new std::mutex;
  return *gate;
}
bool finishing = false;  // guarded by End_Gate(): the normal end has begun

// The signals the program ends on, fixed by Start_Signal_Thread. SIGPIPE is always among them: with
// it blocked, a write to a closed output fails with EPIPE instead of killing the program, and
// End_On_Closed_Output hands the orderly end to the signal thread. A signal the program was started
// with ignored (SIGHUP under nohup, say) stays ignored.
sigset_t end_signals;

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

// Stops the running print, removes the queue entries of this run's jobs and
// puts the terminal back, then exits with 128 + the signal's number. The
// caller holds End_Gate(), and the data-file lock stays held from the jobs'
// end to the exit, so no rewrite is cut short and none starts.
[[noreturn]] void Orderly_End(int signal_number) {
  End_Jobs_For_Exit();
  Restore_Terminal();  // the front end's line and settings, when it is active
  Restore_Terminal_Settings();
  Write_Stderr(End_Message(signal_number));
  _exit(128 + signal_number);
}

// The signal thread: waits for an end signal and runs the orderly end, or
// returns when the normal end has woken it.
void* Wait_For_End_Signal(void*) {
  // A program in the background may still put the terminal back: with
  // SIGTTOU blocked, tcsetattr is not stopped by it.
  sigset_t quiet;
  sigemptyset(&quiet);
  sigaddset(&quiet, SIGTTOU);
  pthread_sigmask(SIG_BLOCK, &quiet, nullptr);
  int number = 0;
  while (sigwait(&end_signals, &number) != 0) {
  }
  End_Gate().lock();
  if (finishing) {
    End_Gate().unlock();
    return nullptr;
  }
  Orderly_End(number);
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

folder_lock Lock_Working_Folder() {
  Env& env = Current_Env();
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

std::string Folder_Lock_Message(folder_lock result) {
  std::string path = Current_Env().Current_Folder();
  std::string folder = path.empty() ? std::string(".") : path;
  if (result == folder_lock::held)
    return "Another netprinter is already running in " + folder + "\n";
  return "Cannot lock the working folder " + folder + " for this program\n";
}

void Save_Terminal_Settings() {
  terminal_saved = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &start_terminal) == 0;
}

void Restore_Terminal_Settings() {
  if (terminal_saved) tcsetattr(STDIN_FILENO, TCSANOW, &start_terminal);
}

bool Start_Signal_Thread() {
  end_signals = Make_End_Signals();
  if (pthread_sigmask(SIG_BLOCK, &end_signals, nullptr) != 0) return false;
  if (pthread_create(&signal_thread, nullptr, Wait_For_End_Signal, nullptr) != 0) return false;
  signal_thread_started = true;
  return true;
}

void End_On_Closed_Output() {
  // Directed at the signal thread, which has SIGPIPE blocked and waits for it.
  if (signal_thread_started) pthread_kill(signal_thread, SIGPIPE);
}

void Finish_Normally() {
  {
    // An orderly end that has begun holds the gate and exits: this waits for
    // it and never returns.
    std::lock_guard gate(End_Gate());
    finishing = true;
  }
  // The signal thread is woken, sees finishing and returns, so that no thread
  // is left running while the process exits. A signal from here on stays
  // blocked and pending.
  if (signal_thread_started.exchange(false)) {
    pthread_kill(signal_thread, SIGPIPE);
    pthread_join(signal_thread, nullptr);
  }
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
