// The console record: its job's user, read by any thread, and its end.
#include "console/console.h"

#include <unistd.h>

#include <mutex>
#include <thread>

#include "console/console_stream.h"
#include "console/front_end.h"

console::console(console_reader& in, console_writer& out) : reader(in), writer(out) {}

console::~console() = default;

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
  c.reader.Wake();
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
}

void Throw_If_Ending(const console& c) {
  if (c.ending) throw console_ended();
}
