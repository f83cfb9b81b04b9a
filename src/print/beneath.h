// Opening a name typed at a prompt without leaving the working directory. A
// name that is absolute, holds a ".." component, or whose resolution would
// leave the folder through a symbolic link anywhere on its way is refused
// with EXDEV; links that stay inside are followed. No state; any thread.
#pragma once

#include <sys/types.h>

#include <string>

// True when name is relative and holds no ".." component.
bool Name_Stays_Inside(const std::string& name);

// Opens name relative to the working directory with open(2)'s flags and
// mode, resolved beneath it: openat2 with RESOLVE_BENEATH where the kernel
// has it, else Open_Beneath_Walk. A link in the last place is resolved
// beneath the folder like the rest, unless flags hold O_NOFOLLOW (then
// ELOOP). Returns the descriptor (close-on-exec) or -1 with errno set. The
// program reaches it through the seam (sys.open_beneath).
int Open_Beneath(const char* name, int flags, mode_t mode);

// The same, one component at a time with openat and O_NOFOLLOW: a link's
// target is read and walked in its place, ".." steps back along the folders
// walked so far and never above the first, and an absolute target is
// refused. At most 40 links are followed (then ELOOP).
int Open_Beneath_Walk(const char* name, int flags, mode_t mode);
