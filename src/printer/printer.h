// The printer of a working directory: the process that holds the folder's
// lock, owns the data files and serves every console of the folder through
// its socket. Each attached console runs the whole dialogue on its own
// thread, over the descriptors its console program passed in, with a writer
// of its own; its end (end of input, a forwarded signal, a closed output, a
// lost connection) ends that console alone. The printer's end (a fatal file
// error, an end signal) ends every console.
#pragma once

#include <string>
#include <string_view>

#include "net/ipp_listener.h"
#include "os/env.h"

// Runs the printer on env; returns its exit status when it ends by itself (a
// printer started by a console, once no console is attached and no job
// prints or waits). ready_fd, when not negative, hears its start
// (Report_Printer_Ready or Report_Printer_Failed). Call from main before any
// other thread exists. With listen, the printer also serves IPP there
// (net/ipp_listener.h) until an end signal; an address that cannot be
// listened on ends it at once with status 1, nothing in the folder written.
int Run_Printer(Env& env, bool started_by_console, int ready_fd,
                const listen_address* listen = nullptr);
