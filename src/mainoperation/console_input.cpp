// Tokens from standard input and the checks made on them. Main thread only.
#include "mainoperation/console_input.h"

#include <cstdio>

#include "console/output.h"
#include "os/text.h"

namespace {

// The next character of standard input, through the front end when it is
// active.
int Next_Char() { return Terminal_Active() ? Terminal_Get_Char() : std::getchar(); }

}  // namespace

token Read_Token(std::size_t cap) {
  token result;
  int c = Next_Char();
  while (c != EOF && Is_Space(c)) c = Next_Char();
  if (c == EOF) return result;
  result.got = true;
  while (c != EOF && !Is_Space(c)) {
    if (result.length < cap) result.text += static_cast<char>(c);
    ++result.length;
    c = Next_Char();
  }
  return result;
}

token Ask(std::string_view prompt, answer_mode mode, std::size_t cap,
          std::vector<std::string> words) {
  Print_Out(prompt);
  Terminal_Prompt(prompt, mode, std::move(words));
  return Read_Token(cap);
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
