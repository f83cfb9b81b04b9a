// Job admission: the chain of checks a print request passes before it is
// queued, each step returning what it decided; the console's chain prints
// between the steps and hands an admitted job to print control.
#include "print/admission.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "console/condition.h"
#include "console/console_io.h"
#include "console/output.h"
#include "console/terminal.h"
#include "netprinter.h"
#include "os/text.h"
#include "print/console_jobs.h"
#include "print/job_file.h"
#include "print/page_model.h"
#include "print/print_control.h"
#include "store/consumables_file.h"
#include "store/queue_file.h"
#include "store/user_file.h"

namespace {

// A file smaller than this is estimated before anyone would wait for word.
constexpr std::int64_t estimate_shown_from = std::int64_t{4} << 20;

// At a terminal the estimate of a big file shows how far it has come on a
// transient line ("estimating big.txt: 40%"); elsewhere it shows nothing.
estimate_progress Estimate_Progress(console& c) {
  if (!c.io->Shows_Progress()) return {};
  return [&c, name = c.pt.print_file, shown = -1](std::int64_t done, std::int64_t size) mutable {
    if (size < estimate_shown_from) return;
    int percent = static_cast<int>(std::min<std::int64_t>(100, done * 100 / size));
    if (percent == shown) return;
    shown = percent;
    Show_Progress(c, "estimating " + name + ": " + std::to_string(percent) + "%");
  };
}

}  // namespace

user_check_result User_Check(printer_context& context, const std::string& id) {
  user_check_result result;
  if (Count_Registered(context.files, id, result.registered) != file_status::ok)
    Fatal_File_Error(registered_message);
  if (result.registered < 1) result.refusal = report::not_registered;
  return result;
}

// Counting and appending are one step across jobs: the count includes the
// places reserved by jobs between their check and their append, so two jobs
// never both take the last place.
admission_refusal Queue_Check(printer_context& context, job& admitted) {
  if (Reserve_Queue_Place(context.files, queue_limit, admitted.place) != file_status::ok)
    Fatal_File_Error(queue_message);
  if (!admitted.place.held()) return report::queue_full;
  admitted.id = admitted.place.owner();
  return std::nullopt;
}

admission_refusal Calculate_Consumables(printer_context& context, job& admitted,
                                        const estimate_progress& progress) {
  // The job file is opened here once and stays open until its print. One
  // moved or deleted since the file test is this user's problem alone: it is
  // refused like a missing file, and the program goes on.
  // A job file opened already (by the console program of another user, with
  // that user's rights) is estimated as it is.
  estimated_job estimate;
  bool opened = false;
  if (admitted.file.get() >= 0) {
    estimate.file = std::move(admitted.file);
    opened =
        Estimate_Job(context.env, estimate.file.get(), estimate.counted, &estimate.bytes, progress);
  } else {
    opened = Open_And_Estimate(context.env, admitted.name, estimate, progress);
  }
  admitted.file = opened ? std::move(estimate.file) : fd_guard();
  admitted.bytes = opened ? estimate.bytes : 0;
  if (!opened) return report::no_file;
  admitted.ink = Clamp_Count(estimate.counted.ink);
  admitted.pages = Clamp_Count(estimate.counted.page_breaks + 1);
  return std::nullopt;
}

admission_refusal Compare_Consumables(printer_context& context, const job& admitted) {
  levels left = Levels_Or_Fatal(context.files, cannot_open_message);
  if (left.ink < admitted.ink || left.paper < admitted.pages) return report::no_consumables;
  // Checked before the job takes a queue slot, so the refusal never waits
  // for a running print. A result held open already was checked by whoever
  // opened it.
  if (admitted.result.get() < 0 &&
      !Can_Append_Result(context.env, Result_File_Name(admitted.name), admitted.file.get()))
    return report::no_result_file;
  return std::nullopt;
}

std::string Need_Text(int ink, int pages) {
  return "Your file need Ink " + std::to_string(ink) + ", and Paper " + std::to_string(pages) +
         "\n";
}

void Divide_User_Input(console& c, const std::string& id, const std::string& txtfile) {
  c.pt.print_file = txtfile;
  printer_context& context = c.context;

  user_check_result user = User_Check(context, id);
  std::string welcome;
  for (int i = 0; i < user.registered; ++i)
    welcome += "Welcome " + Shown_Name(id) + ", We check about if print is possible.\n";
  Print_Out(c, welcome);
  if (user.refusal) {
    Make_User_Condition(c, *user.refusal);
    return;
  }
  Set_Print_User(c, id);

  // The job of this pass, held in this frame from its queue check to its
  // append: its place in the queue goes back when the chain ends before it.
  job admitted;
  admitted.name = txtfile;
  admitted.user = id;
  admitted.source = job_source::console;
  if (admission_refusal refused = Queue_Check(context, admitted)) {
    Make_User_Condition(c, *refused);
    return;
  }
  // A console of another user has its console program open the job file
  // with that user's rights; the estimate reads what it passed.
  if (c.opener != nullptr) admitted.file = c.opener->Open_Job(txtfile, nullptr);
  admission_refusal refused = admitted.file.get() < 0 && c.opener != nullptr
                                  ? admission_refusal(report::no_file)
                                  : Calculate_Consumables(context, admitted, Estimate_Progress(c));
  Clear_Progress(c);
  if (refused) {
    Make_User_Condition(c, *refused);
    return;
  }
  Set_Current_Need(c, admitted.ink, admitted.pages);
  Print_Out(c, Need_Text(admitted.ink, admitted.pages));
  // Its result too, here at admission (an empty job has none).
  if (c.opener != nullptr && admitted.bytes > 0) {
    admitted.result = c.opener->Open_Result(txtfile, &admitted.result_created);
    if (admitted.result.get() < 0) {
      Make_User_Condition(c, report::no_result_file, {}, Result_File_Name(txtfile));
      return;
    }
  }
  if ((refused = Compare_Consumables(context, admitted))) {
    if (admitted.result_created)
      Remove_Unused_Result(context.env, Result_File_Name(txtfile), admitted.result.get());
    Make_User_Condition(c, *refused, {},
                        *refused == report::no_result_file ? Result_File_Name(txtfile) : "");
    return;
  }
  Start_Print_Condition(c, print_control::start, std::move(admitted));
}
