// The printer of a working directory: the process that holds the folder's
// lock, owns the data files and serves every console of the folder through
// its socket. Each attached console runs the whole dialogue on its own
// thread, over the descriptors its console program passed in, with a writer
// of its own; its end (end of input, a forwarded signal, a closed output, a
// lost connection) ends that console alone. The printer's end (a fatal file
// error, an end signal) ends every console.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "os/env.h"

struct printer_context;

// Runs the printer on env; returns its exit status when it ends by itself (a
// printer started by a console, once no console is attached and no job
// prints or waits). ready_fd, when not negative, hears its start
// (Report_Printer_Ready or Report_Printer_Failed). Call from main before any
// other thread exists.
// started, when given, is called once with the printer's context before
// the first console can attach (a test serves the printer's page from it).
int Run_Printer(Env& env, bool started_by_console, int ready_fd,
                const std::function<void(printer_context&)>& started = {});
