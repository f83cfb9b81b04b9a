// The working directory's lock holder, read from /proc/locks and the
// holder's /proc/<pid>/status and cmdline.
#include "os/lock_holder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <string_view>

#include "os/fd_guard.h"

// Matches the working directory's device and inode against the kernel's lock table, then describes
// the first process that fits. Files are read to their end because /proc reports no useful size,
// with the 1 MiB cap tested before each read. An unreadable file gives an empty string, so details
// of a process that has just gone stay unknown.
std::string Read_Small_File(const std::string& path) {
  std::string text;
  fd_guard file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return text;
  char chunk[4096];
  ssize_t got = 0;
  while (text.size() < (1U << 20) && (got = ::read(file.get(), chunk, sizeof chunk)) > 0)
    text.append(chunk, static_cast<std::size_t>(got));
  return text;
}

lock_holder Find_Lock_Holder() {
  lock_holder holder;
  struct stat folder {};
  if (::stat(".", &folder) != 0) return holder;
  std::string locks = Read_Small_File("/proc/locks");
  std::size_t at = 0;
  while (at < locks.size()) {
    std::size_t end = locks.find('\n', at);
    if (end == std::string::npos) end = locks.size();
    std::string line = locks.substr(at, end - at);
    at = end + 1;
    // "1: FLOCK  ADVISORY  WRITE 1234 08:01:5678 0 EOF"
    unsigned major = 0, minor = 0;
    unsigned long long inode = 0;
    int pid = 0;
    char kind[16] = {};
    // Starred fields are not counted, so a full match is 5; the device numbers are hexadecimal. A
    // waiter's line has "->" before FLOCK, which shifts the fields so that %d meets WRITE and the
    // line is skipped.
    if (std::sscanf(line.c_str(), "%*d: %15s %*s %*s %d %x:%x:%llu", kind, &pid, &major, &minor,
                    &inode) != 5)
      continue;
    if (std::string_view(kind) != "FLOCK" || inode != folder.st_ino ||
        makedev(major, minor) != folder.st_dev || pid <= 0)
      continue;
    holder.found = true;
    holder.pid = pid;
    std::string status = Read_Small_File("/proc/" + std::to_string(pid) + "/status");
    // "Uid:\treal\teffective\tsaved\tfilesystem"
    std::size_t uid_at = status.find("\nUid:");
    unsigned long real = 0, effective = 0;
    if (uid_at != std::string::npos &&
        std::sscanf(status.c_str() + uid_at + 5, "%lu %lu", &real, &effective) == 2) {
      holder.uid_known = true;
      holder.uid = static_cast<uid_t>(effective);
    }
    std::string command = Read_Small_File("/proc/" + std::to_string(pid) + "/cmdline");
    holder.command_known = !command.empty();
    // Arguments in cmdline end in a null byte; including it keeps "--server" from matching.
    holder.printer = command.find(std::string("--serve") + '\0') != std::string::npos;
    break;
  }
  return holder;
}
