// Job admission: the chain of checks a user's request passes before it is
// printed. Each step either refuses with a condition report and returns 0, or
// calls the next and returns what it returns. The console's thread only; a
// console ending meanwhile throws console_ended out of the chain.
#pragma once

#include <string>

#include "console/console.h"

// Sets c.pt.print_file, then checks the user.
int Divide_User_Input(console& c, const std::string& id, const std::string& txtfile);
// Welcomes the user once per entry in the roster; refuses an unregistered ID,
// otherwise sets c.pt.print_user and checks the queue.
int User_Check(console& c, const std::string& id);
// Refuses when the queue's names and the places other consoles reserved come
// to queue_limit or more, otherwise reserves a place for the job and
// estimates.
int Queue_Check(console& c);
// Opens and estimates the job file (held open in c.admitted_job for its
// print), sets the current job's ink and pages, then compares them with the
// levels.
int Calculate_Consumables(console& c);
// Prints the need; refuses when the levels are short or the result file
// cannot receive the print (Can_Append_Result), otherwise queues the job and
// starts it.
int Compare_Consumables(console& c, int ink, int pages);
// Appends c.pt.print_file to the wait queue, in the place it reserved, and
// puts its start in line (Queue_Job).
int Update_Queue(console& c);
