// Waiting on a condition with a deadline, never on a bare sleep.
#pragma once

#include <chrono>
#include <thread>

// Waits until cond holds, looking every 10 ms; false at the deadline.
template <typename Cond>
bool Wait_Until(Cond cond, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!cond()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}
