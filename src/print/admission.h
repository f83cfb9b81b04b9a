// Job admission: the chain of checks a user's request passes before it is
// printed. Each step either refuses with a condition report and returns 0, or
// calls the next and returns what it returns. Main thread only.
#pragma once

#include <string>

// Sets pt.print_file, then checks the user.
int Divide_User_Input(const std::string& id, const std::string& txtfile);
// Welcomes the user once per entry in the roster; refuses an unregistered ID,
// otherwise sets pt.print_user and checks the queue.
int User_Check(const std::string& id);
// Refuses when the queue holds queue_limit names or more, otherwise estimates.
int Queue_Check();
// Opens and estimates the job file (held open in admitted_job for its print),
// sets the current job's ink and pages, then compares them with the levels.
int Calculate_Consumables();
// Prints the need; refuses when the levels are short or the result file
// cannot receive the print (Can_Append_Result), otherwise queues the job and
// starts it.
int Compare_Consumables(int ink, int pages);
// Appends pt.print_file to the wait queue.
int Update_Queue();
