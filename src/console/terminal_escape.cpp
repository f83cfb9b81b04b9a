// The escape parser: what the escape sequence of a key (CSI, SS3, xterm's
// modifiers, Alt with a key) does to an answer. Pure, and tested on its own.
#include "console/terminal_escape.h"

namespace {

// The key that xterm's parameters name: the first is the key of a "~"
// sequence, the second its modifiers plus one (2 Shift, 3 Alt, 5 Ctrl, ...).
int Sequence_Number(std::string_view params, std::size_t index) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < index; ++i) {
    start = params.find(';', start);
    if (start == std::string_view::npos) return 0;
    ++start;
  }
  int value = 0;
  for (std::size_t i = start; i < params.size() && params[i] >= '0' && params[i] <= '9'; ++i)
    value = value > 1000 ? value : value * 10 + (params[i] - '0');
  return value;
}

// The arrows: a word with Ctrl or Alt, a character otherwise; up and down
// with a modifier do nothing.
key_action Arrow(char final_byte, int modifiers) {
  bool word = modifiers > 1 && ((modifiers - 1) & (2 | 4)) != 0;
  switch (final_byte) {
    case 'A': return modifiers > 1 ? key_action::none : key_action::history_back;
    case 'B': return modifiers > 1 ? key_action::none : key_action::history_forward;
    case 'C': return word ? key_action::word_right : key_action::right;
    case 'D': return word ? key_action::word_left : key_action::left;
    default: return key_action::none;
  }
}

key_action Csi_Action(std::string_view params, char final_byte) {
  if (!params.empty() && (params[0] < '0' || params[0] > '9') && params[0] != ';')
    return key_action::none;  // private sequences, replies of the terminal
  int modifiers = Sequence_Number(params, 1);
  switch (final_byte) {
    case 'A':
    case 'B':
    case 'C':
    case 'D': return Arrow(final_byte, modifiers);
    case 'c': return key_action::right;  // rxvt's Shift with the arrows
    case 'd': return key_action::left;
    case 'H': return key_action::home;
    case 'F': return key_action::end;
    case '~':
      switch (Sequence_Number(params, 0)) {
        case 1:
        case 7: return key_action::home;
        case 3: return key_action::delete_next;
        case 4:
        case 8: return key_action::end;
        default: return key_action::none;  // Insert, PgUp, PgDn, F1-F20, paste marks
      }
    default: return key_action::none;  // F1-F4 with modifiers, Shift-Tab, the rest
  }
}

key_action Ss3_Action(char final_byte, char& text) {
  switch (final_byte) {
    case 'A':
    case 'B':
    case 'C':
    case 'D': return Arrow(final_byte, 1);
    case 'c': return key_action::word_right;  // rxvt's Ctrl with the arrows
    case 'd': return key_action::word_left;
    case 'H': return key_action::home;
    case 'F': return key_action::end;
    case 'M': text = '\r'; return key_action::text;
    default: break;
  }
  // The application keypad: j to y stand for * + , - . / and the digits,
  // X for =.
  static constexpr std::string_view keypad = "*+,-./0123456789";
  if (final_byte >= 'j' && final_byte <= 'y') {
    text = keypad[static_cast<std::size_t>(final_byte - 'j')];
    return key_action::text;
  }
  if (final_byte == 'X') {
    text = '=';
    return key_action::text;
  }
  return key_action::none;  // F1-F4 and the rest
}

}  // namespace

escape_key Read_Escape_Key(std::string_view bytes) {
  escape_key key;
  if (bytes.size() < 2) return key;
  std::size_t at = 1;
  bool alt = false;
  if (bytes[1] == '\x1b' && bytes.size() > 2 && (bytes[2] == '[' || bytes[2] == 'O')) {
    alt = true;  // Alt with a key of its own sequence
    at = 2;
  }
  char kind = bytes[at];
  if (kind != '[' && kind != 'O') {
    // Alt with a key: the word keys of Emacs, and nothing for the rest.
    key.length = 2;
    auto byte = static_cast<unsigned char>(kind);
    if (byte >= 0x80 || (byte < 0x20 && kind != '\x1b' && kind != '\b')) {
      // A character of its own goes on as typed; Escape, then a control key,
      // keeps that key's meaning.
      key.length = 1;
    } else if (kind == 'b' || kind == 'B') {
      key.action = key_action::word_left;
    } else if (kind == 'f' || kind == 'F') {
      key.action = key_action::word_right;
    } else if (kind == 'd' || kind == 'D') {
      key.action = key_action::delete_word_right;
    } else if (kind == '\x7f' || kind == '\b') {
      key.action = key_action::delete_word_left;
    }
    return key;
  }
  constexpr std::size_t longest = 32;  // longer than any key's sequence
  std::size_t params = at + 1;
  for (std::size_t i = params; i < bytes.size(); ++i) {
    auto byte = static_cast<unsigned char>(bytes[i]);
    if (byte >= 0x40 && byte <= 0x7e) {
      key.length = i + 1;
      std::string_view inside = bytes.substr(params, i - params);
      if (kind == '[') {
        key.action = Csi_Action(inside, bytes[i]);
      } else {
        key.action = Ss3_Action(bytes[i], key.text);
      }
      if (alt && key.action == key_action::left) key.action = key_action::word_left;
      if (alt && key.action == key_action::right) key.action = key_action::word_right;
      return key;
    }
    if (byte < 0x20 || byte > 0x7e || i - params >= longest) {
      key.length = i;  // cut short: the byte that ends it is a key of its own
      return key;
    }
  }
  return key;  // not whole yet
}
