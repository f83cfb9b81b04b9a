// The line editor of a console program whose printer belongs to another
// user: at its own terminal it reads each answer line the printer's prompt
// frame asks for (libedit; Tab completes file names with this user's own
// rights; a password read with the echo off), on a thread of its own that
// the console's poll loop hears of through a pipe.
#pragma once

#include <histedit.h>
#include <termios.h>

#include <string>
#include <thread>

#include "console/console_io.h"
#include "os/fd_guard.h"

class answer_editor {
 public:
  // On this program's standard input and output, which are terminals.
  answer_editor();
  answer_editor(const answer_editor&) = delete;
  answer_editor& operator=(const answer_editor&) = delete;
  ~answer_editor();

  // False when libedit cannot be set up on the terminal.
  bool Ready() const { return editor_ != nullptr; }
  // Starts reading one answer of mode; nothing while one is being read.
  void Start(answer_mode mode);
  bool Reading() const { return reader_.joinable(); }
  // Readable once the answer is read.
  int Done_Fd() const { return done_[0].get(); }
  // Takes the answer read (its line end included); false at the end of
  // input (Ctrl-D on an empty line).
  bool Take(std::string& line);
  // Ends the answer being read, the terminal's settings put back, and keeps
  // what was typed for the next Start (for a stop and continue).
  void Pause();
  // Ends the answer being read; what was typed is dropped.
  void Stop();
  // The terminal between answers: no echo and no line of the kernel's, so
  // that keys typed ahead wait for the editor unshown (Quiet), or as it was
  // found (Loud: at every end, and while stopped). Not while Reading.
  void Quiet();
  void Loud();

 private:
  void Read_Line(answer_mode mode);
  void Read_Hidden(std::string& out);
  static int Next_Key(EditLine* editor, wchar_t* key);
  static unsigned char Complete_Key(EditLine* editor, int);
  // One byte of the terminal; 0 at its end or when woken to stop.
  int Next_Byte(char& byte);

  EditLine* editor_ = nullptr;
  History* history_ = nullptr;
  std::FILE* in_ = nullptr;
  std::FILE* out_ = nullptr;
  std::FILE* errors_ = nullptr;
  fd_guard done_[2];
  fd_guard wake_[2];
  termios found_{};
  termios quiet_{};
  bool has_modes_ = false;
  std::thread reader_;
  // Written by the reading thread, read after it is joined.
  std::string line_;
  std::string kept_;
  bool got_ = false;
  bool woken_ = false;
};
