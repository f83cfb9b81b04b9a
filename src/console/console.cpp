// The console record: its job's user, read by any thread, and its end.
#include "console/console.h"

#include <unistd.h>

#include "console/console_stream.h"
#include "console/front_end.h"
#include "os/signals.h"

console::console(printer_context& context_in, console_reader& reader_in,
                 console_writer& writer_in)
    : context(context_in), reader(reader_in), writer(writer_in) {}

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
    // The front end's pause and its wait for a resume wait on posted_cv;
    // they check ending too.
    { mutex_lock lock(c.terminal->posted_lock); }
    c.terminal->posted_cv.notify_all();
    // One waiting for keys.
    Wake_Fd(c.terminal->wake_pipe[1]);
  }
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
  if (c.terminal == nullptr) return;
  front_end& term = *c.terminal;
  {
    // Its pipes go when it stops, under this lock.
    mutex_lock lock(term.posted_lock);
    if (term.active) Wake_Fd(term.wake_pipe[1]);
  }
  term.posted_cv.notify_all();
}

bool Take_Cancel(console& c) { return c.cancel_asked.exchange(false); }

void Throw_If_Cancelled(console& c) {
  if (Take_Cancel(c)) throw pass_cancelled();
}
