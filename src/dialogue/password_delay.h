// The line of wrong administrator passwords across the consoles of the
// printer: each wrong answer takes the next turn and is answered a second
// after it was given and a second after the turn before it was answered. A
// waiter whose console ends leaves the line, and the turns behind it move
// up. The line is guarded by its own lock; each waiter sleeps on its own
// condition variable, which the line notifies under the waiter's lock (taken
// under the line's, and nothing under it).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <list>

#include "os/env.h"
#include "thread_annotations.h"

class password_line {
 public:
  // How a waiter is woken: its lock and condition variable, on which its
  // gone flag is notified when it is set.
  struct waiter {
    annotated_mutex& lock;
    std::condition_variable& cv;
    const std::atomic<bool>& gone;
  };

  // Waits through env, never spinning, for the turn of a wrong answer
  // given at tick given, in the order of the calls. True once it is
  // answered; false when who is gone first: its turn is dropped and paces
  // nobody.
  bool Wait_Turn(Env& env, std::uint32_t given, const waiter& who) EXCLUDES(line_lock_, who.lock);
  // The turns waiting now, for tests. A member, as it reads the private line
  // under its lock.
  std::size_t Waiting() EXCLUDES(line_lock_);

 private:
  struct ticket {
    std::uint32_t given = 0;
    const waiter* who = nullptr;
    bool woken = false;  // guarded by who->lock: the ticket came to the head
  };

  // Milliseconds before the head, given at tick given, may be answered at
  // tick now; 0 when it may. Each second is measured on its own, so that
  // the wrap of the tick counter or a long idle time cannot cut one short.
  std::uint32_t Rest(std::uint32_t given, std::uint32_t now) const REQUIRES(line_lock_);
  // Tells the ticket at the head, if any, that its turn has come.
  void Wake_Head() REQUIRES(line_lock_);

  annotated_mutex line_lock_;
  std::list<ticket*> line_ GUARDED_BY(line_lock_);
  bool answered_ GUARDED_BY(line_lock_) = false;   // some turn has been answered
  std::uint32_t last_ GUARDED_BY(line_lock_) = 0;  // the tick of the last answer
};
