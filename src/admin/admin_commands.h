// The administrator's commands: the command table and dispatch, the paced
// refills of consumables.txt and the roster changes of registereduser.txt.
// The console's thread only; every command ends with the administrator's
// report, printed to the console that asked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "console/console.h"

// Runs the command whose word the answer begins; nothing for no match. The
// add and delete commands take their name from c.cd.target_id.
void Determine_Command(console& c, const std::string& word, std::int32_t amount);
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

// The administrator's command table: matching, the extra answer the request
// loop reads, and the action Determine_Command runs all come from one row.
// user_name is a new name, up to id_limit characters; registered_name is any
// name the user file may hold, taken whole whatever its length.
enum class extra_answer { none, amount, user_name, registered_name };
struct admin_command_row {
  const char* word;
  extra_answer extra;
  void (*action)(console& c, std::int32_t amount);
};
inline constexpr std::size_t admin_command_count = 8;
extern const admin_command_row admin_command[admin_command_count];
// Returns the number of the command the answer begins (an empty answer
// matches none), or -1.
int Match_Admin_Command(const std::string& answer);
// False when command number is a refill whose amount would take its level
// below 0 as the levels stand now; a refill refuses such an amount. Reads the
// levels only for an amount below 0; a file that cannot be read is fatal as
// the state board's read is.
bool Refill_Keeps_Level(data_folder& files, int number, std::int32_t amount);
