// Who holds the working folder's lock when a printer cannot take it: read
// from /proc (the kernel's list of locks, then the holder's status and
// command line), and the refusal a console is given for a folder held by
// anything but a printer of its own user.
#pragma once

#include <sys/types.h>

#include <string>

#include "os/env.h"

// The holder of the working folder's flock, as far as /proc shows it.
struct lock_holder {
  bool found = false;
  pid_t pid = 0;
  bool uid_known = false;
  uid_t uid = 0;
  bool printer = false;  // its command line says it is a printer
};

// Looks the working folder's flock up in /proc/locks; found is false when
// no holder is listed (or /proc cannot be read).
lock_holder Find_Lock_Holder();

// The working folder's path, or "." when it cannot be had.
std::string Folder_Name(Env& env);

// The refusal for a folder held by anything but a printer of this user,
// ending in a line end; empty for a printer of this user.
std::string Held_Folder_Message(Env& env, const lock_holder& holder);
