// consumables.txt: the ink and paper levels, two signed decimal integers
// separated by one space, ink first, no line end ("%d %d"). Readers accept any
// whitespace around the numbers, and only levels from 0 to their ceiling: a
// level outside is malformed, so that the printer never works from ink or
// paper it cannot hold. The program never creates the file. Each
// operation holds the folder's lock for its whole read-modify-write, returns a
// status and never prints or exits: the caller owns the fatal message.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "netprinter.h"
#include "store/file_io.h"

inline constexpr const char* consumables_file = "consumables.txt";

// Fatal messages of the readers of the file.
inline constexpr std::string_view cannot_open_message = "Cannot open input file....\n";
inline constexpr std::string_view ink_refill_message = "Consumables File Dismiss....\n";
inline constexpr std::string_view malformed_levels_message =
    "consumables.txt must hold two integers, ink then paper\n";

struct levels {
  int ink = 0;
  int paper = 0;
  friend bool operator==(const levels&, const levels&) = default;
};

// Parses two signed 32-bit integers with any whitespace around them; false
// for anything else.
bool Parse_Levels(std::string_view text, levels& out);
// Why parsed levels cannot be the printer's ("ink must be 0 to 3000", "paper
// must be 0 to 100"); empty when both are in range.
std::string Levels_Out_Of_Range(const levels& value);
// The file's text for the levels.
std::string Format_Levels(const levels& value);
// Reads the levels; writable opens the file for reading and writing ("r+"),
// otherwise for reading only ("r"). Levels out of range are malformed, with
// the file and the range noted for File_Failure_Reason.
file_status Read_Levels(data_folder& files, levels& out, bool writable = true) EXCLUDES(files.lock);
// The charge at a job's start, one step for all consoles: reads the levels
// into before and, only when they cover ink and pages, subtracts them
// (charged true). Levels that do not cover the job are left as they are, so
// a charge never takes a level below 0.
file_status Charge_Levels_If_Covered(data_folder& files, int ink, int pages, levels& before,
                                     bool& charged) EXCLUDES(files.lock);

// The level a refill fills.
enum class supply { ink, paper };
// A refill's write, one step for all consoles: reads the levels into before
// and adds amount to the level of what as it stands then, stopping at its
// ceiling (ink_ceiling, paper_ceiling); a level above the ceiling (set by
// hand) comes down to it. A negative amount that would take the level below
// 0 is refused (refused true) and nothing is written. The other level is
// written back as read.
file_status Refill_Levels(data_folder& files, supply what, std::int32_t amount, levels& before,
                          bool& refused) EXCLUDES(files.lock);
