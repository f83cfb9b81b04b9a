// The listening printer against cupsd, side by side in one run, both
// answering over 127.0.0.1 through libcups's client calls:
//   - Get-Printer-Attributes round trips a second on one kept-alive
//     connection, and with a new connection for each request;
//   - the time from a Print-Job with a 1 MiB document sent to its answer
//     (median of the rounds).
// cupsd is one the bench starts with a configuration of its own (a folder of
// its own, 127.0.0.1 only) and a raw queue whose device is /dev/null, so its
// jobs end at once. The printer serves a fresh folder with full levels and
// the user bench registered; the document is one short line and then bytes
// that take no ink or column, so that every round's job is admitted and
// prints one page. The ratios are netprinter's rate over cupsd's (and
// cupsd's time over netprinter's): the goal is at least 1, and the bench
// ends with status 1 when a ratio falls short of it, 2 when a server cannot
// be started or answers in error.
//
//   build/bench/netprinter_ipp_bench [--seconds=S] [--rounds=N] [--size=KiB]
//                                    [--program=build/netprinter]
#include <cups/cups.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "peer_process.h"

namespace {

using clock_type = std::chrono::steady_clock;

constexpr double goal_ratio = 1.0;
const char* const bench_user = "bench";

double Seconds_Since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

struct server {
  const char* name;
  int port;
  std::string resource;  // the printer's path: /ipp/print, /printers/bench
  std::string Uri() const { return "ipp://127.0.0.1:" + std::to_string(port) + resource; }
};

http_t* Connect(const server& to) {
  return httpConnect2("127.0.0.1", to.port, nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1, 10000,
                      nullptr);
}

ipp_t* Request(ipp_op_t operation, const server& to) {
  ipp_t* request = ippNewRequest(operation);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, to.Uri().c_str());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
               bench_user);
  return request;
}

// One Get-Printer-Attributes (all attributes) on http; false when it fails.
bool Get_Printer_Attributes(http_t* http, const server& to) {
  ipp_t* response =
      cupsDoRequest(http, Request(IPP_OP_GET_PRINTER_ATTRIBUTES, to), to.resource.c_str());
  bool ok = response != nullptr && ippGetStatusCode(response) <= IPP_STATUS_OK_CONFLICTING;
  if (!ok)
    std::fprintf(stderr, "%s: Get-Printer-Attributes failed: %s\n", to.name, cupsLastErrorString());
  ippDelete(response);
  return ok;
}

// Round trips a second for seconds, or -1 when one fails.
double Rate(const std::function<bool()>& round_trip, double seconds) {
  auto start = clock_type::now();
  long count = 0;
  while (Seconds_Since(start) < seconds) {
    if (!round_trip()) return -1;
    ++count;
  }
  return static_cast<double>(count) / Seconds_Since(start);
}

double Kept_Alive_Rate(const server& to, double seconds) {
  http_t* http = Connect(to);
  if (http == nullptr) return -1;
  double rate = Rate([&] { return Get_Printer_Attributes(http, to); }, seconds);
  httpClose(http);
  return rate;
}

double New_Connection_Rate(const server& to, double seconds) {
  return Rate(
      [&] {
        http_t* http = Connect(to);
        if (http == nullptr) return false;
        bool ok = Get_Printer_Attributes(http, to);
        httpClose(http);
        return ok;
      },
      seconds);
}

// The number of jobs the server holds (queued-job-count), or -1.
int Queued_Jobs(http_t* http, const server& to) {
  ipp_t* request = Request(IPP_OP_GET_PRINTER_ATTRIBUTES, to);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", nullptr,
               "queued-job-count");
  ipp_t* response = cupsDoRequest(http, request, to.resource.c_str());
  ipp_attribute_t* count = response != nullptr
                               ? ippFindAttribute(response, "queued-job-count", IPP_TAG_INTEGER)
                               : nullptr;
  int jobs = count != nullptr ? ippGetInteger(count, 0) : -1;
  ippDelete(response);
  return jobs;
}

// Cancels the job (it may have ended already) and waits, for at most 10 s,
// until the server holds no job, so that every round finds the queue empty.
// Not timed.
bool Clear_Queue(http_t* http, const server& to, int job_id) {
  ipp_t* cancel = Request(IPP_OP_CANCEL_JOB, to);
  ippAddInteger(cancel, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", job_id);
  ippDelete(cupsDoRequest(http, cancel, to.resource.c_str()));
  auto start = clock_type::now();
  while (Seconds_Since(start) < 10) {
    int jobs = Queued_Jobs(http, to);
    if (jobs == 0) return true;
    if (jobs < 0) break;
    usleep(10'000);
  }
  std::fprintf(stderr, "%s: the queue did not empty\n", to.name);
  return false;
}

// The median time in seconds from a Print-Job of document sent to its
// answer, over rounds on one connection, each with the queue empty; -1 when
// one is refused.
double Print_Job_Time(const server& to, const std::string& document, int rounds) {
  http_t* http = Connect(to);
  if (http == nullptr) return -1;
  std::vector<double> times;
  for (int round = 0; round < rounds; ++round) {
    ipp_t* request = Request(IPP_OP_PRINT_JOB, to);
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, "bench.txt");
    ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
                 "text/plain");
    auto start = clock_type::now();
    ipp_t* response = cupsDoFileRequest(http, request, to.resource.c_str(), document.c_str());
    double took = Seconds_Since(start);
    bool ok = response != nullptr && ippGetStatusCode(response) <= IPP_STATUS_OK_CONFLICTING;
    if (!ok) std::fprintf(stderr, "%s: Print-Job failed: %s\n", to.name, cupsLastErrorString());
    ipp_attribute_t* id = ok ? ippFindAttribute(response, "job-id", IPP_TAG_INTEGER) : nullptr;
    int job_id = id != nullptr ? ippGetInteger(id, 0) : 0;
    ippDelete(response);
    if (!ok || !Clear_Queue(http, to, job_id)) {
      httpClose(http);
      return -1;
    }
    times.push_back(took);
  }
  httpClose(http);
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

bool Write_File(const std::string& path, std::string_view text) {
  std::ofstream out(path, std::ios::binary);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  return out.good();
}

int Fail(const std::string& why) {
  std::fprintf(stderr, "ipp_bench: %s\n", why.c_str());
  return 2;
}

int Run(const std::string& program, const std::string& work, double seconds, int rounds,
        std::size_t document_size) {
  // The printer's folder.
  const std::string folder = work + "/printer";
  std::filesystem::create_directory(folder);
  if (!Write_File(folder + "/consumables.txt", "3000 100") ||
      !Write_File(folder + "/registereduser.txt", bench_user) ||
      !Write_File(folder + "/waitqueue.txt", ""))
    return Fail("cannot lay out the printer's folder in " + work);
  std::string document_text = "bench line\n";
  document_text.resize(document_size, '\0');
  const std::string document = work + "/document.txt";
  if (!Write_File(document, document_text)) return Fail("cannot write the document");

  int printer_port = Free_Port();
  background_process printer(
      {program, "--serve", "--listen", "127.0.0.1:" + std::to_string(printer_port)}, folder,
      work + "/printer.out", {"NETPRINTER_TMPDIR=" + work});
  if (!Wait_Listening(printer_port, std::chrono::seconds(10), [&] { return printer.Running(); }))
    return Fail("the printer does not listen (output in " + work + "/printer.out)");

  const std::string cupsd_root = work + "/cupsd";
  std::filesystem::create_directory(cupsd_root);
  // cupsd's backends run as lp when it runs as root.
  chmod(work.c_str(), 0755);
  cupsd_peer cupsd(cupsd_root);
  std::string why;
  if (!cupsd.Start(std::chrono::seconds(20), why)) return Fail(why);
  if (!cupsd.Add_Raw_Queue("bench", "file:///dev/null", why)) return Fail("lpadmin: " + why);

  const server ours{"netprinter", printer_port, "/ipp/print"};
  const server theirs{"cupsd", cupsd.port(), "/printers/bench"};
  struct figures {
    double kept_alive, new_connections, print_job;
  };
  auto measure = [&](const server& to) {
    return figures{Kept_Alive_Rate(to, seconds), New_Connection_Rate(to, seconds),
                   Print_Job_Time(to, document, rounds)};
  };
  figures a = measure(ours);
  figures b = measure(theirs);
  if (a.kept_alive < 0 || a.new_connections < 0 || a.print_job < 0 || b.kept_alive < 0 ||
      b.new_connections < 0 || b.print_job < 0)
    return Fail("a request failed (see above)");

  const std::string print_job_label =
      "Print-Job of " + std::to_string(document_size / 1024) + " KiB, sent to answered (median)";
  struct row {
    const char* what;
    double ours, theirs, ratio;
    const char* unit;
  };
  const row rows[] = {
      {"Get-Printer-Attributes, one kept-alive connection", a.kept_alive, b.kept_alive,
       a.kept_alive / b.kept_alive, "/s"},
      {"Get-Printer-Attributes, a new connection each", a.new_connections, b.new_connections,
       a.new_connections / b.new_connections, "/s"},
      {print_job_label.c_str(), a.print_job * 1000, b.print_job * 1000, b.print_job / a.print_job,
       " ms"},
  };
  std::printf("%-52s %14s %14s %7s\n", "", "netprinter", "cupsd", "ratio");
  bool met = true;
  for (const row& r : rows) {
    std::printf("%-52s %11.1f%-3s %11.1f%-3s %7.2f\n", r.what, r.ours, r.unit, r.theirs, r.unit,
                r.ratio);
    met = met && r.ratio >= goal_ratio;
  }
  std::printf(
      "ratio: netprinter's rate over cupsd's, cupsd's time over netprinter's; goal %.1f: %s\n",
      goal_ratio, met ? "met" : "NOT met");
  printer.Stop();
  return met ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string program = NETPRINTER_BIN;
  double seconds = 3;
  int rounds = 5;
  std::size_t document_kib = 1024;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.rfind("--program=", 0) == 0) {
      program = std::string(arg.substr(10));
    } else if (arg.rfind("--seconds=", 0) == 0) {
      seconds = std::atof(argv[i] + 10);
    } else if (arg.rfind("--size=", 0) == 0) {
      document_kib = static_cast<std::size_t>(std::max(1L, std::atol(argv[i] + 7)));
    } else if (arg.rfind("--rounds=", 0) == 0) {
      rounds = std::max(1, std::atoi(argv[i] + 9));
    } else {
      std::fprintf(stderr, "usage: %s [--seconds=S] [--rounds=N] [--size=KiB] [--program=PATH]\n",
                   argv[0]);
      return 2;
    }
  }
  program = std::filesystem::absolute(program).string();
  std::string work_template =
      (std::filesystem::temp_directory_path() / "netprinter-ipp-bench-XXXXXX").string();
  if (mkdtemp(work_template.data()) == nullptr) return Fail("cannot make a temporary folder");
  const std::string work = work_template;
  int status = Run(program, work, seconds, rounds, document_kib * 1024);
  std::error_code ignored;
  std::filesystem::remove_all(work, ignored);
  return status;
}
