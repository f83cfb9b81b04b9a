// Print control: starts an admitted job on the print worker, or stops the
// running one. Holds the printer's shared state, guarded by state_lock; the
// worker thread handle is the main thread's alone.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "console.h"
#include "file_util.h"
#include "netprinter.h"
#include "print_worker.h"
#include "store.h"
#include "system.h"

print_table pt;
std::mutex state_lock;
std::condition_variable state_cv;
int current_print = 0;
int current_ink_info = 0;
int current_page_info = 0;
std::thread thread;

void Set_Current_Need(int ink, int pages) {
  {
    std::lock_guard lock(state_lock);
    current_ink_info = ink;
    current_page_info = pages;
  }
  state_cv.notify_all();
}

void Set_Print_User(const std::string& user) {
  std::lock_guard lock(state_lock);
  pt.print_user = user;
}

std::string Get_Print_User() {
  std::lock_guard lock(state_lock);
  return pt.print_user;
}

void Mark_Printer_Idle() {
  {
    std::lock_guard lock(state_lock);
    current_print = 0;
  }
  state_cv.notify_all();
}

namespace {

// True when the result file can be opened for appending: an existing regular
// file that opens for writing, or a missing one whose folder exists and may be
// written. Creates nothing, so an empty job still leaves no result file.
bool Can_Append_Result(const std::string& name) {
  int fd = sys.open(name.c_str(), O_WRONLY | O_APPEND | O_NONBLOCK | O_CLOEXEC, 0);
  if (fd >= 0) {
    struct stat info {};
    bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    sys.close(fd);
    return regular;
  }
  if (errno != ENOENT) return false;
  auto slash = name.rfind('/');
  std::string folder(".");
  if (slash != std::string::npos) folder.assign(name, 0, slash == 0 ? 1 : slash);
  struct stat info {};
  return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) &&
         ::access(folder.c_str(), W_OK | X_OK) == 0;
}

// Starts the current job once the printer is idle. A job that can no longer
// be printed is refused with its queue entry removed and nothing charged.
int Start_Job() {
  Wait_For_Idle();
  const std::string job = pt.print_file;
  auto refuse = [&job](char code) {
    Recalculate_Con_Requeue(0, 0, job, bookkeeping::end);
    Make_User_Condition(code);
    return 0;
  };
  fd_guard input(Open_Job_File(job));
  if (input.get() < 0) return refuse(report::no_file);
  if (!Can_Append_Result(Result_File_Name(job))) return refuse(report::no_result_file);
  // The board shows the levels before the charge.
  Make_User_Condition(report::started);
  int ink = 0;
  int pages = 0;
  {
    std::lock_guard lock(state_lock);
    ink = current_ink_info;
    pages = current_page_info;
  }
  Recalculate_Con_Requeue(ink, pages, job, bookkeeping::charge);
  {
    std::lock_guard lock(state_lock);
    current_print = 1;  // raised before the worker can lower it
    print_stop = false;
  }
  int fd = input.Release();  // the worker owns and closes it
  try {
    thread = std::thread(Make_Onpage, job, fd);
  } catch (const std::system_error&) {
    // No thread to be had: print on this thread rather than lose the job.
    Make_Onpage(job, fd);
  }
  return 0;
}

// Stops the running print before its next byte and reports the stop.
int Stop_Print() {
  bool printing = false;
  {
    std::lock_guard lock(state_lock);
    printing = current_print != 0;
    if (printing) print_stop = true;
  }
  state_cv.notify_all();
  if (thread.joinable()) thread.join();
  Make_User_Condition(report::stop_button);
  if (printing) Mark_Printer_Idle();
  return 0;
}

}  // namespace

int Start_Print_Condition(char code) {
  if (code == print_control::stop) return Stop_Print();
  return Start_Job();
}

int Recalculate_Con_Requeue(int ink, int pages, const std::string& file, char mode) {
  if (mode == bookkeeping::charge) {
    if (Charge_Levels(ink, pages) != file_status::ok) Fatal_File_Error(cannot_open_message);
  } else if (mode == bookkeeping::end) {
    if (Remove_Queue_Entry(file) != file_status::ok) Fatal_File_Error(queue_message);
  }
  return 0;
}

void Wait_For_Idle() {
  {
    std::unique_lock lock(state_lock);
    while (!sys.wait_for(lock, state_cv, pace_ms, [] { return current_print == 0; })) {
    }
  }
  if (thread.joinable()) thread.join();
}
