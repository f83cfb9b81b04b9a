// The in-memory Env: a tree of nodes, and a table of the open files.
#include "memory_env.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "os/beneath.h"

namespace {

// The values are the file type bits of st_mode, so Fill_Stat can join a node's type and its
// permission bits with a plain OR: a file with 0644 reads as S_IFREG | 0644.
enum node_type { file_node = S_IFREG, folder_node = S_IFDIR, link_node = S_IFLNK };

// Fixed here rather than read from the process, so modes come out the same wherever the tests run:
// a file opened with 0666 gets 0644, a folder made with 0777 gets 0755. Put ignores it and takes
// its mode as given.
constexpr mode_t umask_bits = 022;
constexpr int link_limit = 40;  // as Linux follows in one lookup

// Returns -1 so that a caller can set errno and leave in one statement, whether it returns int or
// ssize_t.
int Fail(int error) {
  errno = error;
  return -1;
}

// The components of path, empty ones and "." left out; a trailing slash
// keeps a "." so that the last component must be a folder. Last first: the
// next component to walk is at the back. The parts are views into path.
std::vector<std::string_view> Parts_Of(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t at = 0;
  while (at <= path.size()) {
    std::size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(at, end - at);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    at = end + 1;
  }
  // "a/b/" gives ".", "b", "a" here, so b is no longer the last component: Find must step into it,
  // which fails with ENOTDIR when b is a file and follows it when b is a link.
  if (!path.empty() && path.back() == '/') parts.emplace_back(".");
  std::reverse(parts.begin(), parts.end());
  return parts;
}

}  // namespace

// Shared by its folder's entry and by the open files on it, so an unlinked or replaced node keeps
// its bytes until the last descriptor on it closes.
struct memory_env::node {
  int type = file_node;
  mode_t mode = 0644;
  ino_t ino = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  bool linked = true;  // still has its name in a folder
  std::string data;    // a file's bytes, or a link's target
  std::map<std::string, std::shared_ptr<node>, std::less<>> entries;  // a folder's
  // Weak, since the parent already owns this node through entries; two shared pointers would keep
  // each other alive for good.
  std::weak_ptr<node> parent;                                         // a folder's
};

// One per open call, so two descriptors on the same node have their own offset, access mode and
// lock but see the same bytes.
struct memory_env::open_file {
  std::shared_ptr<node> target;
  int flags = 0;
  off_t offset = 0;
  int lock = 0;  // LOCK_SH, LOCK_EX or 0
  // An O_PATH descriptor is neither readable nor writable, whatever its access bits say; Read and
  // Write then fail with EBADF.
  bool Readable() const { return (flags & O_PATH) == 0 && (flags & O_ACCMODE) != O_WRONLY; }
  bool Writable() const { return (flags & O_PATH) == 0 && (flags & O_ACCMODE) != O_RDONLY; }
};

memory_env::memory_env(Env& clock) : env_wrapper(clock) {
  mutex_lock hold(mutex_);
  root_ = New_Node(folder_node, 0755);
}

memory_env::~memory_env() = default;

std::shared_ptr<memory_env::node> memory_env::New_Node(int type, mode_t mode) {
  auto made = std::make_shared<node>();
  made->type = type;
  made->mode = mode & 07777;
  made->ino = next_ino_++;
  // The new node belongs to the user running the process, as a real file would, so ownership
  // checks in the code under test meet a plausible owner. Each node gets its own inode number,
  // which tells a replaced file from the old one.
  made->uid = ::geteuid();
  made->gid = ::getegid();
  return made;
}

std::shared_ptr<memory_env::open_file> memory_env::File_Of(int fd) const {
  auto found = files_.find(fd);
  return found == files_.end() ? nullptr : found->second;
}

// Walks path from the folder fd, or from the root, with the lock held by the caller. Returns 0
// even when just the last component is missing: found is then null, and folder and name say where
// a new entry goes. A missing earlier component is ENOENT. Callers must therefore test found as
// well as the result.
int memory_env::Find(int fd, const std::string& path, bool follow_last, place& out) const {
  std::shared_ptr<node> at = root_;
  std::string_view rest = path;
  // An absolute path ignores fd, even a bad one, as the system's *at calls do.
  if (fd != AT_FDCWD && (path.empty() || path.front() != '/')) {
    std::shared_ptr<open_file> file = File_Of(fd);
    if (!file) return Fail(EBADF);
    if (file->target->type != folder_node) return Fail(ENOTDIR);
    at = file->target;
  }
  if (!rest.empty() && rest.front() == '/') {
    // Only the working directory's own absolute path leads into the tree.
    std::string_view top = folder_path;
    // The character after the prefix must be a slash, or a sibling whose name merely begins with
    // folder_path would be taken for the tree.
    if (rest.substr(0, top.size()) != top || (rest.size() > top.size() && rest[top.size()] != '/'))
      return Fail(ENOENT);
    rest.remove_prefix(top.size());
    at = root_;
  }
  if (path.empty()) return Fail(ENOENT);
  // Views into path and into link targets, which stay while the lock is held.
  std::vector<std::string_view> parts = Parts_Of(rest);
  // The path names the starting folder itself; "." makes the loop return it as found.
  if (parts.empty()) parts.emplace_back(".");
  int followed = 0;
  while (!parts.empty()) {
    std::string_view part = parts.back();
    parts.pop_back();
    bool last = parts.empty();
    if (at->type != folder_node) return Fail(ENOTDIR);
    std::shared_ptr<node> next;
    if (part == ".") {
      next = at;
    } else if (part == "..") {
      // ".." at the root stays at the root, so no path climbs out of the tree.
      next = at == root_ ? root_ : at->parent.lock();
      if (!next) return Fail(ENOENT);
    } else {
      auto entry = at->entries.find(part);
      if (entry != at->entries.end()) next = entry->second;
    }
    // A link in the middle of a path is followed whatever follow_last says; the flag decides for
    // the last component alone.
    if (last && (!next || next->type != link_node || !follow_last)) {
      out.folder = at;
      out.name = part;
      out.found = next;
      return 0;
    }
    if (!next) return Fail(ENOENT);
    if (next->type == link_node) {
      // Counted over the whole lookup, not per component: 40 links pass and the 41st fails, which
      // also ends a link that points to itself.
      if (++followed > link_limit) return Fail(ELOOP);
      std::vector<std::string_view> inner = Parts_Of(next->data);
      if (!next->data.empty() && next->data.front() == '/') return Fail(ENOENT);
      // The current folder stays the link's own, so a relative target starts there. With l linking
      // to "a/b", the path "l/c" leaves "c" in the list, which becomes "c", "b", "a", and a is
      // walked next.
      parts.insert(parts.end(), inner.begin(), inner.end());  // walked before the rest
      // A target such as "." has no parts; without this a link at the end of the path would end
      // the loop with nothing found.
      if (parts.empty()) parts.emplace_back(".");
      continue;
    }
    at = next;
  }
  return Fail(ENOENT);
}

// Needs the lock held. Checks run before the file's bytes are touched, so an open refused on an
// existing node leaves its content as it was.
int memory_env::Open_Locked(int folder, const std::string& path, int flags, mode_t mode) {
  place where;
  // With O_CREAT and O_EXCL a link in the last place counts as existing, even a dangling one, and
  // gives EEXIST. With O_CREAT alone a dangling link is followed and the file is made where it
  // points.
  bool follow = (flags & O_NOFOLLOW) == 0 && !((flags & O_CREAT) && (flags & O_EXCL));
  if (Find(folder, path, follow, where) != 0) return -1;
  std::shared_ptr<node> target = where.found;
  if (target && (flags & O_CREAT) && (flags & O_EXCL)) return Fail(EEXIST);
  if (!target) {
    if ((flags & O_CREAT) == 0) return Fail(ENOENT);
    if (where.name == "." || where.name == "..") return Fail(EISDIR);
    target = New_Node(file_node, mode & ~umask_bits);
    where.folder->entries[where.name] = target;
  }
  if (target->type == link_node && (flags & O_PATH) == 0) return Fail(ELOOP);
  if ((flags & O_DIRECTORY) && target->type != folder_node) return Fail(ENOTDIR);
  auto file = std::make_shared<open_file>();
  file->target = target;
  file->flags = flags;
  if (target->type == folder_node && file->Writable()) return Fail(EISDIR);
  if ((flags & O_TRUNC) && file->Writable()) target->data.clear();
  // Numbers only go up and are not reused, so a descriptor used after its close gives EBADF
  // instead of reaching another file.
  int fd = next_fd_++;
  files_[fd] = file;
  return fd;
}

void memory_env::Put(const std::string& path, const std::string& content, mode_t mode) {
  mutex_lock hold(mutex_);
  place where;
  if (Find(AT_FDCWD, path, true, where) != 0 || (where.found && where.found->type != file_node))
    throw std::runtime_error("memory_env: cannot put " + path);
  // A new node replaces the old one instead of being written over it, so descriptors already open
  // still read the old bytes and report a link count of 0.
  std::shared_ptr<node> file = New_Node(file_node, mode);
  file->data = content;
  if (where.found) where.found->linked = false;
  where.folder->entries[where.name] = file;
}

std::optional<std::string> memory_env::Get(const std::string& path) const {
  mutex_lock hold(mutex_);
  place where;
  if (Find(AT_FDCWD, path, true, where) != 0 || !where.found || where.found->type != file_node)
    return std::nullopt;
  return where.found->data;
}

void memory_env::Make_Folder(const std::string& path) {
  mutex_lock hold(mutex_);
  place where;
  // Makes one level: the parent must exist, and an entry of that name, a link included, makes it
  // throw.
  if (Find(AT_FDCWD, path, false, where) != 0 || where.found)
    throw std::runtime_error("memory_env: cannot make the folder " + path);
  std::shared_ptr<node> folder = New_Node(folder_node, 0755);
  folder->parent = where.folder;
  where.folder->entries[where.name] = folder;
}

void memory_env::Make_Link(const std::string& path, const std::string& target) {
  mutex_lock hold(mutex_);
  place where;
  if (Find(AT_FDCWD, path, false, where) != 0 || where.found)
    throw std::runtime_error("memory_env: cannot make the link " + path);
  std::shared_ptr<node> link = New_Node(link_node, 0777);
  // The target is stored unchecked, so dangling and looping links can be set up; Find judges it
  // when it is walked.
  link->data = target;
  where.folder->entries[where.name] = link;
}

std::vector<std::string> memory_env::Names(const std::string& path) const {
  mutex_lock hold(mutex_);
  std::vector<std::string> names;
  place where;
  if (Find(AT_FDCWD, path, true, where) != 0 || !where.found || where.found->type != folder_node)
    return names;
  for (const auto& entry : where.found->entries) names.push_back(entry.first);
  return names;  // a std::map keeps them sorted
}

void memory_env::Clear() {
  mutex_lock hold(mutex_);
  for (auto& entry : root_->entries) entry.second->linked = false;
  root_->entries.clear();
}

std::size_t memory_env::Open_Descriptors() const {
  mutex_lock hold(mutex_);
  // Counts the tree's own descriptors, so a test can compare it before and after to find a leak.
  // Real ones that Close passes on are not in it.
  return files_.size();
}

int memory_env::Open(const char* path, int flags, mode_t mode) {
  mutex_lock hold(mutex_);
  return Open_Locked(AT_FDCWD, path, flags, mode);
}

int memory_env::Openat(int folder, const char* path, int flags, mode_t mode) {
  mutex_lock hold(mutex_);
  return Open_Locked(folder, path, flags, mode);
}

int memory_env::Open_Beneath(const char* path, int flags, mode_t mode) {
  // No lock is held here: the walk is handed this Env, whose file calls each take the lock
  // themselves.
  return Open_Beneath_Walk(*this, path, flags, mode, link_rule::inside);
}

int memory_env::Open_Beneath_No_Links(const char* path, int flags, mode_t mode) {
  return Open_Beneath_Walk(*this, path, flags, mode, link_rule::none);
}

ssize_t memory_env::Read(int fd, void* buffer, std::size_t size) {
  mutex_lock hold(mutex_);
  std::shared_ptr<open_file> file = File_Of(fd);
  if (!file || !file->Readable()) return Fail(EBADF);
  if (file->target->type == folder_node) return Fail(EISDIR);
  const std::string& data = file->target->data;
  auto at = static_cast<std::size_t>(file->offset);
  // An offset at or past the end reads 0 bytes. With 10 bytes of data, an offset of 8 and a size
  // of 5, the count is 2.
  std::size_t count = at < data.size() ? std::min(size, data.size() - at) : 0;
  if (count > 0) std::memcpy(buffer, data.data() + at, count);
  file->offset += static_cast<off_t>(count);
  return static_cast<ssize_t>(count);
}

ssize_t memory_env::Pread(int fd, void* buffer, std::size_t size, off_t offset) {
  mutex_lock hold(mutex_);
  std::shared_ptr<open_file> file = File_Of(fd);
  if (!file || !file->Readable()) return Fail(EBADF);
  if (file->target->type == folder_node) return Fail(EISDIR);
  if (offset < 0) return Fail(EINVAL);
  const std::string& data = file->target->data;
  auto at = static_cast<std::size_t>(offset);
  std::size_t count = at < data.size() ? std::min(size, data.size() - at) : 0;
  if (count > 0) std::memcpy(buffer, data.data() + at, count);
  return static_cast<ssize_t>(count);
}

ssize_t memory_env::Write(int fd, const void* data, std::size_t size) {
  mutex_lock hold(mutex_);
  std::shared_ptr<open_file> file = File_Of(fd);
  if (!file || !file->Writable()) return Fail(EBADF);
  std::string& bytes = file->target->data;
  // Moved to the end at each write and under the same lock, so appends through several descriptors
  // do not overwrite each other.
  if (file->flags & O_APPEND) file->offset = static_cast<off_t>(bytes.size());
  auto at = static_cast<std::size_t>(file->offset);
  // The offset can lie past the end after a truncate; the gap reads as zeros. With 3 bytes, an
  // offset of 5 and a size of 2 the file grows to 7, bytes 3 and 4 being zero.
  if (bytes.size() < at + size) bytes.resize(at + size, '\0');
  if (size > 0) std::memcpy(bytes.data() + at, data, size);
  file->offset += static_cast<off_t>(size);
  return static_cast<ssize_t>(size);
}

namespace {

void Fill_Stat(const memory_env::node& from, struct stat& info) {
  info = {};
  info.st_dev = 1;
  info.st_ino = from.ino;
  info.st_mode = static_cast<mode_t>(from.type) | from.mode;
  info.st_nlink = from.linked ? 1 : 0;
  info.st_uid = from.uid;
  info.st_gid = from.gid;
  info.st_size = static_cast<off_t>(from.data.size());
  info.st_blksize = 4096;
  // Rounded up to whole 512-byte blocks: 512 bytes take 1 block, 513 take 2.
  info.st_blocks = static_cast<blkcnt_t>((from.data.size() + 511) / 512);
}

}  // namespace

int memory_env::Fstat(int fd, struct stat& info) {
  mutex_lock hold(mutex_);
  std::shared_ptr<open_file> file = File_Of(fd);
  if (!file) return Fail(EBADF);
  Fill_Stat(*file->target, info);
  return 0;
}

int memory_env::Stat_Locked(int folder, const char* path, struct stat& info, int flags) const {
  place where;
  if (Find(folder, path, (flags & AT_SYMLINK_NOFOLLOW) == 0, where) != 0) return -1;
  if (!where.found) return Fail(ENOENT);
  Fill_Stat(*where.found, info);
  return 0;
}

int memory_env::Fstatat(int folder, const char* path, struct stat& info, int flags) {
  mutex_lock hold(mutex_);
  return Stat_Locked(folder, path, info, flags);
}

int memory_env::Faccessat(int folder, const char* path, int mode, int flags) {
  mutex_lock hold(mutex_);
  struct stat info {};
  if (Stat_Locked(folder, path, info, flags & AT_SYMLINK_NOFOLLOW) != 0) return -1;
  // Tests the owner's bits alone, whoever owns the node. F_OK is 0, so it asks for no bits and
  // passes once the path is found.
  mode_t wanted =
      ((mode & R_OK) ? S_IRUSR : 0) | ((mode & W_OK) ? S_IWUSR : 0) | ((mode & X_OK) ? S_IXUSR : 0);
  return (info.st_mode & wanted) == wanted ? 0 : Fail(EACCES);
}

int memory_env::Mkdirat(int folder, const char* path, mode_t mode) {
  mutex_lock hold(mutex_);
  place where;
  if (Find(folder, path, false, where) != 0) return -1;
  if (where.found) return Fail(EEXIST);
  std::shared_ptr<node> made = New_Node(folder_node, mode & ~umask_bits);
  made->parent = where.folder;
  where.folder->entries[where.name] = made;
  return 0;
}

int memory_env::Fsync(int fd) {
  mutex_lock hold(mutex_);
  return File_Of(fd) ? 0 : Fail(EBADF);
}

int memory_env::Close(int fd) {
  // Below the tree's own descriptors: a real one, made past the seam (a
  // console's eventfd, a test's memfd) and closed through it.
  if (fd >= 0 && fd < first_fd) return Target().Close(fd);
  mutex_lock hold(mutex_);
  auto found = files_.find(fd);
  if (found == files_.end()) return Fail(EBADF);
  bool held = found->second->lock != 0;
  // Erasing the open file also drops its lock, since Flock looks for locks among the open files;
  // waiters are woken to look again.
  files_.erase(found);
  if (held) unlocked_.notify_all();
  return 0;
}

int memory_env::Rename(const char* from, const char* to) {
  mutex_lock hold(mutex_);
  place source;
  place target;
  if (Find(AT_FDCWD, from, false, source) != 0) return -1;
  if (!source.found) return Fail(ENOENT);
  if (Find(AT_FDCWD, to, false, target) != 0) return -1;
  // Both paths name the same entry. Going on would mark a node that stays in the tree as unlinked.
  if (source.found == target.found) return 0;
  if (target.found && target.found->type == folder_node && source.found->type != folder_node)
    return Fail(EISDIR);
  if (target.found && target.found->type == folder_node && !target.found->entries.empty())
    return Fail(ENOTEMPTY);
  if (target.found) target.found->linked = false;
  source.folder->entries.erase(source.name);
  target.folder->entries[target.name] = source.found;
  // Keeps ".." inside the moved folder leading to its new parent.
  if (source.found->type == folder_node) source.found->parent = target.folder;
  return 0;
}

int memory_env::Unlink(const char* path) {
  mutex_lock hold(mutex_);
  place where;
  if (Find(AT_FDCWD, path, false, where) != 0) return -1;
  if (!where.found) return Fail(ENOENT);
  if (where.found->type == folder_node) return Fail(EISDIR);
  where.found->linked = false;
  where.folder->entries.erase(where.name);
  return 0;
}

int memory_env::Ftruncate(int fd, off_t length) {
  mutex_lock hold(mutex_);
  std::shared_ptr<open_file> file = File_Of(fd);
  if (!file) return Fail(EBADF);
  if (!file->Writable() || file->target->type != file_node || length < 0) return Fail(EINVAL);
  file->target->data.resize(static_cast<std::size_t>(length), '\0');
  return 0;
}

int memory_env::Fchown(int fd, uid_t owner, gid_t group) {
  mutex_lock hold(mutex_);
  std::shared_ptr<open_file> file = File_Of(fd);
  if (!file) return Fail(EBADF);
  // An id of -1 leaves that owner or group unchanged, as fchown(2) defines it.
  if (owner != static_cast<uid_t>(-1)) file->target->uid = owner;
  if (group != static_cast<gid_t>(-1)) file->target->gid = group;
  return 0;
}

int memory_env::Fchmod(int fd, mode_t mode) {
  mutex_lock hold(mutex_);
  std::shared_ptr<open_file> file = File_Of(fd);
  if (!file) return Fail(EBADF);
  file->target->mode = mode & 07777;
  return 0;
}

int memory_env::Truncate(const char* path, off_t length) {
  mutex_lock hold(mutex_);
  place where;
  if (Find(AT_FDCWD, path, true, where) != 0) return -1;
  if (!where.found) return Fail(ENOENT);
  if (where.found->type == folder_node) return Fail(EISDIR);
  if (length < 0) return Fail(EINVAL);
  where.found->data.resize(static_cast<std::size_t>(length), '\0');
  return 0;
}

ssize_t memory_env::Readlinkat(int folder, const char* path, char* buffer, std::size_t size) {
  mutex_lock hold(mutex_);
  place where;
  if (Find(folder, path, false, where) != 0) return -1;
  if (!where.found) return Fail(ENOENT);
  if (where.found->type != link_node) return Fail(EINVAL);
  // A target longer than the buffer is cut without an error, so a result equal to size may mean
  // there was more.
  std::size_t count = std::min(size, where.found->data.size());
  // As readlink(2): the target's bytes only, with no terminating null.
  // NOLINTNEXTLINE(bugprone-not-null-terminated-result)
  std::memcpy(buffer, where.found->data.data(), count);
  return static_cast<ssize_t>(count);
}

int memory_env::Flock(int fd, int operation) {
  mutex_lock hold(mutex_);
  std::shared_ptr<open_file> file = File_Of(fd);
  if (!file) return Fail(EBADF);
  // Leaves out LOCK_NB, which is looked at only once the lock turns out to be taken.
  int wanted = operation & (LOCK_SH | LOCK_EX | LOCK_UN);
  if (wanted == LOCK_UN) {
    file->lock = 0;
    unlocked_.notify_all();
    return 0;
  }
  if (wanted != LOCK_SH && wanted != LOCK_EX) return Fail(EINVAL);
  // Another open file of the same node that holds a lock in the way.
  auto blocked = [&]() REQUIRES(mutex_) {
    for (const auto& [other_fd, other] : files_) {
      // The caller's own open file is skipped, so a lock can be changed from shared to exclusive.
      // Two descriptors from separate opens do conflict, even within one thread.
      if (other == file || other->target != file->target || other->lock == 0) continue;
      if (wanted == LOCK_EX || other->lock == LOCK_EX) return true;
    }
    return false;
  };
  if (blocked()) {
    if (operation & LOCK_NB) return Fail(EWOULDBLOCK);
    // The wait releases the mutex, so another thread can unlock or close; with no other thread to
    // do so, it does not return.
    unlocked_.wait(hold.unique(), [&]() REQUIRES(mutex_) { return !blocked(); });
    // The descriptor may have been closed during the wait; a lock set on it then would belong to
    // no open file.
    if (!File_Of(fd)) return Fail(EBADF);
  }
  file->lock = wanted;
  return 0;
}

int memory_env::Read_Folder(const char* path, std::vector<std::string>& names) {
  mutex_lock hold(mutex_);
  place where;
  if (Find(AT_FDCWD, path, true, where) != 0) return -1;
  if (!where.found) return Fail(ENOENT);
  if (where.found->type != folder_node) return Fail(ENOTDIR);
  // Cleared after the checks, so a failed call leaves the caller's list alone. The names come
  // sorted, without "." and "..".
  names.clear();
  for (const auto& entry : where.found->entries) names.push_back(entry.first);
  return 0;
}

std::string memory_env::Current_Folder() { return folder_path; }
