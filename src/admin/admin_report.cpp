// The administrator's report: an optional error box, the levels read from
// consumables.txt (read only), the registered users on one numbered line and,
// for the queue command, the entries of waitqueue.txt on another.
// The console's thread only; the report is built whole and printed in one piece.
#include "admin/admin_report.h"

#include <string>
#include <string_view>
#include <vector>

#include "console/condition.h"
#include "console/output.h"
#include "netprinter.h"
#include "os/text.h"
#include "store/consumables_file.h"
#include "store/queue_file.h"
#include "store/user_file.h"

namespace {

// The message of the error box of a report code, empty for codes without one.
std::string_view Box_Message(admin_report code) {
  switch (code) {
    case admin_report::full: return "Consumables already Full(Limit)";
    case admin_report::already_registered: return "Already Registered User(Does not add)";
    case admin_report::unregistered: return "Unregistered User(Does not delete)";
    case admin_report::done:
    case admin_report::added:
    case admin_report::current:
    case admin_report::queue: break;
  }
  return {};
}

// The names on one line, numbered from 1: "1. User kim 2. User lee ", each
// control byte shown as '?'.
std::string Numbered(const std::vector<std::string>& names, std::string_view kind) {
  std::string line;
  for (std::size_t i = 0; i < names.size(); ++i)
    line += std::to_string(i + 1) + ". " + std::string(kind) + " " + Shown_Name(names[i]) + " ";
  return line;
}

}  // namespace

int Make_Admin_Result(console& c, admin_report code) {
  std::string text;
  std::string_view message = Box_Message(code);
  if (!message.empty()) {
    text += "$$$$$$$$$$$$$$$$$$$$$ERROR!$$$$$$$$$$$$$$$$$\n";
    text += message;
    text += "\n$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$$\n";
  }

  levels value = Levels_Or_Fatal(c.context.files, cannot_open_message, /*writable=*/false);
  text += "*******************Current Admin Result*****************\n";
  text += "Remain ink is " + std::to_string(value.ink) + ", Remain paper is " +
          std::to_string(value.paper) + "\n";

  std::vector<std::string> names;
  if (List_Registered(c.context.files, names) != file_status::ok)
    Fatal_File_Error(registered_message);
  text += "*******************Registered User List*****************\n";
  text += Numbered(names, "User");
  if (code == admin_report::queue) {
    std::vector<std::string> queue;
    if (Count_Queue(c.context.files, queue) != file_status::ok) Fatal_File_Error(queue_message);
    text += "\n*******************Wait Queue List**********************\n";
    text += Numbered(queue, "File");
  }
  text += "\n******************End of Admin Result*******************\n";

  Print_Out(c, text);
  return 0;
}
