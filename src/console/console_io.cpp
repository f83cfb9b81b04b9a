// The pipe implementation of a console's I/O: its reader and its writer,
// and the echo of an input that is a terminal.
#include "console/console_io.h"

#include <unistd.h>

#include "console/console_stream.h"

pipe_io::pipe_io(console_reader& reader, console_writer& writer)
    : reader_(reader), writer_(writer) {}

int pipe_io::Next_Char() { return reader_.Get_Char(); }

void pipe_io::Write_Out(std::string_view text, bool may_wait) {
  writer_.Write(console_writer::stream::out, text, may_wait);
}

bool pipe_io::Echo_Off() {
  if (echo_hidden_) return false;
  if (echo_relay_) {
    echo_hidden_ = echo_relay_(false);
    return echo_hidden_;
  }
  const int input = reader_.Fd();
  if (input < 0 || ::isatty(input) == 0 || ::tcgetattr(input, &echo_saved_) != 0) return false;
  termios quiet = echo_saved_;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  echo_hidden_ = ::tcsetattr(input, TCSANOW, &quiet) == 0;
  return echo_hidden_;
}

void pipe_io::Echo_On() {
  if (!echo_hidden_) return;
  echo_hidden_ = false;
  if (echo_relay_) {
    echo_relay_(true);
    return;
  }
  ::tcsetattr(reader_.Fd(), TCSANOW, &echo_saved_);
}

void pipe_io::Wake_Ending() { reader_.Wake(); }
