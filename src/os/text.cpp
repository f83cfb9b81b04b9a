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

namespace {

// The character that starts at text[at], read as UTF-8.
struct character {
  std::size_t length = 1;  // its bytes; 1 for a byte that starts no valid sequence
  bool control = false;
  bool incomplete = false;  // a valid start of a sequence that text ends within
};

bool Is_Control_Point(char32_t point) {
  return point < 0x20 || (point >= 0x7f && point <= 0x9f) || point == 0x061c || point == 0x200e ||
         point == 0x200f || (point >= 0x202a && point <= 0x202e) ||
         (point >= 0x2066 && point <= 0x2069);
}

// A byte on its own, outside any valid sequence.
character Stray(unsigned char byte) {
  return {1, Is_Control(byte) || (byte >= 0x80 && byte <= 0x9f)};
}

character Character_At(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = 0;
  char32_t point = 0;
  char32_t least = 0;  // the least point of that length: below it is an overlong form
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
    point = lead & 0x1fU;
    least = 0x80;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    point = lead & 0x0fU;
    least = 0x800;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    point = lead & 0x07U;
    least = 0x10000;
  } else {
    return Stray(lead);
  }
  for (std::size_t k = 1; k < length; ++k) {
    if (at + k >= text.size()) return {1, false, true};
    const auto next = static_cast<unsigned char>(text[at + k]);
    if ((next & 0xc0U) != 0x80) return Stray(lead);
    point = (point << 6U) | (next & 0x3fU);
  }
  if (point < least || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff)) return Stray(lead);
  return {length, Is_Control_Point(point)};
}

}  // namespace

bool Holds_Control(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    character c = Character_At(text, at);
    if (c.control) return true;
    at += c.length;
  }
  return false;
}

void control_finder::Add(char c) {
  if (found_) return;
  pending_ += c;
  while (!pending_.empty()) {
    character first = Character_At(pending_, 0);
    if (first.incomplete) return;
    found_ = found_ || first.control;
    pending_.erase(0, first.length);
  }
}

bool control_finder::Found() const {
  // A sequence the text ends within: its start is no control, and the bytes
  // after it stand on their own.
  return found_ || (pending_.size() > 1 && Holds_Control(std::string_view(pending_).substr(1)));
}

std::string Shown_Name(std::string_view name) {
  std::string shown;
  shown.reserve(name.size());
  for (std::size_t at = 0; at < name.size();) {
    character c = Character_At(name, at);
    if (c.control)
      shown += '?';
    else
      shown.append(name.substr(at, c.length));
    at += c.length;
  }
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
