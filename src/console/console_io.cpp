// The pipe implementation of a console's I/O: its reader and its writer.
#include "console/console_io.h"

#include "console/console_stream.h"

pipe_io::pipe_io(console_reader& reader, console_writer& writer)
    : reader_(reader), writer_(writer) {}

int pipe_io::Next_Char() { return reader_.Get_Char(); }

void pipe_io::Write_Out(std::string_view text, bool may_wait) {
  writer_.Write(console_writer::stream::out, text, may_wait);
}

void pipe_io::Wake_Ending() { reader_.Wake(); }

int pipe_io::Echo_Fd() const { return reader_.Fd(); }
