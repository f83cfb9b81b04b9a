// netprinter: a console simulation of one shared network printer.
#include "console.h"
#include "netprinter.h"

int main() {
  Print_Out("Welcome to Network Printer\n");
  while (user_or_admin() == 2) {
  }
  // End of input: a running print finishes before the program ends.
  Wait_For_Idle();
  return 0;
}
