// Texts the tests build and search: the boards, job files of numbered lines
// and what the printer makes of them (through the layout oracle, which spells
// out the page header on its own), and counting a text's occurrences.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "layout_oracle.h"

inline constexpr const char* rule =
    "***************************************************************\n";
inline constexpr const char* error_rule =
    "****************************ERROR!*****************************\n";

// Replaces the time fields of every board with TIME, so that boards can be
// compared whole.
inline std::string Mask_Time(std::string text) {
  const std::string head = "1. Time ";
  for (auto at = text.find(head); at != std::string::npos; at = text.find(head, at + 1)) {
    auto end = text.find(" *", at + head.size());
    if (end == std::string::npos) break;
    text.replace(at + head.size(), end - at - head.size(), "TIME");
  }
  return text;
}

// The waiting board, time masked, for the levels "ink paper" of the file.
inline std::string Waiting_Board(const std::string& levels_file) {
  std::string ink = levels_file.substr(0, levels_file.find(' '));
  std::string paper = levels_file.substr(levels_file.find(' ') + 1);
  return std::string(rule) + "**********************Print Condition *************************\n" +
         "*******************1. Time TIME *************\n" + rule +
         "*******************2. Remain ink is " + ink + ",paper is " + paper + "***********\n" +
         rule + "*******************3.Waiting **********************************\n" + rule;
}

// The line a console says on standard error when its printer, which serves
// the folder at path, was killed outright.
inline std::string Printer_Lost_Line(const std::string& path) {
  return "The printer of " + std::filesystem::canonical(path).string() +
         " ended without ending this console\n";
}

// The line a console says on standard error when its printer, which serves
// the folder at path, was ended by SIGTERM.
inline std::string Printer_Terminated_Line(const std::string& path) {
  return "The printer of " + std::filesystem::canonical(path).string() +
         " was ended by SIGTERM (termination request)\n";
}

// How often needle stands in text, not overlapping.
inline int Count_Of(std::string_view text, std::string_view needle) {
  int count = 0;
  for (auto at = text.find(needle); at != std::string_view::npos;
       at = text.find(needle, at + needle.size()))
    ++count;
  return count;
}

// Lines "l0\n", "l1\n", ...: every ten of them make a page break.
inline std::string Lines(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "l" + std::to_string(i) + "\n";
  return text;
}

// The result of printing Lines(count): each line end as "\r\n", with the next
// page's header before every tenth line's "\r\n".
inline std::string Printed_Lines(int count) { return Print_Of(Lines(count)).result; }
