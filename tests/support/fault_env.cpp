// The counting, failing Env and the fake clock.
#include "fault_env.h"

#include <cerrno>

// Counts and logs the calls made through the Env, makes one chosen call fail, and replaces waiting
// with a clock that is moved by hand. Fail picks the target and clears the record. After that, the
// overrides report to Fails, which decides under the mutex whether this call is the one to break.
// If it is, the override gives its error result with errno set; otherwise the call goes on to the
// env_wrapper target. Counts, log and flags share one mutex, which is not held while the target
// runs.
const char* Env_Call_Name(env_call kind) {
  switch (kind) {
    case env_call::tick_ms: return "Tick_Ms";
    case env_call::local_time: return "Local_Time";
    case env_call::wait_for: return "Wait_For";
    case env_call::open: return "Open";
    case env_call::openat: return "Openat";
    case env_call::open_beneath: return "Open_Beneath";
    case env_call::open_beneath_no_links: return "Open_Beneath_No_Links";
    case env_call::read: return "Read";
    case env_call::pread: return "Pread";
    case env_call::write: return "Write";
    case env_call::fstat: return "Fstat";
    case env_call::fstatat: return "Fstatat";
    case env_call::faccessat: return "Faccessat";
    case env_call::mkdirat: return "Mkdirat";
    case env_call::fsync: return "Fsync";
    case env_call::close: return "Close";
    case env_call::rename: return "Rename";
    case env_call::unlink: return "Unlink";
    case env_call::ftruncate: return "Ftruncate";
    case env_call::fchown: return "Fchown";
    case env_call::fchmod: return "Fchmod";
    case env_call::truncate: return "Truncate";
    case env_call::readlinkat: return "Readlinkat";
    case env_call::flock: return "Flock";
    case env_call::read_folder: return "Read_Folder";
    case env_call::current_folder: return "Current_Folder";
  }
  // Reached only by a value that matches none of the cases.
  return "?";
}

// Starts a fresh run: counting begins again at zero, so nth is zero-based from here. With nth 2,
// the first two calls of that kind pass and the third fails. A negative nth matches no call, which
// leaves plain counting and logging.
void fault_env::Fail(env_call kind, int nth, int error) {
  std::lock_guard lock(mutex_);
  calls_.clear();
  log_.clear();
  target_kind_ = kind;
  target_nth_ = nth;
  error_ = error;
  hit_ = false;
  disk_full_ = false;
}

// Includes the call that was made to fail, but not writes refused once the disk is full. Looks the
// kind up with find because operator[] would insert an entry and cannot be used in a const method.
int fault_env::Calls(env_call kind) const {
  std::lock_guard lock(mutex_);
  auto found = calls_.find(kind);
  return found == calls_.end() ? 0 : found->second;
}

// With a nonnegative nth, false after a run means the code made no more than nth calls of the
// chosen kind.
bool fault_env::Hit() const {
  std::lock_guard lock(mutex_);
  return hit_;
}

std::vector<env_event> fault_env::Log() const {
  std::lock_guard lock(mutex_);
  return log_;
}

// The old count is this call's index and the increment happens either way, so just one call
// matches and later ones pass again.
bool fault_env::Fails(env_event event) {
  std::lock_guard lock(mutex_);
  int nth = calls_[event.kind]++;
  event.failed = event.kind == target_kind_ && nth == target_nth_;
  // Kept aside because the event is moved into the log on the next line.
  bool failed = event.failed;
  log_.push_back(std::move(event));
  if (!failed) return false;
  hit_ = true;
  errno = error_;
  return true;
}

// Fills in the descriptor on the newest log entry, so it must follow its own Fails call with no
// other event logged in between. A failed open leaves -1 there.
void fault_env::Opened(int fd) {
  std::lock_guard lock(mutex_);
  if (!log_.empty()) log_.back().fd = fd;
}

// The result of Fails is ignored here and in the next two methods: the call is counted and logged,
// but still passed on even when it is the target.
std::uint32_t fault_env::Tick_Ms() {
  Fails({env_call::tick_ms});
  return env_wrapper::Tick_Ms();
}

std::tm fault_env::Local_Time() {
  Fails({env_call::local_time});
  return env_wrapper::Local_Time();
}

bool fault_env::Wait_For(std::unique_lock<std::mutex>& lock, std::condition_variable& cv,
                         std::uint32_t ms, const std::function<bool()>& done) {
  Fails({env_call::wait_for});
  return env_wrapper::Wait_For(lock, cv, ms, done);
}

int fault_env::Open(const char* path, int flags, mode_t mode) {
  if (Fails({env_call::open, path, -1, flags})) return -1;
  int fd = env_wrapper::Open(path, flags, mode);
  Opened(fd);
  return fd;
}

int fault_env::Openat(int folder, const char* path, int flags, mode_t mode) {
  if (Fails({env_call::openat, path, -1, flags})) return -1;
  int fd = env_wrapper::Openat(folder, path, flags, mode);
  Opened(fd);
  return fd;
}

int fault_env::Open_Beneath(const char* path, int flags, mode_t mode) {
  if (Fails({env_call::open_beneath, path, -1, flags})) return -1;
  int fd = env_wrapper::Open_Beneath(path, flags, mode);
  Opened(fd);
  return fd;
}

int fault_env::Open_Beneath_No_Links(const char* path, int flags, mode_t mode) {
  if (Fails({env_call::open_beneath_no_links, path, -1, flags})) return -1;
  int fd = env_wrapper::Open_Beneath_No_Links(path, flags, mode);
  Opened(fd);
  return fd;
}

ssize_t fault_env::Read(int fd, void* buffer, std::size_t size) {
  if (Fails({env_call::read, "", fd})) return -1;
  return env_wrapper::Read(fd, buffer, size);
}

ssize_t fault_env::Pread(int fd, void* buffer, std::size_t size, off_t offset) {
  if (Fails({env_call::pread, "", fd})) return -1;
  return env_wrapper::Pread(fd, buffer, size, offset);
}

// ENOSPC acts as a disk filling up, while any other error fails one write and stores nothing. Once
// full, every write is refused, uncounted and unlogged, until Fail is called again.
ssize_t fault_env::Write(int fd, const void* data, std::size_t size) {
  bool full = false;
  {
    std::lock_guard lock(mutex_);
    full = disk_full_;
  }
  if (full) {
    errno = ENOSPC;
    return -1;
  }
  if (!Fails({env_call::write, "", fd})) return env_wrapper::Write(fd, data, size);
  int error = errno;
  if (error != ENOSPC) return -1;
  {
    std::lock_guard lock(mutex_);
    disk_full_ = true;
  }
  // The write that fills the disk is cut short: of 10 bytes, 5 are passed on and the caller sees a
  // short count, meeting ENOSPC on its next write. A size below 2 has no half to store and fails
  // at once.
  if (size >= 2) return env_wrapper::Write(fd, data, size / 2);
  errno = error;
  return -1;
}

int fault_env::Fstat(int fd, struct stat& info) {
  if (Fails({env_call::fstat, "", fd})) return -1;
  return env_wrapper::Fstat(fd, info);
}

// For calls relative to a folder, the event's descriptor field holds that folder.
int fault_env::Fstatat(int folder, const char* path, struct stat& info, int flags) {
  if (Fails({env_call::fstatat, path, folder})) return -1;
  return env_wrapper::Fstatat(folder, path, info, flags);
}

int fault_env::Faccessat(int folder, const char* path, int mode, int flags) {
  if (Fails({env_call::faccessat, path, folder})) return -1;
  return env_wrapper::Faccessat(folder, path, mode, flags);
}

int fault_env::Mkdirat(int folder, const char* path, mode_t mode) {
  if (Fails({env_call::mkdirat, path, folder})) return -1;
  return env_wrapper::Mkdirat(folder, path, mode);
}

int fault_env::Fsync(int fd) {
  if (Fails({env_call::fsync, "", fd})) return -1;
  return env_wrapper::Fsync(fd);
}

// The descriptor is really closed even when failure is reported, so an injected error leaks
// nothing. The injected errno is saved first because the real close may overwrite it.
int fault_env::Close(int fd) {
  bool fails = Fails({env_call::close, "", fd});
  int error = errno;
  int result = env_wrapper::Close(fd);
  if (!fails) return result;
  errno = error;
  return -1;
}

// Only the old path is logged.
int fault_env::Rename(const char* from, const char* to) {
  if (Fails({env_call::rename, from})) return -1;
  return env_wrapper::Rename(from, to);
}

int fault_env::Unlink(const char* path) {
  if (Fails({env_call::unlink, path})) return -1;
  return env_wrapper::Unlink(path);
}

int fault_env::Ftruncate(int fd, off_t length) {
  if (Fails({env_call::ftruncate, "", fd})) return -1;
  return env_wrapper::Ftruncate(fd, length);
}

int fault_env::Fchown(int fd, uid_t owner, gid_t group) {
  if (Fails({env_call::fchown, "", fd})) return -1;
  return env_wrapper::Fchown(fd, owner, group);
}

int fault_env::Fchmod(int fd, mode_t mode) {
  if (Fails({env_call::fchmod, "", fd})) return -1;
  return env_wrapper::Fchmod(fd, mode);
}

int fault_env::Truncate(const char* path, off_t length) {
  if (Fails({env_call::truncate, path})) return -1;
  return env_wrapper::Truncate(path, length);
}

ssize_t fault_env::Readlinkat(int folder, const char* path, char* buffer, std::size_t size) {
  if (Fails({env_call::readlinkat, path, folder})) return -1;
  return env_wrapper::Readlinkat(folder, path, buffer, size);
}

int fault_env::Flock(int fd, int operation) {
  if (Fails({env_call::flock, "", fd})) return -1;
  return env_wrapper::Flock(fd, operation);
}

int fault_env::Read_Folder(const char* path, std::vector<std::string>& names) {
  if (Fails({env_call::read_folder, path})) return -1;
  return env_wrapper::Read_Folder(path, names);
}

// Failure shows as an empty string, with errno set.
std::string fault_env::Current_Folder() {
  if (Fails({env_call::current_folder})) return {};
  return env_wrapper::Current_Folder();
}

// Never blocks and never releases the lock. The wait is recorded first, so on_wait receives 1 for
// the first wait and can change what done looks at.
bool fake_clock_env::Wait_For(std::unique_lock<std::mutex>&, std::condition_variable&,
                              std::uint32_t ms, const std::function<bool()>& done) {
  waits.push_back(ms);
  if (on_wait) on_wait(waits.size());
  if (done()) return true;
  // Time moves only if done does not hold yet: from 1000, a wait of 500 leaves the clock at 1500,
  // and done is then asked once more, as at a timeout.
  now += ms;
  return done();
}
