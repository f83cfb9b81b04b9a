// An Env whose files live in memory, for the fuzz targets and the tests that
// must touch no real file: a tree of folders, regular files and symbolic
// links below one working directory, reached with descriptors of its own.
// The clock and the waits pass on to the Env it wraps.
//
// It keeps the POSIX answers the program relies on: O_CREAT, O_EXCL,
// O_TRUNC, O_APPEND, O_DIRECTORY, O_NOFOLLOW and O_PATH; an unlinked or
// renamed-over file stays readable through its open descriptors; a rename
// replaces its target in one step; each file has an inode number of its own
// and one link; Open_Beneath runs the program's own walk (os/beneath.h) on
// this tree. Every file belongs to the process's user, the umask is 022, and
// permissions are not checked beyond the owner's bits in Faccessat. Flock
// locks are held per open file, as flock(2) holds them. A real descriptor
// (below the tree's own) closed through it is closed by the Env it wraps.
// Safe from several threads.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "env_wrapper.h"
#include "os/env.h"
#include "thread_annotations.h"

class memory_env : public env_wrapper {
 public:
  // The absolute path the working directory answers to.
  static constexpr const char* folder_path = "/memory";

  explicit memory_env(Env& clock = Posix_Env());
  ~memory_env() override;

  // The test's own access, beside the program's calls. Paths are relative
  // to the working directory; the folders on the way must exist.
  // Replaces (or makes) the file at path with exactly content.
  void Put(const std::string& path, const std::string& content, mode_t mode = 0644)
      EXCLUDES(mutex_);
  // The content of the regular file at path; nullopt when there is none.
  std::optional<std::string> Get(const std::string& path) const EXCLUDES(mutex_);
  void Make_Folder(const std::string& path) EXCLUDES(mutex_);
  void Make_Link(const std::string& path, const std::string& target) EXCLUDES(mutex_);
  // The names in the folder at path, sorted.
  std::vector<std::string> Names(const std::string& path = ".") const EXCLUDES(mutex_);
  // Removes everything in the working directory; descriptors still open keep
  // their files.
  void Clear() EXCLUDES(mutex_);
  // How many descriptors are open.
  std::size_t Open_Descriptors() const EXCLUDES(mutex_);

  int Open(const char* path, int flags, mode_t mode) override EXCLUDES(mutex_);
  int Openat(int folder, const char* path, int flags, mode_t mode) override EXCLUDES(mutex_);
  int Open_Beneath(const char* path, int flags, mode_t mode) override;
  int Open_Beneath_No_Links(const char* path, int flags, mode_t mode) override;
  ssize_t Read(int fd, void* buffer, std::size_t size) override EXCLUDES(mutex_);
  ssize_t Pread(int fd, void* buffer, std::size_t size, off_t offset) override EXCLUDES(mutex_);
  ssize_t Write(int fd, const void* data, std::size_t size) override EXCLUDES(mutex_);
  int Fstat(int fd, struct stat& info) override EXCLUDES(mutex_);
  int Fstatat(int folder, const char* path, struct stat& info, int flags) override EXCLUDES(mutex_);
  int Faccessat(int folder, const char* path, int mode, int flags) override EXCLUDES(mutex_);
  int Mkdirat(int folder, const char* path, mode_t mode) override EXCLUDES(mutex_);
  int Fsync(int fd) override EXCLUDES(mutex_);
  int Close(int fd) override EXCLUDES(mutex_);
  int Rename(const char* from, const char* to) override EXCLUDES(mutex_);
  int Unlink(const char* path) override EXCLUDES(mutex_);
  int Ftruncate(int fd, off_t length) override EXCLUDES(mutex_);
  int Fchown(int fd, uid_t owner, gid_t group) override EXCLUDES(mutex_);
  int Fchmod(int fd, mode_t mode) override EXCLUDES(mutex_);
  int Truncate(const char* path, off_t length) override EXCLUDES(mutex_);
  ssize_t Readlinkat(int folder, const char* path, char* buffer, std::size_t size) override
      EXCLUDES(mutex_);
  int Flock(int fd, int operation) override EXCLUDES(mutex_);
  int Read_Folder(const char* path, std::vector<std::string>& names) override EXCLUDES(mutex_);
  std::string Current_Folder() override;

  struct node;
  struct open_file;

 private:
  // Where a path leads: the folder holding its last component, that
  // component's name, and what stands there (null when nothing does).
  struct place {
    std::shared_ptr<node> folder;
    std::string name;
    std::shared_ptr<node> found;
  };
  // Walks path from folder fd (AT_FDCWD: the working directory), following
  // links on the way and, with follow_last, in the last place. -1 with
  // errno set when a folder on the way is missing or no folder.
  int Find(int fd, const std::string& path, bool follow_last, place& out) const REQUIRES(mutex_);
  int Open_Locked(int folder, const std::string& path, int flags, mode_t mode) REQUIRES(mutex_);
  std::shared_ptr<open_file> File_Of(int fd) const REQUIRES(mutex_);
  std::shared_ptr<node> New_Node(int type, mode_t mode) REQUIRES(mutex_);
  int Stat_Locked(int folder, const char* path, struct stat& info, int flags) const
      REQUIRES(mutex_);

  mutable annotated_mutex mutex_;
  std::condition_variable unlocked_;  // a flock was released
  std::shared_ptr<node> root_ GUARDED_BY(mutex_);
  std::map<int, std::shared_ptr<open_file>> files_ GUARDED_BY(mutex_);
  // The tree's descriptors count up from first_fd, far above the process's
  // real ones.
  static constexpr int first_fd = 1000;
  int next_fd_ GUARDED_BY(mutex_) = first_fd;
  ino_t next_ino_ GUARDED_BY(mutex_) = 2;
};
