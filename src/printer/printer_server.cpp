// The printer's accept loop. One thread polls the listening socket, a wake
// pipe, the printer's signals and every connection; the other threads only
// queue commands under commands_lock_ and write a byte to the pipe. Each connection holds at most
// one frame of input and output_cap bytes of output.
#include "printer/printer_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "os/signals.h"

namespace {

// Output a console may leave unread before it is dropped: the printer's
// frames are a few bytes each.
constexpr std::size_t output_cap = 4096;
// Input taken from one connection per turn of the loop.
constexpr std::size_t read_chunk = 4096;
// How long a connection being closed may take to read its last frame.
constexpr std::chrono::milliseconds closing_time{1000};
// Connections taken from the listening socket in one turn of the loop: the
// commands, frames and signals that came meanwhile are served before more
// are taken, so a flood of connections holds nothing up past a turn.
constexpr std::size_t accepts_per_turn = 8;

}  // namespace

struct printer_server::peer {
  int id = 0;
  fd_guard socket;
  peer_credentials credentials;
  // Another user's console: taken only with the proof that its user can
  // write the folder's data files.
  bool other_user = false;
  std::chrono::steady_clock::time_point deadline;  // of the hello, or of the closing
  frame_reader reader;
  console_state state;
  std::vector<fd_guard> descriptors;  // received until the hello is taken
  std::size_t descriptors_received = 0;
  std::string output;
  bool closing = false;  // sends its output, then closes; reads nothing more
  // Readable once the console program's process has ended, whatever
  // descriptors of the connection it passed on; none where the system
  // gives no pidfd (the connection's end is then the only sign).
  fd_guard process;
};

printer_server::printer_server(server_handlers handlers, const server_options& options)
    : handlers_(std::move(handlers)), options_(options) {
  int ends[2];
  if (::pipe2(ends, O_NONBLOCK | O_CLOEXEC) == 0) {
    wake_read_.Reset(ends[0]);
    wake_write_.Reset(ends[1]);
  }
}

printer_server::~printer_server() = default;

listen_status printer_server::Listen(const std::string& path, gid_t group) {
  int fd = -1;
  listen_status status = Listen_Unix(path, fd, group);
  if (status == listen_status::ok) {
    listen_fd_.Reset(fd);
    path_ = path;
  }
  return status;
}

void printer_server::Post(command next) {
  {
    mutex_lock hold(commands_lock_);
    commands_.push_back(std::move(next));
  }
  Wake_Fd(wake_write_.get());
}

void printer_server::Send_Exit(int id, int status) { Post({command::kind::exit, id, status, {}}); }

void printer_server::Send_Stop(int id) { Post({command::kind::stop, id, 0, {}}); }

void printer_server::Send_Report(int id, status_outcome outcome, std::string text) {
  Post({command::kind::report, id, static_cast<int>(outcome), std::move(text)});
}

void printer_server::Send_Open(int id, open_kind kind, std::string name) {
  Post({command::kind::open, id, static_cast<int>(kind), std::move(name)});
}

void printer_server::Send_Echo(int id, bool shown) {
  Post({command::kind::echo, id, shown ? 1 : 0, {}});
}

void printer_server::Send_Prompt(int id, int mode) { Post({command::kind::prompt, id, mode, {}}); }

void printer_server::Drop(int id) { Post({command::kind::drop, id, 0, {}}); }

void printer_server::Wake() { Post({command::kind::wake, 0, 0, {}}); }

void printer_server::Stop() { Post({command::kind::end, 0, 0, {}}); }

void printer_server::Read_Signals() {
  signalfd_siginfo info{};
  while (::read(options_.signal_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
    if (handlers_.signal) handlers_.signal(static_cast<int>(info.ssi_signo));
}

void printer_server::Refuse(int fd, refusal reason) {
  std::string bytes = Encode_Byte_Frame(frame_type::refused, static_cast<std::uint8_t>(reason));
  // A fresh connection's buffer is empty: the few bytes go at once or not at all.
  [[maybe_unused]] ssize_t ignored = Send_Bytes(fd, bytes.data(), bytes.size());
  ::close(fd);
}

std::size_t printer_server::Attached_Count() const {
  return static_cast<std::size_t>(std::count_if(
      peers_.begin(), peers_.end(),
      [](const auto& entry) { return entry.second->state.Attached() && !entry.second->closing; }));
}

void printer_server::End_With_Refusal(peer& console, refusal reason) {
  console.output.clear();
  console.descriptors.clear();
  Queue(console, Encode_Byte_Frame(frame_type::refused, static_cast<std::uint8_t>(reason)));
  console.closing = true;
  console.deadline = clock::now() + closing_time;
}

bool printer_server::Proves(int proof_fd) const {
  return handlers_.proves_writer && handlers_.proves_writer(proof_fd);
}

void printer_server::Make_Room_For_Pending() {
  int oldest = 0;
  std::size_t pending = 0;
  for (const auto& [id, console] : peers_) {
    // A status request waits for its answer, bounded by the status line.
    if (console->state.Attached() || console->state.Status_Asked() || console->closing) continue;
    ++pending;
    if (oldest == 0) oldest = id;  // ids grow with each connection
  }
  if (pending >= options_.pending_limit && oldest != 0) Close(oldest, false);
}

void printer_server::Accept_Some() {
  for (std::size_t turn = 0; turn < accepts_per_turn; ++turn) {
    int fd = Accept_Unix(listen_fd_.get());
    if (fd < 0) return;
    peer_credentials credentials;
    if (!Peer_Credentials(fd, credentials)) {
      Refuse(fd, refusal::other_user);
      continue;
    }
    if (Attached_Count() >= options_.console_limit) {
      Refuse(fd, refusal::full);
      continue;
    }
    fd_guard process(Peer_Process_Fd(fd, credentials.pid));
    if (process.get() < 0 && errno == ESRCH) {
      // Its program is gone already: nothing of it is to be served.
      ::close(fd);
      continue;
    }
    Make_Room_For_Pending();
    auto console = std::make_unique<peer>();
    console->id = next_id_++;
    console->socket.Reset(fd);
    console->credentials = credentials;
    console->other_user = credentials.uid != geteuid();
    console->process = std::move(process);
    console->deadline = clock::now() + options_.hello_timeout;
    int id = console->id;
    peer& taken = *console;
    peers_.emplace(id, std::move(console));
    connections_ = peers_.size();
    // A console sends its hello with its connect: taking it now keeps the
    // next connections from pushing it out as the oldest pending one.
    Read_From(taken);
  }
}

void printer_server::Close(int id, bool report_lost) {
  auto found = peers_.find(id);
  if (found == peers_.end()) return;
  bool attached = found->second->state.Attached();
  peers_.erase(found);
  connections_ = peers_.size();
  if (report_lost && attached && handlers_.lost) handlers_.lost(id);
}

void printer_server::Queue(peer& console, const std::string& bytes) {
  console.output += bytes;
  Write_To(console);
}

void printer_server::Write_To(peer& console) {
  while (!console.output.empty()) {
    ssize_t sent = Send_Bytes(console.socket.get(), console.output.data(), console.output.size());
    if (sent <= 0) break;
    console.output.erase(0, static_cast<std::size_t>(sent));
  }
}

void printer_server::Read_From(peer& console) {
  char chunk[read_chunk];
  std::size_t count = 0;
  std::vector<int> received;
  receive_status status =
      Receive_With_Descriptors(console.socket.get(), chunk, sizeof chunk, count, received);
  for (int fd : received) console.descriptors.emplace_back(fd);
  console.descriptors_received += received.size();
  int id = console.id;
  if (status == receive_status::again) return;
  // Before the hello, its three or four; after it, one with each answer to
  // an open request, which the frame takes at once.
  if (status != receive_status::data || console.descriptors.size() > 4) {
    Close(id, true);
    return;
  }
  console.reader.Append(std::string_view(chunk, count));
  Wipe_Bytes(chunk, count);
  frame next;
  for (;;) {
    frame_reader::result read = console.reader.Next(next);
    if (read == frame_reader::result::need_more) break;
    if (read == frame_reader::result::malformed) {
      Close(id, true);
      return;
    }
    console_hello hello;
    console_message message;
    switch (console.state.Take(next, console.descriptors_received, hello, message)) {
      case console_state::result::hello: {
        // Pending connections have a limit of their own, so more hellos may
        // come than there are places.
        if (Attached_Count() > options_.console_limit) {
          End_With_Refusal(console, refusal::full);
          Wipe_Bytes(next.payload.data(), next.payload.size());
          return;
        }
        // Another user's console comes with its proof, which must be this
        // printer's consumables.txt open for writing.
        if (console.other_user && (!hello.proof || !Proves(console.descriptors.at(3).get()))) {
          End_With_Refusal(console, hello.proof ? refusal::not_writer : refusal::other_user);
          Wipe_Bytes(next.payload.data(), next.payload.size());
          return;
        }
        attached_console taken;
        taken.id = id;
        taken.peer = console.credentials;
        taken.hello = std::move(hello);
        for (std::size_t at = 0; at < 3; ++at)
          taken.descriptors[at] = std::move(console.descriptors[at]);
        console.descriptors.clear();
        ever_attached_ = true;
        Queue(console, Encode_Frame(frame_type::attached));
        if (handlers_.attached) handlers_.attached(std::move(taken));
        break;
      }
      case console_state::result::message:
        if (message.type == frame_type::opened) {
          // The state checked that a descriptor came exactly when the
          // outcome carries one: the oldest not yet taken.
          fd_guard file;
          if (Carries_Descriptor(message.outcome) && !console.descriptors.empty()) {
            file = std::move(console.descriptors.front());
            console.descriptors.erase(console.descriptors.begin());
          }
          if (handlers_.opened) handlers_.opened(id, message.outcome, std::move(file));
          break;
        }
        if (handlers_.message) handlers_.message(id, message);
        break;
      case console_state::result::status:
        if (console.other_user &&
            (console.descriptors_received != 1 || !Proves(console.descriptors.at(0).get()))) {
          End_With_Refusal(console, console.descriptors_received == 1 ? refusal::not_writer
                                                                      : refusal::other_user);
          return;
        }
        console.descriptors.clear();
        // Answered on another thread; until then, and after, nothing more
        // is taken from this connection.
        console.deadline = clock::now() + options_.status_timeout;
        Wipe_Bytes(next.payload.data(), next.payload.size());
        if (handlers_.status) {
          handlers_.status(id, console.socket.get());
        } else {
          Close(id, false);
        }
        return;
      case console_state::result::ignored: break;
      case console_state::result::other_version:
        End_With_Refusal(console, refusal::version);
        Wipe_Bytes(next.payload.data(), next.payload.size());
        return;
      case console_state::result::drop: Close(id, true); return;
    }
    Wipe_Bytes(next.payload.data(), next.payload.size());
    // Handlers only queue commands, which run between turns: console is
    // still in peers_ here.
  }
  if (console.output.size() > output_cap) Close(id, true);
}

bool printer_server::Run_Commands() {
  std::vector<command> taken;
  {
    mutex_lock hold(commands_lock_);
    taken.swap(commands_);
  }
  bool end = false;
  for (const command& next : taken) {
    if (next.what == command::kind::end) end = true;
    if (next.what == command::kind::wake || next.what == command::kind::end) continue;
    auto found = peers_.find(next.id);
    if (found == peers_.end()) continue;
    peer& console = *found->second;
    if (console.closing) continue;
    switch (next.what) {
      case command::kind::exit:
        Queue(console, Encode_Byte_Frame(frame_type::exit, static_cast<std::uint8_t>(next.status)));
        console.closing = true;
        console.deadline = clock::now() + closing_time;
        break;
      case command::kind::stop:
        if (!console.state.Attached()) break;
        console.state.Stop_Sent();
        Queue(console, Encode_Frame(frame_type::stop));
        if (console.output.size() > output_cap) Close(next.id, true);
        break;
      case command::kind::report:
        if (!console.state.Status_Asked()) break;
        // The one frame of this connection, whatever its size (the report
        // keeps below a frame's cap); the closing deadline bounds it.
        Queue(console, Encode_Report(static_cast<status_outcome>(next.status), next.text));
        console.closing = true;
        console.deadline = clock::now() + closing_time;
        break;
      case command::kind::open:
        if (!console.state.Attached()) break;
        console.state.Open_Sent(static_cast<open_kind>(next.status));
        Queue(console, Encode_Open(static_cast<open_kind>(next.status), next.text));
        if (console.output.size() > output_cap) Close(next.id, true);
        break;
      case command::kind::echo:
      case command::kind::prompt:
        if (!console.state.Attached()) break;
        Queue(console, Encode_Byte_Frame(
                           next.what == command::kind::echo ? frame_type::echo : frame_type::prompt,
                           static_cast<std::uint8_t>(next.status)));
        if (console.output.size() > output_cap) Close(next.id, true);
        break;
      case command::kind::drop: Close(next.id, true); break;
      case command::kind::wake:
      case command::kind::end: break;
    }
  }
  return end;
}

int printer_server::Timeout_Ms(clock::time_point now) const {
  std::optional<clock::time_point> due;
  for (const auto& [id, console] : peers_)
    if (!console->state.Attached() || console->closing)
      due = due ? std::min(*due, console->deadline) : console->deadline;
  if (options_.end_when_idle && !ever_attached_) {
    auto grace = started_ + options_.first_console_grace;
    due = due ? std::min(*due, grace) : grace;
  }
  if (!due) return -1;
  if (*due <= now) return 0;
  auto wait = std::chrono::ceil<std::chrono::milliseconds>(*due - now).count();
  return static_cast<int>(std::min<long long>(wait, 60'000));
}

printer_server::end_reason printer_server::Serve() {
  if (listen_fd_.get() < 0 || wake_read_.get() < 0) return end_reason::failed;
  started_ = clock::now();
  end_reason reason = end_reason::stopped;
  std::vector<pollfd> polled;
  std::vector<int> ids;
  for (;;) {
    if (Run_Commands()) break;
    auto now = clock::now();
    // Hellos and closings past their time.
    std::vector<int> late;
    for (const auto& [id, console] : peers_) {
      if ((console->closing && console->output.empty()) ||
          ((!console->state.Attached() || console->closing) && console->deadline <= now))
        late.push_back(id);
    }
    // A console past its hello's time was never attached, and one being
    // closed has had its status: neither is lost.
    for (int id : late) Close(id, false);
    if (options_.end_when_idle && peers_.empty() &&
        (ever_attached_ || now >= started_ + options_.first_console_grace) &&
        !(handlers_.busy && handlers_.busy())) {
      reason = end_reason::idle;
      break;
    }

    polled.clear();
    ids.clear();
    polled.push_back({listen_fd_.get(), POLLIN, 0});
    polled.push_back({wake_read_.get(), POLLIN, 0});
    polled.push_back({options_.signal_fd, POLLIN, 0});
    for (const auto& [id, console] : peers_) {
      short events = console->closing ? 0 : POLLIN;
      if (!console->output.empty()) events |= POLLOUT;
      polled.push_back({console->socket.get(), events, 0});
      // The process only while the console is served: one being closed
      // has had its status.
      polled.push_back({console->closing ? -1 : console->process.get(), POLLIN, 0});
      ids.push_back(id);
    }
    constexpr std::size_t first_peer = 3;
    int ready = ::poll(polled.data(), polled.size(), Timeout_Ms(now));
    if (ready < 0) {
      if (errno == EINTR) continue;
      reason = end_reason::failed;
      break;
    }
    if ((polled[1].revents & POLLIN) != 0) {
      char drain[64];
      while (::read(wake_read_.get(), drain, sizeof drain) > 0) {
      }
    }
    if ((polled[2].revents & POLLIN) != 0) Read_Signals();
    for (std::size_t at = 0; at < ids.size(); ++at) {
      short events = polled[first_peer + 2 * at].revents;
      short process_events = polled[first_peer + 2 * at + 1].revents;
      if (events == 0 && process_events == 0) continue;
      auto found = peers_.find(ids[at]);
      if (found == peers_.end()) continue;
      peer& console = *found->second;
      if (process_events != 0 && !console.closing) {
        // The console program has ended, whatever became of the descriptors
        // it passed (its own connection among them): the console is lost.
        Close(ids[at], true);
        continue;
      }
      if ((events & POLLOUT) != 0) Write_To(console);
      if (console.closing) {
        if ((events & (POLLHUP | POLLERR)) != 0) Close(ids[at], false);
        continue;
      }
      if ((events & (POLLIN | POLLHUP | POLLERR)) != 0) Read_From(console);
    }
    if ((polled[0].revents & POLLIN) != 0) Accept_Some();
  }
  // The last frames queued go as far as they go without waiting.
  for (auto& [id, console] : peers_) Write_To(*console);
  peers_.clear();
  connections_ = 0;
  listen_fd_.Reset(-1);
  if (!path_.empty()) Remove_Socket(path_);
  return reason;
}
