// The request loop: one pass reads an ID and a second answer, classifies the
// pair as a user's print request, an administrator command or an invalid
// answer, prints the printer's state and hands the request on. The console's
// thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "condition_codes.h"
#include "console/console.h"

// One pass on console c. Returns 2 after a pass, also one that a cancel cut
// short (a prompt or a wait threw pass_cancelled), 0 once its input has ended
// or the console has ended (c.ending: a wait of the pass threw
// console_ended, and the pass stopped there, writing nothing more).
int user_or_admin(console& c);
// Classifies a pass: classify::valid, no_file (a user's file cannot be
// opened), too_large (a user's file over job_size_cap), no_command or
// too_long. For an administrator it reads the
// command's extra answer into c.cd.
classify correct_command(console& c, const std::string& id, const std::string& answer);
// Prints the printer's state for a classified request.
void Condition_out(console& c, classify code);
// True when the password setting can be typed as one answer: not empty, at
// most the answer's cap long, no whitespace and no control byte. One that
// cannot counts as unset.
bool Password_Setting_Typable(std::string_view setting);
// Writes one line on stderr when the password setting is set but cannot be
// typed; never its value.
void Report_Untypable_Password_Setting();
// True when the ID is the administrator's: its first five characters are
// "admin".
bool Is_Admin_Id(const std::string& id);
