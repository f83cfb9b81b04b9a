// Opening a name typed at a prompt without leaving the working directory. A
// name that is absolute, holds a ".." component, or whose resolution would
// leave the folder through a symbolic link anywhere on its way is refused
// with EXDEV; links that stay inside are followed. No state; any thread.
#pragma once

#include <sys/types.h>

#include <string>

#include "os/env.h"

// True when name is relative and holds no ".." component.
bool Name_Stays_Inside(const std::string& name);

// Opens name relative to the working directory with open(2)'s flags and
// mode, resolved beneath it: openat2 with RESOLVE_BENEATH where the kernel
// has it, else Open_Beneath_Walk. A link in the last place is resolved
// beneath the folder like the rest, unless flags hold O_NOFOLLOW (then
// ELOOP). Returns the descriptor (close-on-exec) or -1 with errno set. The
// POSIX Env's Open_Beneath, which the program reaches through the seam; the
// walk runs on env.
int Open_Beneath(Env& env, const char* name, int flags, mode_t mode);

// The same, one component at a time with openat and O_NOFOLLOW: a link's
// target is read and walked in its place, ".." steps back along the folders
// walked so far and never above the first, and an absolute target is
// refused. At most 40 links are followed (then ELOOP). Its openat, readlinkat
// and close calls go through env.
int Open_Beneath_Walk(Env& env, const char* name, int flags, mode_t mode);
