// The console record: its job's user, read by any thread, and its end.
#include "console/console.h"

#include <unistd.h>

#include "console/console_io.h"
#include "console/terminal_io.h"

console::console(printer_context& context_in, console_io& io_in)
    : context(context_in), io(&io_in) {}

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
  c.io->Wake_Ending();
}

void Throw_If_Ending(const console& c) {
  if (c.ending) throw console_ended();
}

void Request_Cancel(console& c) {
  {
    mutex_lock lock(c.wake_lock);
    c.cancel_asked = true;
  }
  c.wake_cv.notify_all();
  c.io->Wake_Cancel();
}

bool Take_Cancel(console& c) { return c.cancel_asked.exchange(false); }

void Throw_If_Cancelled(console& c) {
  if (Take_Cancel(c)) throw pass_cancelled();
}
