// The job file and its result file: the open that the file test and the
// estimate share, the estimate's pass over the open file, and the result
// file's name, its check at admission and its open by the worker.
#include "print/job_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <vector>

#include "os/env.h"
#include "store/data_files.h"

namespace {

bool Same_File(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// True when the open file info may receive a result: a regular file of the
// program's user (another user's file would take this user's print) with one
// link (a hard link to anything is refused), not the job's file and not a
// data file.
bool Is_Result_File(Env& env, const struct stat& info, int job_fd) {
  if (!S_ISREG(info.st_mode) || info.st_nlink != 1 || info.st_uid != ::geteuid()) return false;
  struct stat other {};
  if (job_fd >= 0 && env.Fstat(job_fd, other) == 0 && Same_File(info, other)) return false;
  for (const char* data : data_files)
    if (env.Fstatat(AT_FDCWD, data, other, 0) == 0 && Same_File(info, other)) return false;
  return true;
}

// The folders on the way to a result file, in order: its name's components
// but the last, without empty ones and ".".
std::vector<std::string> Folders_Of(const std::string& name) {
  std::vector<std::string> folders;
  std::size_t at = 0;
  for (std::size_t slash = name.find('/'); slash != std::string::npos;
       at = slash + 1, slash = name.find('/', at)) {
    std::string part = name.substr(at, slash - at);
    if (!part.empty() && part != ".") folders.push_back(std::move(part));
  }
  return folders;
}

// How far the result's folders reach.
enum class folders_found {
  all,      // every folder exists; folder holds the last
  missing,  // one is missing; folder holds the last that exists
  refused,  // one is no folder (a file, a link) or cannot be opened
};

// Walks the folders on the way to the result file name one at a time with
// O_NOFOLLOW, so that no link is followed, into folder; with make set it
// makes each missing one (0777, under the umask).
folders_found Walk_Result_Folders(Env& env, const std::string& name, bool make, fd_guard& folder) {
  folder.Reset(env, env.Open(".", O_PATH | O_DIRECTORY | O_CLOEXEC, 0));
  if (folder.get() < 0) return folders_found::refused;
  constexpr int flags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  for (const std::string& part : Folders_Of(name)) {
    if (part == "..") return folders_found::refused;
    int fd = env.Openat(folder.get(), part.c_str(), flags, 0);
    if (fd < 0 && errno == ENOENT) {
      if (!make) return folders_found::missing;
      // EEXIST: made meanwhile; the open below tells what it is.
      if (env.Mkdirat(folder.get(), part.c_str(), 0777) != 0 && errno != EEXIST)
        return folders_found::refused;
      fd = env.Openat(folder.get(), part.c_str(), flags, 0);
    }
    if (fd < 0) return folders_found::refused;
    folder.Reset(fd);
  }
  return folders_found::all;
}

// True when files can be made in the open folder.
bool Can_Write_In(Env& env, const fd_guard& folder) {
  return env.Faccessat(folder.get(), ".", W_OK | X_OK, AT_EACCESS) == 0;
}

// The flags of the result file's every open: appending, no link followed.
constexpr int result_flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK;

}  // namespace

fd_guard Open_Job_File(Env& env, const std::string& name, bool* too_large) {
  if (too_large != nullptr) *too_large = false;
  fd_guard fd(env, env.Open_Beneath(name.c_str(), O_RDWR | O_NONBLOCK, 0));
  struct stat info {};
  if (fd.get() < 0 || env.Fstat(fd.get(), info) != 0 || !S_ISREG(info.st_mode)) {
    fd.Reset(-1);
  } else if (info.st_size > job_size_cap) {
    if (too_large != nullptr) *too_large = true;
    fd.Reset(-1);
  }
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

bool Estimate_Job(Env& env, int fd, page_layout& out, std::int64_t* bytes,
                  const estimate_progress& progress) {
  std::int64_t size = 0;
  struct stat info {};
  if (env.Fstat(fd, info) == 0) size = info.st_size;
  // A block, or less for a smaller job: whole pages that hold it. A job that
  // grows meanwhile is read to its end all the same, a block at a time.
  std::size_t block = estimate_block_size;
  if (size >= 0 && static_cast<std::uint64_t>(size) < block)
    block = std::max<std::size_t>(static_cast<std::size_t>(size), 1);
  auto buffer = Page_Buffer(block);
  if (!buffer) return false;
  if (progress) progress(0, size);
  page_layout layout;
  off_t offset = 0;
  for (;;) {
    ssize_t n = env.Pread(fd, buffer.get(), block, offset);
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

bool Open_And_Estimate(Env& env, const std::string& name, estimated_job& job,
                       const estimate_progress& progress) {
  job = estimated_job();
  fd_guard fd = Open_Job_File(env, name);
  if (fd.get() < 0 || !Estimate_Job(env, fd.get(), job.counted, &job.bytes, progress)) {
    job = estimated_job();
    return false;
  }
  job.file = std::move(fd);
  return true;
}

std::string Result_File_Name(const std::string& job) { return "result_of_" + job; }

bool Can_Append_Result(Env& env, const std::string& name, int job_fd) {
  fd_guard folder;
  switch (Walk_Result_Folders(env, name, false, folder)) {
    case folders_found::refused: return false;
    case folders_found::missing: return Can_Write_In(env, folder);
    case folders_found::all: break;
  }
  fd_guard fd(env, env.Open_Beneath_No_Links(name.c_str(), result_flags, 0));
  if (fd.get() >= 0) {
    struct stat info {};
    return env.Fstat(fd.get(), info) == 0 && Is_Result_File(env, info, job_fd);
  }
  return errno == ENOENT && Can_Write_In(env, folder);
}

fd_guard Open_Result_File(Env& env, const std::string& name, int job_fd, bool* created) {
  if (created != nullptr) *created = false;
  fd_guard folder;
  if (Walk_Result_Folders(env, name, true, folder) != folders_found::all) return fd_guard();
  folder.Close();
  fd_guard fd(env, env.Open_Beneath_No_Links(name.c_str(), result_flags, 0));
  struct stat info {};
  bool made = false;
  if (fd.get() < 0 && errno == ENOENT && env.Fstat(job_fd, info) == 0) {
    fd.Reset(env.Open_Beneath_No_Links(name.c_str(), result_flags | O_CREAT | O_EXCL,
                                       info.st_mode & 0666));
    made = fd.get() >= 0;
  }
  if (fd.get() >= 0 && (env.Fstat(fd.get(), info) != 0 || !Is_Result_File(env, info, job_fd))) {
    if (made) Remove_Unused_Result(env, name, fd.get());
    fd.Reset(-1);
  }
  if (created != nullptr) *created = fd.get() >= 0 && made;
  return fd;
}

void Remove_Unused_Result(Env& env, const std::string& name, int fd) {
  struct stat opened {};
  struct stat named {};
  if (env.Fstat(fd, opened) == 0 && S_ISREG(opened.st_mode) && opened.st_size == 0 &&
      env.Fstatat(AT_FDCWD, name.c_str(), named, AT_SYMLINK_NOFOLLOW) == 0 &&
      named.st_dev == opened.st_dev && named.st_ino == opened.st_ino)
    env.Unlink(name.c_str());
}
