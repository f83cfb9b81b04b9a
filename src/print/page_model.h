// The page model: pages of 10 lines of 30 columns, shared by the estimate of a
// job and the print worker so that a job is charged exactly the pages it
// prints. A space takes a column; a printable byte (0x21-0x7E) takes a column
// and a unit of ink; a line end completes a line; every other byte takes
// nothing. When a byte makes the column reach 30 the line wraps (that byte
// begins the new line); the tenth completed line ends the page.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

inline constexpr int page_columns = 30;
inline constexpr int page_lines = 10;

struct page_layout {
  int column = 0;                // characters placed on the current line
  int line = 0;                  // lines completed on the current page
  std::int64_t ink = 0;          // printable characters seen
  std::int64_t page_breaks = 0;  // pages completed

  bool operator==(const page_layout&) const = default;
};

// A counter as the int the rest of the program keeps; counts beyond its
// range (a job of gigabytes) stop at its largest value.
inline int Clamp_Count(std::int64_t count) {
  return count > INT32_MAX ? INT32_MAX : static_cast<int>(count);
}

// What stepping one byte made happen, as bit flags.
inline constexpr unsigned step_wrapped = 1;
inline constexpr unsigned step_page_break = 2;

// Applies one byte's effect, then the wrap, then the page break. Returns the
// flags of the events that fired.
unsigned Step_Page(page_layout& layout, unsigned char byte);

// Applies a block of bytes; the result equals stepping each byte in turn,
// however a pass is cut into blocks. Runs the fastest path of this processor.
void Layout_Block(page_layout& layout, const unsigned char* data, std::size_t size);

// The ways Layout_Block can classify the bytes, all with the same result:
// 64-bit words in plain C++ on any processor, SSE2 or AVX2 vectors on x86-64.
enum class layout_path { words, sse2, avx2 };

// The paths this processor can run, slowest first; the last is the one
// Layout_Block takes.
std::span<const layout_path> Layout_Paths();

// Layout_Block through the given path; a path the processor cannot run falls
// back to words.
void Layout_Block_With(layout_path path, page_layout& layout, const unsigned char* data,
                       std::size_t size);
