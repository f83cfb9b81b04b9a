#include "client/typed_names.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "link/console_link.h"

namespace {

// What was read, in the pieces it came in, and whether the input ended.
struct reading {
  std::vector<std::string> pieces;
  bool ended = false;
};

typed_names Read(const reading& input) {
  typed_names names;
  for (const std::string& piece : input.pieces) names.Note(piece);
  if (input.ended) names.End();
  return names;
}

// Only whole names the user typed count, split at whitespace as answers are,
// whatever pieces the input came in.
TEST(TypedNames, OnlyWholeTypedNamesCount) {
  const std::string longest(hello_text_cap, 'n');
  struct row {
    const char* name;
    reading input;
    std::string asked;
    bool typed;
  };
  const row rows[] = {
      {"an answer on its line", {{"kim\na.txt\n"}}, "a.txt", true},
      {"the id is a name typed too", {{"kim\na.txt\n"}}, "kim", true},
      {"a name never typed", {{"kim\na.txt\n"}}, "b.txt", false},
      {"a part of a name", {{"kim\na.txt\n"}}, "a.tx", false},
      {"two answers on one line", {{"kim b.txt\tc.txt\n"}}, "c.txt", true},
      {"a name cut across reads", {{"kim\na.t", "xt\n"}}, "a.txt", true},
      {"a name still being typed", {{"kim\na.txt"}}, "a.txt", false},
      {"a name the input's end completes", {{"kim\na.txt"}, true}, "a.txt", true},
      {"a carriage return ends a name", {{"a.txt\r\n"}}, "a.txt", true},
      {"an empty name is none", {{"\n\n"}, true}, "", false},
      {"the longest name a request carries", {{longest + "\n"}}, longest, true},
      {"a name too long for a request", {{longest + "x\n"}}, longest, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(Read(r.input).Typed(r.asked), r.typed);
  }
}

// The names kept are the latest: the oldest goes when more are typed.
TEST(TypedNames, KeepsTheLatestNames) {
  typed_names names;
  for (std::size_t at = 0; at <= typed_names_kept; ++at) names.Note(std::to_string(at) + "\n");
  EXPECT_FALSE(names.Typed("0"));
  EXPECT_TRUE(names.Typed("1"));
  EXPECT_TRUE(names.Typed(std::to_string(typed_names_kept)));
}

}  // namespace
