// The refusal a printer that cannot take the working folder's lock gives
// for a folder held by anything but a printer of its own user (the holder
// as os/lock_holder.h finds it).
#pragma once

#include <sys/types.h>

#include <string>

#include "os/env.h"
#include "os/lock_holder.h"

// The working folder's path, or "." when it cannot be had.
std::string Folder_Name(Env& env);

// The refusal for a folder held by anything but a printer of this user,
// ending in a line end; empty for a printer of this user. A printer of
// another user is named as the one that serves the folder: a console of the
// folder attaches to it.
std::string Held_Folder_Message(Env& env, const lock_holder& holder);
