// The printer's start and run: the folder lock (or the refusal that names
// its holder, printer/lock_holder.h), the socket, the serving thread of the
// console link (printer/printer_server.h), the sessions of the attached
// consoles (printer/sessions.h) and the end of every console
// (printer/every_console_end.h). Threads: Run_Printer's (main's) reaps the
// sessions that have ended; the serving thread runs the link; each session
// has its console's thread (the request loop and the console's end) and its
// writer's thread.
#include "printer/printer.h"

#include <unistd.h>

#include <chrono>
#include <string>
#include <system_error>
#include <thread>

#include "dialogue/password_delay.h"
#include "link/printer_start.h"
#include "os/env.h"
#include "os/fd_guard.h"
#include "os/lock_holder.h"
#include "os/text.h"
#include "os/unix_socket.h"
#include "print/console_jobs.h"
#include "print/print_control.h"
#include "printer/every_console_end.h"
#include "printer/lock_holder.h"
#include "printer/printer_server.h"
#include "printer/process.h"
#include "printer/program_end.h"
#include "printer/sessions.h"
#include "printer/status_answer.h"

namespace {

int Fail_Start(int ready_fd, const std::string& message) {
  if (ready_fd >= 0) {
    Report_Printer_Failed(ready_fd, message);
  } else {
    Write_Stderr(message);
  }
  return 1;
}

}  // namespace

int Run_Printer(Env& env, bool started_by_console, int ready_fd) {
  folder_lock lock = Lock_Working_Folder(env);
  if (lock == folder_lock::held) {
    lock_holder holder = Find_Lock_Holder();
    std::string message = Held_Folder_Message(env, holder);
    // A printer, this user's or another's, has the folder: the console that
    // started this one attaches to it (it finds the holder itself).
    if (message.empty() || (started_by_console && holder.printer)) {
      // Another printer of this user has the folder: a console attaches to it.
      if (ready_fd >= 0) ::close(ready_fd);
      if (!started_by_console) Write_Stderr("A printer already serves " + Folder_Name(env) + "\n");
      return 1;
    }
    return Fail_Start(ready_fd, message);
  }
  if (lock != folder_lock::taken) return Fail_Start(ready_fd, Folder_Lock_Message(env, lock));
  printer_place place;
  std::string place_message = Find_Printer_Place(Socket_Root(), place);
  if (!place_message.empty()) return Fail_Start(ready_fd, place_message);
  const std::string& path = place.socket;

  // The printer's record, its data folder, its line of wrong passwords and
  // its sessions, which every console shares; they live until the exit.
  data_folder files(env);
  printer_state printer;
  password_line wrong_passwords;
  printer_context context{env, files, printer, wrong_passwords};
  printer_sessions all(context);

  server_handlers handlers;
  handlers.attached = [&all](attached_console&& link) { On_Attached(all, std::move(link)); };
  handlers.message = [&all](int id, const console_message& message) {
    On_Message(all, id, message);
  };
  handlers.opened = [&all](int id, open_outcome outcome, fd_guard file) {
    On_Opened(all, id, outcome, std::move(file));
  };
  handlers.lost = [&all](int id) { Request_End(all, id, 0, true); };
  handlers.busy = [&all] { return Sessions_Busy(all); };
  // A console of another user attaches when its user can write the data
  // files: it proves it with consumables.txt open for writing.
  handlers.proves_writer = [](int proof_fd) { return Proves_Writer(proof_fd, "consumables.txt"); };
  handlers.status = [&all](int id) { Answer_Status(all.context, *all.server, id); };
  handlers.signal = [&all](int number) {
    {
      mutex_lock hold(all.lock);
      if (all.end_signal == 0) all.end_signal = number;
    }
    all.cv.notify_all();
  };
  // The end signals stay blocked in every thread; the serving poll reads
  // them here and main runs the end.
  fd_guard signals = Block_End_Signals();
  if (signals.get() < 0) return Fail_Start(ready_fd, "Cannot read the printer's signals\n");
  server_options options;
  options.signal_fd = signals.get();
  options.end_when_idle = started_by_console;
  // The console that started it connects as soon as it hears of the start.
  options.first_console_grace = std::chrono::milliseconds(3000);
  printer_server server(std::move(handlers), options);
  all.server = &server;
  Set_Printer_Idle_Handler(printer, [&server] { server.Wake(); });
  // Consoles of the users who can write the data files reach the socket by
  // its name: the folder opens to 0711 (no one else can make a name in it),
  // the socket to the group of consumables.txt.
  gid_t group = static_cast<gid_t>(-1);
  if (struct stat data{};
      Open_Socket_Folder_To_Others(place.folder) && ::stat("consumables.txt", &data) == 0)
    group = data.st_gid;
  switch (server.Listen(path, group)) {
    case listen_status::ok: break;
    case listen_status::occupied:
      return Fail_Start(ready_fd, "The socket of this folder's printer, " + path +
                                      ", is taken by something that is not a socket\n");
    case listen_status::failed: return Fail_Start(ready_fd, "Cannot listen at " + path + "\n");
  }
  Prepare_Program_End(
      context, [&all](std::string_view text, int status) { End_Every_Console(all, text, status); });
  try {
    mutex_lock starting(all.lock);
    all.serving_thread = std::thread([&all] {
      all.server->Serve();
      {
        mutex_lock hold(all.lock);
        all.serving_ended = true;
      }
      all.cv.notify_all();
    });
  } catch (const std::system_error&) {
    return Fail_Start(ready_fd, "Cannot start the printer's thread\n");
  }
  if (ready_fd >= 0) Report_Printer_Ready(ready_fd);
  if (!started_by_console)
    Write_Stderr("The printer of " + Shown_Name(Folder_Name(env)) + " listens at " +
                 Shown_Name(path) + "\n");
  if (int number = Reap_Sessions(all); number != 0) End_Program(end_cause::end_signal, number);
  Join_Serving_Thread(all);
  // No console is attached and none can come: the printer ends as at the
  // end of input, once the running print is done.
  End_Program(end_cause::input_ended);
  return 0;  // not reached: the end exits
}
