// The name of a page layout path, for the traces of tests and fuzz targets.
#pragma once

#include "print/page_model.h"

inline const char* Layout_Path_Name(layout_path path) {
  switch (path) {
    case layout_path::words: return "words";
    case layout_path::sse2: return "sse2";
    case layout_path::avx2: return "avx2";
  }
  return "unknown";
}
