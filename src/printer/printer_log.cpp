// The printer's log at its start and its end. Raw system calls on the
// descriptors; nothing here follows a link. A folder's birth comes from
// statx where the file system keeps one; where it keeps none, a log left by
// a gone folder cannot be told from the folder's own and is kept.
#include "printer/printer_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "link/printer_start.h"
#include "os/fd_guard.h"

namespace {

bool Same_File(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// True when stderr is the regular file at path; info receives its status.
bool Error_Is_Log(const std::string& path, struct stat& info) {
  struct stat named {};
  return ::fstat(STDERR_FILENO, &info) == 0 && S_ISREG(info.st_mode) &&
         ::lstat(path.c_str(), &named) == 0 && Same_File(info, named);
}

// True when the log, last written at written, is older than the working
// folder: a log of a folder that is gone.
bool Older_Than_Folder(const struct timespec& written) {
  struct statx folder {};
  if (::statx(AT_FDCWD, ".", 0, STATX_BTIME, &folder) != 0 || (folder.stx_mask & STATX_BTIME) == 0)
    return false;
  if (written.tv_sec != folder.stx_btime.tv_sec) return written.tv_sec < folder.stx_btime.tv_sec;
  return written.tv_nsec < static_cast<long>(folder.stx_btime.tv_nsec);
}

// Keeps the last half of the log (from its first whole line there on).
void Cut_To_Last_Half(const std::string& path, const struct stat& info) {
  fd_guard reading(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat opened {};
  if (reading.get() < 0 || ::fstat(reading.get(), &opened) != 0 || !Same_File(opened, info)) return;
  auto size = static_cast<std::size_t>(info.st_size);
  std::size_t from = size - size / 2;
  std::string kept(size - from, '\0');
  std::size_t got = 0;
  while (got < kept.size()) {
    ssize_t n = ::pread(reading.get(), kept.data() + got, kept.size() - got,
                        static_cast<off_t>(from + got));
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  kept.resize(got);
  std::size_t line = kept.find('\n');
  if (line != std::string::npos) kept.erase(0, line + 1);
  if (::ftruncate(STDERR_FILENO, 0) != 0) return;
  // Standard error appends: the kept text lands at the start.
  std::string_view rest(kept);
  while (!rest.empty()) {
    ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (n <= 0) break;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

void Tend_Printer_Log(const std::string& path) {
  struct stat info {};
  if (::fstat(STDERR_FILENO, &info) != 0 || !S_ISREG(info.st_mode)) return;
  if (!Error_Is_Log(path, info)) {
    // The file this printer was given is gone from the name (an ending
    // printer removed it, empty): the log at the name takes its place.
    fd_guard log(Open_Printer_Log(path));
    struct stat opened {};
    if (log.get() < 0 || ::fstat(log.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) return;
    if (::dup2(log.get(), STDERR_FILENO) != STDERR_FILENO) return;
    info = opened;
  }
  if (info.st_size > 0 && Older_Than_Folder(info.st_mtim)) {
    [[maybe_unused]] int ignored = ::ftruncate(STDERR_FILENO, 0);
    return;
  }
  if (static_cast<std::size_t>(info.st_size) > printer_log_cap) Cut_To_Last_Half(path, info);
}

void Remove_Empty_Printer_Log(const std::string& path) {
  struct stat info {};
  if (Error_Is_Log(path, info) && info.st_size == 0) ::unlink(path.c_str());
}
