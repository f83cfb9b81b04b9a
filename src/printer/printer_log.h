// The log of a printer that a console started: its standard error, the file
// <device>-<inode>.log in the user's socket folder (link/printer_start.h).
// The printer keeps it bounded and its own, under the working folder's lock:
// at its start the log becomes the file at the log's name again (a printer
// that ended meanwhile may have removed the one this printer was given),
// a log last written before the working folder was born (a folder that is
// gone, whose device and inode a new folder got) is emptied, and a log past
// printer_log_cap is cut to its last half; at its end a log it left empty
// is removed.
#pragma once

#include <cstddef>
#include <string>

inline constexpr std::size_t printer_log_cap = std::size_t{1} << 20;

// The start's steps on the log at path, for a printer whose standard error
// was opened there. The caller holds the working folder's lock.
void Tend_Printer_Log(const std::string& path);

// Removes the log at path when it is this printer's standard error and
// nothing is written in it. The caller holds the working folder's lock
// (which the exit lets go of).
void Remove_Empty_Printer_Log(const std::string& path);
