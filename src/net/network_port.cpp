// Network jobs on the printer's print control: admission by the consoles'
// steps, a result made exclusively, and an observer per job that tells the
// IPP side how the job goes.
#include "net/network_port.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <utility>

#include "console/condition.h"
#include "dialogue/request_loop.h"
#include "netprinter.h"
#include "os/env.h"
#include "os/text.h"
#include "print/admission.h"
#include "print/print_control.h"
#include "store/consumables_file.h"
#include "store/data_files.h"
#include "store/file_io.h"

namespace {

// The message line of a console's report, without its frame: "Not
// registered User".
std::string Reason_Of(report code) {
  // The text is cut in three steps: everything before the first "!!!!!" goes, then newlines and
  // marks at the back, then marks at the front. A report with no such run is returned whole.
  std::string text = Render_User_Error(code);
  std::size_t start = text.find("!!!!!");
  if (start == std::string::npos) return text;
  std::string line = text.substr(start);
  while (!line.empty() && (line.back() == '\n' || line.back() == '!')) line.pop_back();
  // When the text held nothing but marks, the loop has emptied the line and no position is found;
  // substr with npos would throw, so the empty line is returned as it is.
  std::size_t first = line.find_first_not_of('!');
  return first == std::string::npos ? line : line.substr(first);
}

// Tells the IPP side of one network job's life.
class network_observer final : public job_observer {
 public:
  network_observer(network_port& port, std::uint64_t id, Env& env)
      : port_(port), id_(id), env_(env) {}

  std::uint64_t Id() const { return id_; }
  // page_ is 0 until Job_Started stores 1. It is atomic because Drop_Unstarted_Results may ask
  // from another thread than the one that prints.
  bool Started() const { return page_.load() > 0; }

  void Job_Started(const job&, const levels&) override {
    page_.store(1);
    // Events() gives up the port's lock_ before it returns, so the receiver is called without that
    // lock held.
    if (port_events* events = port_.Events()) events->Job_Started(id_);
  }
  void Job_Page(const job&, std::int64_t page) override {
    page_.store(page);
    // The page reported is the one being printed, so the pages done are one fewer: page 3 gives 2,
    // and page 1 gives 0.
    if (port_events* events = port_.Events())
      events->Job_Page(id_, Clamp_Count(std::max<std::int64_t>(page - 1, 0)));
  }
  void Job_Ended(const job& ended, job_end how) override {
    port_end end = port_end::aborted;
    // The count for a job that ends early: stopped on page 4 it is 3, and for one that never
    // started the -1 is raised to 0.
    int done = Clamp_Count(std::max<std::int64_t>(page_.load() - 1, 0));
    switch (how) {
      case job_end::done:
        end = port_end::completed;
        // The page under way counts too once the job is done, so the job's own page count replaces
        // the one above.
        done = ended.pages;
        break;
      case job_end::stopped: end = port_end::canceled_at_device; break;
      case job_end::refused_no_file:
      case job_end::refused_no_consumables:
        // Refused at its start: the result it made for itself is still
        // empty, and a refused job leaves none.
        Remove_Empty_Result(ended);
        done = 0;
        break;
      case job_end::no_result:
      case job_end::read_failed: break;
    }
    // The event goes out before the entry is forgotten. Forget drops the port's share of this
    // observer, so it stays the last step and no member is used after it.
    if (port_events* events = port_.Events()) events->Job_Ended(id_, end, done);
    port_.Forget(id_);
  }
  void Job_Told(const job&, std::string_view) override {}
  bool Observer_Gone() const override { return false; }

 private:
  void Remove_Empty_Result(const job& ended) {
    if (ended.result.get() < 0) return;
    struct stat held {};
    struct stat named {};
    std::string name = Result_File_Name(ended.name);
    if (env_.Fstat(ended.result.get(), held) != 0 || held.st_size != 0) return;
    if (env_.Fstatat(AT_FDCWD, name.c_str(), named, AT_SYMLINK_NOFOLLOW) != 0) return;
    // The name is unlinked only while it leads to the very file the job holds open; a file or link
    // that has since taken the name has another inode and stays.
    if (named.st_dev == held.st_dev && named.st_ino == held.st_ino) env_.Unlink(name.c_str());
  }

  network_port& port_;
  std::uint64_t id_;
  Env& env_;
  std::atomic<std::int64_t> page_{0};
};

// Makes result_of_<name> exclusively for the job, trying name, then
// job-ID.txt, job-ID-2.txt...; the name taken in name. Holds nothing when
// none can be made.
fd_guard Make_Result(Env& env, std::string& name, const std::vector<std::string>& names,
                     std::uint64_t id) {
  std::vector<std::string> tries;
  // Only the first valid name is tried; later ones in the list are not used even when that one is
  // taken. For id 7 the search then goes on with job-7.txt, job-7-2.txt and so on to
  // job-7-100.txt.
  auto valid = std::find_if(names.begin(), names.end(), Is_Network_Job_Name);
  if (valid != names.end()) tries.push_back(*valid);
  std::string base = "job-" + std::to_string(id);
  tries.push_back(base + ".txt");
  for (int n = 2; n <= 100; ++n) tries.push_back(base + "-" + std::to_string(n) + ".txt");
  for (const std::string& each : tries) {
    std::string path = Result_File_Name(each);
    // O_EXCL makes the open fail with EEXIST when the name exists, so an earlier result is never
    // overwritten.
    int fd = env.Open_Beneath_No_Links(path.c_str(),
                                       O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0) {
      name = each;
      return fd_guard(env, fd);
    }
    // Only a taken name is worth another try; any other error ends the search, and name is left as
    // it was.
    if (errno != EEXIST) return fd_guard();
  }
  return fd_guard();
}

}  // namespace

bool Is_Network_Job_Name(const std::string& name) {
  if (name.empty() || name.size() > file_limit || name == "." || name == "..") return false;
  for (char c : name) {
    // Plain char may be signed; the cast keeps bytes from 0x80 up from reaching the tests as
    // negative values.
    auto byte = static_cast<unsigned char>(c);
    if (byte == '/' || Is_Space(byte) || Is_Control(byte)) return false;
  }
  return !Is_Data_File_Name(name);
}

port_events* network_port::Events() {
  // The lock covers the copying of the pointer, not its use. A caller may still be using the old
  // receiver after Set_Events has replaced it, so a receiver must outlive such calls.
  mutex_lock hold(lock_);
  return events_;
}

void network_port::Set_Events(port_events* events) {
  mutex_lock hold(lock_);
  events_ = events;
}

void network_port::Forget(std::uint64_t id) {
  mutex_lock hold(lock_);
  jobs_.erase(id);
}

port_view network_port::View() {
  port_view view;
  levels left;
  // When the levels cannot be read, ink and paper stay 0, which looks the same as an empty
  // printer.
  if (Read_Levels(context_.files, left, false) == file_status::ok) {
    view.ink = left.ink;
    view.paper = left.paper;
  }
  view.queue_limit = static_cast<int>(queue_limit);
  auto entry = [](const job& each, bool printing) {
    port_job out;
    out.key = each.id;
    out.name = each.name;
    out.user = each.user;
    out.printing = printing;
    out.pages = each.pages;
    // The cast gives null for a job with no observer or with another kind, and network_id then
    // stays 0.
    if (const auto* network = dynamic_cast<const network_observer*>(each.observer.get()))
      out.network_id = network->Id();
    return out;
  };
  printer_state& printer = context_.printer;
  // Held over both the running job and the line, so a job moving from one to the other is not
  // missed or listed twice.
  mutex_lock hold(printer.state_lock);
  if (printer.running) {
    view.queue.push_back(entry(*printer.running, true));
    view.printing_page = Clamp_Count(printer.print_page);
  }
  for (const job& each : printer.waiting_starts) view.queue.push_back(entry(each, false));
  return view;
}

port_answer network_port::Check_User_And_Room(const std::string& user) {
  port_answer answer;
  if (Is_Admin_Id(user)) {
    answer.verdict = port_verdict::forbidden;
    answer.reason = "An administrator's ID cannot print";
    return answer;
  }
  // The tests on the ID's form come first, so User_Check sees only IDs of acceptable length
  // without control bytes. Either failure gets the same answer.
  if (user.empty() || user.size() > id_limit || Holds_Control(user) ||
      User_Check(context_, user).refusal) {
    answer.verdict = port_verdict::forbidden;
    answer.reason = Reason_Of(report::not_registered);
    return answer;
  }
  // A blank job stands in for the real one, since only the room is asked about. Nothing is
  // reserved, so Admit has to ask again.
  job probe;
  if (Queue_Check(context_, probe)) {
    answer.verdict = port_verdict::busy;
    answer.reason = Reason_Of(report::queue_full);
    return answer;
  }
  answer.verdict = port_verdict::accepted;
  return answer;
}

port_answer network_port::Admit(port_request request) {
  // The guard takes the descriptor before the first check, so each refusal below closes it on
  // return.
  fd_guard document(request.document_fd);
  port_answer answer = Check_User_And_Room(request.user);
  if (answer.verdict != port_verdict::accepted) return answer;
  job admitted;
  admitted.user = request.user;
  admitted.source = job_source::network;
  if (Queue_Check(context_, admitted)) {
    answer.verdict = port_verdict::busy;
    answer.reason = Reason_Of(report::queue_full);
    return answer;
  }
  struct stat info {};
  // The size is taken before the move on the next line leaves document empty; if it cannot be
  // read, it counts as 0.
  admitted.bytes = context_.env.Fstat(document.get(), info) == 0 ? info.st_size : 0;
  admitted.file = std::move(document);
  admitted.ink = request.ink;
  admitted.pages = request.pages;
  levels left;
  if (Read_Levels(context_.files, left, false) != file_status::ok) {
    answer.verdict = port_verdict::failed;
    answer.reason = "Cannot read the levels";
    return answer;
  }
  // Checked before the result is made, so an ordinary shortage leaves no file to clean up.
  if (left.ink < admitted.ink || left.paper < admitted.pages) {
    answer.verdict = port_verdict::not_possible;
    answer.reason = Shortage_Reason(admitted.ink, admitted.pages, left.ink, left.paper);
    return answer;
  }
  admitted.result = Make_Result(context_.env, admitted.name, request.names, request.id);
  if (admitted.result.get() < 0) {
    answer.verdict = port_verdict::failed;
    answer.reason = Reason_Of(report::no_result_file);
    return answer;
  }
  if (Compare_Consumables(context_, admitted)) {
    // The levels fell meanwhile: the result just made goes again.
    context_.env.Unlink(Result_File_Name(admitted.name).c_str());
    levels now;
    (void)Read_Levels(context_.files, now, false);
    answer.verdict = port_verdict::not_possible;
    answer.reason = Shortage_Reason(admitted.ink, admitted.pages, now.ink, now.paper);
    return answer;
  }
  // The job and the entry in jobs_ share this observer, so Cancel can still use it while the job
  // is ending.
  auto observer = std::make_shared<network_observer>(*this, request.id, context_.env);
  admitted.observer = observer;
  answer.name = admitted.name;
  {
    admitted_entry entry;
    entry.job_id = admitted.id;
    entry.observer = observer;
    entry.result = Result_File_Name(admitted.name);
    // Taken while the descriptor is still at hand, as the job is moved away below. This identity
    // later tells the job's own file from another of the same name.
    struct stat made {};
    if (context_.env.Fstat(admitted.result.get(), made) == 0) {
      entry.result_device = made.st_dev;
      entry.result_inode = made.st_ino;
    }
    // The entry goes in before the job is queued: a worker could otherwise end the job and call
    // Forget first, leaving an entry nobody removes. The lock ends with this block because the
    // observer's calls take it too.
    mutex_lock hold(lock_);
    jobs_[request.id] = std::move(entry);
  }
  // Copied because the move below may leave admitted without its name, which the cleanup needs.
  std::string name = admitted.name;
  if (!Queue_Job(context_, std::move(admitted))) {
    Forget(request.id);
    context_.env.Unlink(Result_File_Name(name).c_str());
    answer.verdict = port_verdict::failed;
    answer.reason = "The printer is ending";
    return answer;
  }
  answer.verdict = port_verdict::accepted;
  return answer;
}

void network_port::Remove_Unused_Result(const admitted_entry& entry) {
  struct stat named {};
  if (entry.result.empty() ||
      context_.env.Fstatat(AT_FDCWD, entry.result.c_str(), named, AT_SYMLINK_NOFOLLOW) != 0)
    return;
  // If the identity could not be read at admission, device and inode are still 0 and should match
  // no file, so the result is left alone.
  if (named.st_dev == entry.result_device && named.st_ino == entry.result_inode &&
      named.st_size == 0)
    context_.env.Unlink(entry.result.c_str());
}

void network_port::Drop_Unstarted_Results() {
  std::vector<admitted_entry> unstarted;
  {
    mutex_lock hold(lock_);
    // The cast relies on Admit being the one place that fills jobs_, always with a
    // network_observer. Entries are copied out so that the file calls run without the lock.
    for (const auto& [id, entry] : jobs_)
      if (!static_cast<const network_observer&>(*entry.observer).Started())
        unstarted.push_back(entry);
  }
  for (const admitted_entry& entry : unstarted) Remove_Unused_Result(entry);
}

bool network_port::Cancel(std::uint64_t id) {
  admitted_entry entry;
  {
    mutex_lock hold(lock_);
    auto found = jobs_.find(id);
    if (found == jobs_.end()) return false;
    // A copy, since the job may end and its entry be erased once the lock is released; the shared
    // pointer in it keeps the observer alive for the stop below.
    entry = found->second;
  }
  if (Leave_Line(context_, entry.job_id)) {
    // Out of the line before its start: nothing was charged, and its
    // observer hears nothing, so the end is told here.
    Remove_Unused_Result(entry);
    Forget(id);
    if (port_events* events = Events()) events->Job_Ended(id, port_end::canceled, 0);
    Start_Waiting_Jobs(context_);
    Tell_Idle(context_.printer);
    return true;
  }
  // Not in the line, so the job is printing or has just ended. The observer, not the IPP id, tells
  // print control which job is meant.
  print_stop_result stop = Stop_Running_Print(context_, entry.observer.get());
  if (stop.finisher) Finish_Stop(context_, stop);
  return stop.finisher;
}
