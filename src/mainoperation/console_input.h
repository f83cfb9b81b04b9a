// Reading answers from standard input: whitespace-delimited tokens, kept up to
// a cap so that an over-long answer can be refused whole without being stored.
// Main thread only.
#pragma once

#include <cstddef>
#include <string>

struct token {
  bool got = false;        // false at the end of input
  std::string text;        // the token, cut to the reader's cap
  std::size_t length = 0;  // the token's full length
};

// Reads the next token, keeping at most cap characters of it.
token Read_Token(std::size_t cap);
// Compares two strings in time that depends only on their lengths.
bool Constant_Time_Equal(const std::string& a, const std::string& b);
