// How a console program and the printer it starts meet: the user's socket
// folder with the working folder's socket and log in it, the option that
// marks a printer started by a console, and the readiness report that
// printer sends back. Used by both sides, so neither needs the other.
#pragma once

#include <string>
#include <string_view>

// The folder the user's socket folder is made in: NETPRINTER_TMPDIR when set
// and not empty, else /tmp.
std::string Socket_Root();

// Where the working folder's printer is reached and where it leaves its trace.
struct printer_place {
  std::string folder;  // the user's socket folder, <root>/netprinter-<uid>
  std::string socket;  // <folder>/<device>-<inode>.socket
  std::string log;     // <folder>/<device>-<inode>.log, a started printer's stderr
};

// Makes the user's socket folder under root (mode 0700) or checks the one
// there, and names the working folder's socket and log in it. Returns an
// empty text with place filled in, or the message that says why not (ending
// in a line end), with place unchanged.
std::string Find_Printer_Place(const std::string& root, printer_place& place);

// Opens the printer's log at path for appending, created with mode 0600 when
// missing, never through a link, close-on-exec. A name that is no regular
// file of the effective user, or that cannot be opened, gives /dev/null
// instead, so the printer still starts and nothing else is written. Returns
// the descriptor, or -1 when even /dev/null cannot be opened.
int Open_Printer_Log(const std::string& path);

// The option that marks a printer started by a console, after --serve.
inline constexpr std::string_view started_by_console_option = "--started-by-console";

// A printer started by a console reports its start on this descriptor: one
// byte 'R' once it listens, or 'F' and a message (ending in a line end) that
// the console writes on its stderr before it ends with status 1. Closing it
// with nothing written (the folder lock went to another printer of the same
// user) makes the console try to attach again.
inline constexpr int printer_ready_fd = 3;

// The printer's report on its readiness descriptor fd, which it then closes.
void Report_Printer_Ready(int fd);
void Report_Printer_Failed(int fd, std::string_view message);
