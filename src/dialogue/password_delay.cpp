// The line of wrong administrator passwords: tickets in the order given, the
// head answered once its second has passed, the others asleep until their
// ticket comes to the head or their console ends.
#include "dialogue/password_delay.h"

#include <algorithm>

#include "os/env.h"

namespace {

constexpr std::uint32_t delay_ms = 1000;
// A waiter behind the head sleeps until it is woken; this only bounds each
// sleep.
constexpr std::uint32_t behind_ms = 60'000;

}  // namespace

std::uint32_t password_line::Rest(std::uint32_t given, std::uint32_t now) const {
  std::uint32_t rest = 0;
  if (now - given < delay_ms) rest = delay_ms - (now - given);
  if (answered_ && now - last_ < delay_ms) rest = std::max(rest, delay_ms - (now - last_));
  return rest;
}

void password_line::Wake_Head() {
  if (line_.empty()) return;
  ticket* head = line_.front();
  {
    mutex_lock hold(head->who->lock);
    head->woken = true;
  }
  head->who->cv.notify_all();
}

bool password_line::Wait_Turn(Env& env, std::uint32_t given, const waiter& who) {
  ticket me;
  me.given = given;
  me.who = &who;
  {
    mutex_lock hold(line_lock_);
    line_.push_back(&me);
  }
  for (;;) {
    std::uint32_t rest = behind_ms;
    {
      mutex_lock hold(line_lock_);
      bool head = line_.front() == &me;
      if (who.gone) {
        line_.remove(&me);
        if (head) Wake_Head();
        return false;
      }
      if (head) {
        rest = Rest(given, env.Tick_Ms());
        if (rest == 0) {
          line_.pop_front();
          answered_ = true;
          last_ = env.Tick_Ms();
          Wake_Head();
          return true;
        }
      }
    }
    mutex_lock own(who.lock);
    if (!me.woken && !who.gone)
      env.Wait_For(own.unique(), who.cv, rest, [&] { return me.woken || who.gone.load(); });
    me.woken = false;
  }
}

std::size_t password_line::Waiting() {
  mutex_lock hold(line_lock_);
  return line_.size();
}
