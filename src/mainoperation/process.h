// The program as a process: standard descriptors made valid, the lock that
// keeps one program per working directory, the terminal settings of the
// start, and the orderly end on SIGINT, SIGTERM, SIGHUP and a closed standard
// output. Only main calls these, in the order below, before any other thread
// starts; the library's request loop starts no signal handling of its own.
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

// Saves the terminal settings of standard input, when it is a terminal, so
// that the orderly end can put them back.
void Save_Terminal_Settings();
// Puts back the settings saved at the start; nothing when none were saved.
void Restore_Terminal_Settings();

// Blocks the end signals in the calling thread, and so in every thread it
// starts later, and starts the thread that waits for them and runs the
// orderly end. Call before any other thread exists. False when the thread
// cannot be started.
bool Start_Signal_Thread();
// Asks for the orderly end of a closed standard output (status 141), from
// any thread; returns at once. Nothing happens without the signal thread.
void End_On_Closed_Output();
// The normal end (end of input): from here on a signal no longer ends the
// program; the signal thread is wound down and joined. An orderly end that
// has already begun finishes the program instead, and then this call does
// not return.
void Finish_Normally();

// Writes text to standard error with no buffer and no lock, as the ends of
// the program do.
void Write_Stderr(std::string_view text);

// The line on standard error that says what ended the program.
std::string_view End_Message(int signal_number);
