// The administrator's commands: refills, fill, roster changes and the report.
// Main thread only.
#include <string>

#include "console.h"
#include "netprinter.h"
#include "store.h"

namespace {

void Run_Ink(std::int32_t amount) { Consumables_ink(amount); }
void Run_Paper(std::int32_t amount) { Consumables_paper(amount); }
void Run_Full(std::int32_t) {
  Consumables_ink(ink_ceiling);
  Consumables_paper(paper_ceiling);
}
void Run_Add(std::int32_t) { Add_User(cd.target_id); }
void Run_Delete(std::int32_t) { Delete_User(cd.target_id); }
void Run_Current(std::int32_t) { Make_Admin_Result(admin_report::current); }

}  // namespace

const admin_command_row admin_command[admin_command_count] = {
    {"ink", extra_answer::amount, Run_Ink},          {"paper", extra_answer::amount, Run_Paper},
    {"full", extra_answer::none, Run_Full},          {"add", extra_answer::user_name, Run_Add},
    {"delete", extra_answer::user_name, Run_Delete}, {"current", extra_answer::none, Run_Current},
};

int Match_Admin_Command(const std::string& answer) {
  if (answer.empty()) return -1;
  for (std::size_t number = 0; number < admin_command_count; ++number) {
    std::string_view word = admin_command[number].word;
    if (answer.size() <= word.size() && word.compare(0, answer.size(), answer) == 0)
      return static_cast<int>(number);
  }
  return -1;
}

void Determine_Command(const std::string& word, std::int32_t amount) {
  int number = Match_Admin_Command(word);
  if (number >= 0) admin_command[number].action(amount);
}

// The commands themselves are built with administration.
int Consumables_ink(std::int32_t) { return 0; }
int Consumables_paper(std::int32_t) { return 0; }
int Add_User(const std::string&) { return 0; }
int Delete_User(const std::string&) { return 0; }
int Make_Admin_Result(char) { return 0; }
