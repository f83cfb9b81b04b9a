// The answers of a console's prompts at its terminal: the prompt they
// answer named, each answer line read (in the editor, or by the password
// reader at a hidden prompt) and handed out one character at a time to the
// token reader, a used line kept in the history.
#include <string>
#include <utility>

#include "console/console.h"
#include "console/front_end.h"
#include "console/terminal.h"
#include "console/terminal_editor.h"
#include "console/terminal_keys.h"
#include "console/terminal_password.h"

void Terminal_Prompt(front_end& term, std::string_view prompt, answer_mode mode,
                     std::vector<std::string> words) {
  term.prompt_answered = false;
  term.prompt_line_read = false;
  while (!prompt.empty() && prompt.back() == '\n') prompt.remove_suffix(1);
  auto start = prompt.rfind('\n');
  term.prompt_line =
      std::string(start == std::string_view::npos ? prompt : prompt.substr(start + 1));
  term.mode = mode;
  term.words = std::move(words);
}

int Terminal_Get_Char(front_end& term) {
  for (;;) {
    if (term.used < term.line.size()) {
      if (term.mode == answer_mode::password) term.line_secret = true;
      auto ch = static_cast<unsigned char>(term.line[term.used++]);
      if (ch != ' ' && ch != '\t' && ch != '\n' && ch != '\r') term.prompt_answered = true;
      return ch;
    }
    if (term.ended) return EOF;
    Keep_In_History(term);
    // A continue that came while no answer was being edited needs no
    // redraw; a resize still does its work, and a suspend is taken.
    Take_Signal_Events(term);
    // A line that answered nothing: the prompt is asked again below it.
    if (term.prompt_line_read && !term.prompt_answered) Write_Screen(term, term.prompt_line + "\n");
    term.prompt_line_read = true;
    bool hidden = term.mode == answer_mode::password;
    bool got = hidden ? Read_Hidden_Line(term, term.line) : Read_Edited_Line(term, term.line);
    term.used = 0;
    term.line_secret = false;
    term.line_edited = got && !hidden;
    if (term.cancelled) {
      // The answer is dropped with whatever was typed after it. An edited
      // one stays on its line, the cursor after it: the next output's line
      // end ends it.
      term.cancelled = false;
      term.line.clear();
      term.typed.clear();
      term.editor_keys.clear();
      term.key_state = std::mbstate_t{};
      if (!hidden) term.screen_cursor = in_answer;
      throw pass_cancelled();
    }
    if (!got) {
      term.line.clear();
      term.ended = true;
      return EOF;
    }
  }
}
