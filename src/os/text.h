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

// The control characters a terminal may act on, in text read as UTF-8: the
// control bytes above; the C1 controls, U+0080 to U+009F, and any byte 0x80
// to 0x9F outside a valid UTF-8 sequence (an 8-bit terminal takes 0x9B as
// the start of an escape sequence); and the bidirectional controls U+061C,
// U+200E, U+200F, U+202A to U+202E and U+2066 to U+2069, which reorder what
// is shown around them.
// Every other valid character, and every other byte, is no control.
// True when text holds one.
bool Holds_Control(std::string_view text);

// Follows an answer byte by byte as it is read, and tells whether it holds a
// control character by the rule of Holds_Control: Found after adding every
// byte of a text is Holds_Control of that text.
class control_finder {
 public:
  void Add(char c);
  bool Found() const;

 private:
  std::string pending_;  // the start of a sequence still to complete, at most 3 bytes
  bool found_ = false;
};

// A name from a file or an answer as a board or report shows it: each
// control character (Holds_Control) as one '?', so that no escape sequence
// or reordering reaches the terminal.
std::string Shown_Name(std::string_view name);

// Splits text into its whitespace-delimited names.
std::vector<std::string> Parse_Names(std::string_view text);
// Joins names with single line ends, with no final line end.
std::string Join_Names(const std::vector<std::string>& names);
