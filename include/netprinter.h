// The shared records, globals and condition codes of netprinter, and the
// functions that make up a request's chain of calls. The main thread runs the
// request loop; at most one print worker runs beside it. Each shared global
// says which lock guards it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

// Limits of the answers and of the printer.
inline constexpr std::size_t id_limit = 10;    // IDs and user names
inline constexpr std::size_t file_limit = 20;  // file names and command words
inline constexpr int ink_ceiling = 3000;
inline constexpr int paper_ceiling = 100;
inline constexpr std::size_t queue_limit = 6;
inline constexpr std::uint32_t pace_ms = 1000;  // per refill step and per page

// Condition codes. One character says what happened; each receiver has its own
// set, so the same letter can mean different things to different functions.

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

// The console request of the current pass. Main thread only.
struct console_data {
  std::string id;           // answer to the ID prompt
  std::string txtfile;      // a user's file name or the administrator's command word
  std::string target_id;    // user name of the add and delete commands
  std::int32_t amount = 0;  // refill amount; keeps its value until a refill answer replaces it
  char result = classify::valid;  // classification of the pass
};
extern console_data cd;

// The current job and the name tables of the data files.
struct print_table {
  std::string print_file;  // the job's file name; main thread only
  std::string print_user;  // the job's user; guarded by state_lock (the worker's boards read it)
  std::vector<std::string> regis_user;  // names a deletion kept; main thread only
  std::vector<std::string> wait_queue;  // names of the last count or append; main thread only
};
extern print_table pt;

// state_lock guards the printer's shared state below and pt.print_user;
// state_cv is notified whenever any of it changes.
extern std::mutex state_lock;
extern std::condition_variable state_cv;
extern int current_print;      // prints running, 0 or 1
extern int current_ink_info;   // the current job's ink need
extern int current_page_info;  // the current job's pages; a change can release a pacing wait

// Sets the current job's need and wakes a pacing wait that watches it.
void Set_Current_Need(int ink, int pages);
// Sets pt.print_user under state_lock.
void Set_Print_User(const std::string& user);
// Returns pt.print_user, read under state_lock.
std::string Get_Print_User();

// Request loop (src/mainoperation).
int user_or_admin();  // 2 after a pass, 0 once standard input has ended
char correct_command(const std::string& id, const std::string& answer);
void Condition_out(char code);
bool Is_Admin_Id(const std::string& id);

// Condition reports and the status board (src/console).
int Make_User_Condition(char code);
int Make_Print_Condition(char form);

// Job admission (src/print).
int Divide_User_Input(const std::string& id, const std::string& txtfile);
int User_Check(const std::string& id);
int Queue_Check();
int Calculate_Consumables();
int Compare_Consumables(int ink, int pages);
int Update_Queue();

// Print control and the print worker (src/print).
int Start_Print_Condition(char code);
int Recalculate_Con_Requeue(int ink, int pages, const std::string& file, char mode);
// Blocks until no print is running, then reaps the worker thread.
void Wait_For_Idle();

// Administration (src/admin).
void Determine_Command(const std::string& word, std::int32_t amount);
int Consumables_ink(std::int32_t amount);
int Consumables_paper(std::int32_t amount);
int Add_User(const std::string& name);
int Delete_User(const std::string& name);
int Make_Admin_Result(char code);

// The administrator's command table: matching, the extra answer the request
// loop reads, and the action Determine_Command runs all come from one row.
enum class extra_answer { none, amount, user_name };
struct admin_command_row {
  const char* word;
  extra_answer extra;
  void (*action)(std::int32_t amount);
};
inline constexpr std::size_t admin_command_count = 6;
extern const admin_command_row admin_command[admin_command_count];
// Returns the number of the command the answer begins (an empty answer
// matches none), or -1.
int Match_Admin_Command(const std::string& answer);
