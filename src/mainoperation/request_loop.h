// The request loop: one pass reads an ID and a second answer, classifies the
// pair as a user's print request, an administrator command or an invalid
// answer, prints the printer's state and hands the request on. The console's
// thread only.
#pragma once

#include <string>

#include "condition_codes.h"
#include "console/console.h"

// One pass on console c. Returns 2 after a pass, 0 once its input has ended
// or the console has ended (c.ending: a wait of the pass threw
// console_ended, and the pass stopped there, writing nothing more).
int user_or_admin(console& c);
// Classifies a pass: classify::valid, no_file (a user's file cannot be
// opened), no_command or too_long. For an administrator it reads the
// command's extra answer into c.cd.
classify correct_command(console& c, const std::string& id, const std::string& answer);
// Prints the printer's state for a classified request.
void Condition_out(console& c, classify code);
// True when the ID is the administrator's: its first five characters are
// "admin".
bool Is_Admin_Id(const std::string& id);
