// Tokens from standard input and the checks made on them. Main thread only.
#include "mainoperation/console_input.h"

#include <cstdio>

#include "store/text.h"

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
