// The one owner of a terminal's settings. It saves them once at the start,
// sets the quiet modes that callers push and pop (echo off at a hidden prompt,
// the front end's settings between answers), and puts the saved settings back
// once at the program's end. Pushes and pops come from the thread that reads
// the terminal; the final restore may come from any thread or from a signal
// handler: it only sets a saved termios.
#pragma once

#include <termios.h>

#include <atomic>
#include <cstddef>

class terminal_modes {
 public:
  terminal_modes() = default;
  terminal_modes(const terminal_modes&) = delete;
  terminal_modes& operator=(const terminal_modes&) = delete;

  // Saves the settings of fd when it is a terminal; false otherwise. Once,
  // before another thread or a handler can reach the owner.
  bool Save(int fd);
  // True when settings were saved.
  bool Saved() const { return saved_; }
  // The settings saved at the start, for deriving a quiet mode.
  const termios& Saved_Settings() const { return saved_settings_; }

  // Sets mode on top of the current one until the matching Pop. False when
  // nothing is saved, the program's end has restored the terminal, or the
  // set failed; then there is nothing to pop.
  bool Push(const termios& mode);
  // Sets the mode below the top one again (the saved settings at the
  // bottom) and drops the top.
  void Pop();
  // Sets the top mode again, after the line editor has set its own.
  void Reassert();

  // A suspend (Ctrl-Z): gives the terminal its saved settings while the
  // console is suspended and returns in now the settings that stood;
  // Take_Back sets them again at its resume. Async-signal-safe.
  void Lend(termios& now);
  void Take_Back(const termios& now);

  // The final restore: the saved settings, once; no mode set after it
  // stays. Async-signal-safe, from any thread.
  void Restore();

 private:
  // Sets mode unless the final restore has run; false when it has or the
  // set failed.
  bool Set(const termios& mode, int when);

  static constexpr std::size_t most_pushed = 4;
  int fd_ = -1;
  bool saved_ = false;  // written by Save before another thread can reach it
  termios saved_settings_{};
  termios pushed_[most_pushed]{};  // the reading thread's
  std::size_t depth_ = 0;          // the reading thread's
  std::atomic<bool> restored_{false};
};
