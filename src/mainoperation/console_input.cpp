// Tokens from standard input and the checks made on them. Main thread only.
#include "console_input.h"

#include <cstdio>
#include <limits>

#include "file_util.h"

token Read_Token(std::size_t cap) {
  token result;
  int c = std::getchar();
  while (c != EOF && Is_Space(c)) c = std::getchar();
  if (c == EOF) return result;
  result.got = true;
  while (c != EOF && !Is_Space(c)) {
    if (result.length < cap) result.text += static_cast<char>(c);
    ++result.length;
    c = std::getchar();
  }
  return result;
}

bool Parse_Amount(const std::string& text, std::int32_t& out) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return false;
  long long value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
    if (value > 1LL + std::numeric_limits<std::int32_t>::max()) return false;
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<std::int32_t>::max() ||
      value < std::numeric_limits<std::int32_t>::min())
    return false;
  out = static_cast<std::int32_t>(value);
  return true;
}

bool Constant_Time_Equal(const std::string& a, const std::string& b) {
  std::size_t longest = a.size() > b.size() ? a.size() : b.size();
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  for (std::size_t i = 0; i < longest; ++i) {
    unsigned char x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0;
    unsigned char y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0;
    diff = static_cast<unsigned char>(diff | (x ^ y));
  }
  return diff == 0;
}
