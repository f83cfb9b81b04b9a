// Condition codes. One character says what happened; each receiver has its
// own set, so the same letter can mean different things to different
// functions ('T' is a valid classification, the stop report and the charge
// mode).
#pragma once

// Results of correct_command, read by the request loop and Condition_out.
namespace classify {
inline constexpr char valid = 'T';
inline constexpr char no_file = 'F';
inline constexpr char no_command = 'P';
inline constexpr char too_long = 'L';  // an answer over its limit
}  // namespace classify

// Codes of Make_User_Condition.
namespace report {
inline constexpr char not_registered = 'U';
inline constexpr char queue_full = 'W';
inline constexpr char no_consumables = 'C';
inline constexpr char no_file = 'F';
inline constexpr char stop_button = 'T';
inline constexpr char bad_command = 'A';
inline constexpr char too_long = 'L';
inline constexpr char no_password = 'N';  // the admin password setting is unset
inline constexpr char wrong_password = 'X';
inline constexpr char no_result_file = 'R';  // the result file cannot be written
inline constexpr char no_job_read = 'J';     // the job file failed a read while printing
inline constexpr char printing_query = 'Z';
inline constexpr char started = 'S';
inline constexpr char ended = 'E';
inline constexpr char idle_query = 'a';
}  // namespace report

// Board forms of Make_Print_Condition: any other code is the waiting form.
namespace board {
inline constexpr char printing = 'S';
inline constexpr char done = 'E';
inline constexpr char waiting = 'c';
}  // namespace board

// Codes of Make_Admin_Result.
namespace admin_report {
inline constexpr char full = 'C';
inline constexpr char already_registered = 'S';
inline constexpr char unregistered = 'D';
inline constexpr char done = 'G';
inline constexpr char added = 'g';
inline constexpr char current = 'd';
inline constexpr char queue = 'q';  // the report with the wait queue listed
}  // namespace admin_report

// Modes of Recalculate_Con_Requeue.
namespace bookkeeping {
inline constexpr char charge = 'T';
inline constexpr char end = 'E';
}  // namespace bookkeeping

// Codes of Start_Print_Condition: stop, or anything else to start.
namespace print_control {
inline constexpr char stop = 'S';
inline constexpr char start = 'd';
}  // namespace print_control
