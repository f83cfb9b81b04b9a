// The console record: its job's user, read by any thread, and its end.
#include "console/console.h"

#include <unistd.h>

#include "console/console_io.h"
#include "console/terminal_io.h"

console::console(printer_context& context_in, console_io& io_in)
    : context(context_in), io(&io_in) {}

// Defined here, where terminal_io is a complete type, because the header only declares it and the
// unique_ptr member must delete it.
console::~console() = default;

void Set_Print_User(console& c, const std::string& user) {
  mutex_lock lock(c.pt.user_lock);
  c.pt.print_user = user;
}

void Mark_Console(console& c, console_wake why) {
  {
    // Changing the flag under the lock keeps a pause from missing the notify between testing its
    // condition and going to sleep.
    mutex_lock lock(c.wake_lock);
    if (why == console_wake::cancel) {
      c.cancel_asked = true;
    } else {
      c.ending = true;
    }
  }
  c.wake_cv.notify_all();
  switch (why) {
    case console_wake::ending: c.io->Wake_Ending(); break;
    case console_wake::cancel: c.io->Wake_Cancel(); break;
    case console_wake::program_end: break;
  }
}

void Throw_If_Ending(const console& c) {
  if (c.ending) throw console_ended();
}

// The exchange reads and clears in one step, so cancels asked twice before a take count as one.
bool Take_Cancel(console& c) { return c.cancel_asked.exchange(false); }

void Throw_If_Cancelled(console& c) {
  if (Take_Cancel(c)) throw pass_cancelled();
}
