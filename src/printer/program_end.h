// The one way the printer ends, whatever ends it: its end when idle (the end
// of input), an end signal (SIGINT, SIGTERM, SIGHUP or SIGPIPE, read by the
// serving poll and ended on main), a fatal file error on any thread, or a
// crash signal. The
// first end to come owns the end to the exit; any later one waits until the
// process has exited.
#pragma once

#include <functional>
#include <string>
#include <string_view>

struct console;          // console/console.h
struct printer_context;  // console/console.h

enum class end_cause {
  input_ended,  // exit 0 once the running print has finished
  end_signal,   // exit 128 + n, with the signal's line on stderr
  fatal_error,  // exit 1, with the fatal message and its reason on stderr
  crash,        // the signal's default action (a core dump, say)
};

// Ends the program:
// 1. the running print: the end of input lets it finish; an end signal and a
//    fatal error stop it as the stop button does (what it printed stays, its
//    charge is kept); a crash leaves it as a kill would;
// 2. this run's queue entries (the running job's and a waiting one's) are
//    removed wherever the queue can still be written, except at a crash;
// 3. the terminal: the front end's half-drawn line is ended and the settings
//    saved at the start are put back, once, by their owner;
// 4. the line on stderr: the fatal message and its reason line, or the end
//    signal's line; none for the end of input or a crash;
// 5. the exit status: 0, 1, 128 + n, or the crash signal's default action.
// signal_number is the signal of an end signal or a crash; message the fatal
// message. Returns only for an end signal that comes once the end of input
// has begun: that signal ends nothing. A crash runs only async-signal-safe
// steps, in the signal's handler.
void End_Program(end_cause cause, int signal_number = 0, std::string_view message = {});

// Installs what routes every end here: the fatal-error handler and the
// handlers of the crash signals (SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE,
// SIGILL) that are at their default, which put the consoles' terminals back.
// The end ends context's printer, which lives until the exit, and ends its
// consoles through end_every_console: text to each one's stderr, then status
// (the caller exits once it returns). Main thread, before a second thread
// starts.
// A crash writes one line naming its signal on standard error first (made
// here, written on an alternate stack). log: the printer's log
// (printer/printer_log.h), removed by an end that leaves it empty; empty
// for a printer with no log.
void Prepare_Program_End(printer_context& context,
                         std::function<void(std::string_view text, int status)> end_every_console,
                         const std::string& log = {});
