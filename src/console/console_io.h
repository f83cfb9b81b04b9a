// A console's input and output: the one interface its dialogue reads its
// answers and writes its text through. Two implementations: pipe_io here,
// over the streams its console program passed in, and terminal_io
// (console/terminal_io.h), over its front end at a terminal.
#pragma once

#include <string_view>

class console_reader;       // console/console_stream.h
class console_writer;       // console/console_stream.h
enum class terminal_event;  // console/terminal.h

class console_io {
 public:
  console_io() = default;
  console_io(const console_io&) = delete;
  console_io& operator=(const console_io&) = delete;
  virtual ~console_io() = default;

  // The next character of the answers, or EOF at the end of input; waits as
  // the console's reads wait, and a console's end or cancel wakes it. The
  // console's thread.
  virtual int Next_Char() = 0;
  // Writes text to the console's output in one piece; with may_wait false it
  // never waits for a slow reader. Any thread.
  virtual void Write_Out(std::string_view text, bool may_wait) = 0;
  // True when a transient progress line can be shown (console/terminal.h's
  // Show_Progress).
  virtual bool Shows_Progress() const = 0;
  // Wakes the console's read and the front end's waits for the console's
  // end. Any thread.
  virtual void Wake_Ending() = 0;
  // Wakes the front end's waits for a cancel. Any thread.
  virtual void Wake_Cancel() = 0;
  // The descriptor whose echo a hidden answer turns off, -1 when the front
  // end hides it itself.
  virtual int Echo_Fd() const = 0;
  // True when Ctrl-C cancels at a prompt or wait (a front end reads keys);
  // false when it ends the console as SIGINT does.
  virtual bool Cancels_At_Prompt() const = 0;
  // Posts a suspend or resume to the front end; false when none takes it,
  // and the caller acts for it. Any thread.
  virtual bool Post_Event(terminal_event event) = 0;
  // The terminal's new size (0: ask it). Any thread.
  virtual void Resized(int rows, int columns) = 0;
  // The console's end: the terminal is the console program's again, put
  // back as it was found when ended is true, or stopped in order. The
  // console's thread.
  virtual void Let_Go(bool ended) = 0;
};

// A console's I/O over the streams of its console program: the reader and
// writer stay the caller's and outlive it.
class pipe_io final : public console_io {
 public:
  pipe_io(console_reader& reader, console_writer& writer);

  int Next_Char() override;
  void Write_Out(std::string_view text, bool may_wait) override;
  bool Shows_Progress() const override { return false; }
  void Wake_Ending() override;
  void Wake_Cancel() override {}
  int Echo_Fd() const override;
  bool Cancels_At_Prompt() const override { return false; }
  bool Post_Event(terminal_event) override { return false; }
  void Resized(int, int) override {}
  void Let_Go(bool) override {}

 private:
  console_reader& reader_;
  console_writer& writer_;
};
