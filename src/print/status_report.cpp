// The status of a folder's printer: the snapshot of the files and the
// printer's state, and its text. The snapshot reads the files under
// the data folder's lock and the printer's record under state_lock (the
// documented order); each queue entry's owner is a console whose record
// lives while its entry does, since a console's end removes its entries
// under the data folder's lock.
#include "print/status_report.h"

#include <fcntl.h>

#include <algorithm>
#include <iterator>
#include <utility>

#include "os/text.h"
#include "print/print_control.h"
#include "store/queue_file.h"

namespace {

std::string Shown(const std::string& name) {
  if (name.size() <= status_name_cap) return Shown_Name(name);
  return Shown_Name(std::string_view(name).substr(0, status_name_cap)) + "...";
}

std::string Count_Of(std::size_t count) {
  return std::to_string(count) + (count == 1 ? " entry" : " entries");
}

// Reads the levels, then the queue's names (a missing queue as empty), with
// the fatal message of the file that cannot be read.
bool Read_Files_Locked(data_folder& files, levels& value, std::vector<std::string>& names,
                       status_fault& fault) REQUIRES(files.lock) {
  std::string text;
  file_status status = Read_Whole_File(files.env, consumables_file, O_RDONLY, text);
  if (status != file_status::ok) {
    fault = {std::string(cannot_open_message), File_Failure_Reason()};
    return false;
  }
  if (!Parse_Levels(text, value)) {
    fault = {std::string(malformed_levels_message), {}};
    return false;
  }
  bool missing = false;
  status = Read_Name_File(files.env, queue_file, O_RDONLY, names, &missing);
  if (status == file_status::ok) return true;
  names.clear();
  if (missing) return true;  // a look makes no file: no queue holds nothing
  fault = {std::string(queue_message), File_Failure_Reason()};
  return false;
}

}  // namespace

std::string Render_Status(const status_snapshot& snapshot, const std::tm& now) {
  std::string text = "Time " + std::to_string(now.tm_year + 1900) + "-" +
                     std::to_string(now.tm_mon + 1) + "-" + std::to_string(now.tm_mday) + "day " +
                     std::to_string(now.tm_hour) + ":" + std::to_string(now.tm_min) + ":" +
                     std::to_string(now.tm_sec) + "\n";
  text += "Remain ink is " + std::to_string(snapshot.value.ink) + ",paper is " +
          std::to_string(snapshot.value.paper) + "\n";
  if (!snapshot.printer_serves && !snapshot.served_by.empty()) {
    text += "A printer of " + Shown(snapshot.served_by) + " serves this folder\n";
  } else if (!snapshot.printer_serves) {
    text += "No printer serves this folder\n";
  } else if (snapshot.running) {
    const status_running_job& job = *snapshot.running;
    text += "Printing " + Shown(job.user) + "'s " + Shown(job.file) + ", page " +
            std::to_string(job.page) + " of " + std::to_string(job.pages) + "\n";
  } else {
    text += "Waiting, no job prints\n";
  }
  text += "Wait queue: " + Count_Of(snapshot.queue.size()) + "\n";
  std::size_t shown = std::min(snapshot.queue.size(), status_entry_cap);
  for (std::size_t at = 0; at < shown; ++at) {
    const status_entry& entry = snapshot.queue[at];
    text += std::to_string(at + 1) + ". File " + Shown(entry.file);
    switch (entry.what) {
      case status_entry::state::printing: text += " printing, user " + Shown(entry.user); break;
      case status_entry::state::waiting: text += " waiting, user " + Shown(entry.user); break;
      case status_entry::state::left_over:
        text += snapshot.served_by.empty() ? " left over" : " queued";
        break;
    }
    text += "\n";
  }
  if (shown < snapshot.queue.size())
    text += "... " + std::to_string(snapshot.queue.size() - shown) + " more\n";
  return text;
}

std::string Fault_Lines(const status_fault& fault) {
  return fault.reason.empty() ? fault.message : fault.message + fault.reason + "\n";
}

bool Read_Status_Files(data_folder& files, status_snapshot& out, status_fault& fault) {
  out = {};
  std::vector<std::string> names;
  {
    mutex_lock lock(files.lock);
    if (!Read_Files_Locked(files, out.value, names, fault)) return false;
  }
  for (std::string& name : names)
    out.queue.push_back({std::move(name), status_entry::state::left_over, {}});
  return true;
}

bool Take_Status_Snapshot(printer_context& context, status_snapshot& out, status_fault& fault) {
  data_folder& files = context.files;
  out = {};
  out.printer_serves = true;
  mutex_lock lock(files.lock);
  std::vector<std::string> names;
  if (!Read_Files_Locked(files, out.value, names, fault)) return false;
  std::vector<queue_owner> owners = Queue_Owners_Locked(files, names);
  queue_owner running_owner = no_queue_owner;
  // The user of each job in line, by its number.
  struct waiting_job {
    queue_owner id;
    std::string user;
    job_source source;
  };
  std::vector<waiting_job> waiting_users;
  {
    printer_state& printer = context.printer;
    mutex_lock state(printer.state_lock);
    out.since = printer.since;
    if (printer.current_print != 0 && printer.running) {
      out.running =
          status_running_job{printer.running->user, printer.running->name, printer.print_page,
                             printer.running->pages, printer.running->source};
      // Its entry is gone once its print has ended.
      if (printer.job_open) running_owner = printer.running->id;
    }
    std::transform(printer.waiting_starts.begin(), printer.waiting_starts.end(),
                   std::back_inserter(waiting_users), [](const job& waiting) {
                     return waiting_job{waiting.id, waiting.user, waiting.source};
                   });
  }
  bool running_found = false;
  for (std::size_t at = 0; at < names.size(); ++at) {
    status_entry entry{names[at], status_entry::state::left_over, {}};
    if (owners[at] != no_queue_owner) {
      // Of equal names, the oldest owned by the running job is its entry.
      if (!running_found && out.running && owners[at] == running_owner &&
          names[at] == out.running->file) {
        running_found = true;
        entry.what = status_entry::state::printing;
        entry.user = out.running->user;
        entry.source = out.running->source;
      } else {
        entry.what = status_entry::state::waiting;
        for (const waiting_job& waiting : waiting_users) {
          if (waiting.id != owners[at]) continue;
          entry.user = waiting.user;
          entry.source = waiting.source;
          break;
        }
      }
    }
    out.queue.push_back(std::move(entry));
  }
  return true;
}
