// Who holds the flock of the working directory, as the system shows it in
// /proc/locks: the pid, its effective user and whether its command line is
// a printer's (--serve). The console finds the folder's printer from it, and
// a printer that finds the folder held names the holder in its refusal.
#pragma once

#include <sys/types.h>

#include <string>

struct lock_holder {
  bool found = false;
  pid_t pid = 0;
  bool uid_known = false;
  uid_t uid = 0;         // the effective user, as SO_PEERCRED tells it
  bool printer = false;  // its command line says it is a printer
  // Its command line could be read: an ending process's cannot, once its
  // memory is let go.
  bool command_known = false;
};

// The holder of the working directory's flock; found is false when none is
// shown (the folder is free, or /proc cannot be read).
lock_holder Find_Lock_Holder();

// A small file of the system (under /proc), at most 1 MiB of it, or nothing
// when it cannot be read.
std::string Read_Small_File(const std::string& path);
