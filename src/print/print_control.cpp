// Print control: starts an admitted job on the print worker, or stops the
// running one. Holds the printer's shared state, guarded by state_lock.
#include <string>

#include "console.h"
#include "netprinter.h"
#include "store.h"

print_table pt;
std::mutex state_lock;
std::condition_variable state_cv;
int current_print = 0;
int current_ink_info = 0;
int current_page_info = 0;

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

int Start_Print_Condition(char code) {
  if (code == print_control::stop) Make_User_Condition(report::stop_button);
  // Starting a job is built with the print worker.
  return 0;
}

int Recalculate_Con_Requeue(int ink, int pages, const std::string& file, char mode) {
  if (mode == bookkeeping::charge) {
    if (Charge_Levels(ink, pages) != file_status::ok) Fatal_File_Error(cannot_open_message);
  } else if (mode == bookkeeping::end) {
    if (Remove_Queue_Entry(file) != file_status::ok) Fatal_File_Error(queue_message);
  }
  return 0;
}

void Wait_For_Idle() {}
