// The program as a process: standard descriptors made valid, the lock that
// keeps one program per working directory, and the signal thread that hands
// SIGINT, SIGTERM, SIGHUP and a closed standard output to the program's end
// (printer/program_end.h). Only main calls these, in the order below,
// before any other thread starts; the library's request loop starts no signal
// handling of its own.
#pragma once

#include <string>
#include <string_view>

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
folder_lock Lock_Working_Folder();
// The message for a folder that is not ours, naming it; ends in a line end.
std::string Folder_Lock_Message(folder_lock result);
// True when folder names the working directory (the same device and inode):
// a printer a console starts is given its folder as an argument, so that ps
// shows which folder each printer serves, and checks it.
bool Names_Working_Folder(const char* folder);

// Blocks the end signals in the calling thread, and so in every thread it
// starts later, and starts the thread that waits for them and hands them to
// End_Program. Call before any other thread exists. False when the thread
// cannot be started.
bool Start_Signal_Thread();
// Asks for the end of a closed standard output (status 141), from any
// thread; returns at once. Nothing happens without the signal thread.
void End_On_Closed_Output();
// Wakes the signal thread and joins it, once the end of input owns the end:
// End_Program then returns to it. A signal from here on stays blocked and
// pending.
void Stop_Signal_Thread();

// Writes text to standard error with no buffer and no lock, as the ends of
// the program do.
void Write_Stderr(std::string_view text);

// The line on standard error that says what ended the program.
std::string_view End_Message(int signal_number);
// The line on each console's standard error when a signal ends the printer:
// "The printer of <folder> was ended by SIGTERM (termination request)", the
// folder's control bytes shown as '?'.
std::string Printer_End_Message(std::string_view folder, int signal_number);
