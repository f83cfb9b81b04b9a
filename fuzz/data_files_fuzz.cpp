// Fuzz target: the readers of the three data files on arbitrary bytes. The
// bytes are written as consumables.txt, registereduser.txt and waitqueue.txt;
// every reader either reads what an independent reading of the bytes finds or
// reports the file as malformed, never crashes, and never changes or adds a
// file.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "env_wrapper.h"
#include "fuzz_support.h"
#include "netprinter.h"
#include "os/text.h"
#include "store/consumables_file.h"
#include "store/file_io.h"
#include "store/queue_file.h"
#include "store/user_file.h"

namespace {

// The data folder the target works on, through the tests' Env.
data_folder test_folder{Test_Env()};

// Sorted, as List_Dir returns them.
const std::vector<std::string> data_files = {consumables_file, registered_file, queue_file};

bool Is_Blank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The whitespace-delimited words of text.
std::vector<std::string> Words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    if (!Is_Blank(c)) {
      word += c;
    } else if (!word.empty()) {
      words.push_back(word);
      word.clear();
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

// A decimal integer with an optional sign that fits in an int.
bool Whole_Int(std::string_view word, int& out) {
  if (!word.empty() && word[0] == '+') {
    word.remove_prefix(1);
    if (word.empty() || word[0] == '-') return false;  // one sign at most
  }
  const char* end = word.data() + word.size();
  auto [stop, error] = std::from_chars(word.data(), end, out);
  return error == std::errc() && stop == end;
}

// What the consumables file holds: two integers and nothing else, the ink
// within 0..3000 and the paper within 0..100.
bool Expected_Levels(std::string_view text, levels& out) {
  std::vector<std::string> words = Words(text);
  return words.size() == 2 && Whole_Int(words[0], out.ink) && Whole_Int(words[1], out.paper) &&
         out.ink >= 0 && out.ink <= ink_ceiling && out.paper >= 0 && out.paper <= paper_ceiling;
}

void Check_Levels(std::string_view text, bool writable) {
  levels expected;
  bool well_formed = Expected_Levels(text, expected);
  levels got{-7, -7};
  file_status status = Read_Levels(test_folder, got, writable);
  if (well_formed) {
    Fuzz_Check(status == file_status::ok, "two integers not read as levels");
    Fuzz_Check(got == expected, "levels read differ from the file");
    levels again;
    Fuzz_Check(Parse_Levels(Format_Levels(got), again) && again == got,
               "levels do not survive a rewrite");
  } else {
    Fuzz_Check(status == file_status::malformed, "a malformed consumables file is not refused");
  }
}

void Check_Names(const std::vector<std::string>& expected) {
  std::vector<std::string> listed{"stale"};
  Fuzz_Check(List_Registered(test_folder, listed) == file_status::ok,
             "registered users not listed");
  Fuzz_Check(listed == expected, "registered users listed differ from the file");

  std::vector<std::string> probes = {"kim", ""};
  if (!expected.empty()) probes.push_back(expected.front());
  if (expected.size() > 1) probes.push_back(expected.back());
  for (const std::string& name : probes) {
    int count = -1;
    Fuzz_Check(Count_Registered(test_folder, name, count) == file_status::ok,
               "registered users not counted");
    Fuzz_Check(count == std::count(expected.begin(), expected.end(), name),
               "registered user counted wrongly");
  }

  std::vector<std::string> queued{"stale"};
  Fuzz_Check(Count_Queue(test_folder, queued) == file_status::ok, "wait queue not counted");
  Fuzz_Check(queued == expected, "wait queue read differs from the file");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  Keep_Paths_Working(argc, argv);
  Enter_Fuzz_Dir("netprinter-fuzz-files-");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  for (const std::string& name : data_files) Put_File(name, text);

  Check_Levels(text, true);
  Check_Levels(text, false);
  Check_Names(Words(text));

  Fuzz_Check(List_Dir() == data_files, "a reader left or removed a file");
  for (const std::string& name : data_files) {
    std::string now;
    Fuzz_Check(Get_File(name, now) && now == text, "a reader changed a data file");
  }
  return 0;
}
