// A print job as one value: what admission decided about a request (its
// name, user, open file, size, ink and pages, where it came from) and whom
// its life on the printer is told to. Admission makes it; print control
// takes it by move, queues it, starts it and ends it. Nothing in it refers to
// a console: a job from the network is the same record with another source
// and observer.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "os/fd_guard.h"
#include "store/consumables_file.h"
#include "store/queue_file.h"

// How a job ends. The worker ends its print in one of the first four ways;
// print control refuses a job at its start in the last two.
enum class job_end {
  done,                    // every byte printed, or as many as were charged
  stopped,                 // the stop button, a console's end or the program's
  no_result,               // the result file could not be opened or written
  read_failed,             // a read of the job file failed
  refused_no_file,         // no open job file was held for it
  refused_no_consumables,  // the levels no longer cover it at its start
};

// Where a job came from.
enum class job_source {
  console,  // a user's request at a console
  network,  // a print request over the network
};

struct job;

// Told of one job's life on the printer. Each call comes on whichever thread
// moves the job on (the thread that starts it, the print worker, a stop), with
// no lock of the printer's or the data folder's held; none may block for long
// (a board written to a console never waits for a slow reader) or call back
// into print control's start or stop.
class job_observer {
 public:
  job_observer() = default;
  job_observer(const job_observer&) = delete;
  job_observer& operator=(const job_observer&) = delete;
  virtual ~job_observer() = default;

  // The job has the printer and has been charged; before holds the levels
  // before its charge. Its print begins after this returns.
  virtual void Job_Started(const job& started, const levels& before) = 0;
  // The print begins page (2, 3, ...: the first begins with Job_Started).
  virtual void Job_Page(const job& printing, std::int64_t page) = 0;
  // The job has ended, how it ended, its queue entry gone. Called once for
  // every job that left the line for the printer (a job cancelled or ended
  // while it waits in line hears nothing: its owner took it out).
  virtual void Job_Ended(const job& ended, job_end how) = 0;
  // Text another party shows about the job's print, as it is (the stop
  // button's board, the same bytes its stopper sees).
  virtual void Job_Told(const job& told, std::string_view text) = 0;
  // True once whoever the job reports to has gone (a console that ends): a
  // job of a gone observer is never queued, and one waiting in line leaves
  // it. Any thread; must not block.
  virtual bool Observer_Gone() const = 0;
};

// One admitted job. Movable, never copied: the open files go with it.
struct job {
  // The job's number, unique among the printer's jobs of this process: the
  // owner of its queue entry and of its reserved place (store/queue_file.h),
  // by which print control tells it from every other job. Given by the queue
  // check's reservation; 0 before it.
  std::uint64_t id = 0;
  std::string name;  // the queue entry; the print goes to result_of_<name>
  std::string user;  // whose job it is: the boards and the accounting log name them
  job_source source = job_source::console;
  fd_guard file;           // the job file opened at the estimate, read from its start
  std::int64_t bytes = 0;  // bytes the estimate read: the print reads no further
  int ink = 0;             // ink the estimate counted, charged at the start
  int pages = 0;           // pages the estimate counted, charged at the start
  // A result file already open for writing (a network job creates its own
  // exclusively; a console of another user opens it with that user's
  // rights): the print writes there. Holding nothing (-1), the start opens
  // result_of_<name> itself (Open_Result_File).
  fd_guard result;
  // True when whoever opened result made the file for this job: a job that
  // then never prints removes it again while it is still empty.
  bool result_created = false;
  // The queue's place, reserved at the queue check and taken by the append
  // (Queue_Job); given back when the job is dropped before it.
  queue_place place;
  // Told of the start, each page and the end; may be null (nobody is told).
  std::shared_ptr<job_observer> observer;
  // A need the pacing between pages watches, when it equals the page breaks
  // printed so far, the wait ends at once (the early release of a console
  // whose next request's estimate matches); null: never released early.
  // Outlives the job's print.
  const std::atomic<int>* page_release = nullptr;
};
