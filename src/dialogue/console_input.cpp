// Tokens from a console's input and the checks made on them. The console's
// thread only.
#include "dialogue/console_input.h"

#include <cstdio>
#include <utility>

#include "console/console_io.h"
#include "console/output.h"
#include "os/text.h"

token Read_Token(console& c, std::size_t cap) {
  token result;
  int ch = c.io->Next_Char();
  while (ch != EOF && Is_Space(ch)) ch = c.io->Next_Char();
  if (ch == EOF) return result;
  result.got = true;
  control_finder control;
  while (ch != EOF && !Is_Space(ch)) {
    if (result.length < cap) result.text += static_cast<char>(ch);
    ++result.length;
    control.Add(static_cast<char>(ch));
    ch = c.io->Next_Char();
  }
  result.control = control.Found();
  return result;
}

namespace {

// Turns the echo of c's input off for the life of the guard, where c's I/O
// does so, and puts it back at the end with the line end that was not
// echoed. The console's end wakes its read before anything else, so the
// echo is always put back here.
class hidden_echo {
 public:
  hidden_echo(console& c, bool hide) : console_(c), hidden_(hide && c.io->Echo_Off()) {}
  hidden_echo(const hidden_echo&) = delete;
  hidden_echo& operator=(const hidden_echo&) = delete;
  ~hidden_echo() {
    if (!hidden_) return;
    console_.io->Echo_On();
    Print_Out(console_, "\n");
  }

 private:
  console& console_;
  bool hidden_;
};

}  // namespace

token Ask(console& c, std::string_view prompt, answer_mode mode, std::size_t cap,
          std::vector<std::string> words) {
  hidden_echo quiet(c, mode == answer_mode::password);
  // A cancel that came between two prompts drops the pass before the next.
  Throw_If_Cancelled(c);
  Print_Out(c, prompt);
  c.io->Prompt(prompt, mode, std::move(words));
  return Read_Token(c, cap);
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
