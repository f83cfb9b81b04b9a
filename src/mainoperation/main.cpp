// netprinter: a console simulation of one shared network printer.
#include "console/output.h"
#include "mainoperation/request_loop.h"
#include "print/print_control.h"

int main() {
  Print_Out("Welcome to Network Printer\n");
  while (user_or_admin() == 2) {
  }
  // End of input: a running print finishes before the program ends.
  Wait_For_Idle();
  return 0;
}
