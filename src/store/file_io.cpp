// Whole-file reads, atomic rewrites and single-write appends for the data
// files. All file access goes through the Env given, so tests can make any
// step fail.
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

namespace {

constexpr std::string_view symbolic_link_reason = "a symbolic link, not the file itself";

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
void Cut_Back(Env& env, int fd, off_t length) {
  int cut = env.Ftruncate(fd, length);
  static_cast<void>(cut);  // nothing more can be done
}

// Checks that the open file is a regular file, noting why not; info
// receives its status.
file_status Check_Regular(Env& env, int fd, const char* name, struct stat& info) {
  if (env.Fstat(fd, info) != 0) return Failed(file_status::cannot_open, name, errno);
  if (S_ISDIR(info.st_mode)) return Failed(file_status::cannot_open, name, EISDIR);
  if (!S_ISREG(info.st_mode)) return Failed(file_status::cannot_open, name, "not a regular file");
  return file_status::ok;
}

// Opens a data file by name without following a link in its place (ELOOP),
// and without waiting for a FIFO's writer.
int Open_Data_File(Env& env, const char* name, int flags) {
  return env.Open(name, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
}

// Notes why an open of a data file failed: the link found in its place, or
// the system's reason.
file_status Open_Failed(const char* name, int error) {
  if (error == ELOOP) return Failed(file_status::cannot_open, name, symbolic_link_reason);
  return Failed(file_status::cannot_open, name, error);
}

// True for the errors of a folder that refuses to take a new file or a
// rename over the old one, while the file itself may still be written.
bool Folder_Refuses(int error) { return error == EPERM || error == EACCES; }

// Gives the temporary file the old file's owner and group where the system
// lets it (root, or the owner), else at least its group, else leaves it as
// created; then the old file's permission bits, never a set-id or sticky
// bit, whatever the umask. False, with errno set, when the bits cannot be
// set.
bool Take_Owner_And_Mode(Env& env, int fd, const struct stat& old) {
  if (env.Fchown(fd, old.st_uid, old.st_gid) != 0) {
    int group = env.Fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    static_cast<void>(group);  // a group we are not in stays the folder's
  }
  return env.Fchmod(fd, old.st_mode & 0777) == 0;
}

// Rewrites the file itself, for a folder that will not take the rename over
// it: opens it again without following a link, checks it is still the file
// that was looked at, writes content from its start in one write, padded
// with spaces to the file's length when it is shorter, then cuts the file to
// the content's length and flushes it. Every reader skips the spaces, so a
// kill before the write leaves the old values and one after it the new ones:
// never the new content followed by the old one's tail.
file_status Rewrite_In_Place(Env& env, const char* name, std::string_view content,
                             const struct stat& old) {
  fd_guard fd(env, Open_Data_File(env, name, O_WRONLY));
  if (fd.get() < 0) return Open_Failed(name, errno);
  struct stat now {};
  if (file_status status = Check_Regular(env, fd.get(), name, now); status != file_status::ok)
    return status;
  if (now.st_dev != old.st_dev || now.st_ino != old.st_ino)
    return Failed(file_status::write_failed, name, "replaced while it was rewritten");
  std::string padded(content);
  if (now.st_size > 0 && static_cast<std::size_t>(now.st_size) > padded.size())
    padded.resize(static_cast<std::size_t>(now.st_size), ' ');
  errno = 0;
  bool ok = Write_All(env, fd.get(), padded) &&
            env.Ftruncate(fd.get(), static_cast<off_t>(content.size())) == 0 &&
            env.Fsync(fd.get()) == 0;
  int error = Write_Error();
  if (!fd.Close() && ok) {
    ok = false;
    error = errno;
  }
  if (!ok) return Failed(file_status::write_failed, name, error);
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
bool Sync_Folder_Of(Env& env, const char* name, int& error) {
  fd_guard folder(env, env.Open(Folder_Of(name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
  if (folder.get() < 0 || env.Fsync(folder.get()) != 0) {
    error = errno;
    return false;
  }
  return true;
}

}  // namespace

std::string File_Failure_Reason() { return failure_reason; }

file_status Note_Malformed(const char* name, std::string_view why) {
  return Failed(file_status::malformed, name, why);
}

std::string Temp_File_Name(const char* name) {
  static constexpr std::string_view alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937_64 random{std::random_device{}()};
  std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
  std::string temp = "." + std::string(name) + ".";
  for (std::size_t i = 0; i < temp_name_letters; ++i) temp += alphabet[pick(random)];
  return temp;
}

file_status Read_Whole_File(Env& env, const char* name, int flags, std::string& out,
                            bool* missing) {
  failure_reason.clear();
  // O_NONBLOCK: a FIFO in the file's place must not block the open.
  fd_guard fd(env, Open_Data_File(env, name, flags));
  int error = errno;
  if (missing != nullptr) *missing = fd.get() < 0 && error == ENOENT;
  if (fd.get() < 0) return Open_Failed(name, error);
  struct stat info {};
  if (file_status status = Check_Regular(env, fd.get(), name, info); status != file_status::ok)
    return status;
  out.clear();
  char buffer[4096];
  for (;;) {
    ssize_t n = env.Read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Failed(file_status::cannot_open, name, errno);
    if (n == 0) break;
    if (out.size() + static_cast<std::size_t>(n) > data_file_cap)
      return Failed(file_status::cannot_open, name, EFBIG);
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return file_status::ok;
}

file_status Read_Name_File(Env& env, const char* name, int flags, std::vector<std::string>& names,
                           bool* missing) {
  std::string text;
  file_status status = Read_Whole_File(env, name, flags, text, missing);
  if (status == file_status::ok) names = Parse_Names(text);
  return status;
}

file_status Replace_File(Env& env, const char* name, std::string_view content) {
  failure_reason.clear();
  // The file as it stands, its link left unfollowed: a link in its place is
  // refused, and a regular file gives the new one its owner and mode.
  struct stat old {};
  bool exists = env.Fstatat(AT_FDCWD, name, old, AT_SYMLINK_NOFOLLOW) == 0;
  if (!exists && errno != ENOENT) return Failed(file_status::write_failed, name, errno);
  if (exists && S_ISLNK(old.st_mode))
    return Failed(file_status::cannot_open, name, symbolic_link_reason);
  if (exists && !S_ISREG(old.st_mode))
    return Failed(file_status::cannot_open, name,
                  S_ISDIR(old.st_mode) ? "Is a directory" : "not a regular file");
  // A fresh name each time, created with O_EXCL: a name already taken (a
  // leftover of a killed run, or any file of the user's) is never written
  // through, replaced or removed; another name is drawn instead.
  std::string temp;
  fd_guard fd;
  for (int attempt = 0; attempt < 100 && fd.get() < 0; ++attempt) {
    temp = Temp_File_Name(name);
    fd.Reset(env, env.Open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                           exists ? 0600 : 0644));
    if (fd.get() < 0 && errno != EEXIST) break;
  }
  if (fd.get() < 0) {
    int error = errno;
    if (exists && Folder_Refuses(error)) return Rewrite_In_Place(env, name, content, old);
    return Failed(file_status::write_failed, name, error);
  }
  errno = 0;
  bool ok = (!exists || Take_Owner_And_Mode(env, fd.get(), old)) &&
            Write_All(env, fd.get(), content) && env.Fsync(fd.get()) == 0;
  int error = Write_Error();
  if (!fd.Close() && ok) {
    ok = false;
    error = errno;
  }
  bool refused = false;
  if (ok && env.Rename(temp.c_str(), name) != 0) {
    ok = false;
    error = errno;
    refused = exists && Folder_Refuses(error);
  }
  if (!ok) {
    env.Unlink(temp.c_str());  // ours: O_EXCL made it in this run
    if (refused) return Rewrite_In_Place(env, name, content, old);
    return Failed(file_status::write_failed, name, error);
  }
  if (!Sync_Folder_Of(env, name, error)) return Failed(file_status::sync_failed, name, error);
  return file_status::ok;
}

file_status Append_To_File(Env& env, const char* name, std::string_view content) {
  failure_reason.clear();
  fd_guard fd(env, Open_Data_File(env, name, O_WRONLY | O_APPEND));
  if (fd.get() < 0) return Open_Failed(name, errno);
  struct stat before {};
  if (file_status status = Check_Regular(env, fd.get(), name, before); status != file_status::ok)
    return status;
  // A failed write or flush may have left part of the text on disk; cut it
  // off again so a reader never sees half a name.
  errno = 0;
  if (!Write_All(env, fd.get(), content) || env.Fsync(fd.get()) != 0) {
    int error = Write_Error();
    Cut_Back(env, fd.get(), before.st_size);
    return Failed(file_status::write_failed, name, error);
  }
  // A failed close is reported as a failure, so the text must not stay: the
  // file is opened again, never through a link, and cut only if it is still
  // the one appended to.
  if (!fd.Close()) {
    int error = errno;
    fd_guard again(env, Open_Data_File(env, name, O_WRONLY));
    struct stat now {};
    if (again.get() >= 0 && env.Fstat(again.get(), now) == 0 && now.st_dev == before.st_dev &&
        now.st_ino == before.st_ino)
      Cut_Back(env, again.get(), before.st_size);
    return Failed(file_status::write_failed, name, error);
  }
  return file_status::ok;
}

file_status Create_Empty_File(Env& env, const char* name) {
  failure_reason.clear();
  fd_guard fd(env, env.Open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (fd.get() < 0) return Failed(file_status::write_failed, name, errno);
  if (!fd.Close()) {
    int error = errno;
    env.Unlink(name);  // ours: O_EXCL made it in this run
    return Failed(file_status::write_failed, name, error);
  }
  return file_status::ok;
}
