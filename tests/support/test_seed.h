// The seed of a randomised test: fixed by default, so that every run of the
// suite makes the same choices, and settable through an environment variable
// to try others. The seed in use is printed, so that any run can be repeated.
#pragma once

#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <string_view>

// The decimal value of the environment variable when it is set, otherwise
// fixed. A value that is not a decimal number fails the test (and fixed is
// used). Call it before the test starts a thread.
inline std::uint64_t Test_Seed(const char* variable, std::uint64_t fixed, std::string_view what) {
  std::uint64_t seed = fixed;
  // NOLINTNEXTLINE(concurrency-mt-unsafe): read before the test starts a thread
  if (const char* text = std::getenv(variable)) {
    std::string_view value(text);
    std::uint64_t parsed = 0;
    auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), parsed);
    if (error == std::errc() && end == value.data() + value.size() && !value.empty())
      seed = parsed;
    else
      ADD_FAILURE() << variable << " is not a decimal number: '" << value << "'";
  }
  std::cout << what << " seed: " << seed << " (set " << variable << " to repeat or change it)"
            << std::endl;
  return seed;
}
