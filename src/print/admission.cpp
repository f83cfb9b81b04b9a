// Job admission: the chain of checks a user's request passes before it is
// printed. Each step refuses with a condition report or calls the next; an
// accepted job is appended to the wait queue and handed to print control.
// Main thread only.
#include "print/admission.h"

#include <string>

#include "console/condition.h"
#include "console/output.h"
#include "netprinter.h"
#include "print/job_file.h"
#include "print/page_model.h"
#include "print/print_control.h"
#include "store/consumables_file.h"
#include "store/queue_file.h"
#include "store/user_file.h"

int Divide_User_Input(const std::string& id, const std::string& txtfile) {
  pt.print_file = txtfile;
  return User_Check(id);
}

int User_Check(const std::string& id) {
  int count = 0;
  if (Count_Registered(id, count) != file_status::ok) Fatal_File_Error(registered_message);
  std::string welcome;
  for (int i = 0; i < count; ++i)
    welcome += "Welcome " + id + ", We check about if print is possible.\n";
  Print_Out(welcome);
  if (count < 1) {
    Make_User_Condition(report::not_registered);
    return 0;
  }
  Set_Print_User(id);
  return Queue_Check();
}

int Queue_Check() {
  if (Count_Queue(pt.wait_queue) != file_status::ok) Fatal_File_Error(queue_message);
  if (pt.wait_queue.size() >= queue_limit) {
    Make_User_Condition(report::queue_full);
    return 0;
  }
  return Calculate_Consumables();
}

int Calculate_Consumables() {
  // The job file is opened here once and stays open until its print. One
  // moved or deleted since the file test is this user's problem alone: it is
  // refused like a missing file, and the program goes on.
  if (!Open_And_Estimate(pt.print_file, admitted_job)) {
    Make_User_Condition(report::no_file);
    return 0;
  }
  int ink = Clamp_Count(admitted_job.counted.ink);
  int pages = Clamp_Count(admitted_job.counted.page_breaks + 1);
  Set_Current_Need(ink, pages);
  return Compare_Consumables(ink, pages);
}

int Compare_Consumables(int ink, int pages) {
  Print_Out("Your file need Ink " + std::to_string(ink) + ", and Paper " + std::to_string(pages) +
            "\n");
  levels left = Levels_Or_Fatal(cannot_open_message);
  if (left.ink < ink || left.paper < pages) {
    admitted_job = estimated_job();
    Make_User_Condition(report::no_consumables);
    return 0;
  }
  // Checked before the job takes a queue slot, so the refusal never waits
  // for a running print.
  if (!Can_Append_Result(Result_File_Name(pt.print_file), admitted_job.file.get())) {
    admitted_job = estimated_job();
    Make_User_Condition(report::no_result_file);
    return 0;
  }
  Update_Queue();
  return Start_Print_Condition(print_control::start);
}

int Update_Queue() {
  if (Append_Queue(pt.print_file, pt.wait_queue) != file_status::ok)
    Fatal_File_Error(queue_message);
  return 0;
}
