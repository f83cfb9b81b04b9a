// The front end's Tab completion: the words of a command prompt, or the
// regular files and folders beneath the working directory at a file prompt.
// The pure helpers are tested on their own; Complete does the work of
// libedit's function for Tab, which the editor binds.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <iterator>

#include "console/front_end.h"
#include "os/env.h"
#include "os/text.h"
#include "store/data_files.h"

std::string_view Word_Before_Cursor(const LineInfo* line) {
  std::string_view before(line->buffer, static_cast<std::size_t>(line->cursor - line->buffer));
  auto blank = before.find_last_of(" \t");
  return blank == std::string_view::npos ? before : before.substr(blank + 1);
}

std::string Tab_List(const std::vector<std::string>& matches, std::string_view word,
                     std::size_t columns) {
  // Listed by their last part: the folder the word names is on the line.
  std::size_t folder = word.rfind('/') == std::string_view::npos ? 0 : word.rfind('/') + 1;
  constexpr std::size_t most_listed = 100;
  std::vector<std::string> listed;
  for (std::size_t i = 0; i < matches.size() && i < most_listed; ++i)
    listed.push_back(matches[i].substr(folder));
  std::string list = Candidate_Columns(listed, columns);
  if (matches.size() > most_listed) list += "...\n";
  return list;
}

unsigned char Complete(front_end& term, EditLine* editor) {
  if (term.mode != answer_mode::file && term.mode != answer_mode::command) return CC_REFRESH_BEEP;
  std::string_view word = Word_Before_Cursor(el_line(editor));
  std::vector<std::string> matches = Completions(
      word, term.mode == answer_mode::file ? File_Candidates(*term.env, word) : term.words);
  if (matches.empty()) return CC_REFRESH_BEEP;
  std::string common = Common_Prefix(matches);
  if (common.size() > word.size()) {
    el_insertstr(editor, common.substr(word.size()).c_str());
    return CC_REFRESH;
  }
  if (matches.size() == 1) return CC_REFRESH;
  Print_Above_Answer(term, Tab_List(matches, word, Screen_Columns(term)));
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

std::string Candidate_Columns(const std::vector<std::string>& names, std::size_t columns) {
  if (names.empty()) return {};
  if (columns == 0) columns = 1;
  constexpr std::size_t gap = 2;
  std::size_t widest = 0;
  std::size_t one_line = 0;
  for (const auto& name : names) {
    widest = std::max(widest, Display_Width(name));
    one_line += Display_Width(name) + (one_line == 0 ? 0 : gap);
  }
  // The last column stays free: a full row would leave the cursor waiting
  // to wrap.
  if (one_line < columns) {
    std::string line;
    for (const auto& name : names) line += (line.empty() ? "" : "  ") + name;
    return line + "\n";
  }
  std::size_t per_row = std::max<std::size_t>(1, (columns - 1 + gap) / (widest + gap));
  std::size_t rows = (names.size() + per_row - 1) / per_row;
  std::string out;
  for (std::size_t row = 0; row < rows; ++row) {
    std::string line;
    for (std::size_t at = row; at < names.size(); at += rows) {
      if (!line.empty()) line.append(widest + gap - Display_Width(names[at - rows]), ' ');
      line += names[at];
    }
    out += line + "\n";
  }
  return out;
}

namespace {

// A name with white space cannot be one answer; one with control characters
// (C0, C1, stray 0x80-0x9F bytes, bidirectional controls) would drive or
// reorder the terminal when listed, and shown with '?' it would name
// another file.
bool Plain_Name(std::string_view name) {
  return std::none_of(name.begin(), name.end(),
                      [](char c) { return static_cast<unsigned char>(c) <= ' '; }) &&
         !Holds_Control(name);
}

// True when folder ("" or "sub/deeper/") is a chain of real folders beneath
// the working directory: no absolute name, no "." or "..", no link.
bool Folder_Beneath(Env& env, std::string_view folder) {
  std::string path;
  while (!folder.empty()) {
    auto slash = folder.find('/');
    std::string_view part = folder.substr(0, slash);
    if (part.empty() || part == "." || part == ".." || !Plain_Name(part)) return false;
    path += std::string(part);
    struct stat info {};
    if (env.Fstatat(AT_FDCWD, path.c_str(), info, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISDIR(info.st_mode))
      return false;
    path += '/';
    folder.remove_prefix(slash + 1);
  }
  return true;
}

}  // namespace

std::vector<std::string> File_Candidates(Env& env, std::string_view word) {
  std::vector<std::string> names;
  auto slash = word.rfind('/');
  std::string folder(slash == std::string_view::npos ? std::string_view()
                                                     : word.substr(0, slash + 1));
  if (!Folder_Beneath(env, folder)) return names;
  std::vector<std::string> entries;
  if (env.Read_Folder(folder.empty() ? "." : folder.c_str(), entries) != 0) return names;
  std::string_view last = word.substr(folder.size());
  bool hidden = !last.empty() && last.front() == '.';
  for (const std::string& name : entries) {
    if (name.front() == '.' && !hidden) continue;
    if (!Plain_Name(name) || (folder.empty() && Is_Data_File_Name(name))) continue;
    struct stat info {};
    std::string path = folder + name;
    if (env.Fstatat(AT_FDCWD, path.c_str(), info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(info.st_mode)) names.push_back(path);
    if (S_ISDIR(info.st_mode)) names.push_back(path + "/");
  }
  return names;
}
