// The terminal implementation of a console's I/O: its front end
// (console/terminal.h), which Start_Terminal makes the console's I/O and
// which this owns. What the front end does not take, once it has stopped,
// goes to the I/O the console had before.
#pragma once

#include <memory>

#include "console/console_io.h"

struct front_end;  // console/front_end.h

class terminal_io final : public console_io {
 public:
  // fallback stays the caller's and outlives this.
  terminal_io(std::unique_ptr<front_end> term, console_io& fallback);
  ~terminal_io() override;

  // The front end this I/O runs on.
  front_end& Front_End() { return *term_; }

  int Next_Char() override;
  void Write_Out(std::string_view text, bool may_wait) override;
  void Prompt(std::string_view prompt, answer_mode mode, std::vector<std::string> words) override;
  // The front end reads a password's keys with echo off by itself.
  bool Echo_Off() override { return false; }
  void Echo_On() override {}
  bool Shows_Progress() const override { return true; }
  void Show_Progress(std::string_view line) override;
  void Clear_Progress() override;
  void Drop_Typed_Keys() override;
  bool Pause_Showing_Posted(std::uint32_t ms) override;
  void Wake_Ending() override;
  void Wake_Cancel() override;
  bool Cancels_At_Prompt() const override { return true; }
  bool Post_Event(terminal_event event) override;
  void Resized(int rows, int columns) override;
  void Let_Go(bool ended) override;

 private:
  std::unique_ptr<front_end> term_;
  console_io& fallback_;
};
