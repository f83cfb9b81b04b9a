// The printer on the network through the real program and libcups's client
// calls: a network job beside a console's, each refusal with its status,
// cancels and the stop button, the markers as the levels change, malformed
// requests, a flood of silent connections, the end on SIGTERM and the
// --listen option's errors. Every printer listens on 127.0.0.1, on a port
// the test finds free, and is killed with its session.
#include <arpa/inet.h>
#include <cups/cups.h>
#include <cups/ipp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "layout_oracle.h"
#include "printer_consoles.h"
#include "session.h"
#include "temp_dir.h"
#include "test_text.h"
#include "wait_until.h"

namespace {

using namespace std::chrono_literals;

struct ipp_free {
  void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using ipp_ptr = std::unique_ptr<ipp_t, ipp_free>;

// A port on 127.0.0.1 that nothing listens on just now.
int Free_Port() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof where;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&where), &size) == 0)
    port = ntohs(where.sin_port);
  close(fd);
  return port;
}

// A raw connection to the port, or -1.
int Connect(int port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(static_cast<std::uint16_t>(port));
  where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The folder's printer serving IPP on 127.0.0.1 at a free port: the port is
// chosen again when another program takes it first.
struct network_printer {
  std::unique_ptr<session> program;
  int port = 0;

  explicit network_printer(const temp_dir& dir) {
    for (int attempt = 0; attempt < 5 && program == nullptr; ++attempt) {
      port = Free_Port();
      session::options start;
      start.args = {"--serve", "--listen", "127.0.0.1:" + std::to_string(port)};
      auto started = std::make_unique<session>(dir.path(), start);
      if (Wait_Until([this] {
            int fd = Connect(port);
            if (fd >= 0) close(fd);
            return fd >= 0;
          }))
        program = std::move(started);
    }
    EXPECT_NE(program, nullptr);
  }
  std::string Uri() const { return "ipp://127.0.0.1:" + std::to_string(port) + "/ipp/print"; }
};

ipp_ptr Request(const network_printer& printer, ipp_op_t op, const char* user) {
  ipp_ptr request(ippNewRequest(op));
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
               printer.Uri().c_str());
  if (user != nullptr)
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 user);
  return request;
}

// Sends the request (with document, when given) on a connection of its own;
// the response, or null when none came.
ipp_ptr Send(const network_printer& printer, ipp_ptr request,
             const std::string* document = nullptr) {
  http_t* http = httpConnect2("127.0.0.1", printer.port, nullptr, AF_INET, HTTP_ENCRYPTION_NEVER, 1,
                              5000, nullptr);
  if (http == nullptr) return nullptr;
  httpSetTimeout(http, 10.0, nullptr, nullptr);
  int fd = -1;
  if (document != nullptr) {
    fd = memfd_create("document", MFD_CLOEXEC);
    if (write(fd, document->data(), document->size()) != static_cast<ssize_t>(document->size()))
      ADD_FAILURE() << "cannot hold the document";
    lseek(fd, 0, SEEK_SET);
  }
  ipp_ptr response(cupsDoIORequest(http, request.release(), "/ipp/print", fd, -1));
  if (fd >= 0) close(fd);
  httpClose(http);
  return response;
}

ipp_ptr Print(const network_printer& printer, const char* user, const std::string& document,
              const char* name = nullptr, const char* format = nullptr) {
  ipp_ptr request = Request(printer, IPP_OP_PRINT_JOB, user);
  if (name != nullptr)
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, name);
  if (format != nullptr)
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
                 format);
  return Send(printer, std::move(request), &document);
}

int Integer(ipp_t* ipp, const char* name) {
  ipp_attribute_t* attr = ippFindAttribute(ipp, name, IPP_TAG_ZERO);
  return attr == nullptr ? -1 : ippGetInteger(attr, 0);
}

std::string Text(ipp_t* ipp, const char* name) {
  ipp_attribute_t* attr = ippFindAttribute(ipp, name, IPP_TAG_ZERO);
  const char* value = attr == nullptr ? nullptr : ippGetString(attr, 0, nullptr);
  return value == nullptr ? "" : value;
}

ipp_status_t Status(const ipp_ptr& response) {
  return response == nullptr ? IPP_STATUS_ERROR_INTERNAL : ippGetStatusCode(response.get());
}

ipp_ptr Job_Attributes(const network_printer& printer, int id) {
  ipp_ptr request = Request(printer, IPP_OP_GET_JOB_ATTRIBUTES, "kim");
  ippAddInteger(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", id);
  return Send(printer, std::move(request));
}

// Waits until job id is in state; false at the deadline.
bool Wait_For_State(const network_printer& printer, int id, ipp_jstate_t state,
                    std::chrono::milliseconds timeout = 20s) {
  return Wait_Until(
      [&] {
        ipp_ptr job = Job_Attributes(printer, id);
        return job != nullptr && Integer(job.get(), "job-state") == state;
      },
      timeout);
}

void Lay_Out(const temp_dir& dir, const char* levels = "3000 100") {
  dir.Write("consumables.txt", levels);
  dir.Write("registereduser.txt", "kim\nlee\n");
}

TEST(Network, JobPrintsBesideAConsolesInQueueOrderAndAsAConsolesPrint) {
  temp_dir dir;
  Lay_Out(dir);
  dir.Write("long.txt", Lines(30));  // 4 pages
  network_printer printer(dir);
  ASSERT_NE(printer.program, nullptr);
  auto console = Prompted_Console(dir);
  Start_Long_Job(dir, *console);

  const std::string document = "hello over the network, a line that wraps at thirty\nend\n";
  ipp_ptr accepted = Print(printer, "lee", document, "notes.txt");
  ASSERT_EQ(Status(accepted), IPP_STATUS_OK);
  int id = Integer(accepted.get(), "job-id");
  ipp_ptr pending = Job_Attributes(printer, id);
  EXPECT_EQ(Integer(pending.get(), "job-state"), IPP_JSTATE_PENDING);
  EXPECT_EQ(Integer(pending.get(), "number-of-intervening-jobs"), 1);
  EXPECT_EQ(dir.Read("waitqueue.txt").value_or(""), "long.txt\nnotes.txt");

  // Get-Jobs lists the console's job too, with its user.
  ipp_ptr jobs_request = Request(printer, IPP_OP_GET_JOBS, "kim");
  const char* wanted[] = {"job-name", "job-originating-user-name"};
  ippAddStrings(jobs_request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2,
                nullptr, wanted);
  ipp_ptr jobs = Send(printer, std::move(jobs_request));
  EXPECT_EQ(Text(jobs.get(), "job-name"), "long.txt");
  EXPECT_EQ(Text(jobs.get(), "job-originating-user-name"), "kim");

  ASSERT_TRUE(Wait_For_State(printer, id, IPP_JSTATE_COMPLETED, 30s));
  printed_job expected = Print_Of(document);
  EXPECT_EQ(dir.Read("result_of_notes.txt").value_or(""), expected.result);
  printed_job console_job = Print_Of(Lines(30));
  EXPECT_EQ(dir.Read("result_of_long.txt").value_or(""), console_job.result);
  EXPECT_EQ(dir.Read("consumables.txt").value_or(""),
            std::to_string(3000 - console_job.ink - expected.ink) + " " +
                std::to_string(100 - console_job.pages - expected.pages));
  std::string log = dir.Read("printlog.txt").value_or("");
  EXPECT_NE(log.find(" kim long.txt "), std::string::npos) << log;
  EXPECT_NE(log.find(" lee notes.txt " + std::to_string(expected.ink) + " " +
                     std::to_string(expected.pages) + " printed"),
            std::string::npos)
      << log;
  EXPECT_LT(log.find(" kim long.txt "), log.find(" lee notes.txt "));
  ipp_ptr done = Job_Attributes(printer, id);
  EXPECT_EQ(Integer(done.get(), "job-impressions-completed"), expected.pages);
  EXPECT_EQ(Text(done.get(), "job-state-reasons"), "job-completed-successfully");
}

TEST(Network, RefusalsCarryTheirStatusAndLeaveNothing) {
  temp_dir dir;
  Lay_Out(dir, "20 100");
  dir.Write("result_of_taken.txt", "an earlier print\n");
  network_printer printer(dir);
  ASSERT_NE(printer.program, nullptr);
  struct row {
    const char* label;
    const char* user;
    const char* format;
    std::string document;
    ipp_status_t status;
    const char* message;
  };
  const row rows[] = {
      {"unregistered user", "nobody", nullptr, "a\n", IPP_STATUS_ERROR_FORBIDDEN,
       "Not registered User"},
      {"administrator", "admin", nullptr, "a\n", IPP_STATUS_ERROR_FORBIDDEN, "administrator"},
      {"format", "kim", "application/pdf", "%PDF", IPP_STATUS_ERROR_DOCUMENT_FORMAT_NOT_SUPPORTED,
       "text/plain"},
      {"too little ink", "kim", nullptr, std::string(40, 'x'), IPP_STATUS_ERROR_NOT_POSSIBLE,
       "ink 40 needed, 20 left"},
      {"too little paper", "kim", "application/octet-stream", std::string(1200, '\n'),
       IPP_STATUS_ERROR_NOT_POSSIBLE, "paper 121 needed, 100 left"},
      {"over 16 MiB", "kim", nullptr, std::string((std::size_t{16} << 20) + 1, '\0'),
       IPP_STATUS_ERROR_REQUEST_ENTITY, "16 MiB"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.label);
    ipp_ptr response = Print(printer, r.user, r.document, "refused.txt", r.format);
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(Status(response), r.status) << ippErrorString(Status(response));
    EXPECT_NE(Text(response.get(), "status-message").find(r.message), std::string::npos)
        << Text(response.get(), "status-message");
    EXPECT_FALSE(dir.Exists("result_of_refused.txt"));
    EXPECT_EQ(dir.Read("consumables.txt").value_or(""), "20 100");
    EXPECT_EQ(dir.Read("waitqueue.txt").value_or(""), "");
  }
  EXPECT_FALSE(dir.Exists("printlog.txt") && !dir.Read("printlog.txt")->empty());

  // A name whose result exists, or one that is not a job file name, gives
  // way to job-ID.txt; the earlier print is left as it was.
  ipp_ptr taken = Print(printer, "kim", "ok\n", "taken.txt");
  ASSERT_EQ(Status(taken), IPP_STATUS_OK);
  int id = Integer(taken.get(), "job-id");
  ASSERT_TRUE(Wait_For_State(printer, id, IPP_JSTATE_COMPLETED))
      << Integer(Job_Attributes(printer, id).get(), "job-state") << " "
      << dir.Read("waitqueue.txt").value_or("") << printer.program->Err();
  EXPECT_EQ(dir.Read("result_of_taken.txt").value_or(""), "an earlier print\n");
  EXPECT_EQ(dir.Read("result_of_job-" + std::to_string(id) + ".txt").value_or(""),
            Print_Of("ok\n").result);
  ipp_ptr odd = Print(printer, "kim", "ok\n", "../consumables.txt");
  ASSERT_EQ(Status(odd), IPP_STATUS_OK);
  int odd_id = Integer(odd.get(), "job-id");
  ASSERT_TRUE(Wait_For_State(printer, odd_id, IPP_JSTATE_COMPLETED));
  EXPECT_TRUE(dir.Exists("result_of_job-" + std::to_string(odd_id) + ".txt"));
}

TEST(Network, FullQueueIsBusyAndCancelsFollowTheOwner) {
  temp_dir dir;
  Lay_Out(dir);
  network_printer printer(dir);
  ASSERT_NE(printer.program, nullptr);
  // The first prints for many seconds; five wait behind it.
  std::vector<int> ids;
  for (int i = 0; i < 6; ++i) {
    ipp_ptr response = Print(printer, "kim", Lines(i == 0 ? 200 : 5), nullptr);
    ASSERT_EQ(Status(response), IPP_STATUS_OK) << i;
    ids.push_back(Integer(response.get(), "job-id"));
  }
  ASSERT_TRUE(Wait_For_State(printer, ids[0], IPP_JSTATE_PROCESSING));
  ipp_ptr refused = Print(printer, "lee", "a\n");
  EXPECT_EQ(Status(refused), IPP_STATUS_ERROR_BUSY);
  EXPECT_NE(Text(refused.get(), "status-message").find("Wait queue is full"), std::string::npos);

  struct row {
    const char* label;
    int job;
    const char* user;
    ipp_status_t status;
    ipp_jstate_t state_after;
  };
  const row rows[] = {
      {"waiting, another user", ids[3], "lee", IPP_STATUS_ERROR_NOT_AUTHORIZED, IPP_JSTATE_PENDING},
      {"waiting, its owner", ids[3], "kim", IPP_STATUS_OK, IPP_JSTATE_CANCELED},
      {"printing, another user", ids[0], "lee", IPP_STATUS_ERROR_NOT_AUTHORIZED,
       IPP_JSTATE_PROCESSING},
      {"printing, its owner", ids[0], "kim", IPP_STATUS_OK, IPP_JSTATE_CANCELED},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.label);
    ipp_ptr request = Request(printer, IPP_OP_CANCEL_JOB, r.user);
    ippAddInteger(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", r.job);
    EXPECT_EQ(Status(Send(printer, std::move(request))), r.status);
    EXPECT_TRUE(Wait_For_State(printer, r.job, r.state_after));
  }
  ipp_ptr canceled = Job_Attributes(printer, ids[3]);
  EXPECT_EQ(Text(canceled.get(), "job-state-reasons"), "job-canceled-by-user");
  // The waiting one charged nothing and left no result; the printing one
  // kept what it printed, its charge and its log line.
  EXPECT_FALSE(dir.Exists("result_of_job-" + std::to_string(ids[3]) + ".txt"));
  EXPECT_TRUE(dir.Exists("result_of_job-" + std::to_string(ids[0]) + ".txt"));
  std::string log = dir.Read("printlog.txt").value_or("");
  EXPECT_NE(log.find("kim job-" + std::to_string(ids[0]) + ".txt 690 21 stopped"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("job-" + std::to_string(ids[3]) + ".txt"), std::string::npos);
  // The others print in turn.
  EXPECT_TRUE(Wait_For_State(printer, ids[5], IPP_JSTATE_COMPLETED, 30s));
}

TEST(Network, StopButtonAtAConsoleEndsANetworkJobCanceledAtTheDevice) {
  temp_dir dir;
  Lay_Out(dir);
  network_printer printer(dir);
  ASSERT_NE(printer.program, nullptr);
  ipp_ptr response = Print(printer, "lee", Lines(200));
  ASSERT_EQ(Status(response), IPP_STATUS_OK);
  int id = Integer(response.get(), "job-id");
  ASSERT_TRUE(Wait_For_State(printer, id, IPP_JSTATE_PROCESSING));
  auto console = Prompted_Console(dir);
  console->Send("stop\n");
  ASSERT_TRUE(Wait_For_State(printer, id, IPP_JSTATE_CANCELED));
  ipp_ptr job = Job_Attributes(printer, id);
  EXPECT_EQ(Text(job.get(), "job-state-reasons"), "job-canceled-at-device");
  EXPECT_TRUE(console->Wait_For("Stop Button"));
}

TEST(Network, MarkersFollowTheLevelsAsTheyChange) {
  temp_dir dir;
  Lay_Out(dir);
  network_printer printer(dir);
  ASSERT_NE(printer.program, nullptr);
  struct row {
    const char* levels;
    int marker;
    std::vector<std::string> reasons;
  };
  const row rows[] = {
      {"3000 100", 100, {"none"}},
      {"299 100", 9, {"marker-supply-low-report"}},
      {"1500 9", 50, {"media-low-report"}},
      {"0 0", 0, {"marker-supply-empty-error", "media-empty-error"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.levels);
    dir.Write("consumables.txt", r.levels);
    ipp_ptr response = Send(printer, Request(printer, IPP_OP_GET_PRINTER_ATTRIBUTES, "kim"));
    ASSERT_EQ(Status(response), IPP_STATUS_OK);
    EXPECT_EQ(Integer(response.get(), "marker-levels"), r.marker);
    std::vector<std::string> reasons;
    ipp_attribute_t* attr =
        ippFindAttribute(response.get(), "printer-state-reasons", IPP_TAG_KEYWORD);
    for (int i = 0; attr != nullptr && i < ippGetCount(attr); ++i)
      reasons.emplace_back(ippGetString(attr, i, nullptr));
    EXPECT_EQ(reasons, r.reasons);
    EXPECT_EQ(Text(response.get(), "printer-name"),
              dir.path().substr(dir.path().find_last_of('/') + 1));
  }
}

// Sends raw bytes on a connection of its own; what came back before the
// printer closed it or the deadline.
std::string Exchange(int port, const std::string& bytes, std::chrono::milliseconds timeout = 5s) {
  int fd = Connect(port);
  if (fd < 0) return "no connection";
  (void)send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  std::string answer;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[4096];
    ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(got));
    if (answer.find("\r\n\r\n") != std::string::npos &&
        answer.find("Content-Length: 0\r\n") != std::string::npos)
      break;
  }
  close(fd);
  return answer;
}

std::string Post(const std::string& host, const std::string& type, const std::string& body) {
  return "POST /ipp/print HTTP/1.1\r\nHost: " + host + "\r\nContent-Type: " + type +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

TEST(Network, MalformedRequestsAreAnsweredAtOnce) {
  temp_dir dir;
  Lay_Out(dir);
  network_printer printer(dir);
  ASSERT_NE(printer.program, nullptr);
  std::string host = "127.0.0.1:" + std::to_string(printer.port);
  // A Get-Printer-Attributes request of version 0.0, and one cut short.
  std::string version_zero("\x00\x00\x00\x0b\x00\x00\x00\x01\x01\x03", 10);
  std::string cut = std::string("\x02\x00\x00\x0b\x00\x00\x00\x01\x01G\x00\x12", 12) + "attr";
  struct row {
    const char* label;
    std::string request;
    const char* answer;  // the start of the status line, or a part of the answer
  };
  const row rows[] = {
      {"no Host",
       "POST /ipp/print HTTP/1.1\r\nContent-Type: application/ipp\r\nContent-Length: 0\r\n\r\n",
       "HTTP/1.1 400"},
      {"another site's Host",
       Post("evil.example:" + std::to_string(printer.port), "application/ipp", version_zero),
       "HTTP/1.1 400"},
      {"another port in Host", Post("127.0.0.1:1", "application/ipp", version_zero),
       "HTTP/1.1 400"},
      {"not IPP", Post(host, "text/plain", "hello"), "HTTP/1.1 404"},
      {"a data file", "GET /consumables.txt HTTP/1.1\r\nHost: " + host + "\r\n\r\n",
       "HTTP/1.1 404"},
      {"garbage line", "\x01\x02\x03 nonsense\r\n\r\n", "HTTP/1.1 400"},
      {"cut IPP", Post(host, "application/ipp", cut), "HTTP/1.1 400"},
      {"IPP version 0.0", Post(host, "application/ipp", version_zero), "HTTP/1.1 200"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.label);
    auto start = std::chrono::steady_clock::now();
    std::string answer = Exchange(printer.port, r.request);
    EXPECT_EQ(answer.rfind(r.answer, 0), 0u) << answer;
    EXPECT_EQ(answer.find("3000"), std::string::npos);  // nothing of the folder
    EXPECT_LT(std::chrono::steady_clock::now() - start, 4s);
  }
  // The printer still answers.
  EXPECT_EQ(Status(Send(printer, Request(printer, IPP_OP_GET_PRINTER_ATTRIBUTES, "kim"))),
            IPP_STATUS_OK);
}

TEST(Network, SilentConnectionsHoldUpNeitherAConsoleNorANewClient) {
  temp_dir dir;
  Lay_Out(dir);
  dir.Write("a.txt", "console job\n");
  network_printer printer(dir);
  ASSERT_NE(printer.program, nullptr);
  std::vector<int> silent;
  for (int i = 0; i < 40; ++i) {
    int fd = Connect(printer.port);
    if (fd >= 0) silent.push_back(fd);
  }
  // One more that has sent half a request.
  int half = Connect(printer.port);
  std::string start = "POST /ipp/print HTTP/1.1\r\nHost: 127.0.0.1";
  (void)send(half, start.data(), start.size(), MSG_NOSIGNAL);
  auto console = Prompted_Console(dir);
  console->Send("kim\na.txt\n");
  EXPECT_TRUE(console->Wait_For("3.Done Printing")) << console->Out();
  EXPECT_EQ(dir.Read("result_of_a.txt").value_or(""), Print_Of("console job\n").result);
  // A new client is served: it makes room by dropping a silent one.
  EXPECT_EQ(Status(Send(printer, Request(printer, IPP_OP_GET_PRINTER_ATTRIBUTES, "kim"))),
            IPP_STATUS_OK);
  for (int fd : silent) close(fd);
  close(half);
}

// A client that dribbles its header a byte at a time is dropped at its
// deadline, 10 s after its request began, however often it sends.
TEST(Network, DribblingClientIsDroppedAtItsDeadline) {
  temp_dir dir;
  Lay_Out(dir);
  network_printer printer(dir);
  ASSERT_NE(printer.program, nullptr);
  int fd = Connect(printer.port);
  ASSERT_GE(fd, 0);
  auto start = std::chrono::steady_clock::now();
  const std::string header = "POST /ipp/print HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ";
  std::size_t sent = 0;
  bool dropped = false;
  while (!dropped && std::chrono::steady_clock::now() - start < 30s) {
    char byte = sent < header.size() ? header[sent] : 'a';
    if (send(fd, &byte, 1, MSG_NOSIGNAL) != 1) break;
    ++sent;
    // Anything to read is the printer giving up on it: an answer or the end.
    pollfd ready{fd, POLLIN, 0};
    dropped = poll(&ready, 1, 250) > 0;
  }
  auto held = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(dropped);
  EXPECT_GE(held, 9500ms);
  // The connection is closed.
  EXPECT_TRUE(Wait_Until(
      [fd] {
        char buffer[256];
        return recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) == 0;
      },
      5s));
  close(fd);
  // Meanwhile others were served.
  EXPECT_EQ(Status(Send(printer, Request(printer, IPP_OP_GET_PRINTER_ATTRIBUTES, "kim"))),
            IPP_STATUS_OK);
}

TEST(Network, SigtermMidPrintEndsTheJobsAndFreesThePort) {
  temp_dir dir;
  Lay_Out(dir);
  network_printer printer(dir);
  ASSERT_NE(printer.program, nullptr);
  ipp_ptr printing = Print(printer, "kim", Lines(200));
  ipp_ptr waiting = Print(printer, "lee", "later\n", "later.txt");
  ASSERT_EQ(Status(printing), IPP_STATUS_OK);
  ASSERT_EQ(Status(waiting), IPP_STATUS_OK);
  int id = Integer(printing.get(), "job-id");
  ASSERT_TRUE(Wait_For_State(printer, id, IPP_JSTATE_PROCESSING));
  ASSERT_TRUE(dir.Wait_For_Text("result_of_job-" + std::to_string(id) + ".txt", "l0"));
  printer.program->Kill(SIGTERM);
  EXPECT_EQ(printer.program->Wait_Exit(), 128 + SIGTERM);
  EXPECT_EQ(dir.Read("waitqueue.txt").value_or(""), "");
  EXPECT_FALSE(dir.Exists("result_of_later.txt"));
  std::string log = dir.Read("printlog.txt").value_or("");
  EXPECT_NE(log.find("kim job-" + std::to_string(id) + ".txt 690 21 stopped"), std::string::npos)
      << log;
  EXPECT_EQ(log.find("later.txt"), std::string::npos);
  // The port is free at once.
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(static_cast<std::uint16_t>(printer.port));
  where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where), 0) << errno;
  close(fd);
}

TEST(Network, ListenErrorsNameTheAddressAndChangeNothing) {
  temp_dir dir;
  Lay_Out(dir);
  int busy = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof where;
  ASSERT_EQ(bind(busy, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
  ASSERT_EQ(listen(busy, 1), 0);
  getsockname(busy, reinterpret_cast<sockaddr*>(&where), &size);
  std::string taken = "127.0.0.1:" + std::to_string(ntohs(where.sin_port));
  struct row {
    std::string address;
    const char* message;
  };
  const row rows[] = {
      {taken, "busy"},
      {"127.0.0.1:99999", "99999"},
      {"example.org:631", "example.org:631"},
      {"192.0.2.1:8631", "192.0.2.1:8631"},  // not this machine's
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.address);
    session::options start;
    start.args = {"--serve", "--listen", r.address};
    session program(dir.path(), start);
    EXPECT_EQ(program.Wait_Exit(), 1);
    EXPECT_NE(program.Err().find(r.message), std::string::npos) << program.Err();
    EXPECT_FALSE(dir.Exists("waitqueue.txt"));
    EXPECT_FALSE(dir.Exists("printlog.txt"));
  }
  close(busy);
}

}  // namespace
