// Job admission: the chain of checks a user's request passes before it is
// printed. Each step refuses with a condition report or calls the next; an
// accepted job is appended to the wait queue and handed to print control.
// The console's thread only.
#include "print/admission.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "console/condition.h"
#include "console/console_io.h"
#include "console/output.h"
#include "console/terminal.h"
#include "netprinter.h"
#include "os/text.h"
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

int Divide_User_Input(console& c, const std::string& id, const std::string& txtfile) {
  c.pt.print_file = txtfile;
  return User_Check(c, id);
}

int User_Check(console& c, const std::string& id) {
  int count = 0;
  if (Count_Registered(c.context.files, id, count) != file_status::ok)
    Fatal_File_Error(registered_message);
  std::string welcome;
  for (int i = 0; i < count; ++i)
    welcome += "Welcome " + Shown_Name(id) + ", We check about if print is possible.\n";
  Print_Out(c, welcome);
  if (count < 1) {
    Make_User_Condition(c, report::not_registered);
    return 0;
  }
  Set_Print_User(c, id);
  return Queue_Check(c);
}

namespace {

// The place in the wait queue that c reserved at its queue check, given back
// when the chain ends without appending the job (a refusal, or the console's
// end); the append takes it.
class queue_place {
 public:
  explicit queue_place(const console& c) : files_(c.context.files), owner_(&c) {}
  queue_place(const queue_place&) = delete;
  queue_place& operator=(const queue_place&) = delete;
  ~queue_place() { Release_Queue_Place(files_, owner_); }

 private:
  data_folder& files_;
  queue_owner owner_;
};

}  // namespace

// Counting and appending are one step across consoles: the count includes
// the places reserved by consoles between their check and their append, so
// two consoles never both take the last place.
int Queue_Check(console& c) {
  bool reserved = false;
  if (Reserve_Queue_Place(c.context.files, &c, queue_limit, reserved) != file_status::ok)
    Fatal_File_Error(queue_message);
  if (!reserved) {
    Make_User_Condition(c, report::queue_full);
    return 0;
  }
  queue_place place(c);
  return Calculate_Consumables(c);
}

int Calculate_Consumables(console& c) {
  // The job file is opened here once and stays open until its print. One
  // moved or deleted since the file test is this user's problem alone: it is
  // refused like a missing file, and the program goes on.
  estimated_job job;
  bool opened = Open_And_Estimate(c.Job_Env(), c.pt.print_file, job, Estimate_Progress(c));
  Clear_Progress(c);
  c.admitted_job = admitted_file{std::move(job.file), job.bytes};
  if (!opened) {
    Make_User_Condition(c, report::no_file);
    return 0;
  }
  int ink = Clamp_Count(job.counted.ink);
  int pages = Clamp_Count(job.counted.page_breaks + 1);
  Set_Current_Need(c, ink, pages);
  return Compare_Consumables(c, ink, pages);
}

int Compare_Consumables(console& c, int ink, int pages) {
  Print_Out(c, "Your file need Ink " + std::to_string(ink) + ", and Paper " +
                   std::to_string(pages) + "\n");
  levels left = Levels_Or_Fatal(c.context.files, cannot_open_message);
  if (left.ink < ink || left.paper < pages) {
    c.admitted_job = admitted_file();
    Make_User_Condition(c, report::no_consumables);
    return 0;
  }
  // Checked before the job takes a queue slot, so the refusal never waits
  // for a running print.
  if (!Can_Append_Result(c.Job_Env(), Result_File_Name(c.pt.print_file),
                         c.admitted_job.file.get())) {
    c.admitted_job = admitted_file();
    Make_User_Condition(c, report::no_result_file, {}, Result_File_Name(c.pt.print_file));
    return 0;
  }
  Update_Queue(c);
  return Start_Print_Condition(c, print_control::start);
}

int Update_Queue(console& c) {
  Queue_Job(c);
  return 0;
}
