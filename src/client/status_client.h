// netprinter --status: a look at the working folder's printer that changes
// nothing. It asks the folder's printer, when one of the user's serves it,
// over the console link with a status request (no descriptors, no
// dialogue), and prints its report; with none it reads the data files
// itself. It never starts a printer and never makes a file or a folder.
#pragma once

#include "client/console_client.h"
#include "os/env.h"

// Prints the status, the files read through env, on standard output and returns 0; returns 1 with
// the fatal lines of a data file that cannot be read, or a line saying why the printer cannot be
// asked (another user's, a socket folder that fails its checks, no answer in options.answer_time),
// on standard error.
int Run_Status(Env& env, const console_options& options);
