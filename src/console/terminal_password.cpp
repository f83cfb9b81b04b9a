// The front end's password reader: a hidden prompt's keys read as they come,
// with echo off, and the line they make by its erase keys alone; none of its
// keys reaches the editor, the screen or the history.
#include "console/terminal_password.h"

#include "console/front_end.h"
#include "console/terminal_escape.h"
#include "console/terminal_keys.h"

bool Read_Hidden_Line(front_end& term, std::string& out) {
  Wait_Out_Suspend(term);
  term.hidden = true;
  bool pushed = term.modes->Push(term.hidden_settings);
  bool got = true;
  for (;;) {
    auto end = term.typed.find_first_of("\r\n\x04");
    auto clear = term.typed.find('\x0c');  // Ctrl-L
    if (clear != std::string::npos && clear < end) {
      term.typed.erase(clear, 1);
      Redraw_On_Clear(term);
      continue;
    }
    if (end != std::string::npos && term.typed[end] == '\x04') {
      // Ctrl-D: the end of input on an empty answer, otherwise nothing.
      std::string before = Apply_Erase_Keys(std::string_view(term.typed).substr(0, end));
      term.typed.erase(end, 1);
      if (!before.empty()) continue;
      term.typed.erase(0, end);
      out.clear();
      got = false;
      break;
    }
    if (end != std::string::npos) {
      out = Apply_Erase_Keys(std::string_view(term.typed).substr(0, end)) + "\n";
      term.typed.erase(0, end + 1);
      Write_Screen(term, "\n");  // the line end that was not echoed
      break;
    }
    keys_wait got_keys = Read_Keys(term);
    if (got_keys == keys_wait::cancelled) {
      out.clear();
      got = false;
      break;
    }
    if (got_keys != keys_wait::read) {
      out = Apply_Erase_Keys(term.typed);  // the last line, cut by the end of input
      term.typed.clear();
      got = !out.empty();
      break;
    }
  }
  if (pushed) term.modes->Pop();
  term.hidden = false;
  return got;
}

std::string Apply_Erase_Keys(std::string_view keys) {
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  auto continuation = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
  std::string out;
  while (!keys.empty()) {
    char c = keys.front();
    std::size_t used = 1;
    if (c == '\x7f' || c == '\b') {
      // A whole character, however many bytes it took.
      while (!out.empty() && continuation(out.back())) out.pop_back();
      if (!out.empty()) out.pop_back();
    } else if (c == '\x15') {
      out.clear();
    } else if (c == '\x17') {
      while (!out.empty() && blank(out.back())) out.pop_back();
      while (!out.empty() && !blank(out.back())) out.pop_back();
    } else if (c == '\x1b') {
      escape_key key = Read_Escape_Key(keys);
      used = key.length > 0 ? key.length : keys.size();  // cut by the line's end: all of it
      if (key.action == key_action::text && key.text != '\r') out += key.text;
    } else if (static_cast<unsigned char>(c) >= 0x20) {
      out += c;
    }
    keys.remove_prefix(used);
  }
  return out;
}
