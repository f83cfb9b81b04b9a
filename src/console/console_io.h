// A console's input and output: the one interface its dialogue reads its
// answers and writes its text through, and the one that shows its prompts,
// hides a password's echo, draws its transient line and paces its pauses.
// Two implementations: pipe_io here, over the streams its console program
// passed in, and terminal_io (console/terminal_io.h), over its front end at
// a terminal.
#pragma once

#include <termios.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class console_reader;       // console/console_stream.h
class console_writer;       // console/console_stream.h
enum class terminal_event;  // console/terminal.h

// What a prompt reads; at a terminal it decides echo, completion and
// history.
enum class answer_mode {
  plain,     // shown as typed, kept in the history
  password,  // never shown, never kept in the history
  file,      // Tab completes names of regular files in the working directory
  command,   // Tab completes the words given with the prompt
};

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
  // Names the prompt, already written, that the next characters answer: a
  // front end redraws its last line below text of other threads, and mode
  // picks echo, completion (words, for a command prompt) and history. The
  // console's thread.
  virtual void Prompt(std::string_view prompt, answer_mode mode,
                      std::vector<std::string> words) = 0;
  // Turns off the echo of the keys that answer a hidden prompt; true when it
  // did, and Echo_On must then put it back. False where nothing is echoed or
  // the front end hides the answer itself (answer_mode::password). The
  // console's thread.
  virtual bool Echo_Off() = 0;
  // Puts back the echo that Echo_Off turned off. The console's thread.
  virtual void Echo_On() = 0;
  // True when a transient progress line can be shown (Show_Progress).
  virtual bool Shows_Progress() const = 0;
  // Shows a transient line at the bottom of the screen in place of the last
  // one, erased before the next output; nothing where none can be shown.
  // The console's thread.
  virtual void Show_Progress(std::string_view line) = 0;
  // Erases the transient line, if one is shown. The console's thread.
  virtual void Clear_Progress() = 0;
  // Drops the keys typed ahead that no prompt has read yet (the answer line
  // being used up stays). The console's thread.
  virtual void Drop_Typed_Keys() = 0;
  // Sleeps ms milliseconds, showing the text of other threads and taking the
  // terminal's events as they come; returns early when the console ends or
  // a cancel is asked of it. False, at once, when it shows nothing while a
  // pause lasts: the caller sleeps itself. The console's thread.
  virtual bool Pause_Showing_Posted(std::uint32_t ms) = 0;
  // Wakes the console's read and the front end's waits for the console's
  // end. Any thread.
  virtual void Wake_Ending() = 0;
  // Wakes the front end's waits for a cancel. Any thread.
  virtual void Wake_Cancel() = 0;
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
// writer stay the caller's and outlive it. Its input may still be a
// terminal (one that cannot redraw, or whose output is not a terminal):
// then a hidden answer turns that terminal's echo off.
class pipe_io final : public console_io {
 public:
  pipe_io(console_reader& reader, console_writer& writer);

  int Next_Char() override;
  void Write_Out(std::string_view text, bool may_wait) override;
  void Prompt(std::string_view, answer_mode mode, std::vector<std::string>) override {
    if (prompt_relay_) prompt_relay_(mode);
  }
  bool Echo_Off() override;
  void Echo_On() override;
  bool Shows_Progress() const override { return false; }
  void Show_Progress(std::string_view) override {}
  void Clear_Progress() override {}
  void Drop_Typed_Keys() override {}
  bool Pause_Showing_Posted(std::uint32_t) override { return false; }
  void Wake_Ending() override;
  void Wake_Cancel() override {}
  bool Cancels_At_Prompt() const override { return false; }
  bool Post_Event(terminal_event) override { return false; }
  void Resized(int, int) override {}
  void Let_Go(bool) override {}
  // For input relayed by a console program that keeps its terminal: the
  // echo is hidden and shown there, through relay (false: hide, true:
  // show; it returns whether it was asked). Set before the console's
  // thread starts.
  void Relay_Echo(std::function<bool(bool shown)> relay) { echo_relay_ = std::move(relay); }
  // For the same console program: each prompt's mode is told through
  // relay, so that it reads the answer line in its own editor.
  void Relay_Prompt(std::function<void(answer_mode)> relay) { prompt_relay_ = std::move(relay); }

 private:
  console_reader& reader_;
  console_writer& writer_;
  // The input terminal's settings before Echo_Off, put back by Echo_On; the
  // console's thread only.
  termios echo_saved_{};
  bool echo_hidden_ = false;
  std::function<bool(bool shown)> echo_relay_;
  std::function<void(answer_mode)> prompt_relay_;
};
