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

// Which symbolic links a resolution follows.
enum class link_rule {
  inside,  // links whose every step stays inside, as the protected-links rule allows
  none,    // none anywhere on the way: a link is ELOOP
};

// Opens name relative to the working directory with open(2)'s flags and
// mode, resolved beneath it: openat2 with RESOLVE_BENEATH and
// RESOLVE_NO_SYMLINKS where the kernel has it, and Open_Beneath_Walk for a
// name that meets a link there (link_rule::inside) or where the kernel lacks
// the call, so that every link is judged by the walk's rules whatever
// fs.protected_symlinks says. A link in the last place is resolved beneath the folder
// like the rest, unless flags hold O_NOFOLLOW (then ELOOP). Returns the
// descriptor (close-on-exec) or -1 with errno set. The POSIX Env's
// Open_Beneath and Open_Beneath_No_Links, which the program reaches through
// the seam; the walk runs on env.
int Open_Beneath(Env& env, const char* name, int flags, mode_t mode,
                 link_rule links = link_rule::inside);

// The same, one component at a time with openat and O_NOFOLLOW, giving the
// kernel's answers: a link's target is read and walked in its place, except
// a link in the last place in a sticky world-writable folder that belongs
// neither to the program's user nor to the folder's owner (EACCES, the
// kernel's protected-links rule, applied whatever fs.protected_symlinks
// says; like the kernel's, it leaves folder links on the way alone); ".."
// steps back along the folders walked so far and never above the first; an
// absolute target is refused; "name/." and "name/" need a folder (ENOTDIR).
// At most 40 links are followed (then ELOOP). It holds two descriptors at
// most, whatever the depth: a ".." re-opens the parent and checks that it is
// the folder walked through (device and inode), else EXDEV. Its openat,
// fstat, fstatat, readlinkat and close calls go through env.
int Open_Beneath_Walk(Env& env, const char* name, int flags, mode_t mode,
                      link_rule links = link_rule::inside);
