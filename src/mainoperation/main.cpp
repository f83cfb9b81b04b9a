// netprinter: a console simulation of one shared network printer. The thin
// main: the arguments, the process (descriptors, folder lock, signals), the
// terminal's settings, the terminal front end, the banner, the loop and the
// end.
#include <unistd.h>

#include <cstdio>
#include <string_view>

#include "console/console.h"
#include "console/output.h"
#include "console/terminal.h"
#include "console/terminal_modes.h"
#include "mainoperation/process.h"
#include "mainoperation/program_end.h"
#include "mainoperation/request_loop.h"

namespace {

constexpr std::string_view usage = "usage: netprinter [--help | --version]\n";
constexpr std::string_view help =
    "Simulates one shared network printer in the working directory: the ink and\n"
    "paper left (consumables.txt), the registered users (registereduser.txt) and\n"
    "the wait queue (waitqueue.txt). Answers are read from standard input; an ID\n"
    "that begins with \"admin\" is the administrator's, whose password is taken\n"
    "from NETPRINTER_ADMIN_PASSWORD. At a terminal answers can be edited and\n"
    "recalled, and Tab completes file names and command words. See netprinter(1).\n";
constexpr std::string_view version = "netprinter 1.0\n";

void Write(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

// Before the banner nothing has been printed or touched: a start that cannot
// go on says why on stderr and ends with status 1.
int Refuse_Start(std::string_view message) {
  Write_Stderr(message);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything opens a file: no file may become stdin, stdout or stderr.
  if (!Make_Standard_Descriptors_Valid()) return 1;
  if (argc > 1) {
    std::string_view option = argv[1];
    if (argc == 2 && option == "--help") {
      Write(stdout, usage);
      Write(stdout, help);
      return 0;
    }
    if (argc == 2 && option == "--version") {
      Write(stdout, version);
      return 0;
    }
    Write(stderr, usage);
    return 2;
  }
  folder_lock lock = Lock_Working_Folder();
  if (lock != folder_lock::taken) return Refuse_Start(Folder_Lock_Message(lock));
  Standard_Input_Modes().Save(STDIN_FILENO);  // when it is a terminal
  // The signal thread comes first, so every later thread inherits the mask.
  if (!Start_Signal_Thread()) return Refuse_Start("Cannot start the signal thread\n");
  Prepare_Program_End();
  Report_Untypable_Password_Setting();
  // The one console of this process: standard input and output.
  console standard(stdin, stdout);
  standard.closed_output = End_On_Closed_Output;
  // Only when standard input and output are both terminals.
  if (Start_Terminal()) standard.terminal = Terminal_Front_End();

  Print_Out(standard, "Welcome to Network Printer\n");
  while (user_or_admin(standard) == 2) {
  }
  End_Program(end_cause::input_ended);
  return 0;  // not reached: the end exits
}
