// A job for the tests of print control, made as admission makes it but with
// no check: the named file opened and estimated, a queue place reserved
// whatever the queue holds (so the job has its number), the need given by
// the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "console/printer_context.h"
#include "os/env.h"
#include "print/job.h"
#include "print/job_file.h"
#include "store/queue_file.h"

// A job of user for name with the need ink and pages; its file holds
// nothing when name does not open as a job file.
inline job Test_Job(printer_context& context, const std::string& name, const std::string& user,
                    int ink, int pages) {
  job made;
  made.name = name;
  made.user = user;
  static_cast<void>(Reserve_Queue_Place(context.files, SIZE_MAX, made.place));
  made.id = made.place.owner();
  estimated_job estimate;
  if (Open_And_Estimate(context.env, name, estimate)) {
    made.file = std::move(estimate.file);
    made.bytes = estimate.bytes;
  }
  made.ink = ink;
  made.pages = pages;
  return made;
}
