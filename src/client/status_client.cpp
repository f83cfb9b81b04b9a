// The status program: find the folder's printer without starting one, check
// that it is the user's, send the status request and print the one report
// frame it answers with. A single thread; every wait is a poll with the
// answer's deadline.
#include "client/status_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "link/console_link.h"
#include "link/printer_start.h"
#include "os/env.h"
#include "os/fd_guard.h"
#include "os/unix_socket.h"
#include "print/status_report.h"

namespace {

using clock = std::chrono::steady_clock;

void Say(std::string_view text) { Write_All_Direct(STDERR_FILENO, text); }

int Ms_Until(clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60'000));
}

int Show(std::string_view text) { return Write_All_Direct(STDOUT_FILENO, text) ? 0 : 1; }

// The status from the files alone: no printer serves the folder, or one of
// served_by that this user may not ask.
int Show_Files(Env& env, const std::string& served_by = {}) {
  data_folder files(env);
  status_snapshot snapshot;
  status_fault fault;
  if (!Read_Status_Files(files, snapshot, fault)) {
    Say(Fault_Lines(fault));
    return 1;
  }
  snapshot.served_by = served_by;
  return Show(Render_Status(snapshot, env.Local_Time()));
}

enum class asked { answered, closed_unanswered, failed };

// Sends the status request on socket and takes the report; status receives
// the exit status once answered (or failed, after a line on stderr).
asked Ask(int socket, clock::time_point deadline, int& status, int proof = -1) {
  std::string out = Encode_Frame(frame_type::status);
  frame_reader reader;
  if (proof >= 0) {
    // The proof goes with the request's first byte; the rest follows below.
    ssize_t sent = Send_With_Descriptors(socket, out.data(), out.size(), {proof});
    if (sent > 0) out.erase(0, static_cast<std::size_t>(sent));
  }
  for (;;) {
    pollfd polled{socket, static_cast<short>(POLLIN | (out.empty() ? 0 : POLLOUT)), 0};
    int count = ::poll(&polled, 1, Ms_Until(deadline));
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) break;
    if ((polled.revents & POLLOUT) != 0 && !out.empty()) {
      ssize_t sent = Send_Bytes(socket, out.data(), out.size());
      if (sent > 0) out.erase(0, static_cast<std::size_t>(sent));
    }
    if ((polled.revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    char chunk[4096];
    ssize_t got = ::recv(socket, chunk, sizeof chunk, 0);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // Closed before any answer: a printer at its idle end.
    if (got <= 0) return asked::closed_unanswered;
    reader.Append(std::string_view(chunk, static_cast<std::size_t>(got)));
    frame next;
    frame_reader::result read = reader.Next(next);
    if (read == frame_reader::result::need_more) continue;
    printer_message message;
    if (read == frame_reader::result::malformed || !Decode_Printer_Frame(next, message)) break;
    if (message.type == frame_type::refused) {
      Say(Refusal_Message(message.value));
      status = 1;
      return asked::failed;
    }
    if (message.type != frame_type::report) break;
    if (message.value != static_cast<std::uint8_t>(status_outcome::shown)) {
      Say(message.text);
      status = 1;
    } else {
      status = Show(message.text);
    }
    return asked::answered;
  }
  Say("The printer of this folder did not answer the status request\n");
  status = 1;
  return asked::failed;
}

// The status where another user's printer holds the folder: asked of that
// printer by a user who can write the data files (the proof goes with the
// request), read from the files by anyone else, root included, with the line
// that says whose printer serves the folder.
int Owner_Status(Env& env, const console_options& options, const owner_printer& owner) {
  fd_guard proof(::geteuid() == 0 ? -1 : Open_Writer_Proof());
  if (proof.get() < 0) return Show_Files(env, Login_Name(owner.uid));
  auto deadline = clock::now() + options.answer_time;
  for (;;) {
    std::string message;
    fd_guard socket(Connect_Owner_Printer(owner, message));
    if (!message.empty()) {
      Say(message);
      return 1;
    }
    if (socket.get() >= 0) {
      int status = 1;
      if (Ask(socket.get(), deadline, status, proof.get()) != asked::closed_unanswered)
        return status;
    }
    if (clock::now() >= deadline) break;
    ::poll(nullptr, 0, std::min(50, Ms_Until(deadline)));
  }
  Say("Cannot reach the printer of this folder at " + owner.socket + "\n");
  return 1;
}

}  // namespace

int Run_Status(Env& env, const console_options& options) {
  if (owner_printer owner; Find_Owner_Printer(options.socket_root, owner))
    return Owner_Status(env, options, owner);
  std::string folder = Socket_Folder(options.socket_root, ::geteuid());
  // No socket folder: no printer of this user anywhere, and none is made.
  struct stat found {};
  if (::lstat(folder.c_str(), &found) != 0 && errno == ENOENT) return Show_Files(env);
  uid_t owner = 0;
  socket_folder_status folder_status = Make_Socket_Folder(folder, &owner);
  if (folder_status != socket_folder_status::ok) {
    Say(Socket_Folder_Message(folder, folder_status, owner));
    return 1;
  }
  std::string name = Working_Folder_Socket_Name();
  if (name.empty()) {
    Say("Cannot examine the working folder\n");
    return 1;
  }
  std::string path = folder + "/" + name;
  auto deadline = clock::now() + options.answer_time;
  for (;;) {
    int fd = -1;
    connect_status connected = Connect_Unix(path, fd);
    if (connected == connect_status::no_listener) return Show_Files(env);
    if (connected == connect_status::ok) {
      fd_guard socket(fd);
      peer_credentials printer;
      if (!Peer_Credentials(socket.get(), printer)) {
        Say("Cannot tell whose the printer at " + path + " is\n");
        return 1;
      }
      if (printer.uid != ::geteuid()) {
        Say("The printer at " + path + " in the socket folder " + folder + " belongs to " +
            User_Name(printer.uid) + ", not to this user\n");
        return 1;
      }
      int status = 1;
      if (Ask(socket.get(), deadline, status) != asked::closed_unanswered) return status;
    } else if (connected == connect_status::failed) {
      break;
    }
    // A full backlog, or a printer that closed unanswered at its idle end:
    // look again shortly.
    if (clock::now() >= deadline) break;
    ::poll(nullptr, 0, std::min(50, Ms_Until(deadline)));
  }
  Say("Cannot reach the printer of this folder at " + path + "\n");
  return 1;
}
