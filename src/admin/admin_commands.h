// The administrator's commands: the command table and dispatch, the paced
// refills of consumables.txt and the roster changes of registereduser.txt.
// The console's thread only; every command ends with the administrator's
// report, printed to the console that asked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "console/console.h"
#include "store/file_io.h"

// What a command asks after its word, and its answer as read: a refill's
// amount, the name add and delete act on.
enum class extra_answer {
  none,
  amount,           // a signed 32-bit decimal integer
  user_name,        // a new name, up to id_limit characters
  registered_name,  // any name the user file may hold, taken whole whatever its length
};
struct admin_answer {
  std::int32_t amount = 0;
  std::string name;
};

// Runs the command that word selects (Match_Admin_Command) with its extra
// answer; nothing for no match.
void Determine_Command(console& c, const std::string& word, const admin_answer& answer);
// Refills ink by amount: pauses in steps of 100 counted from the ink at its
// start, then adds amount to the ink as it stands, up to 3000, in one step
// (Refill_Levels). A refill whose console ends during its pauses writes
// nothing. Always returns 0: an amount that would take the ink below 0 is
// refused on c; ink levels that cannot be read or written end the printer.
int Consumables_ink(console& c, std::int32_t amount);
// Refills paper by amount as Consumables_ink does ink, in steps of 10, up to
// 100. Always returns 0, as Consumables_ink does.
int Consumables_paper(console& c, std::int32_t amount);
// Adds name to the roster unless it is there, counting and appending in one
// step. Always returns 0: a name already there is reported on c once for
// each entry; a roster that cannot be written ends the printer.
int Add_User(console& c, const std::string& name);
// Removes every entry equal to name from the roster. Always returns 0: the
// report on c says whether there was one; a roster that cannot be written
// ends the printer.
int Delete_User(console& c, const std::string& name);
// Drops the wait-queue entries that no job of this run owns and says how
// many, then shows the report with the queue. Always returns 0; a queue that
// cannot be written ends the printer.
int Drop_Stale_Queue(console& c);
// The entries the history shows: the accounting log's last ones.
inline constexpr std::size_t history_count = 10;
// Shows the heading "Print Log" and the last history_count lines of
// printlog.txt, oldest first, as stored but with each control byte of a name
// as '?' (none with no log yet; the reason, when the log cannot be read), then
// the report. Always returns 0; a log that cannot be read is reported on c.
int Show_Print_History(console& c);

// The administrator's command table: each row is one command, whole: its
// word, the extra answer the request loop reads after it (its kind and its
// prompt), the check of that answer against the files, and the action
// Determine_Command runs with it. A new command is a row and its action.
struct admin_command_row {
  const char* word;
  extra_answer extra;
  const char* prompt;  // the extra answer's prompt, with its line end; nullptr for none
  // Whether the answer may go ahead as the files stand (a refill's amount may
  // not take its level below 0); nullptr when any answer may.
  bool (*allows)(data_folder& files, const admin_answer& answer);
  void (*action)(console& c, const admin_answer& answer);
};
inline constexpr std::size_t admin_command_count = 8;
extern const admin_command_row admin_command[admin_command_count];

// The matching rule, the same for any table: an answer selects the command
// whose word it begins, the whole word included (case counts; an empty
// answer selects none). An answer that begins two or more words selects the
// one it equals, if any, and otherwise none, so that a shared beginning is
// never decided by the order of the rows. Returns the row's number, or -1.
// (The table's words begin with eight different letters, so each of their
// beginnings selects one command: "i" is ink, "cur" current.)
int Match_Command_Word(std::span<const admin_command_row> table, std::string_view answer);
// Match_Command_Word over the administrator's table.
int Match_Admin_Command(const std::string& answer);
// False when command number's check refuses answer as the files stand now: a
// refill whose amount would take its level below 0. Reads the levels only
// for an amount below 0; a file that cannot be read is fatal as the state
// board's read is.
bool Extra_Answer_Allowed(data_folder& files, int number, const admin_answer& answer);
