// The job file and its result file: the open that the file test, the
// estimate and the print share, the estimate's pass over the file, and the
// result file's name and the check that it can be written.
#include "print/job_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "mainoperation/system.h"

fd_guard Open_Job_File(const std::string& name) {
  fd_guard fd(sys.open(name.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC, 0));
  struct stat info {};
  if (fd.get() < 0 || fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode)) fd.Reset(-1);
  return fd;
}

namespace {

struct free_memory {
  void operator()(unsigned char* memory) const { std::free(memory); }
};

// A buffer that starts at a page and holds whole pages: read() copies from
// the page cache into one two to four times faster than into memory that
// starts a few bytes past a page, where a large new[] puts it.
std::unique_ptr<unsigned char[], free_memory> Page_Buffer(std::size_t size) {
  long page = ::sysconf(_SC_PAGESIZE);
  auto align = static_cast<std::size_t>(page > 0 ? page : 4096);
  return std::unique_ptr<unsigned char[], free_memory>(
      static_cast<unsigned char*>(std::aligned_alloc(align, (size + align - 1) / align * align)));
}

// Makes one pass of the page model over the open file, from its first byte,
// in blocks of estimate_block_size. Reads with pread, so the descriptor's
// offset stays where it was. False when a read fails or no buffer can be
// allocated.
bool Layout_Open_File(int fd, page_layout& out) {
  auto buffer = Page_Buffer(estimate_block_size);
  if (!buffer) return false;
  page_layout layout;
  off_t offset = 0;
  for (;;) {
    ssize_t n = ::pread(fd, buffer.get(), estimate_block_size, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    Layout_Block(layout, buffer.get(), static_cast<std::size_t>(n));
    offset += n;
  }
  out = layout;
  return true;
}

}  // namespace

bool Estimate_Job(const std::string& name, page_layout& out) {
  fd_guard fd = Open_Job_File(name);
  return fd.get() >= 0 && Layout_Open_File(fd.get(), out);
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
