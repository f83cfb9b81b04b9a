// Reading the data files back as the program writes them, strictly, so that
// a file cut short or written twice over shows.
#pragma once

#include <algorithm>
#include <string>
#include <vector>

// "ink paper" exactly as the program writes it; false for anything else.
inline bool Parse_Levels(const std::string& text, int& ink, int& paper) {
  auto space = text.find(' ');
  if (space == std::string::npos || space == 0 || space + 1 == text.size()) return false;
  auto is_number = [](const std::string& part) {
    std::size_t start = part[0] == '-' ? 1 : 0;
    return part.size() > start && part.size() < 11 &&
           std::all_of(part.begin() + static_cast<long>(start), part.end(),
                       [](char c) { return c >= '0' && c <= '9'; });
  };
  std::string first = text.substr(0, space);
  std::string second = text.substr(space + 1);
  if (!is_number(first) || !is_number(second)) return false;
  ink = std::stoi(first);
  paper = std::stoi(second);
  return true;
}

// The lines of a file of names, one per line with no final line end: an
// empty file has none, and an empty line stands as an empty name.
inline std::vector<std::string> Name_Lines(const std::string& text) {
  std::vector<std::string> names;
  if (text.empty()) return names;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find('\n', start);
    names.push_back(text.substr(start, end == std::string::npos ? end : end - start));
    if (end == std::string::npos) return names;
    start = end + 1;
  }
}
