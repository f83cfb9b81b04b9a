// The request handler on a request held whole in memory (the HTTP body: the
// IPP message and any document after it), read as the listener reads a body.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "net/ipp_service.h"

inline ipp_reply Answer_Ipp_Bytes(ipp_service& service, std::string_view host,
                                  std::string_view body) {
  std::size_t at = 0;
  body_reader read = [&body, &at](unsigned char* buffer, std::size_t size) -> std::ptrdiff_t {
    std::size_t count = std::min(size, body.size() - at);
    std::memcpy(buffer, body.data() + at, count);
    at += count;
    return static_cast<std::ptrdiff_t>(count);
  };
  return service.Answer(host, read);
}
