// The printer's end for every console still attached (a fatal file error, an
// end signal): each console is told, given its status, and the connections
// are closed before the program exits.
#pragma once

#include <string_view>

#include "printer/sessions.h"

// The printer's end for every console still attached, from the thread that
// ends the program: each console's waits give up, text (the fatal lines, or
// the end signal's line) goes to its stderr, its output is written out (for
// at most a second or two) and it is sent status. Then the connections are
// closed. Returns once done; the caller exits.
void End_Every_Console(printer_sessions& all, std::string_view text, int status);
