// The printer's side of the console link: the listening socket, the accept
// loop on one thread (poll, no busy wait, no timer while nothing is due),
// each console's hello with its 2 s deadline, the limit of consoles, the
// check that a console runs as the printer's own user, and the idle end. No
// console can block the loop: every socket is non-blocking, every buffer has
// a cap, and a console that breaks the protocol or does not read is dropped
// alone.
#pragma once

#include <sys/types.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "link/console_link.h"
#include "os/unix_socket.h"
#include "store/file_io.h"
#include "thread_annotations.h"

// A console whose hello the printer took.
struct attached_console {
  int id = 0;  // this console's number, never reused in the printer's run
  peer_credentials peer;
  console_hello hello;
  // The console program's descriptors 0, 1 and 2, received with the hello.
  std::array<fd_guard, 3> descriptors;
};

// The caller's part. Every handler runs on the serving thread with no lock
// of the server held; it must not block, and may call the server's Send_,
// Drop, Wake and Stop.
struct server_handlers {
  std::function<void(attached_console&& console)> attached;
  // A signal, resize, suspend or resume from an attached console.
  std::function<void(int id, const console_message& message)> message;
  // The answer of an attached console to its open request (Send_Open):
  // the descriptor it sent when the outcome carries one, else nothing.
  std::function<void(int id, open_outcome outcome, fd_guard file)> opened;
  // The connection of an attached console ended (closed, broken or dropped)
  // before the caller sent its exit status: the console is to be ended.
  std::function<void(int id)> lost;
  // True while a job prints or waits, so the printer must not end when idle.
  std::function<bool()> busy;
  // An end signal read from options.signal_fd.
  std::function<void(int signal_number)> signal;
  // A status request (netprinter --status) on connection id, whose socket
  // is open for the call (a duplicate of it tells when its client has
  // gone): the caller answers with Send_Report, on any thread, before the
  // answer's deadline.
  std::function<void(int id, int socket)> status;
  // Whether a descriptor a console of another user sent as its proof shows
  // that its user can write the data files; none refuses every such console.
  std::function<bool(int proof_fd)> proves_writer;
};

struct server_options {
  // A printer that a console started ends when no console is connected and
  // busy() is false; a --serve printer only at Stop().
  bool end_when_idle = false;
  std::chrono::milliseconds hello_timeout{2000};
  // How long a status request may wait for its report before it is closed.
  std::chrono::milliseconds status_timeout{5000};
  // An end-when-idle printer that no console has reached yet waits this long
  // for the first one.
  std::chrono::milliseconds first_console_grace{10000};
  std::size_t console_limit = max_consoles;
  // Connections whose hello is pending, apart from the consoles: a new one
  // beyond them drops the oldest, so none can keep a console out.
  std::size_t pending_limit = max_consoles;
  // A signalfd polled with the connections, whose signals go to the signal
  // handler; -1 for none. Stays the caller's.
  int signal_fd = -1;
};

class printer_server {
 public:
  printer_server(server_handlers handlers, const server_options& options);
  printer_server(const printer_server&) = delete;
  printer_server& operator=(const printer_server&) = delete;
  ~printer_server();

  // Creates the socket at path (see Listen_Unix). The caller holds the
  // working folder's lock, so any socket found at the name is stale.
  listen_status Listen(const std::string& path, gid_t group = static_cast<gid_t>(-1));

  enum class end_reason { stopped, idle, failed };
  // Serves consoles until Stop() or, for an end-when-idle printer, the idle
  // end; then closes every connection and removes the socket.
  end_reason Serve();

  // From any thread. Each returns at once; the serving thread does the work.
  // Sends the console its exit status; its connection then ends, without a
  // lost() call.
  void Send_Exit(int id, int status);
  // Tells the console that the printer let go of its terminal: it stops
  // itself and sends resume when continued.
  void Send_Stop(int id);
  // Asks an attached console to open name as kind with its own user's
  // rights; the answer comes to opened(). One request at a time.
  void Send_Open(int id, open_kind kind, std::string name);
  // Tells an attached console of another user to hide (shown false) or show
  // again the echo at its own terminal.
  void Send_Echo(int id, bool shown);
  // Tells an attached console of another user that a prompt of mode (the
  // prompt frame's byte) waits for its answer.
  void Send_Prompt(int id, int mode);
  // Sends the answer to a status request; its connection then ends.
  void Send_Report(int id, status_outcome outcome, std::string text);
  // Ends the console's connection; lost() follows.
  void Drop(int id);
  // Makes the serving thread look at busy() again.
  void Wake();
  // Sends what is queued (as far as it goes without waiting), closes every
  // connection and makes Serve return.
  void Stop();

  // Connections open now, hellos pending included.
  std::size_t Connections() const { return connections_.load(); }

 private:
  struct peer;
  struct command {
    enum class kind { exit, stop, drop, wake, end, report, open, echo, prompt } what;
    int id = 0;
    int status = 0;
    std::string text;  // a report's, or the name to open
  };
  using clock = std::chrono::steady_clock;

  // Takes the waiting connections, at most accepts_per_turn of them.
  void Accept_Some();
  void Refuse(int fd, refusal reason);
  // Refuses a connection whose frames were read: the refusal is sent, then
  // the connection closes.
  void End_With_Refusal(peer& console, refusal reason);
  // Consoles attached and not closing.
  std::size_t Attached_Count() const;
  // Drops the oldest connection whose hello is pending when pending_limit
  // of them are open.
  void Make_Room_For_Pending();
  // Whether a proof descriptor passes the caller's check.
  bool Proves(int proof_fd) const;
  void Read_From(peer& console);
  void Write_To(peer& console);
  void Close(int id, bool report_lost);
  bool Run_Commands();
  void Queue(peer& console, const std::string& bytes);
  int Timeout_Ms(clock::time_point now) const;
  // Hands the serving thread a command and wakes its poll.
  void Post(command next);
  void Read_Signals();

  server_handlers handlers_;
  server_options options_;
  std::string path_;
  fd_guard listen_fd_;
  fd_guard wake_read_, wake_write_;  // wakes poll when a command is queued

  // Owned by the serving thread.
  std::map<int, std::unique_ptr<peer>> peers_;
  int next_id_ = 1;
  bool ever_attached_ = false;
  clock::time_point started_;

  annotated_mutex commands_lock_;
  std::vector<command> commands_ GUARDED_BY(commands_lock_);
  std::atomic<std::size_t> connections_{0};
};
