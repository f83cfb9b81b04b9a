// The shared records and globals of netprinter: the console request, the
// current job and the printer's state. The main thread runs the request loop;
// at most one print worker runs beside it. Each global says which thread or
// lock guards it; the file that defines it is named beside it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "condition_codes.h"
#include "thread_annotations.h"

// Limits of the answers and of the printer.
inline constexpr std::size_t id_limit = 10;    // IDs and user names
inline constexpr std::size_t file_limit = 20;  // file names and command words
inline constexpr int ink_ceiling = 3000;
inline constexpr int paper_ceiling = 100;
inline constexpr std::size_t queue_limit = 6;
inline constexpr std::uint32_t pace_ms = 1000;  // per refill step and per page

// The console request of the current pass. Main thread only; defined in
// src/mainoperation/request_loop.cpp.
struct console_data {
  std::string id;           // answer to the ID prompt
  std::string txtfile;      // a user's file name or the administrator's command word
  std::string target_id;    // user name of the add and delete commands
  std::int32_t amount = 0;  // refill amount; keeps its value until a refill answer replaces it
  char result = classify::valid;  // classification of the pass
};
extern console_data cd;

// The printer's state, defined in src/print/print_control.cpp. state_lock
// guards everything below that the worker reads; state_cv is notified
// whenever any of it changes.
extern annotated_mutex state_lock;
extern std::condition_variable state_cv;

// The current job and the name tables of the data files.
struct print_table {
  std::string print_file;                        // the job's file name; main thread only
  std::string print_user GUARDED_BY(state_lock);  // the job's user; the worker's boards read it
  std::vector<std::string> regis_user;           // names a deletion kept; main thread only
  std::vector<std::string> wait_queue;           // names of the last count or append; main thread only
};
extern print_table pt;

extern int current_print GUARDED_BY(state_lock);      // prints running, 0 or 1
extern int current_ink_info GUARDED_BY(state_lock);   // the current job's ink need
extern int current_page_info GUARDED_BY(state_lock);  // the current job's pages; see Pace_Page

// Sets the current job's need and wakes a pacing wait that watches it.
void Set_Current_Need(int ink, int pages) EXCLUDES(state_lock);
// Sets pt.print_user.
void Set_Print_User(const std::string& user) EXCLUDES(state_lock);
// Returns pt.print_user.
std::string Get_Print_User() EXCLUDES(state_lock);
