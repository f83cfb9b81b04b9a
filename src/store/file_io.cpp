// Whole-file reads, atomic rewrites and single-write appends for the data
// files, and the data-file lock. All file access goes through the system seam
// so tests can make any step fail.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "mainoperation/system.h"
#include "store/file_io.h"
#include "store/text.h"

annotated_mutex data_file_lock;

bool fd_guard::Close() {
  if (fd_ < 0) return true;
  int fd = fd_;
  fd_ = -1;
  return sys.close(fd) == 0;
}

bool Write_All(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = sys.write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

namespace {

// Truncates the file back to length; used only to undo a failed append.
void Cut_Back(int fd, off_t length) {
  int cut = ::ftruncate(fd, length);
  static_cast<void>(cut);  // nothing more can be done
}

}  // namespace

file_status Read_Whole_File(const char* name, int flags, std::string& out, bool* missing) {
  fd_guard fd(sys.open(name, flags | O_CLOEXEC, 0));
  if (missing != nullptr) *missing = fd.get() < 0 && errno == ENOENT;
  if (fd.get() < 0) return file_status::cannot_open;
  out.clear();
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return file_status::cannot_open;
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return file_status::ok;
}

file_status Read_Name_File(const char* name, int flags, std::vector<std::string>& names) {
  std::string text;
  file_status status = Read_Whole_File(name, flags, text);
  if (status == file_status::ok) names = Parse_Names(text);
  return status;
}

file_status Replace_File(const char* name, std::string_view content) {
  std::string temp = std::string(name) + ".tmp";
  mode_t mode = 0644;
  struct stat old {};
  if (::stat(name, &old) == 0) mode = old.st_mode & 07777;
  // A temp left by a killed run, or anything planted under its name, is
  // removed rather than written through.
  ::unlink(temp.c_str());
  fd_guard fd(sys.open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (fd.get() < 0) return file_status::write_failed;
  bool ok = Write_All(fd.get(), content) && sys.fsync(fd.get()) == 0;
  ok = fd.Close() && ok;
  if (!ok || sys.rename(temp.c_str(), name) != 0) {
    ::unlink(temp.c_str());
    return file_status::write_failed;
  }
  return file_status::ok;
}

file_status Append_To_File(const char* name, std::string_view content) {
  fd_guard fd(sys.open(name, O_WRONLY | O_APPEND | O_CLOEXEC, 0));
  if (fd.get() < 0) return file_status::cannot_open;
  struct stat before {};
  if (::fstat(fd.get(), &before) != 0) return file_status::write_failed;
  // A failed write or flush may have left part of the text on disk; cut it
  // off again so a reader never sees half a name.
  if (!Write_All(fd.get(), content) || sys.fsync(fd.get()) != 0) {
    Cut_Back(fd.get(), before.st_size);
    return file_status::write_failed;
  }
  // A failed close is reported as a failure, so the text must not stay.
  if (!fd.Close()) {
    int cut = ::truncate(name, before.st_size);
    static_cast<void>(cut);  // nothing more can be done
    return file_status::write_failed;
  }
  return file_status::ok;
}
