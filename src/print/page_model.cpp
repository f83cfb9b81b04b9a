// The page model's rules, stepped byte by byte or applied to a whole block.
#include "page_model.h"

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
  for (std::size_t i = 0; i < size; ++i) Step_Page(layout, data[i]);
}
