// Reading a console's answers: whitespace-delimited tokens, kept up to a cap so
// that an over-long answer can be refused whole without being stored. At a
// terminal the characters come through the front end (console/terminal),
// elsewhere through the console's reader, so both read the same tokens. The
// console's thread only.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "console/console_io.h"

struct token {
  bool got = false;        // false at the end of input
  std::string text;        // the token, cut to the reader's cap
  std::size_t length = 0;  // the token's full length
  bool control = false;    // it holds a control character (os/text.h Holds_Control)
};

// Reads the next token of c's input, keeping at most cap characters of it.
token Read_Token(console& c, std::size_t cap);
// Prints the prompt to c and reads the token that answers it. At a terminal
// mode picks echo, completion (words for a command prompt) and history; a
// password's answer is read with the echo of c's input off, where the I/O
// turns it off (an input terminal without the front end), and the line end
// that was not echoed is printed after it.
// Throws pass_cancelled, before the prompt or while its answer is typed,
// when a cancel is asked of c.
token Ask(console& c, std::string_view prompt, answer_mode mode, std::size_t cap,
          std::vector<std::string> words = {});
// Compares two strings in time that depends only on their lengths.
bool Constant_Time_Equal(const std::string& a, const std::string& b);
