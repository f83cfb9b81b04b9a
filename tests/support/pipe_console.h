// A console for the tests, on the streams a console program's console has:
// its answers typed ahead into a file that its reader reads, its output and
// error lines written by its writer's thread into files that the test reads
// back once the writer has written everything given to it.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "console/console.h"
#include "console/console_io.h"
#include "console/console_stream.h"
#include "dialogue/password_delay.h"
#include "env_wrapper.h"
#include "os/env.h"
#include "os/fd_guard.h"
#include "print/print_control.h"
#include "store/file_io.h"

// A printer for the tests: the Env its consoles reach, its data folder, its
// record and its line of wrong passwords, in the context a console is made
// with.
struct test_printer {
  explicit test_printer(Env& env = Test_Env())
      : files(env), context{env, files, printer, wrong_passwords} {}
  test_printer(const test_printer&) = delete;
  test_printer& operator=(const test_printer&) = delete;

  data_folder files;
  printer_state printer;
  password_line wrong_passwords;
  printer_context context;
};

class pipe_console {
 public:
  // A console of the printer that context describes. other, when given,
  // takes the console's output and error lines in place of its own writer;
  // it must outlive the console.
  explicit pipe_console(printer_context& context, std::string_view answers = {},
                        console_writer* other = nullptr)
      : in_(::memfd_create("answers", MFD_CLOEXEC)),
        out_(::memfd_create("output", MFD_CLOEXEC)),
        err_(::memfd_create("errors", MFD_CLOEXEC)),
        reader_(in_.get()),
        writer_(out_.get(), err_.get(), [this](int) { closed_ = true; }),
        io_(reader_, other != nullptr ? *other : writer_),
        record_(context, io_) {
    Write_All_Direct(in_.get(), answers);
    ::lseek(in_.get(), 0, SEEK_SET);
    writer_.Start();
  }
  pipe_console(const pipe_console&) = delete;
  pipe_console& operator=(const pipe_console&) = delete;

  console& record() { return record_; }
  console_reader& reader() { return reader_; }
  console_writer& writer() { return writer_; }

  // What the console wrote to its output since the last call, once the
  // writer has written all it was given (10 s at most).
  std::string Output() { return Take(out_.get(), out_read_); }
  // The same for its error lines.
  std::string Errors() { return Take(err_.get(), err_read_); }
  // Whether the writer found the output closed or its backlog past the cap.
  bool Closed() const { return closed_; }

 private:
  std::string Take(int fd, off_t& read_at) {
    writer_.Drain(10'000);
    std::string text;
    char chunk[4096];
    ssize_t got = 0;
    while ((got = ::pread(fd, chunk, sizeof chunk, read_at)) > 0) {
      text.append(chunk, static_cast<std::size_t>(got));
      read_at += got;
    }
    return text;
  }

  fd_guard in_, out_, err_;
  console_reader reader_;
  console_writer writer_;
  pipe_io io_;
  console record_;
  off_t out_read_ = 0, err_read_ = 0;
  bool closed_ = false;
};
