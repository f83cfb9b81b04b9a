// The terminal implementation of a console's I/O: its front end
// (console/terminal.h), which Start_Terminal makes the console's I/O. What
// the front end does not take, once it has stopped, goes to the I/O the
// console had before.
#pragma once

#include "console/console_io.h"

struct front_end;  // console/front_end.h

class terminal_io final : public console_io {
 public:
  // term and fallback stay the caller's and outlive it.
  terminal_io(front_end& term, console_io& fallback);

  int Next_Char() override;
  void Write_Out(std::string_view text, bool may_wait) override;
  bool Shows_Progress() const override { return true; }
  void Wake_Ending() override;
  void Wake_Cancel() override;
  int Echo_Fd() const override { return -1; }
  bool Cancels_At_Prompt() const override { return true; }
  bool Post_Event(terminal_event event) override;
  void Resized(int rows, int columns) override;
  void Let_Go(bool ended) override;

 private:
  front_end& term_;
  console_io& fallback_;
};
