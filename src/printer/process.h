// The program as a process: standard descriptors made valid, the lock that
// keeps one printer per working directory, and the end signals, read through
// a signalfd by the printer's serving poll. Only main calls these, before
// any other thread starts.
#pragma once

#include <string>
#include <string_view>

#include "os/env.h"
#include "os/fd_guard.h"

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that
// no file the program opens can take its place. False when that fails.
bool Make_Standard_Descriptors_Valid();

enum class folder_lock {
  taken,  // this program holds the lock until it ends
  held,   // another program holds it
  failed  // the folder could not be opened or locked
};
// Takes an exclusive, non-blocking flock on the working directory itself and
// keeps its descriptor open for the rest of the run; the system drops the
// lock however the program ends.
folder_lock Lock_Working_Folder(Env& env);
// The message for a folder that is not ours, naming it; ends in a line end.
std::string Folder_Lock_Message(Env& env, folder_lock result);
// True when folder names the working directory (the same device and inode):
// a printer a console starts is given its folder as an argument, so that ps
// shows which folder each printer serves, and checks it.
bool Names_Working_Folder(Env& env, const char* folder);

// Blocks the end signals (SIGINT, SIGTERM, SIGHUP, SIGPIPE) in the calling
// thread, and so in every thread it starts later, and returns a signalfd
// that reads them, or nothing when one cannot be had. With SIGPIPE blocked a
// write to a closed output fails with EPIPE instead of ending the process. A
// signal the program was started with ignored (SIGHUP under nohup, say)
// stays ignored. Call before any other thread exists.
fd_guard Block_End_Signals();

// Writes text to standard error with no buffer and no lock, as the ends of
// the program do.
void Write_Stderr(std::string_view text);

// The line on standard error that says what ended the program.
std::string_view End_Message(int signal_number);
// The line on each console's standard error when a signal ends the printer:
// "The printer of <folder> was ended by SIGTERM (termination request)", the
// folder's control bytes shown as '?'.
std::string Printer_End_Message(std::string_view folder, int signal_number);
