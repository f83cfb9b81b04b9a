// The page model's rules, stepped byte by byte or applied to a whole block.
// Layout_Block takes a block 64 bytes at a time: three bit masks say which of
// the 64 bytes take a column, which take ink and which end a line, and the
// counts of their bits give what stepping the bytes would add up. Only the
// making of the masks differs between processors; the counting is shared.
#include "print/page_model.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

// True for a layout that stepping produces: column 0-29 and line 0-9.
bool Is_Settled(const page_layout& layout) {
  return layout.column >= 0 && layout.column < page_columns && layout.line >= 0 &&
         layout.line < page_lines;
}

constexpr std::size_t step_size = 64;

// The classes of the 64 bytes of one step; bit i stands for byte i.
struct step_masks {
  std::uint64_t columns = 0;    // 0x20-0x7E, a space or a printable byte: one column each
  std::uint64_t printable = 0;  // 0x21-0x7E: one unit of ink each
  std::uint64_t line_ends = 0;  // 0x0A
};

// What a block has added up so far.
//
// Between two line ends only the column bytes move the layout: each adds one
// to the column, and the one that brings it to 30 wraps it back to 0 and
// completes a line. So from column c (0-29), n of them wrap (c + n) / 30
// times and leave the column at (c + n) % 30, whatever other bytes lie among
// them. A line end completes one line and sets the column to 0. So run counts the column bytes
// since the last line end, starting from the column the block began at, and a line end adds run /
// 30 + 1 lines.
struct block_count {
  std::uint64_t run = 0;
  std::uint64_t lines = 0;  // lines completed in the block: by line ends and by wraps
  std::uint64_t ink = 0;
};

std::uint64_t Bits(std::uint64_t mask) { return static_cast<std::uint64_t>(std::popcount(mask)); }

// The wraps of the runs that begin and end inside one step: inner holds
// their column bytes, later_ends the line ends that close them. Needed only
// when such runs may hold 30 columns and are more than one.
std::uint64_t Inner_Wraps(std::uint64_t inner, std::uint64_t later_ends) {
  std::uint64_t wraps = 0;
  for (; later_ends != 0; later_ends &= later_ends - 1) {
    std::uint64_t before = (later_ends & (0 - later_ends)) - 1;  // bits below this line end
    wraps += Bits(inner & before) / page_columns;
    inner &= ~before;
  }
  return wraps;
}

// Adds one step's bytes to the count, as stepping them one by one would.
[[gnu::always_inline]] inline void Count_Step(block_count& count, const step_masks& step) {
  count.ink += Bits(step.printable);
  const std::uint64_t ends = step.line_ends;
  const std::uint64_t first = ends & (0 - ends);  // the first line end's bit; 0 without one
  const std::uint64_t before_first = first - 1;   // every bit without a line end
  // Bits up to the last line end (bit 0 alone without one, then unused).
  const std::uint64_t to_last = ~std::uint64_t{0} >> std::countl_zero(ends | 1);
  // The run carried in goes on to the first line end, or through the step.
  const std::uint64_t closed = count.run + Bits(step.columns & before_first);
  // The column bytes between the first and the last line end form the runs
  // wholly inside the step, each of at most 62 bytes. When they are fewer
  // than 30 none of those runs wraps; when there is one run at most (two line
  // ends or fewer) its wraps are their count / 30.
  const std::uint64_t inner = step.columns & ~(before_first | first) & to_last;
  std::uint64_t inner_wraps = Bits(inner) / page_columns;
  if (inner_wraps != 0 && Bits(ends) > 2) [[unlikely]]
    inner_wraps = Inner_Wraps(inner, ends & (ends - 1));
  // Without a line end the run just grows; with one, the closed run's wraps
  // and every line end complete lines, and the run begins again after the
  // last line end. Selected by a mask rather than a branch, as steps with and
  // without line ends alternate unpredictably in text.
  const std::uint64_t none = ends == 0 ? ~std::uint64_t{0} : 0;
  count.lines += ((closed / page_columns) & ~none) + Bits(ends) + inner_wraps;
  count.run = (closed & none) | (Bits(step.columns & ~to_last) & ~none);
}

// Counts a block with the given way of making the masks: its whole steps,
// then the rest padded with zero bytes, which take nothing. Each path below
// instantiates it in a function of its own, flattened so that the masks and
// the counting are one loop compiled for that path's instructions.
template <step_masks (*Classify)(const unsigned char*)>
void Count_Block(block_count& out, const unsigned char* data, std::size_t size) {
  block_count count = out;  // kept in registers through the loop
  const unsigned char* end = data + size;
  const unsigned char* steps_end = data + size / step_size * step_size;
  for (; data != steps_end; data += step_size) Count_Step(count, Classify(data));
  if (data != end) {
    std::array<unsigned char, step_size> rest{};
    std::memcpy(rest.data(), data, static_cast<std::size_t>(end - data));
    Count_Step(count, Classify(rest.data()));
  }
  out = count;
}

// ---- Masks from 64-bit words: any processor --------------------------------

constexpr std::uint64_t Lanes(std::uint8_t byte) { return 0x0101010101010101ULL * byte; }

// Gathers the top bits of a word's eight byte lanes (all its other bits 0)
// into eight bits, lane 0 lowest: each lane's bit lands at a bit of its own
// in the top byte of the product, with no carries.
std::uint64_t Gather_Tops(std::uint64_t tops) {
  return ((tops >> 7) * 0x0102040810204080ULL) >> 56;
}

step_masks Classify_Words(const unsigned char* data) {
  step_masks step;
#pragma GCC unroll 8
  for (std::size_t part = 0; part < 8; ++part) {
    std::uint64_t word = 0;
    std::memcpy(&word, data + 8 * part, sizeof word);
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    // In each lane, low is the byte without its top bit; adding at most 0x80
    // to it stays inside the lane, and the lane's top bit tells the result.
    // A lane of other is 0 only at a line end: adding 0x7F to its low bits
    // sets the top bit for any other value, or its own top bit is set.
    const std::uint64_t low = word & Lanes(0x7F);
    const std::uint64_t ascii = ~word & Lanes(0x80);            // byte < 0x80
    const std::uint64_t below_delete = ~(low + Lanes(0x01));    // low < 0x7F
    const std::uint64_t from_space = low + Lanes(0x80 - 0x20);  // low >= 0x20
    const std::uint64_t from_bang = low + Lanes(0x80 - 0x21);   // low >= 0x21
    const std::uint64_t other = word ^ Lanes(0x0A);
    const std::uint64_t line_end = ~(((other & Lanes(0x7F)) + Lanes(0x7F)) | other);
    const std::size_t shift = 8 * part;
    step.columns |= Gather_Tops(from_space & below_delete & ascii) << shift;
    step.printable |= Gather_Tops(from_bang & below_delete & ascii) << shift;
    step.line_ends |= Gather_Tops(line_end & Lanes(0x80)) << shift;
  }
  return step;
}

[[gnu::flatten]] void Count_Words(block_count& count, const unsigned char* data, std::size_t size) {
  Count_Block<Classify_Words>(count, data, size);
}

// ---- Masks from SSE2 and AVX2 vectors: x86-64 ------------------------------
//
// As a signed byte, byte + 1 lies in 0x21-0x7F exactly for the column bytes
// 0x20-0x7E: 0x7F becomes -128, the bytes from 0x80 up are negative, and 0xFF
// becomes 0. So one add and two signed compares give the column and the
// printable bytes; movemask turns a compare's lanes into bits.

#if defined(__x86_64__)

step_masks Classify_Sse2(const unsigned char* data) {
  const __m128i one = _mm_set1_epi8(1);
  const __m128i after_space = _mm_set1_epi8(0x20);
  const __m128i after_bang = _mm_set1_epi8(0x21);
  const __m128i line_end = _mm_set1_epi8(0x0A);
  step_masks step;
#pragma GCC unroll 4
  for (std::size_t part = 0; part < 4; ++part) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i_u*>(data + 16 * part));
    const __m128i shifted = _mm_add_epi8(bytes, one);
    const std::size_t shift = 16 * part;
    auto bits = [shift](__m128i lanes) {
      return static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(lanes)))
             << shift;
    };
    step.columns |= bits(_mm_cmpgt_epi8(shifted, after_space));
    step.printable |= bits(_mm_cmpgt_epi8(shifted, after_bang));
    step.line_ends |= bits(_mm_cmpeq_epi8(bytes, line_end));
  }
  return step;
}

[[gnu::flatten]] void Count_Sse2(block_count& count, const unsigned char* data, std::size_t size) {
  Count_Block<Classify_Sse2>(count, data, size);
}

// The AVX2 path also counts bits with popcnt and takes blsi from BMI1; every
// processor with AVX2 has both.
__attribute__((target("avx2,bmi,popcnt"))) step_masks Classify_Avx2(const unsigned char* data) {
  const __m256i one = _mm256_set1_epi8(1);
  const __m256i after_space = _mm256_set1_epi8(0x20);
  const __m256i after_bang = _mm256_set1_epi8(0x21);
  const __m256i line_end = _mm256_set1_epi8(0x0A);
  step_masks step;
#pragma GCC unroll 2
  for (std::size_t part = 0; part < 2; ++part) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i_u*>(data + 32 * part));
    const __m256i shifted = _mm256_add_epi8(bytes, one);
    const std::size_t shift = 32 * part;
    step.columns |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(
                        _mm256_movemask_epi8(_mm256_cmpgt_epi8(shifted, after_space))))
                    << shift;
    step.printable |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(
                          _mm256_movemask_epi8(_mm256_cmpgt_epi8(shifted, after_bang))))
                      << shift;
    step.line_ends |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(
                          _mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, line_end))))
                      << shift;
  }
  return step;
}

[[gnu::flatten]] __attribute__((target("avx2,bmi,popcnt"))) void Count_Avx2(
    block_count& count, const unsigned char* data, std::size_t size) {
  Count_Block<Classify_Avx2>(count, data, size);
}

#endif

}  // namespace

std::span<const layout_path> Layout_Paths() {
#if defined(__x86_64__)
  static constexpr layout_path with_avx2[] = {layout_path::words, layout_path::sse2,
                                              layout_path::avx2};
  static const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") &&
                           __builtin_cpu_supports("popcnt");
  return avx2 ? std::span<const layout_path>(with_avx2)
              : std::span<const layout_path>(with_avx2, 2);
#else
  static constexpr layout_path words_only[] = {layout_path::words};
  return words_only;
#endif
}

namespace {

bool Is_Supported(layout_path path) {
  std::span<const layout_path> paths = Layout_Paths();
  return std::find(paths.begin(), paths.end(), path) != paths.end();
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

void Layout_Block_With(layout_path path, page_layout& layout, const unsigned char* data,
                       std::size_t size) {
  const unsigned char* end = data + size;
  // A layout set by hand outside the ranges stepping keeps is stepped until
  // it settles, so the counting may rely on them.
  while (data != end && !Is_Settled(layout)) Step_Page(layout, *data++);
  if (data == end) return;
  block_count count;
  count.run = static_cast<std::uint64_t>(layout.column);
  const auto rest = static_cast<std::size_t>(end - data);
  if (!Is_Supported(path)) path = layout_path::words;
  switch (path) {
#if defined(__x86_64__)
    case layout_path::avx2: Count_Avx2(count, data, rest); break;
    case layout_path::sse2: Count_Sse2(count, data, rest); break;
#endif
    default: Count_Words(count, data, rest); break;
  }
  // The run left open wraps as it stands; the next block goes on from its
  // column. Each byte completes one line at most and stepping breaks the
  // page as soon as the line reaches 10, so the page breaks of the block are
  // the whole tens passed from the line it began at.
  const std::uint64_t lines =
      static_cast<std::uint64_t>(layout.line) + count.lines + count.run / page_columns;
  layout.column = static_cast<int>(count.run % page_columns);
  layout.line = static_cast<int>(lines % page_lines);
  layout.page_breaks += static_cast<std::int64_t>(lines / page_lines);
  layout.ink += static_cast<std::int64_t>(count.ink);
}

void Layout_Block(page_layout& layout, const unsigned char* data, std::size_t size) {
  static const layout_path fastest = Layout_Paths().back();
  Layout_Block_With(fastest, layout, data, size);
}
