// The printer's answer to a status request (netprinter --status): the
// snapshot is taken on a thread of its own, since it waits for the data
// folder's lock (data_folder::lock), which the serving thread may never wait
// for (the orderly end holds it while it needs the serving thread to end
// every console).
#pragma once

#include "console/console.h"
#include "printer/printer_server.h"

// Answers status request id of server with the status text, or with the
// fatal lines of a data file that cannot be read. Returns at once; the
// report follows from another thread. The server is never destroyed.
void Answer_Status(printer_context& context, printer_server& server, int id);
