// What the printer makes of a job, rebuilt byte by byte from the layout rules
// alone: the result file's bytes, the ink charged and the pages. Tests and
// fuzz targets compare the program against this; it uses nothing of the
// program's code, so a fault there cannot hide in the expectation too.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// The header written at the start of page 2 and every later page:
// "\r\nPage N " + the Korean word for start (two double-byte characters) +
// "!\r\n".
inline std::string Header(std::int64_t page) {
  return "\r\nPage " + std::to_string(page) + " \xBD\xC3\xC0\xDB!\r\n";
}

struct printed_job {
  std::string result;            // the result file's bytes; empty for an empty job
  std::int64_t ink = 0;          // the job's printable bytes, one unit of ink each
  std::int64_t page_breaks = 0;  // page headers in the result
  std::int64_t pages = 1;        // page_breaks + 1: even an empty job takes a page
};

// The job's print. For each byte, in this order:
// 1. a space takes a column; a printable byte (0x21 to 0x7E) takes a column
//    and a unit of ink; a line end (0x0A) completes the line; any other byte
//    changes nothing;
// 2. wrap: when the column count reaches 30, the line is complete and
//    "\r\n" is written; this byte begins the new line at column 0;
// 3. page: the tenth completed line ends the page; the next page's header
//    is written;
// 4. the byte is written: a line end as "\r\n", every other byte unchanged.
inline printed_job Print_Of(std::string_view job) {
  printed_job out;
  int column = 0;  // columns taken on the current line
  int line = 0;    // lines completed on the current page
  for (char c : job) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == 0x20) {
      ++column;
    } else if (byte >= 0x21 && byte <= 0x7E) {
      ++column;
      ++out.ink;
    } else if (byte == 0x0A) {
      ++line;
      column = 0;
    }
    if (column >= 30) {
      ++line;
      column = 0;
      out.result += "\r\n";
    }
    if (line >= 10) {
      line = 0;
      ++out.page_breaks;
      out.result += Header(out.page_breaks + 1);
    }
    if (byte == 0x0A)
      out.result += "\r\n";
    else
      out.result += c;
  }
  out.pages = out.page_breaks + 1;
  return out;
}
