// The printer's start and run: the folder lock (or the refusal that names
// its holder, printer/lock_holder.h), the socket, the serving thread of the
// console link (printer/printer_server.h), the sessions of the attached
// consoles (printer/sessions.h) and the end of every console
// (printer/every_console_end.h). Threads: Run_Printer's (main's) reaps the
// sessions that have ended; the serving thread runs the link; each session
// has its console's thread (the request loop and the console's end) and its
// writer's thread.
#include "printer/printer.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "dialogue/password_delay.h"
#include "link/printer_start.h"
#include "net/ipp_service.h"
#include "net/network_port.h"
#include "os/env.h"
#include "os/fd_guard.h"
#include "os/lock_holder.h"
#include "os/text.h"
#include "os/unix_socket.h"
#include "page/web_page.h"
#include "print/console_jobs.h"
#include "print/print_control.h"
#include "printer/every_console_end.h"
#include "printer/lock_holder.h"
#include "printer/printer_log.h"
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

// How long a printer's start waits for an ending printer of this folder to
// let go of the folder's lock.
constexpr std::uint32_t ending_printer_wait_ms = 3000;
// How often it looks again meanwhile.
constexpr std::uint32_t lock_retry_ms = 20;

// True when a printer listens at socket (or its line of connections is
// full): a printer that serves, rather than one that ends.
bool Printer_Listens(const std::string& socket) {
  int fd = -1;
  connect_status status = Connect_Unix(socket, fd);
  if (fd >= 0) ::close(fd);
  return status == connect_status::ok || status == connect_status::busy;
}

// True when the folder's lock is on its way to being let go: its holder is
// no longer listed (it was let go between the try and the look), or it is a
// process of this user that is ending (gone, its command line already
// unreadable as its memory is torn down, or a printer whose socket no
// longer listens at socket, which the ending printer removed; one that has
// not listened yet is waited for too).
bool Lock_Being_Let_Go(const lock_holder& holder, const std::string& socket) {
  if (!holder.found) return true;
  if (::kill(holder.pid, 0) != 0 && errno == ESRCH) return true;
  if (!holder.uid_known || holder.uid != ::geteuid()) return false;
  if (holder.printer) return !socket.empty() && !Printer_Listens(socket);
  return !holder.command_known;
}

// Takes the working folder's lock; while it is being let go (an ending
// printer of this folder, or one about to listen), waits for it, up to
// ending_printer_wait_ms.
// holder receives the holder last seen when the lock stays held, so that
// the refusal names what was judged.
folder_lock Take_Folder_Lock(Env& env, lock_holder& holder) {
  folder_lock lock = Lock_Working_Folder(env);
  if (lock != folder_lock::held) return lock;
  // The socket an ending printer has removed; none known when the socket
  // folder fails its checks (the start then says so once it has the lock).
  printer_place place;
  std::string socket = Find_Printer_Place(Socket_Root(), place).empty() ? place.socket : "";
  std::uint32_t start = env.Tick_Ms();
  std::mutex pause_lock;
  std::condition_variable pause;
  while (lock == folder_lock::held) {
    holder = Find_Lock_Holder();
    if (env.Tick_Ms() - start >= ending_printer_wait_ms || !Lock_Being_Let_Go(holder, socket))
      break;
    std::unique_lock<std::mutex> hold(pause_lock);
    env.Wait_For(hold, pause, lock_retry_ms, [] { return false; });
    hold.unlock();
    lock = Lock_Working_Folder(env);
  }
  return lock;
}

}  // namespace

int Run_Printer(Env& env, bool started_by_console, int ready_fd, const listen_address* listen) {
  lock_holder holder;
  folder_lock lock = Take_Folder_Lock(env, holder);
  if (lock == folder_lock::held) {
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
  // The network's socket is taken before anything is written, so a busy
  // port changes nothing in the folder.
  fd_guard listening;
  if (listen != nullptr) {
    std::string error;
    listening = Open_Listen_Socket(*listen, error);
    if (listening.get() < 0) return Fail_Start(ready_fd, error);
  }
  printer_place place;
  std::string place_message = Find_Printer_Place(Socket_Root(), place);
  if (!place_message.empty()) return Fail_Start(ready_fd, place_message);
  const std::string& path = place.socket;
  // A console's printer writes its standard error to the log.
  if (started_by_console) Tend_Printer_Log(place.log);

  // The printer's record, its data folder, its line of wrong passwords and
  // its sessions, which every console shares; they live until the exit.
  data_folder files(env);
  printer_state printer;
  password_line wrong_passwords;
  printer_context context{env, files, printer, wrong_passwords};
  printer_sessions all(context);
  // A printer that serves its page starts the page's since here and reads
  // its log's tail once, before any job can end. One that serves none does
  // neither: its file calls stay those of the consoles' work alone.
  if (listen != nullptr) {
    const std::tm start_time = env.Local_Time();
    {
      mutex_lock hold(printer.state_lock);
      printer.since = start_time;
    }
    static_cast<void>(Load_Print_Log_Tail(files, printer.log_tail));
  }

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
  // Set before the serving thread starts, which alone calls it.
  status_answerer* answers = nullptr;
  handlers.status = [&answers](int id, int socket) { answers->Ask(id, socket); };
  // A console of another user attaches when its user can write the data
  // files: it proves it with consumables.txt open for writing.
  handlers.proves_writer = [](int proof_fd) { return Proves_Writer(proof_fd, "consumables.txt"); };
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
  status_answerer answerer(context, server);
  answerer.Start();
  answers = &answerer;
  Prepare_Program_End(
      context, [&all](std::string_view text, int status) { End_Every_Console(all, text, status); },
      started_by_console ? place.log : std::string());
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
  // The network side: its own threads, started and ended here.
  std::optional<network_port> port;
  std::optional<ipp_service> service;
  std::optional<web_page> page;
  std::optional<ipp_listener> listener;
  if (listen != nullptr) {
    port.emplace(context);
    std::string folder = env.Current_Folder();
    ipp_service_options ipp;
    ipp.env = &env;
    ipp.port = &*port;
    ipp.printer_name = folder.substr(folder.find_last_of('/') + 1);
    service.emplace(ipp);
    listener_options net;
    net.env = &env;
    net.service = &*service;
    net.address = *listen;
    // The printer's page answers every request of the listener's that is
    // not IPP.
    page.emplace(web_page{context, Last_Path_Component(folder)});
    net.web = [&page](std::string_view method, std::string_view target) {
      return Answer_Web_Request(*page, method, target);
    };
    listener.emplace(net, std::move(listening));
    listener->Start();
    Write_Stderr("It serves IPP at ipp://" + listen->Uri_Host() + ":" +
                 std::to_string(listen->port) + "/ipp/print\n");
  }
  if (int number = Reap_Sessions(all); number != 0) {
    // No request is taken from here on; the end then takes the network's
    // waiting jobs out of the line with the consoles'.
    if (listener) listener->Stop();
    if (port) port->Drop_Unstarted_Results();
    End_Program(end_cause::end_signal, number);
  }
  Join_Serving_Thread(all);
  // No console is attached and none can come: the printer ends as at the
  // end of input, once the running print is done.
  End_Program(end_cause::input_ended);
  return 0;  // not reached: the end exits
}
