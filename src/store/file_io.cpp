// Whole-file reads, atomic rewrites and single-write appends for the data
// files, and the data-file lock. All file access goes through the system seam
// so tests can make any step fail.
#include "store/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>
#include <system_error>

#include "os/env.h"
#include "os/text.h"

annotated_mutex data_file_lock;

namespace {

// The reason of the last failure noted on this thread: each thread meets
// and reports its own failures.
thread_local std::string failure_reason;

// Notes that name failed with the system's error, and passes status on.
file_status Failed(file_status status, const char* name, int error) {
  failure_reason = std::string(name) + ": " + std::generic_category().message(error);
  return status;
}
file_status Failed(file_status status, const char* name, std::string_view why) {
  failure_reason = std::string(name) + ": " + std::string(why);
  return status;
}

// The error of a failed write loop; a write that wrote nothing sets none.
int Write_Error() { return errno != 0 ? errno : EIO; }

// Truncates the file back to length; used only to undo a failed append.
void Cut_Back(int fd, off_t length) {
  int cut = Current_Env().Ftruncate(fd, length);
  static_cast<void>(cut);  // nothing more can be done
}

// Checks that the open file is a regular file, noting why not; info
// receives its status.
file_status Check_Regular(int fd, const char* name, struct stat& info) {
  if (Current_Env().Fstat(fd, info) != 0) return Failed(file_status::cannot_open, name, errno);
  if (S_ISDIR(info.st_mode)) return Failed(file_status::cannot_open, name, EISDIR);
  if (!S_ISREG(info.st_mode)) return Failed(file_status::cannot_open, name, "not a regular file");
  return file_status::ok;
}

// The folder that holds name: "." for a name without one.
std::string Folder_Of(const char* name) {
  std::string path = name;
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Flushes the folder that holds name to disk, so that a rename in it stays;
// false, with error set, when it cannot be opened or flushed. Nothing is
// written through the descriptor, so its close cannot lose anything.
bool Sync_Folder_Of(const char* name, int& error) {
  Env& env = Current_Env();
  fd_guard folder(env.Open(Folder_Of(name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
  if (folder.get() < 0 || env.Fsync(folder.get()) != 0) {
    error = errno;
    return false;
  }
  return true;
}

}  // namespace

std::string File_Failure_Reason() { return failure_reason; }

std::string Temp_File_Name(const char* name) {
  static constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 random{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::string temp = "." + std::string(name) + ".";
  for (int i = 0; i < 6; ++i) temp += alphabet[pick(random)];
  return temp;
}

file_status Read_Whole_File(const char* name, int flags, std::string& out, bool* missing) {
  failure_reason.clear();
  // O_NONBLOCK: a FIFO in the file's place must not block the open.
  fd_guard fd(Current_Env().Open(name, flags | O_NONBLOCK | O_CLOEXEC, 0));
  int error = errno;
  if (missing != nullptr) *missing = fd.get() < 0 && error == ENOENT;
  if (fd.get() < 0) return Failed(file_status::cannot_open, name, error);
  struct stat info {};
  if (file_status status = Check_Regular(fd.get(), name, info); status != file_status::ok)
    return status;
  out.clear();
  char buffer[4096];
  for (;;) {
    ssize_t n = Current_Env().Read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Failed(file_status::cannot_open, name, errno);
    if (n == 0) break;
    if (out.size() + static_cast<std::size_t>(n) > data_file_cap)
      return Failed(file_status::cannot_open, name, EFBIG);
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return file_status::ok;
}

file_status Read_Name_File(const char* name, int flags, std::vector<std::string>& names,
                           bool* missing) {
  std::string text;
  file_status status = Read_Whole_File(name, flags, text, missing);
  if (status == file_status::ok) names = Parse_Names(text);
  return status;
}

file_status Replace_File(const char* name, std::string_view content) {
  failure_reason.clear();
  mode_t mode = 0644;
  struct stat old {};
  if (Current_Env().Fstatat(AT_FDCWD, name, old, 0) == 0) mode = old.st_mode & 07777;
  // A fresh name each time, created with O_EXCL: a name already taken (a
  // leftover of a killed run, or any file of the user's) is never written
  // through, replaced or removed; another name is drawn instead.
  std::string temp;
  fd_guard fd;
  for (int attempt = 0; attempt < 100 && fd.get() < 0; ++attempt) {
    temp = Temp_File_Name(name);
    fd.Reset(Current_Env().Open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                mode));
    if (fd.get() < 0 && errno != EEXIST) break;
  }
  if (fd.get() < 0) return Failed(file_status::write_failed, name, errno);
  errno = 0;
  bool ok = Write_All(fd.get(), content) && Current_Env().Fsync(fd.get()) == 0;
  int error = Write_Error();
  if (!fd.Close() && ok) {
    ok = false;
    error = errno;
  }
  if (ok && Current_Env().Rename(temp.c_str(), name) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    Current_Env().Unlink(temp.c_str());  // ours: O_EXCL made it in this run
    return Failed(file_status::write_failed, name, error);
  }
  if (!Sync_Folder_Of(name, error)) return Failed(file_status::sync_failed, name, error);
  return file_status::ok;
}

file_status Append_To_File(const char* name, std::string_view content) {
  failure_reason.clear();
  fd_guard fd(Current_Env().Open(name, O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC, 0));
  if (fd.get() < 0) return Failed(file_status::cannot_open, name, errno);
  struct stat before {};
  if (file_status status = Check_Regular(fd.get(), name, before); status != file_status::ok)
    return status;
  // A failed write or flush may have left part of the text on disk; cut it
  // off again so a reader never sees half a name.
  errno = 0;
  if (!Write_All(fd.get(), content) || Current_Env().Fsync(fd.get()) != 0) {
    int error = Write_Error();
    Cut_Back(fd.get(), before.st_size);
    return Failed(file_status::write_failed, name, error);
  }
  // A failed close is reported as a failure, so the text must not stay.
  if (!fd.Close()) {
    int error = errno;
    int cut = Current_Env().Truncate(name, before.st_size);
    static_cast<void>(cut);  // nothing more can be done
    return Failed(file_status::write_failed, name, error);
  }
  return file_status::ok;
}

file_status Create_Empty_File(const char* name) {
  failure_reason.clear();
  fd_guard fd(Current_Env().Open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (fd.get() < 0) return Failed(file_status::write_failed, name, errno);
  if (!fd.Close()) {
    int error = errno;
    Current_Env().Unlink(name);  // ours: O_EXCL made it in this run
    return Failed(file_status::write_failed, name, error);
  }
  return file_status::ok;
}
