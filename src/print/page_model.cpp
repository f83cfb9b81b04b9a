// The page model's rules, stepped byte by byte or applied to a whole block.
// Layout_Block handles each run of bytes between line ends at once: only the
// number of column-taking bytes in a run matters, so its wraps and page
// breaks follow by arithmetic from that count.
#include "print/page_model.h"

#include <cstdint>
#include <cstring>

namespace {

// True for a layout that stepping produces: column 0-29 and line 0-9.
bool Is_Settled(const page_layout& layout) {
  return layout.column >= 0 && layout.column < page_columns && layout.line >= 0 &&
         layout.line < page_lines;
}

struct run_count {
  std::size_t columns = 0;  // bytes that take a column (0x20-0x7E)
  std::size_t spaces = 0;   // spaces among them (0x20), which take no ink
};

constexpr std::uint64_t Lanes(std::uint8_t byte) { return 0x0101010101010101ULL * byte; }

// The number of lanes that hold 0x80, in a word whose lanes are 0x80 or 0:
// shifted down, each lane is 0 or 1; multiplying by 0x0101...01 sums every
// lane into the top byte (the sum is at most 8, so nothing carries out).
std::size_t Count_Marked(std::uint64_t marked) {
  return static_cast<std::size_t>(((marked >> 7) * Lanes(1)) >> 56);
}

// Counts one run of bytes that holds no line end, eight bytes at a time:
// each byte's class is found in its own lane of a 64-bit word, with no carry
// between lanes.
run_count Count_Run(const unsigned char* data, std::size_t size) {
  run_count count;
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, data + i, sizeof word);
    // Each lane's low seven bits, so that adding to a lane never carries into
    // the next one (at most 0x7F + 0x7F = 0xFE).
    std::uint64_t low = word & Lanes(0x7F);
    // Adding 0x80 - k sets a lane's top bit exactly when its low bits are k or
    // more: here k = 0x20 (space) and k = 0x7F (delete).
    std::uint64_t from_space = low + Lanes(0x80 - 0x20);
    std::uint64_t from_delete = low + Lanes(0x80 - 0x7F);
    // A byte takes a column when it is 0x20 to 0x7E: low bits at least 0x20,
    // below 0x7F, and its own top bit clear (~word).
    std::uint64_t columns = from_space & ~from_delete & ~word & Lanes(0x80);
    // A lane of spaced is zero exactly where a space stood. Adding 0x7F to its
    // low bits sets the top bit for any nonzero low bits; or-ing spaced adds
    // its own top bit; so the top bit stays clear only for a zero lane.
    std::uint64_t spaced = word ^ Lanes(0x20);
    std::uint64_t spaces = ~(((spaced & Lanes(0x7F)) + Lanes(0x7F)) | spaced) & Lanes(0x80);
    count.columns += Count_Marked(columns);
    count.spaces += Count_Marked(spaces);
  }
  for (; i < size; ++i) {
    unsigned char byte = data[i];
    count.columns += static_cast<unsigned char>(byte - 0x20) < 0x5F;
    count.spaces += byte == 0x20;
  }
  return count;
}

// Completes lines, breaking a page at every tenth. Stepping adds one line at
// a time and breaks as soon as line reaches 10, so the breaks are the whole
// tens passed.
void Add_Lines(page_layout& layout, std::int64_t lines) {
  std::int64_t total = layout.line + lines;
  layout.page_breaks += total / page_lines;
  layout.line = static_cast<int>(total % page_lines);
}

}  // namespace

unsigned Step_Page(page_layout& layout, unsigned char byte) {
  unsigned events = 0;
  if (byte == 0x20) {
    ++layout.column;
  } else if (byte >= 0x21 && byte <= 0x7E) {
    ++layout.column;
    ++layout.ink;
  } else if (byte == 0x0A) {
    ++layout.line;
    layout.column = 0;
  }
  if (layout.column > page_columns - 1) {
    ++layout.line;
    layout.column = 0;
    events |= step_wrapped;
  }
  if (layout.line >= page_lines) {
    layout.line = 0;
    ++layout.page_breaks;
    events |= step_page_break;
  }
  return events;
}

void Layout_Block(page_layout& layout, const unsigned char* data, std::size_t size) {
  const unsigned char* end = data + size;
  // A layout set by hand outside the ranges stepping keeps is stepped until
  // it settles, so the arithmetic below may rely on them.
  while (data != end && !Is_Settled(layout)) Step_Page(layout, *data++);
  while (data != end) {
    const void* found = std::memchr(data, '\n', static_cast<std::size_t>(end - data));
    const unsigned char* run_end = found ? static_cast<const unsigned char*>(found) : end;
    run_count run = Count_Run(data, static_cast<std::size_t>(run_end - data));
    layout.ink += static_cast<std::int64_t>(run.columns - run.spaces);
    // Within a run the column counts up and wraps to 0 at every 30th.
    std::int64_t columns = layout.column + static_cast<std::int64_t>(run.columns);
    layout.column = static_cast<int>(columns % page_columns);
    Add_Lines(layout, columns / page_columns);
    if (run_end == end) break;
    layout.column = 0;
    Add_Lines(layout, 1);
    data = run_end + 1;
  }
}
