// The names a console's user typed, as its console program read them from
// standard input and relayed them to the printer: split as the printer
// splits answers (at whitespace), the latest typed_names_kept of them. A
// console of another user's printer opens a file only when the printer asks
// for one of these names, so the printer can never make it open a name of
// its own choosing.
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>

inline constexpr std::size_t typed_names_kept = 256;

class typed_names {
 public:
  // Notes what was read from standard input; a name not yet ended by
  // whitespace waits for the next read, or for End.
  void Note(std::string_view text);
  // The input has ended: the name being typed, if any, is complete.
  void End() { End_Name(); }
  // Whether name is one of the names kept.
  bool Typed(std::string_view name) const;

 private:
  void End_Name();

  std::deque<std::string> names_;
  std::string name_;  // the name being typed
  bool name_too_long_ = false;
};
