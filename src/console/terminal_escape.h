// The escape parser of the front end's keys: what the escape sequence of a
// key does to an answer.
#pragma once

#include <cstddef>
#include <string_view>

// What the escape sequence of a key does to an answer.
enum class key_action {
  none,  // nothing: PgUp, Insert, the function keys, unknown sequences
  left,  // one character
  right,
  word_left,  // Ctrl or Alt with an arrow
  word_right,
  home,
  end,
  delete_next,        // Delete
  delete_word_left,   // Alt-Backspace
  delete_word_right,  // Alt-D
  history_back,       // Up
  history_forward,    // Down
  text,               // a key of the application keypad that stands for a character
};
struct escape_key {
  std::size_t length = 0;  // bytes of the sequence; 0 while it is not whole
  key_action action = key_action::none;
  char text = 0;  // the character, for key_action::text
};
// Reads the key whose sequence starts bytes, which begins with ESC: a CSI or
// SS3 sequence (xterm's modifiers included), Alt with a key (ESC and the
// key), or Alt with a sequence (ESC ESC [ D). A byte that cannot continue a
// sequence ends it there, as a sequence of nothing.
escape_key Read_Escape_Key(std::string_view bytes);
