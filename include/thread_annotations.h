// Clang's thread-safety attributes, so that the compiler checks which lock
// guards which shared global (-Wthread-safety in the clang builds). Under
// other compilers the macros expand to nothing. annotated_mutex and
// mutex_lock are std::mutex and std::unique_lock with the attributes on.
#pragma once

#include <mutex>

#if defined(__clang__)
#define THREAD_ANNOTATION(x) __attribute__((x))
#else
#define THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(name) THREAD_ANNOTATION(capability(name))
#define SCOPED_CAPABILITY THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(lock) THREAD_ANNOTATION(guarded_by(lock))
#define REQUIRES(...) THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define ASSERT_CAPABILITY(x) THREAD_ANNOTATION(assert_capability(x))

// A std::mutex that the analysis knows as a lock.
class CAPABILITY("mutex") annotated_mutex {
 public:
  void lock() ACQUIRE() { mutex_.lock(); }
  bool try_lock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }
  // The mutex itself, for the condition-variable waits of mutex_lock.
  std::mutex& native() { return mutex_; }
  // Tells the analysis that the caller holds this lock, which it took under
  // another name that the analysis cannot see is the same (a session's
  // all.lock, taken as the sessions' lock). Checks nothing when it runs.
  void Assert_Held() const ASSERT_CAPABILITY(this) {}

 private:
  std::mutex mutex_;
};

// Holds an annotated_mutex for its scope. Waits on a condition variable go
// through unique(), which the analysis cannot follow: they give the lock back
// before they return, so the scope still holds it afterwards.
class SCOPED_CAPABILITY mutex_lock {
 public:
  explicit mutex_lock(annotated_mutex& mutex) ACQUIRE(mutex) : lock_(mutex.native()) {}
  mutex_lock(const mutex_lock&) = delete;
  mutex_lock& operator=(const mutex_lock&) = delete;
  ~mutex_lock() RELEASE() {}
  std::unique_lock<std::mutex>& unique() { return lock_; }

 private:
  std::unique_lock<std::mutex> lock_;
};
