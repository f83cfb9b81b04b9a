// The end of every console at the printer's end: claimed from the sessions'
// own ends, written out within a bounded time, their threads let go as the
// process exits.
#include "printer/every_console_end.h"

#include <limits.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

#include "print/console_jobs.h"
#include "print/print_control.h"

namespace {

// How long the end's text waits for room on a console's stderr once the
// shared wait for output has run out.
constexpr std::chrono::milliseconds fatal_room_wait{250};

// Writes text to fd as room comes, a pipe's atomic size at a time, until
// deadline; what is left then is dropped.
void Write_By(int fd, std::string_view text, std::chrono::steady_clock::time_point deadline) {
  while (!text.empty()) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    pollfd polled{fd, POLLOUT, 0};
    int ready = ::poll(&polled, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready != 1 || (polled.revents & POLLOUT) == 0) return;
    std::size_t size = text.size() < PIPE_BUF ? text.size() : PIPE_BUF;
    ssize_t sent = ::write(fd, text.data(), size);
    if (sent < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (sent <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(sent));
  }
}

}  // namespace

void End_Every_Console(printer_sessions& all, std::string_view text, int status) {
  std::vector<session*> ending;
  // Consoles whose own thread has already claimed their end (their input
  // ended) and is writing out their output before it sends their status.
  std::vector<int> finishing;
  {
    mutex_lock hold(all.lock);
    all.ending_every_console = true;
    for (auto& [id, s] : all.sessions) {
      if (!s->end_claimed.exchange(true))
        ending.push_back(s.get());
      else if (std::find(all.finished.begin(), all.finished.end(), id) == all.finished.end())
        finishing.push_back(id);
    }
  }
  // Sessions are only reaped by main, which waits while the program ends.
  for (session* s : ending) {
    Wake_Console(s->record, console_wake::program_end);
    s->reader.Wake();
    s->writer.Set_Owner(std::thread::id());
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(2 * drain_ms);
  for (session* s : ending) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // What the console was shown goes first; then, with its writer stopped,
    // text goes straight to its stderr, once, even when its output is left
    // unread.
    s->writer.Drain(static_cast<int>(std::max<long long>(left.count(), 0)));
    s->writer.Stop();
    Write_By(s->link.descriptors[2].get(), text,
             std::max(deadline, std::chrono::steady_clock::now() + fatal_room_wait));
    // Its descriptors stay open: its thread may still be reading them, and
    // the exit that follows closes them all.
    all.server->Send_Exit(s->id, status);
    // Its thread may wait for the data folder's lock, which the orderly end
    // holds to the exit (End_Jobs_For_Exit), or at the end gate: it is let
    // go, never joined.
    if (s->thread.joinable() && s->thread.get_id() != std::this_thread::get_id())
      s->thread.detach();
  }
  {
    // Their statuses go out before the connections close, so that none of
    // them takes the printer's end for a loss.
    mutex_lock hold(all.lock);
    all.cv.wait_until(hold.unique(), deadline, [&all, &finishing]() REQUIRES(all.lock) {
      for (int id : finishing)
        if (std::find(all.finished.begin(), all.finished.end(), id) == all.finished.end())
          return false;
      return true;
    });
    // Main reaps no more: the threads of the consoles that ended by
    // themselves are let go too, as the process ends.
    for (auto& [id, s] : all.sessions)
      if (s->thread.joinable() && s->thread.get_id() != std::this_thread::get_id())
        s->thread.detach();
  }
  all.server->Stop();
  {
    mutex_lock hold(all.lock);
    all.cv.wait_for(hold.unique(), std::chrono::milliseconds(2 * drain_ms),
                    [&all]() REQUIRES(all.lock) { return all.serving_ended; });
  }
  std::thread serving = Take_Serving_Thread(all);
  if (serving.joinable()) serving.detach();
}
