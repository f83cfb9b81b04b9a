// The job file and its result file: the open that the file test and the
// estimate share, the estimate's pass over the open file, and the result
// file's name, its check at admission and its open by the worker.
#include "print/job_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>

#include "os/env.h"
#include "store/consumables_file.h"
#include "store/queue_file.h"
#include "store/user_file.h"

namespace {

bool Same_File(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// True when the open file info may receive a result: a regular file with
// one link (a hard link to anything is refused), not the job's file and not
// a data file.
bool Is_Result_File(const struct stat& info, int job_fd) {
  if (!S_ISREG(info.st_mode) || info.st_nlink != 1) return false;
  struct stat other {};
  if (job_fd >= 0 && Current_Env().Fstat(job_fd, other) == 0 && Same_File(info, other))
    return false;
  for (const char* data : {consumables_file, registered_file, queue_file})
    if (Current_Env().Fstatat(AT_FDCWD, data, other, 0) == 0 && Same_File(info, other))
      return false;
  return true;
}

// The folder part of a name: "." for a name without one.
std::string Folder_Of(const std::string& name) {
  auto slash = name.rfind('/');
  return slash == std::string::npos ? std::string(".") : name.substr(0, slash);
}

}  // namespace

fd_guard Open_Job_File(const std::string& name) {
  fd_guard fd(Current_Env().Open_Beneath(name.c_str(), O_RDWR | O_NONBLOCK, 0));
  struct stat info {};
  if (fd.get() < 0 || Current_Env().Fstat(fd.get(), info) != 0 || !S_ISREG(info.st_mode))
    fd.Reset(-1);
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

}  // namespace

bool Estimate_Job(int fd, page_layout& out, std::int64_t* bytes,
                  const estimate_progress& progress) {
  auto buffer = Page_Buffer(estimate_block_size);
  if (!buffer) return false;
  std::int64_t size = 0;
  if (progress) {
    struct stat info {};
    if (Current_Env().Fstat(fd, info) == 0) size = info.st_size;
    progress(0, size);
  }
  page_layout layout;
  off_t offset = 0;
  for (;;) {
    ssize_t n = Current_Env().Pread(fd, buffer.get(), estimate_block_size, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    Layout_Block(layout, buffer.get(), static_cast<std::size_t>(n));
    offset += n;
    if (progress) progress(offset, size);
  }
  out = layout;
  if (bytes != nullptr) *bytes = offset;
  return true;
}

bool Open_And_Estimate(const std::string& name, estimated_job& job,
                       const estimate_progress& progress) {
  job = estimated_job();
  fd_guard fd = Open_Job_File(name);
  if (fd.get() < 0 || !Estimate_Job(fd.get(), job.counted, &job.bytes, progress)) {
    job = estimated_job();
    return false;
  }
  job.file = std::move(fd);
  return true;
}

std::string Result_File_Name(const std::string& job) { return "result_of_" + job; }

bool Can_Append_Result(const std::string& name, int job_fd) {
  fd_guard fd(
      Current_Env().Open_Beneath(name.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK, 0));
  if (fd.get() >= 0) {
    struct stat info {};
    return Current_Env().Fstat(fd.get(), info) == 0 && Is_Result_File(info, job_fd);
  }
  if (errno != ENOENT) return false;
  fd_guard folder(Current_Env().Open_Beneath(Folder_Of(name).c_str(), O_RDONLY | O_DIRECTORY, 0));
  return folder.get() >= 0 &&
         Current_Env().Faccessat(folder.get(), ".", W_OK | X_OK, AT_EACCESS) == 0;
}

fd_guard Open_Result_File(const std::string& name, int job_fd) {
  fd_guard fd(Current_Env().Open_Beneath(
      name.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK, 0644));
  struct stat info {};
  if (fd.get() >= 0 && (Current_Env().Fstat(fd.get(), info) != 0 || !Is_Result_File(info, job_fd)))
    fd.Reset(-1);
  return fd;
}
