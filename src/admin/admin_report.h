// The administrator's report: an optional error box, the levels read from
// consumables.txt (read only) and the registered users on one numbered line;
// for admin_report::queue also the wait-queue entries, numbered likewise.
// The console's thread only.
#pragma once

#include "condition_codes.h"
#include "console/console.h"

// Prints the report for an admin_report code to c, built whole and printed in
// one piece. Always returns 0; a data file the report cannot read ends the
// printer.
int Make_Admin_Result(console& c, admin_report code);
