// The administrator's commands: the command table and dispatch, the paced
// refills of consumables.txt, the roster changes of registereduser.txt and
// the clearing of stale entries from waitqueue.txt and the history read
// from printlog.txt.
// The console's thread only; every command ends with the report (admin_report.cpp).
#include "admin/admin_commands.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "admin/admin_report.h"
#include "console/condition.h"
#include "console/output.h"
#include "console/terminal.h"
#include "netprinter.h"
#include "os/text.h"
#include "print/print_control.h"
#include "store/consumables_file.h"
#include "store/print_log.h"
#include "store/queue_file.h"
#include "store/user_file.h"

namespace {

// A level may not be taken below 0; one below it already (by hand) may still
// be raised.
bool Below_Zero(std::int64_t level, std::int32_t amount) {
  return amount < 0 && level + amount < 0;
}

// A refill's amount against the level as it stands; the levels are read only
// for an amount below 0.
bool Refill_Keeps_Level(data_folder& files, supply what, std::int32_t amount) {
  if (amount >= 0) return true;
  levels value = Levels_Or_Fatal(files, cannot_open_message);
  return !Below_Zero(what == supply::ink ? value.ink : value.paper, amount);
}

bool Allows_Ink(data_folder& files, const admin_answer& answer) {
  return Refill_Keeps_Level(files, supply::ink, answer.amount);
}
bool Allows_Paper(data_folder& files, const admin_answer& answer) {
  return Refill_Keeps_Level(files, supply::paper, answer.amount);
}

void Run_Ink(console& c, const admin_answer& answer) { Consumables_ink(c, answer.amount); }
void Run_Paper(console& c, const admin_answer& answer) { Consumables_paper(c, answer.amount); }
void Run_Full(console& c, const admin_answer&) {
  Consumables_ink(c, ink_ceiling);
  Consumables_paper(c, paper_ceiling);
}
void Run_Add(console& c, const admin_answer& answer) { Add_User(c, answer.name); }
void Run_Delete(console& c, const admin_answer& answer) { Delete_User(c, answer.name); }
void Run_Current(console& c, const admin_answer&) { Make_Admin_Result(c, admin_report::current); }
void Run_Queue(console& c, const admin_answer&) { Drop_Stale_Queue(c); }
void Run_History(console& c, const admin_answer&) { Show_Print_History(c); }

constexpr const char* refill_prompt = "Consumables Refill\n";
constexpr const char* name_prompt = "Input User Idea\n";

}  // namespace

const admin_command_row admin_command[admin_command_count] = {
    {"ink", extra_answer::amount, refill_prompt, Allows_Ink, Run_Ink},
    {"paper", extra_answer::amount, refill_prompt, Allows_Paper, Run_Paper},
    {"full", extra_answer::none, nullptr, nullptr, Run_Full},
    {"add", extra_answer::user_name, name_prompt, nullptr, Run_Add},
    {"delete", extra_answer::registered_name, name_prompt, nullptr, Run_Delete},
    {"current", extra_answer::none, nullptr, nullptr, Run_Current},
    {"queue", extra_answer::none, nullptr, nullptr, Run_Queue},
    {"history", extra_answer::none, nullptr, nullptr, Run_History},
};

int Match_Command_Word(std::span<const admin_command_row> table, std::string_view answer) {
  if (answer.empty()) return -1;
  int begun = -1;  // the one word the answer begins, while it begins one
  int count = 0;
  for (std::size_t number = 0; number < table.size(); ++number) {
    std::string_view word = table[number].word;
    if (word == answer) return static_cast<int>(number);
    if (word.starts_with(answer)) {
      begun = static_cast<int>(number);
      ++count;
    }
  }
  return count == 1 ? begun : -1;
}

int Match_Admin_Command(const std::string& answer) {
  return Match_Command_Word(admin_command, answer);
}

bool Extra_Answer_Allowed(data_folder& files, int number, const admin_answer& answer) {
  const admin_command_row& row = admin_command[number];
  return row.allows == nullptr || row.allows(files, answer);
}

void Determine_Command(console& c, const std::string& word, const admin_answer& answer) {
  int number = Match_Admin_Command(word);
  if (number >= 0) admin_command[number].action(c, answer);
}

namespace {

constexpr std::int64_t ink_step = 100;
constexpr std::int64_t paper_step = 10;

// The refill's paced steps, counted from the levels read at its start: while
// rest is above floor, takes a step off rest and pauses. At a terminal a
// transient line shows how much of the refill is done ("ink 300 of 2000"),
// and the worker's text is printed as it comes during the pauses. A console
// that ends during a pause throws console_ended out of it; one that ends
// otherwise stops its refill at the next step. A cancel during a pause
// (Ctrl-C) ends the refill there, writing nothing: the administrator's
// report shows the levels as they are, and pass_cancelled goes on up.
void Refill_Steps(console& c, std::string_view what, std::int64_t rest, std::int64_t step,
                  std::int64_t floor) {
  const std::int64_t total = rest;
  try {
    while (rest > floor && !c.ending) {
      Show_Progress(c, std::string(what) + " " + std::to_string(total - rest) + " of " +
                           std::to_string(total));
      rest -= step;
      Pause_Showing_Output(c, pace_ms);
    }
  } catch (const pass_cancelled&) {
    Clear_Progress(c);
    Make_Admin_Result(c, admin_report::current);
    throw;
  }
  Clear_Progress(c);
}

// True when amount on level meets the ceiling: ink that reaches 3000, paper
// that passes 100.
bool Fills_Up(supply what, std::int64_t level, std::int32_t amount) {
  if (what == supply::ink) return level + amount > ink_ceiling - 1;
  return level + amount > paper_ceiling;
}

// The refill's end after its pauses: adds amount to the levels as they are
// now, in one step with the read, so that a charge, refill or other change
// made meanwhile by any console stays. A refill cut short by its console's
// or the program's end writes nothing; its report then tells of the levels
// it started from (started_full). An amount that would now take the level
// below 0 is refused as a bad amount is. A read or write failure is fatal
// with message (the malformed file's own message for a malformed one).
int End_Refill(console& c, supply what, std::int32_t amount, bool started_full,
               std::string_view message) {
  Hold_If_Ending(c.context.printer);  // the program's end holds the refill here for good
  if (c.ending) return Make_Admin_Result(c, started_full ? admin_report::full : admin_report::done);
  levels before;
  bool refused = false;
  file_status status = Refill_Levels(c.context.files, what, amount, before, refused);
  if (status == file_status::malformed) Fatal_File_Error(malformed_levels_message);
  if (status != file_status::ok) Fatal_File_Error(message);
  if (refused) return Make_User_Condition(c, report::bad_command);
  std::int64_t level = what == supply::ink ? before.ink : before.paper;
  return Make_Admin_Result(c,
                           Fills_Up(what, level, amount) ? admin_report::full : admin_report::done);
}

}  // namespace

// The levels read here set the pauses and the progress shown; the levels are
// changed only by End_Refill's single step after them, and the data-file
// lock is never held across a pause. An amount that would take the level as
// read here below 0 (it was lowered by hand since the amount was taken) is
// refused as a bad amount is, and nothing is written.
int Consumables_ink(console& c, std::int32_t amount) {
  levels value = Levels_Or_Fatal(c.context.files, ink_refill_message);
  std::int64_t ink = value.ink;  // 64-bit: level plus amount cannot overflow
  if (Below_Zero(ink, amount)) return Make_User_Condition(c, report::bad_command);
  bool full = Fills_Up(supply::ink, ink, amount);
  Refill_Steps(c, "ink", full ? ink_ceiling - ink : amount, ink_step, ink_step - 1);
  return End_Refill(c, supply::ink, amount, full, ink_refill_message);
}

// Paper reaching exactly the ceiling is not full; a full refill pauses once
// more than its steps to the ceiling.
int Consumables_paper(console& c, std::int32_t amount) {
  levels value = Levels_Or_Fatal(c.context.files, cannot_open_message);
  std::int64_t paper = value.paper;
  if (Below_Zero(paper, amount)) return Make_User_Condition(c, report::bad_command);
  bool full = Fills_Up(supply::paper, paper, amount);
  if (full)
    Refill_Steps(c, "paper", paper_ceiling - paper, paper_step, -1);  // while the rest is 0 or more
  else
    Refill_Steps(c, "paper", amount, paper_step, paper_step - 1);
  return End_Refill(c, supply::paper, amount, full, cannot_open_message);
}

// The count and the append are one step, so two consoles adding one name add
// it once. One already-registered report per equal entry; otherwise the name
// is appended.
int Add_User(console& c, const std::string& name) {
  int count = 0;
  if (Add_Registered(c.context.files, name, count) != file_status::ok)
    Fatal_File_Error(registered_message);
  for (int i = 0; i < count; ++i) Make_Admin_Result(c, admin_report::already_registered);
  if (count > 0) return 0;
  return Make_Admin_Result(c, admin_report::added);
}

// Every equal entry goes; one report either way.
int Delete_User(console& c, const std::string& name) {
  int removed = 0;
  std::vector<std::string> regis_user;  // the names the deletion kept; nothing reads them
  if (Remove_Registered(c.context.files, name, regis_user, removed) != file_status::ok)
    Fatal_File_Error(registered_message);
  return Make_Admin_Result(c, removed > 0 ? admin_report::done : admin_report::unregistered);
}

// Entries of jobs this run does not own can only be leftovers: with one
// program per folder, no other program can own them.
int Drop_Stale_Queue(console& c) {
  int dropped = 0;
  if (Drop_Stale_Queue_Entries(c.context.files, dropped) != file_status::ok)
    Fatal_File_Error(queue_message);
  Print_Out(c, "Dropped " + std::to_string(dropped) +
                   (dropped == 1 ? " stale queue entry\n" : " stale queue entries\n"));
  return Make_Admin_Result(c, admin_report::queue);
}

// The lines are shown as the log holds them; a name the log holds may carry
// any byte but whitespace, so its control bytes are shown as '?'.
int Show_Print_History(console& c) {
  std::vector<print_log_entry> entries;
  std::string reason;
  std::string text = "Print Log\n";
  if (Read_Print_Log(c.context.files, history_count, entries, &reason) != file_status::ok)
    text += reason + "\n";
  for (print_log_entry& entry : entries) {
    entry.id = Shown_Name(entry.id);
    entry.file = Shown_Name(entry.file);
    text += Format_Print_Log_Line(entry);
  }
  Print_Out(c, text);
  return Make_Admin_Result(c, admin_report::current);
}
