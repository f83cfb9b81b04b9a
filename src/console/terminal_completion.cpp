// The front end's Tab completion: the words of a command prompt, or the
// regular files of the working directory at a file prompt. The pure helpers
// are tested on their own; Complete is libedit's function for Tab.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <iterator>

#include "console/front_end.h"
#include "os/env.h"

unsigned char Complete(EditLine* editor, int) {
  front_end& term = Front_End();
  if (term.mode != answer_mode::file && term.mode != answer_mode::command) return CC_REFRESH_BEEP;
  const LineInfo* line = el_line(editor);
  std::string_view before(line->buffer, static_cast<std::size_t>(line->cursor - line->buffer));
  auto blank = before.find_last_of(" \t");
  std::string_view word = blank == std::string_view::npos ? before : before.substr(blank + 1);
  std::vector<std::string> matches =
      Completions(word, term.mode == answer_mode::file ? File_Candidates(word) : term.words);
  if (matches.empty()) return CC_REFRESH_BEEP;
  std::string common = Common_Prefix(matches);
  if (common.size() > word.size()) {
    el_insertstr(editor, common.substr(word.size()).c_str());
    return CC_REFRESH;
  }
  if (matches.size() == 1) return CC_REFRESH;
  constexpr std::size_t most_listed = 100;
  std::string list;
  for (std::size_t i = 0; i < matches.size() && i < most_listed; ++i)
    list += (i == 0 ? "" : "  ") + matches[i];
  if (matches.size() > most_listed) list += "  ...";
  Print_Above_Answer(term, list + "\n");
  return CC_NORM;
}

std::vector<std::string> Completions(std::string_view word,
                                     const std::vector<std::string>& candidates) {
  std::vector<std::string> matches;
  std::copy_if(candidates.begin(), candidates.end(), std::back_inserter(matches),
               [word](const std::string& candidate) {
                 return candidate.size() >= word.size() &&
                        candidate.compare(0, word.size(), word) == 0;
               });
  std::sort(matches.begin(), matches.end());
  matches.erase(std::unique(matches.begin(), matches.end()), matches.end());
  return matches;
}

std::string Common_Prefix(const std::vector<std::string>& words) {
  if (words.empty()) return {};
  std::string prefix = words.front();
  for (const auto& word : words) {
    std::size_t n = 0;
    while (n < prefix.size() && n < word.size() && prefix[n] == word[n]) ++n;
    prefix.resize(n);
  }
  return prefix;
}

std::vector<std::string> File_Candidates(std::string_view word) {
  std::vector<std::string> names;
  if (word.find('/') != std::string_view::npos) return names;  // names of this directory only
  std::vector<std::string> entries;
  if (Current_Env().Read_Folder(".", entries) != 0) return names;
  bool hidden = !word.empty() && word.front() == '.';
  for (const std::string& name : entries) {
    if (name.front() == '.' && !hidden) continue;
    // A name with white space cannot be one answer; one with control
    // characters would drive the terminal when listed.
    bool plain = std::none_of(name.begin(), name.end(), [](char c) {
      auto byte = static_cast<unsigned char>(c);
      return byte <= ' ' || byte == 0x7f;
    });
    if (!plain) continue;
    struct stat info {};
    if (Current_Env().Fstatat(AT_FDCWD, name.c_str(), info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(info.st_mode)) names.push_back(name);
  }
  return names;
}
