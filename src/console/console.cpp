// The console records and the list of those that exist, which the fatal end
// flushes. The list has its own lock, taken before any console's out_lock.
#include "console/console.h"

#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

#include "console/front_end.h"

namespace {

annotated_mutex consoles_lock;
std::vector<console*> consoles GUARDED_BY(consoles_lock);

}  // namespace

console::console(std::FILE* in_stream, std::FILE* out_stream) : in(in_stream), out(out_stream) {
  mutex_lock lock(consoles_lock);
  consoles.push_back(this);
}

console::~console() {
  mutex_lock lock(consoles_lock);
  consoles.erase(std::remove(consoles.begin(), consoles.end(), this), consoles.end());
}

void Set_Print_User(console& c, const std::string& user) {
  mutex_lock lock(c.pt.user_lock);
  c.pt.print_user = user;
}

std::string Print_User(const console& c) {
  mutex_lock lock(c.pt.user_lock);
  return c.pt.print_user;
}

void Set_Console_Ending(console& c) {
  {
    mutex_lock lock(c.wake_lock);
    c.ending = true;
  }
  c.wake_cv.notify_all();
  if (c.terminal != nullptr) {
    // The front end's pause waits on its posted text; it checks ending too.
    { mutex_lock lock(c.terminal->posted_lock); }
    c.terminal->posted_cv.notify_all();
    // A suspended front end's reading thread waits for its resume, or this.
    if (std::this_thread::get_id() != c.terminal->reading_thread) {
      { std::lock_guard lock(c.terminal->screen_lock); }
      c.terminal->screen_cv.notify_all();
    }
    // One waiting for keys then, with none to come while it is suspended.
    char byte = 'x';
    ssize_t n = ::write(c.terminal->wake_pipe[1], &byte, 1);
    static_cast<void>(n);  // a full pipe already holds a wake-up
  }
  // A write in progress ends before this returns; none starts after.
  mutex_lock barrier(c.out_lock);
}

void Throw_If_Ending(const console& c) {
  if (c.ending) throw console_ended();
}

void Flush_Consoles_Then(const std::function<void()>& then) {
  mutex_lock lock(consoles_lock);
  // A count of locks the analysis cannot follow: each is held through its
  // native mutex for the scope.
  std::vector<std::unique_lock<std::mutex>> held;
  for (console* c : consoles) {
    held.emplace_back(c->out_lock.native());
    if (c->out != nullptr) std::fflush(c->out);
  }
  then();
}
