// The job file and its result file: the open that the file test, the
// estimate and the print share, the estimate's pass over the file, and the
// result file's name and the check that it can be written.
#include "print/job_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "mainoperation/system.h"

fd_guard Open_Job_File(const std::string& name) {
  fd_guard fd(sys.open(name.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC, 0));
  struct stat info {};
  if (fd.get() < 0 || fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) fd.Reset(-1);
  return fd;
}

bool Estimate_Job(const std::string& name, page_layout& out) {
  fd_guard fd = Open_Job_File(name);
  if (fd.get() < 0) return false;
  auto buffer = std::make_unique<unsigned char[]>(estimate_block_size);
  page_layout layout;
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer.get(), estimate_block_size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    Layout_Block(layout, buffer.get(), static_cast<std::size_t>(n));
  }
  out = layout;
  return true;
}

std::string Result_File_Name(const std::string& job) { return "result_of_" + job; }

bool Can_Append_Result(const std::string& name) {
  fd_guard fd(sys.open(name.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC, 0));
  if (fd.get() >= 0) {
    struct stat info {};
    return fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode);
  }
  if (errno != ENOENT) return false;
  auto slash = name.rfind('/');
  std::string folder(".");
  if (slash != std::string::npos) folder.assign(name, 0, slash == 0 ? 1 : slash);
  struct stat info {};
  return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
         ::access(folder.c_str(), W_OK | X_OK) == 0;
}
