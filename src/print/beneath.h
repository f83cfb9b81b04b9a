// Opening a name typed at a prompt without leaving the working directory. A
// name that is absolute, holds a ".." component, or whose resolution would
// leave the folder through a symbolic link anywhere on its way is refused
// with EXDEV; links that stay inside are followed. No state; any thread.
#pragma once

#include <sys/types.h>

#include <string>

// What to do when the last component of the name is a symbolic link.
enum class last_link {
  follow,  // resolve it, beneath the folder like the rest
  refuse,  // fail with ELOOP (O_NOFOLLOW)
};

// True when name is relative and holds no ".." component.
bool Name_Stays_Inside(const std::string& name);

// Opens name relative to the working directory with open(2)'s flags and
// mode, resolved beneath it: openat2 with RESOLVE_BENEATH where the kernel
// has it, else Open_Beneath_Walk. Returns the descriptor (close-on-exec) or
// -1 with errno set.
int Open_Beneath(const std::string& name, int flags, mode_t mode, last_link last);

// The same, one component at a time with openat and O_NOFOLLOW: a link's
// target is read and walked in its place, ".." steps back along the folders
// walked so far and never above the first, and an absolute target is
// refused. At most 40 links are followed (then ELOOP).
int Open_Beneath_Walk(const std::string& name, int flags, mode_t mode, last_link last);
