#include "print/page_model.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <random>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "env_wrapper.h"
#include "layout_path_name.h"
#include "print/job_file.h"
#include "temp_dir.h"

namespace {

using bytes = std::vector<unsigned char>;

bytes Of(const std::string& text) { return bytes(text.begin(), text.end()); }

bytes Repeat(const bytes& part, int times) {
  bytes out;
  for (int i = 0; i < times; ++i) out.insert(out.end(), part.begin(), part.end());
  return out;
}

bytes Join(std::initializer_list<bytes> parts) {
  bytes out;
  for (const bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// The rules applied one byte at a time: the reference for everything else.
page_layout Step_All(page_layout layout, const bytes& data, std::size_t from = 0,
                     std::size_t to = SIZE_MAX) {
  to = std::min(to, data.size());
  for (std::size_t i = from; i < to; ++i) Step_Page(layout, data[i]);
  return layout;
}

std::string Show(const page_layout& l) {
  return "column " + std::to_string(l.column) + " line " + std::to_string(l.line) + " ink " +
         std::to_string(l.ink) + " page_breaks " + std::to_string(l.page_breaks);
}

void Expect_Same(const page_layout& fast, const page_layout& stepped) {
  EXPECT_EQ(fast.column, stepped.column);
  EXPECT_EQ(fast.line, stepped.line);
  EXPECT_EQ(fast.ink, stepped.ink);
  EXPECT_EQ(fast.page_breaks, stepped.page_breaks);
}

// The layout's edge cases: byte classes, the wrap at the 30th column and the
// page break at the 10th completed line, whole block and byte by byte alike.
TEST(PageModel, LaysOutEdgeCases) {
  struct row {
    const char* name;
    bytes input;
    page_layout expected;  // column, line, ink, page_breaks
  };
  const bytes five = Of("abcde\n");
  const bytes high_40 = Repeat(bytes{0xB0, 0xA1}, 20);
  const row rows[] = {
      {"empty file", {}, {0, 0, 0, 0}},
      {"45 printable, no line end: one wrap", Of(std::string(45, 'x')), {15, 1, 45, 0}},
      {"29 printable and a line end: no wrap", Of(std::string(29, 'x') + "\n"), {0, 1, 29, 0}},
      {"30 printable and a line end take two lines",
       Of(std::string(30, 'x') + "\n"),
       {0, 2, 30, 0}},
      {"31 printable", Of(std::string(31, 'x')), {1, 1, 31, 0}},
      {"59 printable", Of(std::string(59, 'x')), {29, 1, 59, 0}},
      {"60 printable: the second wrap", Of(std::string(60, 'x')), {0, 2, 60, 0}},
      {"61 printable", Of(std::string(61, 'x')), {1, 2, 61, 0}},
      {"ten lines of five: the tenth line end breaks the page", Repeat(five, 10), {0, 0, 50, 1}},
      {"nine line ends", Repeat(five, 9), {0, 9, 45, 0}},
      {"eleven line ends", Repeat(five, 11), {0, 1, 55, 1}},
      {"nine lines then 35 printable: the wrap breaks the page",
       Join({Repeat(five, 9), Of(std::string(35, 'y'))}),
       {5, 0, 80, 1}},
      {"300 printable: ten wraps make a page", Of(std::string(300, 'z')), {0, 0, 300, 1}},
      {"spaces take a column but no ink", Of(std::string(30, ' ')), {0, 1, 0, 0}},
      {"40 bytes of double-byte text: no ink, no wrap", high_40, {0, 0, 0, 0}},
      {"carriage return, tab, DEL and NUL take nothing",
       bytes{'\r', '\t', 0x7F, 0x00, 0x1F},
       {0, 0, 0, 0}},
      {"CR LF line ends count one line each", Repeat(Of("ab\r\n"), 10), {0, 0, 20, 1}},
      {"0xFF is a byte like any other", bytes{0xFF, 'a', 0xFF}, {1, 0, 1, 0}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    Expect_Same(Step_All({}, r.input), r.expected);
    for (layout_path path : Layout_Paths()) {
      SCOPED_TRACE(Layout_Path_Name(path));
      page_layout fast;
      Layout_Block_With(path, fast, r.input.data(), r.input.size());
      SCOPED_TRACE(Show(fast));
      Expect_Same(fast, r.expected);
    }
  }
}

// The print worker learns from the flags which byte wraps and which breaks a
// page; a wrap that completes the tenth line reports both.
TEST(PageModel, StepReportsWrapAndPageBreakOnTheirByte) {
  struct row {
    const char* name;
    bytes before;
    unsigned char byte;
    unsigned events;
  };
  const row rows[] = {
      {"29th printable", Of(std::string(28, 'x')), 'x', 0},
      {"30th printable wraps", Of(std::string(29, 'x')), 'x', step_wrapped},
      {"30th space wraps", Of(std::string(29, ' ')), ' ', step_wrapped},
      {"a high byte at column 29 does not wrap", Of(std::string(29, 'x')), 0xC0, 0},
      {"ninth line end", Repeat(Of("a\n"), 8), '\n', 0},
      {"tenth line end breaks", Repeat(Of("a\n"), 9), '\n', step_page_break},
      {"wrap completing the tenth line", Join({Repeat(Of("a\n"), 9), Of(std::string(29, 'b'))}),
       'b', step_wrapped | step_page_break},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    page_layout layout = Step_All({}, r.before);
    EXPECT_EQ(Step_Page(layout, r.byte), r.events);
  }
}

// Inputs aimed at the boundaries: every byte value, runs of 29 to 61 column
// bytes, line ends at the 9th to 11th line, carriage returns, high bytes.
std::vector<std::pair<std::string, bytes>> Crafted_Inputs() {
  std::vector<std::pair<std::string, bytes>> inputs;
  bytes every;
  for (int value = 0; value < 256; ++value) every.push_back(static_cast<unsigned char>(value));
  inputs.emplace_back("every byte value", every);
  inputs.emplace_back("every byte value, three times", Repeat(every, 3));
  for (int value = 0; value < 256; ++value) {
    // Each value placed where it could fire a wrap, and repeated past one.
    bytes at_edge =
        Join({Of(std::string(29, 'x')), bytes(31, static_cast<unsigned char>(value)), Of("y\n")});
    inputs.emplace_back("value " + std::to_string(value) + " at column 29", Repeat(at_edge, 11));
  }
  for (int columns : {29, 30, 31, 59, 60, 61}) {
    for (int lines : {9, 10, 11}) {
      for (const char* end : {"\n", "\r\n", ""}) {
        std::string line;
        for (int i = 0; i < columns; ++i)
          line += (i % 7 == 3) ? ' ' : static_cast<char>('A' + i % 26);
        inputs.emplace_back(std::to_string(lines) + " lines of " + std::to_string(columns) +
                                " columns ending " +
                                (*end == '\n' ? "LF"
                                 : *end       ? "CRLF"
                                              : "none"),
                            Repeat(Of(line + end), lines));
      }
    }
    bytes mixed = Join({Of(std::string(static_cast<std::size_t>(columns), 'k')),
                        Repeat(bytes{0xEA, 0xB0, 0x80}, 5), Of("\n")});
    inputs.emplace_back(std::to_string(columns) + " columns with high bytes", Repeat(mixed, 12));
  }
  // Several line ends inside one 64-byte step with runs between them around
  // the wrap, each pattern starting at every offset within a step, after
  // column bytes (a run carried into the step) or after high bytes.
  auto run = [](int columns) {
    bytes out;
    for (int i = 0; i < columns; ++i) {
      if (i % 9 == 4) out.push_back(0xE2);  // takes no column
      out.push_back(static_cast<unsigned char>(i % 5 == 2 ? ' ' : 'a' + i % 26));
    }
    return out;
  };
  const bytes end = Of("\n");
  const std::pair<const char*, bytes> in_one_step[] = {
      {"runs of 15 and 15", Join({end, run(15), end, run(15), end})},
      {"runs of 31 and 29", Join({end, run(31), end, run(29), end})},
      {"runs of 29 and 30", Join({end, run(29), end, run(30), end})},
      {"an empty run, then 31", Join({end, end, run(31), end})},
      {"runs of 10, 10, 10 and 10",
       Join({end, run(10), end, run(10), end, run(10), end, run(10), end})},
      {"one run of 60", Join({end, run(60), end})},
  };
  for (const auto& [name, pattern] : in_one_step) {
    for (std::size_t offset = 0; offset < 64; ++offset) {
      const std::string where = std::string(name) + " at offset " + std::to_string(offset);
      inputs.emplace_back(where + " after columns", Join({bytes(offset, 'c'), pattern, pattern}));
      inputs.emplace_back(where + " after high bytes",
                          Join({bytes(offset, 0xC3), pattern, pattern}));
    }
  }
  inputs.emplace_back("empty", bytes{});
  inputs.emplace_back("line ends only", bytes(25, '\n'));
  inputs.emplace_back("carriage returns only", bytes(40, '\r'));
  return inputs;
}

// Random inputs: either any byte value, or text-like with line lengths that
// cluster around the wrap points.
bytes Random_Input(std::mt19937_64& random) {
  std::uniform_int_distribution<int> kind(0, 2);
  std::uniform_int_distribution<std::size_t> length(0, 5000);
  bytes out;
  std::size_t size = length(random);
  if (kind(random) == 0) {
    std::uniform_int_distribution<int> any(0, 255);
    for (std::size_t i = 0; i < size; ++i) out.push_back(static_cast<unsigned char>(any(random)));
    return out;
  }
  const int edges[] = {0, 1, 28, 29, 30, 31, 58, 59, 60, 61, 89, 90, 91, 299, 300};  // columns
  std::uniform_int_distribution<int> pick_edge(0, static_cast<int>(std::size(edges)) - 1);
  std::uniform_int_distribution<int> percent(0, 99);
  std::uniform_int_distribution<int> printable(0x21, 0x7E);
  while (out.size() < size) {
    int columns = edges[pick_edge(random)];
    for (int i = 0; i < columns;) {
      int p = percent(random);
      if (p < 10) {
        out.push_back(' ');
        ++i;
      } else if (p < 15) {
        out.push_back(static_cast<unsigned char>(0x80 + percent(random)));  // takes no column
      } else if (p < 17) {
        out.push_back(p == 15 ? 0x09 : 0x7F);  // tab or DEL: no column
      } else {
        out.push_back(static_cast<unsigned char>(printable(random)));
        ++i;
      }
    }
    int end = percent(random);
    if (end < 60) {
      out.push_back('\n');
    } else if (end < 80) {
      out.push_back('\r');
      out.push_back('\n');
    }
  }
  return out;
}

// Cuts size bytes into blocks: pieces of up to the whole, single bytes, or
// small or medium pieces; empty blocks included.
std::vector<std::size_t> Random_Cuts(std::mt19937_64& random, std::size_t size) {
  std::uniform_int_distribution<int> style(0, 3);
  std::vector<std::size_t> cuts;
  int s = style(random);
  std::size_t largest = s == 0 ? size : s == 1 ? 1 : s == 2 ? 40 : 700;
  std::uniform_int_distribution<std::size_t> piece(s == 1 ? 1 : 0,
                                                   std::max<std::size_t>(largest, 1));
  for (std::size_t done = 0; done < size;) {
    std::size_t n = std::min(piece(random), size - done);
    cuts.push_back(n);
    done += n;
  }
  return cuts;
}

// Feeds data in the given blocks through every path this processor runs and
// checks every counter against the byte-by-byte rules after each block.
void Check_Blocks(const bytes& data, const std::vector<std::size_t>& cuts, page_layout start = {}) {
  for (layout_path path : Layout_Paths()) {
    page_layout fast = start;
    page_layout stepped = start;
    std::size_t done = 0;
    for (std::size_t n : cuts) {
      Layout_Block_With(path, fast, data.data() + done, n);
      stepped = Step_All(stepped, data, done, done + n);
      done += n;
      if (fast.column != stepped.column || fast.line != stepped.line || fast.ink != stepped.ink ||
          fast.page_breaks != stepped.page_breaks) {
        ADD_FAILURE() << Layout_Path_Name(path) << ", after " << done << " of " << data.size()
                      << " bytes: block layout " << Show(fast) << ", stepped " << Show(stepped);
        break;
      }
    }
  }
}

// The block layout equals stepping every byte, however the pass is cut.
TEST(PageModel, BlocksEqualByteByByteOnCraftedInputs) {
  std::mt19937_64 random(20261222);
  for (const auto& [name, data] : Crafted_Inputs()) {
    SCOPED_TRACE(name);
    Check_Blocks(data, {data.size()});
    Check_Blocks(data, std::vector<std::size_t>(data.size(), 1));
    for (int round = 0; round < 4; ++round) Check_Blocks(data, Random_Cuts(random, data.size()));
  }
}

TEST(PageModel, BlocksEqualByteByByteOnRandomInputs) {
  for (std::uint64_t seed = 1; seed <= 400; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 random(seed);
    bytes data = Random_Input(random);
    Check_Blocks(data, Random_Cuts(random, data.size()));
    if (HasFailure()) return;
  }
}

// The tests above run every path in the list: the portable one always, and
// on x86-64 the SSE2 vectors that every such processor has.
TEST(PageModel, ListsThePathsEveryProcessorRuns) {
  std::span<const layout_path> paths = Layout_Paths();
  ASSERT_FALSE(paths.empty());
  EXPECT_EQ(paths.front(), layout_path::words);
#if defined(__x86_64__)
  EXPECT_NE(std::find(paths.begin(), paths.end(), layout_path::sse2), paths.end());
#endif
  std::string names;
  for (layout_path path : paths)
    names += std::string(names.empty() ? "" : " ") + Layout_Path_Name(path);
  RecordProperty("layout_paths", names);
}

// A layout set by hand outside the usual ranges still comes out as stepping
// would take it.
TEST(PageModel, BlocksEqualByteByByteFromUnusualStates) {
  const page_layout starts[] = {{45, 3, 7, 2}, {29, 9, 0, 0}, {-4, 12, 0, 5}, {0, -2, 0, 0}};
  const bytes inputs[] = {Of("abc"), Of(std::string(70, 'q') + "\n\n"), bytes{0x80, 0x0A},
                          bytes(3, '\n')};
  for (const page_layout& start : starts) {
    for (const bytes& data : inputs) {
      SCOPED_TRACE(Show(start) + " with " + std::to_string(data.size()) + " bytes");
      Check_Blocks(data, {data.size()}, start);
    }
  }
}

// The estimate streams a file over many blocks and gets what stepping gets,
// and counts the bytes it read; what is not a readable regular file inside
// the working directory gives no estimate and holds nothing open.
TEST(PageModel, EstimatesFilesInBlocks) {
  temp_dir dir;
  scoped_cwd cwd(dir.path());
  std::mt19937_64 random(77);
  bytes data;
  while (data.size() < 3 * estimate_block_size + 123) {
    bytes more = Random_Input(random);
    data.insert(data.end(), more.begin(), more.end());
  }
  dir.Write("job.txt", std::string(data.begin(), data.end()));
  estimated_job job;
  ASSERT_TRUE(Open_And_Estimate(Test_Env(), "job.txt", job));
  Expect_Same(job.counted, Step_All({}, data));
  EXPECT_EQ(job.bytes, static_cast<std::int64_t>(data.size()));
  EXPECT_GE(job.file.get(), 0);

  dir.Write("empty.txt", "");
  ASSERT_TRUE(Open_And_Estimate(Test_Env(), "empty.txt", job));
  Expect_Same(job.counted, {});
  EXPECT_EQ(job.bytes, 0);

  for (const std::string& name : {std::string("missing.txt"), std::string("."), dir.File("job.txt"),
                                  std::string("../") + dir.path()}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(Open_And_Estimate(Test_Env(), name, job));
    EXPECT_LT(job.file.get(), 0);
    EXPECT_EQ(job.bytes, 0);
  }

  // A read that fails (a folder opened for reading) leaves the results
  // untouched.
  page_layout untouched{1, 2, 3, 4};
  std::int64_t count = 7;
  fd_guard folder(Test_Env(), ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  EXPECT_FALSE(Estimate_Job(Test_Env(), folder.get(), untouched, &count));
  Expect_Same(untouched, {1, 2, 3, 4});
  EXPECT_EQ(count, 7);
}

}  // namespace
