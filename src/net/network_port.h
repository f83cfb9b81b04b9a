// The printer interface of the IPP side (net/printer_port.h) on the
// printer's own print control: a network job is admitted by the same steps
// as a console's (the user, the queue's room, the levels), queued in the one
// wait queue and printed by the same worker; each job's observer tells the
// IPP side of its start, pages and end. Any thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "console/printer_context.h"
#include "net/printer_port.h"
#include "print/job.h"
#include "thread_annotations.h"

// A valid name for a network job and its result: 1 to file_limit bytes, no
// white space, '/' or control byte, neither "." nor "..", not a data file's
// name.
bool Is_Network_Job_Name(const std::string& name);

class network_port final : public printer_port {
 public:
  explicit network_port(printer_context& context) : context_(context) {}

  port_view View() override;
  port_answer Check_User_And_Room(const std::string& user) override;
  port_answer Admit(port_request request) override;
  bool Cancel(std::uint64_t id) override EXCLUDES(lock_);
  void Set_Events(port_events* events) override EXCLUDES(lock_);

  // The events' receiver, or null; any thread.
  port_events* Events() EXCLUDES(lock_);
  // Forgets the network job id once it has ended.
  void Forget(std::uint64_t id) EXCLUDES(lock_);
  // At the printer's end: removes the empty results of the network jobs
  // that have not started, which the end takes out of the line.
  void Drop_Unstarted_Results() EXCLUDES(lock_);

 private:
  // A network job from its admission to its end.
  struct admitted_entry {
    std::uint64_t job_id = 0;  // print control's job number
    std::shared_ptr<job_observer> observer;
    std::string result;  // its result file, made empty at its admission
    dev_t result_device = 0;
    ino_t result_inode = 0;
  };
  // Removes the entry's result when it is still the empty file it made.
  void Remove_Unused_Result(const admitted_entry& entry);

  printer_context& context_;
  annotated_mutex lock_;
  port_events* events_ GUARDED_BY(lock_) = nullptr;
  std::map<std::uint64_t, admitted_entry> jobs_ GUARDED_BY(lock_);  // by IPP job-id
};
