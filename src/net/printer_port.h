// What the IPP side needs of the printer, and nothing more: the levels and
// the queue as they are now, the checks of a job's user and of the queue's
// room before its document is read, the admission of a job whose document is
// held in an open file, and the cancel of a network job. The printer
// implements it on its print control; the tests have a fake of it. Every
// call may come from any connection's thread at any time, and none blocks on
// a print (a console never waits on the network, nor a client on a console).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// One job of the wait queue as the network sees it.
struct port_job {
  std::uint64_t key = 0;         // stable for the job's life in the queue
  std::uint64_t network_id = 0;  // the IPP job-id of a network job, 0 for a console's
  std::string name;              // as --status shows it
  std::string user;
  bool printing = false;
  int pages = 0;  // its estimate
};

// The printer as it is at one moment.
struct port_view {
  int ink = 0;
  int paper = 0;
  int queue_limit = 0;
  std::vector<port_job> queue;  // in queue order
  int printing_page = 0;        // the running job's page, from 1; 0 when idle
};

enum class port_verdict {
  accepted,
  forbidden,     // an unregistered user or an administrator's ID
  busy,          // the wait queue is full
  not_possible,  // too little ink or paper
  failed,        // the printer could not take it (a file error)
};

struct port_answer {
  port_verdict verdict = port_verdict::failed;
  std::string reason;  // the console's reason, for status-message
  std::string name;    // an accepted job's name in the queue and its result's
};

// How a network job ended, as its events report it.
enum class port_end { completed, canceled, canceled_at_device, aborted };

// Told of a network job's life, on the thread that prints it. Each call
// returns at once.
class port_events {
 public:
  virtual ~port_events() = default;
  virtual void Job_Started(std::uint64_t id) = 0;
  virtual void Job_Page(std::uint64_t id, int pages_done) = 0;
  virtual void Job_Ended(std::uint64_t id, port_end how, int pages_done) = 0;
};

// A network job for admission: its document in an open unnamed file (the
// port takes the descriptor whatever it answers), its estimate, and the
// names it may take, the first valid one chosen.
struct port_request {
  std::uint64_t id = 0;
  std::string user;
  std::vector<std::string> names;
  int document_fd = -1;
  int ink = 0;
  int pages = 0;
};

// The console's reason for too little ink or paper, naming what is short:
// "No Consumables: ink 45 needed, 10 left".
inline std::string Shortage_Reason(int ink_needed, int pages_needed, int ink_left, int paper_left) {
  std::string reason = "No Consumables:";
  if (ink_needed > ink_left)
    reason +=
        " ink " + std::to_string(ink_needed) + " needed, " + std::to_string(ink_left) + " left";
  if (pages_needed > paper_left) {
    if (ink_needed > ink_left) reason += ";";
    reason += " paper " + std::to_string(pages_needed) + " needed, " + std::to_string(paper_left) +
              " left";
  }
  return reason;
}

class printer_port {
 public:
  virtual ~printer_port() = default;
  virtual port_view View() = 0;
  // The checks before the document is read: the user, then the queue's room.
  virtual port_answer Check_User_And_Room(const std::string& user) = 0;
  // Checks the user, the room and the levels again and, when they pass,
  // queues the job, which then prints when its turn comes and reports to
  // events (set with Set_Events).
  virtual port_answer Admit(port_request request) = 0;
  // Cancels the network job id: a waiting job leaves the queue charged
  // nothing, a printing one is stopped as the stop button stops it. False
  // when the job is no longer waiting or printing.
  virtual bool Cancel(std::uint64_t id) = 0;
  virtual void Set_Events(port_events* events) = 0;
};
