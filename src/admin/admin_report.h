// The administrator's report: an optional error box, the levels read from
// consumables.txt (read only) and the registered users on one numbered line;
// for admin_report::queue also the wait-queue entries, numbered likewise.
// Main thread only.
#pragma once

// Prints the report for an admin_report code, built whole and printed in one
// piece. Returns 0.
int Make_Admin_Result(char code);
