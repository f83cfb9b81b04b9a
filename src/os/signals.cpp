// Signals and wake bytes: nothing here takes a lock or allocates, so each
// may run in a signal handler.
#include "os/signals.h"

#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <initializer_list>

void Raise_Default(int number) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(number, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, number);
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  raise(number);
}

void Install_Crash_Handlers(void (*handler)(int number)) {
  for (int number : {SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
    struct sigaction found {};
    if (sigaction(number, nullptr, &found) != 0 || found.sa_handler != SIG_DFL) continue;
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    // On the thread's alternate stack where it has one.
    action.sa_flags = static_cast<int>(SA_RESETHAND | SA_ONSTACK);
    sigaction(number, &action, nullptr);
  }
}

void Wake_Fd(int fd) {
  // An eventfd takes eight bytes, a pipe any count: eight ones serve both.
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t ignored = ::write(fd, &one, sizeof one);
}

void Wake_Fd(int fd, char event) { [[maybe_unused]] ssize_t ignored = ::write(fd, &event, 1); }
