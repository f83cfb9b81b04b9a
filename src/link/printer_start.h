// How a console program and the printer it starts meet: the user's socket
// folder with the working folder's socket and log in it, the option that
// marks a printer started by a console, and the readiness report that
// printer sends back. Used by both sides, so neither needs the other.
#pragma once

#include <sys/types.h>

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

// The printer of another user that holds the working folder's lock, as a
// console finds it: that user's socket folder under the same root, and the
// socket in it that only that user can have made.
struct owner_printer {
  pid_t pid = 0;
  uid_t uid = 0;
  std::string socket;
};
// True when the working folder's lock holder is a printer of another user
// than the effective one; out then names it.
bool Find_Owner_Printer(const std::string& root, owner_printer& out);

// Connects to the owner's printer after checking that its socket folder is
// a real folder of that user that no one else can make names in, and that
// the peer is the lock's holder (pid and user of its SO_PEERCRED). Returns
// the connection, -1 with message empty when nobody listens yet, or -1 with
// the message (ending in a line end) that says why it is not to be trusted.
int Connect_Owner_Printer(const owner_printer& owner, std::string& message);

// The proof that this user can write the folder's data files: consumables.txt
// of the working folder opened for writing, never through a link,
// close-on-exec. -1 with errno when it cannot be.
int Open_Writer_Proof();
// Whether proof_fd, received from a console, is the regular file at path
// (same device and inode as the name shows now, not through a link) open
// for writing.
bool Proves_Writer(int proof_fd, const std::string& path);
