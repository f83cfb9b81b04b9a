// Integers and names as the data files and the answers hold them.
#include "os/text.h"

#include <algorithm>
#include <charconv>
#include <system_error>

// Turns text into integers and name lists, and names back into text. The first Parse_Int reads a
// number at a position and moves that position past it, so callers can read on from there; the
// second builds on it to demand that the whole text be one number. On failure both leave their
// outputs untouched.
bool Parse_Int(std::string_view text, std::size_t& at, int& out) {
  if (at > text.size()) return false;
  const char* first = text.data() + at;
  const char* last = text.data() + text.size();
  // from_chars takes a '-' but no '+'; a '+' must be followed by a digit, so
  // that "+-5" is not read as -5.
  if (first != last && *first == '+') {
    ++first;
    if (first == last || *first < '0' || *first > '9') return false;
  }
  int value = 0;
  auto [end, error] = std::from_chars(first, last, value);
  // Covers both a missing number and one too large for int.
  if (error != std::errc()) return false;
  at = static_cast<std::size_t>(end - text.data());
  out = value;
  return true;
}

bool Parse_Int(std::string_view text, int& out) {
  std::size_t at = 0;
  int value = 0;
  // "12x" parses 12 but stops at 2 of 3 characters, so it is refused.
  if (!Parse_Int(text, at, value) || at != text.size()) return false;
  out = value;
  return true;
}

std::string Shown_Name(std::string_view name) {
  std::string shown(name);
  auto control = [](char c) { return Is_Control(static_cast<unsigned char>(c)); };
  std::replace_if(shown.begin(), shown.end(), control, '?');
  return shown;
}

std::vector<std::string> Parse_Names(std::string_view text) {
  std::vector<std::string> names;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && Is_Space(text[i])) ++i;
    std::size_t start = i;
    while (i < text.size() && !Is_Space(text[i])) ++i;
    // Trailing space leaves an empty last piece, which is dropped.
    if (i > start) names.emplace_back(text.substr(start, i - start));
  }
  return names;
}

std::string Join_Names(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Newlines go only between names, so an empty list gives empty text.
    if (i > 0) text += '\n';
    text += names[i];
  }
  return text;
}
