// Job admission: the chain of checks a print request passes before it is
// queued. Each step returns what it decided (a refusal, with the report that
// tells it, or nothing: the next step follows); the chain of a console
// prints each step's lines and its refusal's report between them, and a
// caller with no console (the network port) runs the steps it needs and
// sends the refusal's text itself. An admitted job holds its
// open file, its estimate and its queue place, ready for Queue_Job.
#pragma once

#include <optional>
#include <string>

#include "condition_codes.h"
#include "console/console.h"
#include "console/printer_context.h"
#include "print/job.h"
#include "print/job_file.h"

// A refusal of admission: the report that tells it (not_registered,
// queue_full, no_file, no_consumables, no_result_file).
using admission_refusal = std::optional<report>;

// The registration check: the times id appears in the roster (a console
// welcomes each), and the refusal of an unregistered id. A roster that
// cannot be read is fatal.
struct user_check_result {
  int registered = 0;
  admission_refusal refusal;
};
user_check_result User_Check(printer_context& context, const std::string& id);
// The queue check, one step for every job: refuses when the queue's names
// and the places other jobs reserved come to queue_limit or more, otherwise
// reserves a place for admitted (admitted.place, admitted.id). A queue that
// cannot be read or made is fatal.
admission_refusal Queue_Check(printer_context& context, job& admitted);
// Opens and estimates the job file admitted.name into admitted (its file,
// bytes, ink and pages); refuses with no_file when it does not open as a job
// file or a read fails. progress, when given, hears how far the estimate is.
admission_refusal Calculate_Consumables(printer_context& context, job& admitted,
                                        const estimate_progress& progress = {});
// Compares admitted's need with the levels (no_consumables when short) and
// checks that its result file can receive the print (no_result_file; not
// checked for a job that holds its result open already). Levels that cannot
// be read are fatal.
admission_refusal Compare_Consumables(printer_context& context, const job& admitted);
// The line that tells a job's need: "Your file need Ink <ink>, and Paper
// <pages>\n".
std::string Need_Text(int ink, int pages);

// A console's request through the chain: sets c.pt.print_file, then runs
// the steps, printing the welcome, the need and each refusal's report on c,
// and queues and starts the admitted job (Start_Print_Condition). The
// console's thread; a console ending meanwhile throws console_ended out of
// the chain.
void Divide_User_Input(console& c, const std::string& id, const std::string& txtfile);
