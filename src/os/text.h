// The text that the data files and the answers are made of: whitespace,
// decimal integers and names. Pure functions; no file access.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The bytes that separate names and numbers in the data files and answers.
inline bool Is_Space(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Parses a decimal integer with at most one sign ('+' or '-') at text[at], in
// the range of int, and moves at past it. False, with at and out untouched,
// when no such integer stands there or it is out of range.
bool Parse_Int(std::string_view text, std::size_t& at, int& out);
// Parses text as one whole decimal integer as above.
bool Parse_Int(std::string_view text, int& out);

// True for the control bytes: 0x00 to 0x1F and 0x7F.
inline bool Is_Control(unsigned char c) { return c < 0x20 || c == 0x7f; }

// A name from a file or an answer as a board or report shows it: each
// control byte as '?', so that no escape sequence reaches the terminal.
std::string Shown_Name(std::string_view name);

// Splits text into its whitespace-delimited names.
std::vector<std::string> Parse_Names(std::string_view text);
// Joins names with single line ends, with no final line end.
std::string Join_Names(const std::vector<std::string>& names);
