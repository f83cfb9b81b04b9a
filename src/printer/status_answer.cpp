// The status request's thread: one per request, detached, bounded by the
// printer's limit of connections. It reads the files and the printer's
// record (print/status_report.h) and hands the text to the serving thread.
#include "printer/status_answer.h"

#include <string>
#include <system_error>
#include <thread>

#include "os/env.h"
#include "print/status_report.h"

namespace {

void Send_Status(printer_context& context, printer_server& server, int id) {
  status_snapshot snapshot;
  status_fault fault;
  if (!Take_Status_Snapshot(context, snapshot, fault)) {
    server.Send_Report(id, status_outcome::file_fault, Fault_Lines(fault));
    return;
  }
  server.Send_Report(id, status_outcome::shown, Render_Status(snapshot, context.env.Local_Time()));
}

}  // namespace

void Answer_Status(printer_context& context, printer_server& server, int id) {
  try {
    std::thread([&context, &server, id] { Send_Status(context, server, id); }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the request is closed unanswered, and its
    // program says so.
    server.Drop(id);
  }
}
