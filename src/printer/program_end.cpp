// The one end of the program. The end gate decides which end runs: the first
// cause to come marks the end begun under it, lets it go and runs the end to
// the exit; a later one waits on it for good (only an end signal after the
// end of input returns). The end of input waits for the running print before
// it comes to the gate, so that a fatal error the worker meets meanwhile can
// still end the program.
#include "printer/program_end.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "console/console.h"
#include "console/output.h"
#include "console/terminal.h"
#include "console/terminal_modes.h"
#include "os/env.h"
#include "os/signals.h"
#include "print/print_control.h"
#include "printer/printer_log.h"
#include "printer/process.h"
#include "store/file_io.h"

namespace {

// Guards the two flags below. Never destroyed: a later end still waits on it
// while the process exits.
annotated_mutex& End_Gate() {
  static auto* gate = new annotated_mutex;
  return *gate;
}
bool end_begun GUARDED_BY(End_Gate()) = false;     // an end owns the program's end
bool end_of_input GUARDED_BY(End_Gate()) = false;  // that end is the end of input
thread_local bool ending_here;                     // this thread runs the end
// The printer the end ends, and how it ends that printer's consoles: set once
// by Prepare_Program_End before a second thread starts, and never destroyed.
// A file-scope pointer because a fatal error reaches the end from any thread,
// with nothing of the printer in hand.
struct ended_printer_record {
  printer_context& context;
  std::function<void(std::string_view text, int status)> end_every_console;
  std::string log;  // the printer's log, removed at the end when empty; "" for none
};
ended_printer_record* ended_printer = nullptr;

// The line a crash writes on standard error, one per crash signal, made
// before any crash can come: the signal's handler only writes one of them.
struct crash_line {
  int number = 0;
  // cppcheck-suppress unusedStructMember ; the crash handler writes it
  std::string text;
};
const std::vector<crash_line>* crash_lines = nullptr;

// The alternate stack the crash handlers run on, so that a crash of an
// overflowed stack still writes its line (the main thread's; the others
// crash on their own stacks).
constexpr std::size_t crash_stack_size = std::size_t{64} << 10;

void Prepare_Crash_Lines() {
  const std::pair<int, const char*> names[] = {{SIGQUIT, "SIGQUIT (quit)"},
                                               {SIGABRT, "SIGABRT (aborted)"},
                                               {SIGSEGV, "SIGSEGV (invalid memory reference)"},
                                               {SIGBUS, "SIGBUS (bus error)"},
                                               {SIGFPE, "SIGFPE (arithmetic error)"},
                                               {SIGILL, "SIGILL (illegal instruction)"}};
  auto* lines = new std::vector<crash_line>;
  for (const auto& [number, name] : names)
    lines->push_back(
        {number, "The printer (pid " + std::to_string(::getpid()) + ") crashed: " + name + "\n"});
  crash_lines = lines;
  // In static storage: the kernel holds the only other reference to it.
  alignas(16) static char stack_space[crash_stack_size];
  stack_t stack{};
  stack.ss_sp = stack_space;
  stack.ss_size = crash_stack_size;
  ::sigaltstack(&stack, nullptr);
}

// In the crash signal's handler: write(2) of the prepared line.
void Write_Crash_Line(int number) {
  if (crash_lines == nullptr) return;
  auto line = std::find_if(crash_lines->begin(), crash_lines->end(),
                           [number](const crash_line& each) { return each.number == number; });
  if (line == crash_lines->end()) return;
  [[maybe_unused]] ssize_t ignored = ::write(STDERR_FILENO, line->text.data(), line->text.size());
}

}  // namespace

// LeakSanitizer's check, where the program runs with it.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp,readability-identifier-naming)
extern "C" void __lsan_do_leak_check() __attribute__((weak));

namespace {

// The end's last step before an exit that writes nothing: a log left empty
// goes, while the exit still holds the folder's lock. A leak checker's
// report, where one runs at the exit, is written first, so that it stays.
void Remove_Empty_Log() {
  if (ended_printer == nullptr || ended_printer->log.empty()) return;
  if (__lsan_do_leak_check != nullptr) __lsan_do_leak_check();
  Remove_Empty_Printer_Log(ended_printer->log);
}

// Takes the end for cause. An end signal after the end of input has begun
// ends nothing: false. Any other end that comes second never returns: it
// waits here, holding no lock of the program's, while the first one exits.
bool Begin_End(end_cause cause) {
  mutex_lock gate(End_Gate());
  if (!end_begun) {
    end_begun = true;
    end_of_input = cause == end_cause::input_ended;
    ending_here = true;
    return true;
  }
  if (cause == end_cause::end_signal && end_of_input) return false;
  static auto* never = new std::condition_variable;
  never->wait(gate.unique(), [] { return false; });
  return false;
}

// A program in the background may still put the terminal back: with SIGTTOU
// blocked, tcsetattr is not stopped by it.
void Block_Terminal_Stop() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTTOU);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// Steps 1 to 5 for an end signal or a fatal error. reason is the fatal
// message's reason line, taken on the thread that met the error.
[[noreturn]] void End_In_Order(end_cause cause, int signal_number, std::string_view message,
                               const std::string& reason) {
  Block_Terminal_Stop();
  // Returns holding the data folder's lock to the exit: no rewrite is cut
  // short and none starts.
  End_Jobs_For_Exit(ended_printer->context);
  Restore_Terminals();
  if (cause == end_cause::fatal_error) {
    std::string lines(message);
    if (!reason.empty()) lines += reason + '\n';
    ended_printer->end_every_console(lines, 1);
    Write_Fatal_Lines(message, reason);
    // _exit: the worker may still run; no destructors may race it.
    _exit(1);
  }
  std::string folder = ended_printer->context.env.Current_Folder();
  ended_printer->end_every_console(
      Printer_End_Message(folder.empty() ? "this folder" : folder, signal_number), 1);
  Write_Stderr(End_Message(signal_number));
  _exit(128 + signal_number);
}

void On_Crash_Signal(int number) { End_Program(end_cause::crash, number); }

void On_Fatal_Error(std::string_view message) { End_Program(end_cause::fatal_error, 0, message); }

}  // namespace

void End_Program(end_cause cause, int signal_number, std::string_view message) {
  if (cause == end_cause::crash) {
    // In the signal's handler: only async-signal-safe steps. The print and
    // the queue stay as a kill leaves them; the queue command clears the
    // entries.
    Write_Crash_Line(signal_number);
    Restore_Terminals();
    Raise_Default(signal_number);
    _exit(128 + signal_number);  // not reached: the default action ends the program
  }
  // The reason is noted on this thread, and a later step may note another.
  std::string reason = cause == end_cause::fatal_error ? File_Failure_Reason() : std::string();
  if (cause == end_cause::fatal_error && ending_here) {
    // The end's own steps met a fatal error: it ends here, once.
    Restore_Terminals();
    Write_Fatal_Lines(message, reason);
    _exit(1);
  }
  if (cause == end_cause::input_ended) Wait_For_Idle(ended_printer->context);
  if (!Begin_End(cause)) return;
  if (cause != end_cause::input_ended) End_In_Order(cause, signal_number, message, reason);
  // The end of input: no job runs or waits, so no entry of this run is left.
  Block_Terminal_Stop();
  Restore_Terminals();
  Remove_Empty_Log();
  // NOLINTNEXTLINE(concurrency-mt-unsafe): the worker is reaped and no console is attached
  std::exit(0);
}

void Prepare_Program_End(printer_context& context,
                         std::function<void(std::string_view text, int status)> end_every_console,
                         const std::string& log) {
  ended_printer = new ended_printer_record{context, std::move(end_every_console), log};
  Prepare_Crash_Lines();
  Set_Fatal_Error_Handler(On_Fatal_Error);
  Install_Crash_Handlers(On_Crash_Signal);
}
