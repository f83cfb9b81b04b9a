// Fuzz target: for any bytes, any split of them into blocks and any layout to
// start from, applying the blocks with Layout_Block_With, on every path this
// processor runs, leaves every counter of the page model where stepping the
// same bytes one by one through Step_Page does.
//
// Input: the job's bytes are taken from the front; the start and the block
// lengths are taken from the back, so every input is a valid job and split.
// The start is the empty layout, or one set by hand with its column and line
// anywhere in -64 to 63, as stepping never leaves them.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "layout_path_name.h"
#include "print/page_model.h"

namespace {

std::string Describe(const page_layout& layout) {
  return "column " + std::to_string(layout.column) + ", line " + std::to_string(layout.line) +
         ", ink " + std::to_string(layout.ink) + ", page breaks " +
         std::to_string(layout.page_breaks);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  page_layout start;
  const bool by_hand = input.ConsumeBool();
  if (by_hand) {
    start.column = input.ConsumeIntegralInRange<int>(-64, 63);
    start.line = input.ConsumeIntegralInRange<int>(-64, 63);
  }
  std::vector<page_layout> by_block(Layout_Paths().size(), start);
  page_layout by_byte = start;
  std::size_t offset = 0;
  std::int64_t printable = 0;  // counted here, apart from the page model
  while (input.remaining_bytes() > 0) {
    auto length = input.ConsumeIntegralInRange<std::size_t>(0, input.remaining_bytes());
    std::vector<unsigned char> block = input.ConsumeBytes<unsigned char>(length);
    for (unsigned char byte : block) {
      Step_Page(by_byte, byte);
      if (byte >= 0x21 && byte <= 0x7E) ++printable;
    }
    offset += block.size();
    for (std::size_t i = 0; i < by_block.size(); ++i) {
      layout_path path = Layout_Paths()[i];
      Layout_Block_With(path, by_block[i], block.data(), block.size());
      if (by_block[i] != by_byte)
        Fuzz_Fail(std::string(Layout_Path_Name(path)) + ", after " + std::to_string(offset) +
                  " bytes, blocks gave " + Describe(by_block[i]) + " but bytes gave " +
                  Describe(by_byte));
    }
    Fuzz_Check(by_byte.ink == printable, "ink is not the count of printable bytes");
    if (!by_hand) {
      Fuzz_Check(by_byte.column >= 0 && by_byte.column < page_columns, "column out of range");
      Fuzz_Check(by_byte.line >= 0 && by_byte.line < page_lines, "line out of range");
    }
  }
  return 0;
}
