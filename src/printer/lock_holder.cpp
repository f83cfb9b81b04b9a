// The lookup of the folder lock's holder under /proc, and the refusal that
// names it.
#include "printer/lock_holder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <string_view>

#include "os/fd_guard.h"
#include "os/unix_socket.h"

namespace {

// A small file of the system (under /proc), or nothing when it cannot be read.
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

}  // namespace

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
    if (std::sscanf(line.c_str(), "%*d: %15s %*s %*s %d %x:%x:%llu", kind, &pid, &major, &minor,
                    &inode) != 5)
      continue;
    if (std::string_view(kind) != "FLOCK" || inode != folder.st_ino ||
        makedev(major, minor) != folder.st_dev || pid <= 0)
      continue;
    holder.found = true;
    holder.pid = pid;
    std::string status = Read_Small_File("/proc/" + std::to_string(pid) + "/status");
    std::size_t uid_at = status.find("\nUid:");
    unsigned long uid = 0;
    if (uid_at != std::string::npos && std::sscanf(status.c_str() + uid_at + 5, "%lu", &uid) == 1) {
      holder.uid_known = true;
      holder.uid = static_cast<uid_t>(uid);
    }
    std::string command = Read_Small_File("/proc/" + std::to_string(pid) + "/cmdline");
    holder.printer = command.find(std::string("--serve") + '\0') != std::string::npos;
    break;
  }
  return holder;
}

std::string Folder_Name(Env& env) {
  std::string path = env.Current_Folder();
  return path.empty() ? std::string(".") : path;
}

std::string Held_Folder_Message(Env& env, const lock_holder& holder) {
  std::string folder = Folder_Name(env);
  if (holder.found && holder.uid_known && holder.uid == ::geteuid() && holder.printer) return {};
  if (holder.found && holder.uid_known && holder.uid != ::geteuid())
    return (holder.printer
                ? "The printer of " + folder + " belongs to " + User_Name(holder.uid)
                : "The folder " + folder + " is locked by a program of " + User_Name(holder.uid) +
                      " (pid " + std::to_string(holder.pid) + ")") +
           "; a console attaches only to a printer of its own user\n";
  if (holder.found && holder.uid_known)
    return "The folder " + folder + " is locked by another program (pid " +
           std::to_string(holder.pid) + ")\n";
  return "The folder " + folder + " is locked by a program this user cannot see\n";
}
