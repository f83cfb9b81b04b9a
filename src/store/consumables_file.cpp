// consumables.txt: the ink and paper levels, two signed decimal integers
// separated by one space, ink first, no line end ("%d %d"). Readers accept any
// whitespace around the numbers. The program never creates the file.
#include <fcntl.h>

#include <charconv>
#include <limits>

#include "file_util.h"
#include "store.h"

std::mutex data_file_lock;

namespace {

// Parses one optionally signed decimal integer at text[i], advancing i.
bool Parse_Int(std::string_view text, std::size_t& i, int& out) {
  std::size_t start = i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  std::size_t digits = i;
  long long value = 0;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    value = value * 10 + (text[i] - '0');
    if (value > 1LL + std::numeric_limits<int>::max()) return false;
    ++i;
  }
  if (i == digits) {
    i = start;
    return false;
  }
  if (negative) value = -value;
  if (value > std::numeric_limits<int>::max() || value < std::numeric_limits<int>::min())
    return false;
  out = static_cast<int>(value);
  return true;
}

file_status Read_Levels_Locked(levels& out, bool writable) {
  std::string text;
  file_status status = Read_Whole_File(consumables_file, writable ? O_RDWR : O_RDONLY, text);
  if (status != file_status::ok) return status;
  return Parse_Levels(text, out) ? file_status::ok : file_status::malformed;
}

}  // namespace

bool operator==(const levels& a, const levels& b) { return a.ink == b.ink && a.paper == b.paper; }

bool Parse_Levels(std::string_view text, levels& out) {
  std::size_t i = 0;
  levels value;
  while (i < text.size() && Is_Space(text[i])) ++i;
  if (!Parse_Int(text, i, value.ink)) return false;
  if (i >= text.size() || !Is_Space(text[i])) return false;
  while (i < text.size() && Is_Space(text[i])) ++i;
  if (!Parse_Int(text, i, value.paper)) return false;
  while (i < text.size() && Is_Space(text[i])) ++i;
  if (i != text.size()) return false;
  out = value;
  return true;
}

std::string Format_Levels(const levels& value) {
  return std::to_string(value.ink) + " " + std::to_string(value.paper);
}

file_status Read_Levels(levels& out, bool writable) {
  std::lock_guard lock(data_file_lock);
  return Read_Levels_Locked(out, writable);
}

file_status Write_Levels(const levels& value) {
  std::lock_guard lock(data_file_lock);
  return Replace_File(consumables_file, Format_Levels(value));
}

file_status Charge_Levels(int ink, int pages) {
  std::lock_guard lock(data_file_lock);
  levels value;
  file_status status = Read_Levels_Locked(value, true);
  if (status != file_status::ok) return status;
  value.ink -= ink;
  value.paper -= pages;
  return Replace_File(consumables_file, Format_Levels(value));
}
