// Condition codes. One character says what happened; each receiver has its
// own enum of the letters it takes, so the same letter can mean different
// things to different functions ('T' is a valid classification, the stop
// report and the charge mode) and a switch over one is checked for every
// value.
#pragma once

// Results of correct_command, read by the request loop and Condition_out.
enum class classify : char {
  valid = 'T',
  no_file = 'F',
  no_command = 'P',
  too_long = 'L',       // an answer over its limit
  not_printable = 'I',  // an answer holding a control character
  too_large = 'B',      // a user's file over the job size cap
};

// Codes of Make_User_Condition.
enum class report : char {
  not_registered = 'U',
  queue_full = 'W',
  no_consumables = 'C',
  no_file = 'F',
  stop_button = 'T',
  bad_command = 'A',
  too_long = 'L',
  not_printable = 'I',  // an answer holding a control character
  too_large = 'B',      // the job file is over the job size cap
  no_password = 'N',    // the admin password setting is unset
  wrong_password = 'X',
  no_result_file = 'R',  // the result file cannot be written
  no_job_read = 'J',     // the job file failed a read while printing
  job_cancelled = 'K',   // Ctrl-C cancelled the job waiting for the printer
  printing_query = 'Z',
  started = 'S',
  ended = 'E',
  idle_query = 'a',
};

// Board forms of Make_Print_Condition.
enum class board : char {
  printing = 'S',
  done = 'E',
  waiting = 'c',
};

// Codes of Make_Admin_Result.
enum class admin_report : char {
  full = 'C',
  already_registered = 'S',
  unregistered = 'D',
  done = 'G',
  added = 'g',
  current = 'd',
  queue = 'q',  // the report with the wait queue listed
};

// Codes of Start_Print_Condition.
enum class print_control : char {
  stop = 'S',
  start = 'd',
};
