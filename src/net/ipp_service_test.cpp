// The IPP request handler on a fake printer: the request checks in their
// order, the operations, the job records and their events, the printer's
// attributes; and the listener's address, Host and name rules.
#include "net/ipp_service.h"

#include <cups/cups.h>
#include <cups/ipp.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fake_printer_port.h"
#include "fault_env.h"
#include "ipp_bytes.h"
#include "net/ipp_listener.h"
#include "net/network_port.h"

namespace {

// Every request in these tests is answered for this Host value, and the URI below repeats it. The
// service builds the URIs it reports from the Host it is given, so the two constants must change
// together, along with the http address that the last printer attributes test expects.
constexpr const char* host = "127.0.0.1:8631";
constexpr const char* printer_uri = "ipp://127.0.0.1:8631/ipp/print";

// Deletes the message together with its attributes. Pointers from ippFindAttribute and
// ippGetString point into the message, so they are good only while the ipp_ptr that owns it lives.
struct ipp_free {
  void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using ipp_ptr = std::unique_ptr<ipp_t, ipp_free>;

// Write callback for ippWriteIO, with the target string as its context. It takes the whole buffer
// and reports the full size, so libcups never sees a short write.
ssize_t Append(void* context, ipp_uchar_t* buffer, size_t size) {
  static_cast<std::string*>(context)->append(reinterpret_cast<char*>(buffer), size);
  return static_cast<ssize_t>(size);
}

// A read position over a string owned elsewhere. The string must outlive the read, and at keeps
// the progress between callbacks, since libcups asks for the message in several pieces.
struct memory_source {
  const std::string* bytes;
  std::size_t at = 0;
};

// Read callback for ippReadIO. It gives what is left when less than size remains: with 10 bytes
// left and 8 asked for each time, the calls return 8, then 2, then 0 for the end.
ssize_t Take(void* context, ipp_uchar_t* buffer, size_t size) {
  auto& source = *static_cast<memory_source*>(context);
  std::size_t count = std::min(size, source.bytes->size() - source.at);
  std::copy_n(source.bytes->data() + source.at, count, reinterpret_cast<char*>(buffer));
  source.at += count;
  return static_cast<ssize_t>(count);
}

// Serializes a message in one blocking call. Setting the state back to idle makes ippWriteIO start
// at the header; a message that already stands at the data state would write nothing more.
std::string Bytes_Of(ipp_t* request) {
  std::string bytes;
  ippSetState(request, IPP_STATE_IDLE);
  EXPECT_EQ(ippWriteIO(&bytes, Append, 1, nullptr, request), IPP_STATE_DATA);
  return bytes;
}

// A request as a client makes it: charset, language, printer-uri and user.
ipp_ptr Request(ipp_op_t op, const char* user = "kim") {
  // ippNewRequest puts in the request-id, the charset and the language, in that order at the front
  // of the operation group. The service checks that order, so all other attributes must be added
  // after it. A null user leaves requesting-user-name out.
  ipp_ptr request(ippNewRequest(op));
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, printer_uri);
  if (user != nullptr)
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
                 user);
  return request;
}

// IPP integers are signed 32-bit values, hence the narrowing; the ids in these tests are small.
// The attribute joins the operation group, so call it before adding attributes of another group.
void Add_Job_Id(ipp_t* request, std::uint64_t id) {
  ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", static_cast<int>(id));
}

// One service on its own clock and fake printer. The service keeps plain pointers to both, so it
// is declared last: members are destroyed in reverse order, and it goes before the things it
// points to.
struct fixture {
  fake_clock_env clock;
  fake_printer_port port;
  std::unique_ptr<ipp_service> service;

  explicit fixture(std::string name = "shared") {
    // The starting levels are high enough that no test is refused for want of ink or paper unless
    // it lowers them. 3000 is also the amount that the marker test reads as level 100.
    port.view.ink = 3000;
    port.view.paper = 100;
    port.view.queue_limit = 6;
    // The clock moves only when a test changes now. It is set before the service is made, so the
    // constructor already sees 5000.
    clock.now = 5000;
    ipp_service_options options;
    options.env = &clock;
    options.port = &port;
    options.printer_name = std::move(name);
    service = std::make_unique<ipp_service>(options);
  }

  // Sends request (and document after it); the reply parsed.
  ipp_ptr Send(ipp_t* request, const std::string& document = {}) {
    // The document follows the message with nothing between them, because an IPP message marks its
    // own end. Refusals at the IPP level also arrive with HTTP 200, their status inside the
    // message, so this helper suits them as well.
    ipp_reply reply = Answer_Ipp_Bytes(*service, host, Bytes_Of(request) + document);
    EXPECT_EQ(reply.http_status, 200);
    ipp_ptr response(ippNew());
    memory_source source{&reply.body};
    EXPECT_EQ(ippReadIO(&source, Take, 1, nullptr, response.get()), IPP_STATE_DATA);
    return response;
  }

  // Prints through a whole Print-Job exchange and returns the job-id from the reply. When the
  // reply has no job-id, ippGetInteger yields 0, and the status check above it has by then marked
  // the test failed.
  std::uint64_t Print(const std::string& document, const char* user = "kim",
                      const char* document_name = nullptr) {
    ipp_ptr request = Request(IPP_OP_PRINT_JOB, user);
    if (document_name != nullptr)
      ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "document-name", nullptr,
                   document_name);
    ipp_ptr reply = Send(request.get(), document);
    EXPECT_EQ(ippGetStatusCode(reply.get()), IPP_STATUS_OK);
    return static_cast<std::uint64_t>(
        ippGetInteger(ippFindAttribute(reply.get(), "job-id", IPP_TAG_INTEGER), 0));
  }

  // Returns a copy, so a record fetched before an event does not change with it; fetch again after
  // each event.
  network_job Job(std::uint64_t id) {
    network_job job;
    EXPECT_TRUE(service->Find_Job(id, job)) << id;
    return job;
  }
};

// A std::string must not be built from a null pointer, and ippGetString gives null when the reply
// has no status-message, so that case becomes an empty string.
std::string Message_Of(ipp_t* reply) {
  const char* text =
      ippGetString(ippFindAttribute(reply, "status-message", IPP_TAG_TEXT), 0, nullptr);
  return text == nullptr ? "" : text;
}

// IPP_TAG_ZERO matches an attribute of whatever value type, so one helper serves keywords, names
// and URIs. The attribute must hold strings, as ippGetString gives null for numbers. An absent
// attribute gives an empty list.
std::vector<std::string> Strings_Of(ipp_t* reply, const char* name) {
  std::vector<std::string> values;
  ipp_attribute_t* attr = ippFindAttribute(reply, name, IPP_TAG_ZERO);
  for (int i = 0; attr != nullptr && i < ippGetCount(attr); ++i)
    values.emplace_back(ippGetString(attr, i, nullptr));
  return values;
}

// Some rows break several rules at once, and the status they expect shows which check comes first.
// Version 0 wins over a bad request-id and absent attributes; an unknown operation wins over an
// absent printer-uri.
TEST(IppRequest, ChecksComeInTheirOrder) {
  struct row {
    const char* label;
    int major;
    int request_id;
    bool charset;
    bool language;
    bool language_first;
    bool uri;
    int op;
    ipp_status_t status;
  };
  const row rows[] = {
      {"well formed", 2, 1, true, true, false, true, IPP_OP_GET_PRINTER_ATTRIBUTES, IPP_STATUS_OK},
      {"version 0 before all", 0, 0, false, false, false, false, IPP_OP_GET_PRINTER_ATTRIBUTES,
       IPP_STATUS_ERROR_VERSION_NOT_SUPPORTED},
      {"request-id 0", 2, 0, true, true, false, true, IPP_OP_GET_PRINTER_ATTRIBUTES,
       IPP_STATUS_ERROR_BAD_REQUEST},
      {"no charset", 2, 1, false, true, false, true, IPP_OP_GET_PRINTER_ATTRIBUTES,
       IPP_STATUS_ERROR_BAD_REQUEST},
      {"no language", 2, 1, true, false, false, true, IPP_OP_GET_PRINTER_ATTRIBUTES,
       IPP_STATUS_ERROR_BAD_REQUEST},
      {"language first", 2, 1, true, true, true, true, IPP_OP_GET_PRINTER_ATTRIBUTES,
       IPP_STATUS_ERROR_BAD_REQUEST},
      {"no printer-uri", 2, 1, true, true, false, false, IPP_OP_GET_PRINTER_ATTRIBUTES,
       IPP_STATUS_ERROR_BAD_REQUEST},
      {"unknown operation before printer-uri", 2, 1, true, true, false, false, 0x4002,
       IPP_STATUS_ERROR_OPERATION_NOT_SUPPORTED},
      {"Pause-Printer not offered", 1, 1, true, true, false, true, IPP_OP_PAUSE_PRINTER,
       IPP_STATUS_ERROR_OPERATION_NOT_SUPPORTED},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.label);
    fixture f;
    // Built from an empty message, as ippNewRequest would add the very attributes that the rows
    // leave out or put in the wrong order.
    ipp_ptr request(ippNew());
    // The minor version is 1 except for major 0, so the rows send 2.1, 1.1 or 0.0. The
    // Pause-Printer row, sent as 1.1, passes the version check and is refused for its operation.
    ippSetVersion(request.get(), r.major, r.major == 0 ? 0 : 1);
    ippSetRequestId(request.get(), r.request_id);
    ippSetOperation(request.get(), static_cast<ipp_op_t>(r.op));
    auto language = [&] {
      ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_LANGUAGE,
                   "attributes-natural-language", nullptr, "en");
    };
    if (r.language && r.language_first) language();
    if (r.charset)
      ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_CHARSET, "attributes-charset", nullptr,
                   "utf-8");
    if (r.language && !r.language_first) language();
    if (r.uri)
      ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr,
                   printer_uri);
    ipp_ptr reply = f.Send(request.get());
    EXPECT_EQ(ippGetStatusCode(reply.get()), r.status)
        << ippErrorString(ippGetStatusCode(reply.get()));
    // The printer's attributes come only with success; a refused request must not carry them.
    EXPECT_EQ(ippFindAttribute(reply.get(), "printer-uri-supported", IPP_TAG_URI) != nullptr,
              r.status == IPP_STATUS_OK);
  }
}

TEST(IppRequest, UnreadableBodiesGetAnHttpError) {
  fixture f;
  // The third body is given its length of 12 because it holds zero bytes. Built from the pointer
  // alone it would stop at the first of them and become the same one-byte body as the second.
  const std::string bodies[] = {"", "\x02",
                                std::string("\x02\x00\x00\x0b\x00\x00\x00\x01\x01G\xff\xff", 12)};
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body.size());
    ipp_reply reply = Answer_Ipp_Bytes(*f.service, host, body);
    EXPECT_EQ(reply.http_status, 400);
    // After an unreadable message nobody knows where the next request would begin, so the
    // connection must not be used again.
    EXPECT_TRUE(reply.body_left_unread);
  }
  // A header of attributes past its cap is cut off as unreadable.
  ipp_ptr request = Request(IPP_OP_GET_PRINTER_ATTRIBUTES);
  // Each value is short enough to be written as one IPP value, and it takes three to pass the cap:
  // 2 x 30000 = 60000 stays below 65536, while 3 x 30000 = 90000 does not. The count of attributes
  // stays far below its own cap.
  std::string long_value(30000, 'a');
  for (int i = 0; i < 3; ++i)
    ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_TEXT, "filler", nullptr,
                 long_value.c_str());
  EXPECT_EQ(Answer_Ipp_Bytes(*f.service, host, Bytes_Of(request.get())).http_status, 400);
}

TEST(IppService, PrintJobHandsTheDocumentOverAndFollowsItsLife) {
  fixture f;
  std::uint64_t id = f.Print("hello\nworld\n", "kim", "notes.txt");
  ASSERT_EQ(f.port.admitted.size(), 1u);
  EXPECT_EQ(f.port.documents[0], "hello\nworld\n");
  EXPECT_EQ(f.port.admitted[0].user, "kim");
  // Letters cost one ink each and line ends none: hello and world make 5 + 5 = 10 of the 12 bytes.
  EXPECT_EQ(f.port.admitted[0].ink, 10);
  EXPECT_EQ(f.port.admitted[0].pages, 1);
  EXPECT_EQ(f.port.admitted[0].names, std::vector<std::string>{"notes.txt"});
  EXPECT_EQ(f.Job(id).state, IPP_JSTATE_PENDING);

  f.service->Job_Started(id);
  EXPECT_EQ(f.Job(id).state, IPP_JSTATE_PROCESSING);
  f.service->Job_Page(id, 1);
  EXPECT_EQ(f.Job(id).pages_done, 1);
  // The final count is larger than the last page event's, 2 against 1, to show that the count
  // given at the end is the one the record keeps.
  f.service->Job_Ended(id, port_end::completed, 2);

  ipp_ptr request = Request(IPP_OP_GET_JOB_ATTRIBUTES);
  Add_Job_Id(request.get(), id);
  ipp_ptr reply = f.Send(request.get());
  ASSERT_EQ(ippGetStatusCode(reply.get()), IPP_STATUS_OK);
  EXPECT_EQ(ippGetInteger(ippFindAttribute(reply.get(), "job-state", IPP_TAG_ENUM), 0),
            IPP_JSTATE_COMPLETED);
  EXPECT_EQ(Strings_Of(reply.get(), "job-state-reasons"),
            std::vector<std::string>{"job-completed-successfully"});
  EXPECT_EQ(
      ippGetInteger(ippFindAttribute(reply.get(), "job-impressions-completed", IPP_TAG_INTEGER), 0),
      2);
  // The request had no job-name, so the job takes its name from document-name.
  EXPECT_EQ(Strings_Of(reply.get(), "job-name"), std::vector<std::string>{"notes.txt"});
}

TEST(IppService, JobThatEndsBeforeItsReplyIsAnsweredWithItsRecord) {
  fixture f;
  // The hook starts and ends the job while Print-Job is still being answered. Both events take the
  // service's lock, so this test would hang if the service held that lock while it called the
  // printer.
  f.port.on_admit = [&f](std::uint64_t id) {
    f.service->Job_Started(id);
    f.service->Job_Ended(id, port_end::completed, 1);
  };
  ipp_ptr request = Request(IPP_OP_PRINT_JOB);
  ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, "quick.txt");
  ipp_ptr reply = f.Send(request.get(), "a\n");
  ASSERT_EQ(ippGetStatusCode(reply.get()), IPP_STATUS_OK);
  int id = ippGetInteger(ippFindAttribute(reply.get(), "job-id", IPP_TAG_INTEGER), 0);
  // By now the record has moved from the open jobs to the ended ones, so the reply must be made
  // from wherever the record is, with its current state.
  EXPECT_EQ(ippGetInteger(ippFindAttribute(reply.get(), "job-state", IPP_TAG_ENUM), 0),
            IPP_JSTATE_COMPLETED);
  network_job job = f.Job(static_cast<std::uint64_t>(id));
  EXPECT_EQ(job.name, "quick.txt");
  EXPECT_EQ(job.state, IPP_JSTATE_COMPLETED);
}

TEST(IppService, RefusalsCarryTheirStatusAndAdmitNothing) {
  struct row {
    const char* label;
    port_verdict check;
    const char* format;
    int ink;
    std::size_t bytes;
    ipp_status_t status;
    const char* message;  // a part of status-message
  };
  // The first two rows are refused by the port's own check, the others by the service after that
  // check accepts. Ten x bytes need 10 ink, so 5 left is too little. The last document is one byte
  // over document_bytes_cap.
  const row rows[] = {
      {"unregistered user", port_verdict::forbidden, nullptr, 3000, 10, IPP_STATUS_ERROR_FORBIDDEN,
       "Not registered User"},
      {"full queue", port_verdict::busy, nullptr, 3000, 10, IPP_STATUS_ERROR_BUSY, "Wait queue"},
      {"a format it cannot print", port_verdict::accepted, "image/png", 3000, 10,
       IPP_STATUS_ERROR_DOCUMENT_FORMAT_NOT_SUPPORTED, "text/plain"},
      {"too little ink", port_verdict::accepted, "text/plain", 5, 10, IPP_STATUS_ERROR_NOT_POSSIBLE,
       "ink 10 needed, 5 left"},
      {"over 16 MiB", port_verdict::accepted, "application/octet-stream", 3000,
       (std::size_t{16} << 20) + 1, IPP_STATUS_ERROR_REQUEST_ENTITY, "16 MiB"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.label);
    fixture f;
    f.port.check.verdict = r.check;
    f.port.check.reason =
        r.check == port_verdict::busy ? "Wait queue is full" : "Not registered User";
    f.port.view.ink = r.ink;
    ipp_ptr request = Request(IPP_OP_PRINT_JOB);
    if (r.format != nullptr)
      ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_MIMETYPE, "document-format", nullptr,
                   r.format);
    // Spaces cost no ink, so only the size refuses the large one.
    std::string document = r.bytes > 1000 ? std::string(r.bytes, '\0') : std::string(r.bytes, 'x');
    // Sent without Send, because body_left_unread is part of the HTTP side of the reply and is
    // lost once only the parsed message is kept.
    ipp_reply raw = Answer_Ipp_Bytes(*f.service, host, Bytes_Of(request.get()) + document);
    ipp_ptr reply(ippNew());
    memory_source source{&raw.body};
    ASSERT_EQ(ippReadIO(&source, Take, 1, nullptr, reply.get()), IPP_STATE_DATA);
    EXPECT_EQ(ippGetStatusCode(reply.get()), r.status);
    EXPECT_NE(Message_Of(reply.get()).find(r.message), std::string::npos)
        << Message_Of(reply.get());
    EXPECT_TRUE(f.port.admitted.empty());
    EXPECT_TRUE(raw.body_left_unread);
    // No job record is left of it.
    ipp_ptr jobs_request = Request(IPP_OP_GET_JOBS);
    ippAddString(jobs_request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr,
                 "all");
    // Asking for all jobs covers the open and the ended ones, so a record left behind as aborted
    // would show up as well.
    ipp_ptr jobs = f.Send(jobs_request.get());
    EXPECT_EQ(ippFindAttribute(jobs.get(), "job-id", IPP_TAG_INTEGER), nullptr);
  }
}

TEST(IppService, GetJobsListsTheConsolesJobsTooAndHonoursItsFilters) {
  fixture f;
  std::uint64_t mine = f.Print("a\n", "kim");
  // The test fills the queue view by hand, and must do so again whenever the jobs change. The
  // entry with 0 in its second place is a console's job; a network job has its own id there.
  f.port.view.queue = {{77, 0, "report.txt", "lee", true, 3},
                       {mine, mine, "job-1.txt", "kim", false, 1}};
  f.service->Job_Started(mine);
  f.service->Job_Ended(mine, port_end::canceled, 0);
  std::uint64_t waiting = f.Print("b\n", "kim");
  f.port.view.queue = {{77, 0, "report.txt", "lee", true, 3},
                       {waiting, waiting, "job-2.txt", "kim", false, 1}};
  struct row {
    const char* label;
    const char* which;
    bool my_jobs;
    int limit;
    std::vector<std::string> users;
  };
  // Expected users stand in reply order: the printer's queue first, then the ended jobs. For all
  // that is lee's console job, kim's waiting one and kim's canceled one, and a limit of 1 keeps
  // only lee's. Without which-jobs the answer is the same as for not-completed.
  const row rows[] = {
      {"not completed", nullptr, false, 0, {"lee", "kim"}},
      {"mine only", "not-completed", true, 0, {"kim"}},
      {"limit", "all", false, 1, {"lee"}},
      {"completed", "completed", false, 0, {"kim"}},
      {"all", "all", false, 0, {"lee", "kim", "kim"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.label);
    ipp_ptr request = Request(IPP_OP_GET_JOBS);
    if (r.which != nullptr)
      ippAddString(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "which-jobs", nullptr,
                   r.which);
    if (r.my_jobs) ippAddBoolean(request.get(), IPP_TAG_OPERATION, "my-jobs", 1);
    if (r.limit > 0)
      ippAddInteger(request.get(), IPP_TAG_OPERATION, IPP_TAG_INTEGER, "limit", r.limit);
    const char* wanted[] = {"job-originating-user-name", "job-state"};
    ippAddStrings(request.get(), IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2,
                  nullptr, wanted);
    ipp_ptr reply = f.Send(request.get());
    ASSERT_EQ(ippGetStatusCode(reply.get()), IPP_STATUS_OK);
    std::vector<std::string> users;
    // ippFindAttribute would stop at the first job, so the loop walks the whole reply. The
    // separators between job groups have no name, which is why the name is tested for null before
    // it is compared.
    for (ipp_attribute_t* attr = ippFirstAttribute(reply.get()); attr != nullptr;
         attr = ippNextAttribute(reply.get()))
      if (ippGetName(attr) != nullptr &&
          std::strcmp(ippGetName(attr), "job-originating-user-name") == 0)
        users.emplace_back(ippGetString(attr, 0, nullptr));
    EXPECT_EQ(users, r.users);
  }
}

TEST(IppService, CancelReachesOnlyTheOwnersNetworkJobs) {
  fixture f;
  std::uint64_t job = f.Print("a\n", "kim");
  f.port.view.queue = {{77, 0, "report.txt", "lee", true, 3}, {job, job, "a", "kim", false, 1}};
  // The console's job gets an id in the listing, but no cancel.
  std::uint64_t console_id = 0;
  {
    // The listing has to come first: it is where the console's job gets the IPP job-id that the
    // cancel below uses. That job heads the queue, so the first job-id found is its own.
    ipp_ptr request = Request(IPP_OP_GET_JOBS);
    ipp_ptr reply = f.Send(request.get());
    ipp_attribute_t* first = ippFindAttribute(reply.get(), "job-id", IPP_TAG_INTEGER);
    ASSERT_NE(first, nullptr);
    console_id = static_cast<std::uint64_t>(ippGetInteger(first, 0));
    ASSERT_NE(console_id, job);
  }
  struct row {
    const char* label;
    std::uint64_t id;
    const char* user;
    ipp_status_t status;
  };
  // The rows share one fixture, so the owner's cancel comes last; the refusals before it must
  // leave the job open. Lee is the user of the console's job and still may not cancel it from the
  // network.
  const row rows[] = {
      {"another user", job, "lee", IPP_STATUS_ERROR_NOT_AUTHORIZED},
      {"a console's job", console_id, "lee", IPP_STATUS_ERROR_NOT_POSSIBLE},
      {"no such job", 999, "kim", IPP_STATUS_ERROR_NOT_FOUND},
      {"its owner", job, "kim", IPP_STATUS_OK},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.label);
    ipp_ptr request = Request(IPP_OP_CANCEL_JOB, r.user);
    Add_Job_Id(request.get(), r.id);
    EXPECT_EQ(ippGetStatusCode(f.Send(request.get()).get()), r.status);
  }
  // Four requests were sent, but only the owner's may reach the printer.
  EXPECT_EQ(f.port.canceled, std::vector<std::uint64_t>{job});
  // The stop that follows ends it canceled by its user, not at the device.
  f.service->Job_Ended(job, port_end::canceled_at_device, 0);
  EXPECT_EQ(f.Job(job).reasons, std::vector<std::string>{"job-canceled-by-user"});
  EXPECT_EQ(f.Job(job).state, IPP_JSTATE_CANCELED);
}

TEST(IppService, CreatedJobTakesOneDocumentOrIsAbortedAfterAMinute) {
  fixture f;
  auto create = [&f] {
    ipp_ptr reply = f.Send(Request(IPP_OP_CREATE_JOB).get());
    EXPECT_EQ(ippGetStatusCode(reply.get()), IPP_STATUS_OK);
    return static_cast<std::uint64_t>(
        ippGetInteger(ippFindAttribute(reply.get(), "job-id", IPP_TAG_INTEGER), 0));
  };
  std::uint64_t sent = create();
  std::uint64_t forgotten = create();
  EXPECT_TRUE(f.port.admitted.empty());  // a created job holds no place

  // Send-Document without last-document is a bad request, but it must not use up the job: the next
  // request sends a document to the same job and succeeds. The check on the port's documents shows
  // that the first attempt handed nothing over.
  ipp_ptr no_last = Request(IPP_OP_SEND_DOCUMENT);
  Add_Job_Id(no_last.get(), sent);
  EXPECT_EQ(ippGetStatusCode(f.Send(no_last.get(), "x\n").get()), IPP_STATUS_ERROR_BAD_REQUEST);
  ipp_ptr send = Request(IPP_OP_SEND_DOCUMENT);
  Add_Job_Id(send.get(), sent);
  ippAddBoolean(send.get(), IPP_TAG_OPERATION, "last-document", 1);
  EXPECT_EQ(ippGetStatusCode(f.Send(send.get(), "x\n").get()), IPP_STATUS_OK);
  ASSERT_EQ(f.port.documents, std::vector<std::string>{"x\n"});

  // Both jobs were created at 5000. At 64999, 59999 ms have passed and the forgotten job is still
  // pending; one more millisecond makes exactly 60000, which is enough to abort it.
  f.clock.now += created_job_timeout_ms - 1;
  f.service->Sweep();
  EXPECT_EQ(f.Job(forgotten).state, IPP_JSTATE_PENDING);
  f.clock.now += 1;
  f.service->Sweep();
  EXPECT_EQ(f.Job(forgotten).state, IPP_JSTATE_ABORTED);
  EXPECT_EQ(f.Job(sent).state, IPP_JSTATE_PENDING);  // admitted: the sweep leaves it
}

TEST(IppService, KeepsTheLastHundredEndedJobs) {
  fixture f;
  std::vector<std::uint64_t> ids;
  // One job more than ended_job_limit, so exactly the first record is dropped and the second
  // becomes the oldest one kept. The jobs end without a start event, which the service must
  // accept. If the limit changes, this count must follow it.
  for (int i = 0; i < 101; ++i) {
    ids.push_back(f.Print("a"));
    f.service->Job_Ended(ids.back(), port_end::completed, 1);
  }
  network_job job;
  EXPECT_FALSE(f.service->Find_Job(ids.front(), job));
  EXPECT_TRUE(f.service->Find_Job(ids[1], job));
  EXPECT_TRUE(f.service->Find_Job(ids.back(), job));
}

TEST(PrinterAttributes, MarkersAndStateReasonsFollowTheLevels) {
  struct row {
    const char* label;
    int ink;
    int paper;
    bool printing;
    int level;
    std::vector<std::string> reasons;
  };
  // The level is a percentage of 3000, rounded down: 299 gives 9 and 2000 gives 66. Low begins
  // below 10, so 10% ink and 10 sheets still report none. At 0 the empty reason replaces the low
  // one, and the ink's reason stands before the paper's.
  const row rows[] = {
      {"full", 3000, 100, false, 100, {"none"}},
      {"ink at 10%", 300, 10, true, 10, {"none"}},
      {"ink below 10%", 299, 50, false, 9, {"marker-supply-low-report"}},
      {"paper below 10 sheets", 2000, 9, false, 66, {"media-low-report"}},
      {"both empty", 0, 0, false, 0, {"marker-supply-empty-error", "media-empty-error"}},
      {"ink empty, paper low", 0, 1, false, 0, {"marker-supply-empty-error", "media-low-report"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.label);
    fixture f;
    f.port.view.ink = r.ink;
    f.port.view.paper = r.paper;
    if (r.printing) f.port.view.queue = {{1, 0, "a", "lee", true, 1}, {2, 0, "b", "kim", false, 1}};
    ipp_ptr reply = f.Send(Request(IPP_OP_GET_PRINTER_ATTRIBUTES).get());
    EXPECT_EQ(ippGetInteger(ippFindAttribute(reply.get(), "marker-levels", IPP_TAG_INTEGER), 0),
              r.level);
    EXPECT_EQ(Strings_Of(reply.get(), "printer-state-reasons"), r.reasons);
    EXPECT_EQ(ippGetInteger(ippFindAttribute(reply.get(), "printer-state", IPP_TAG_ENUM), 0),
              r.printing ? IPP_PSTATE_PROCESSING : IPP_PSTATE_IDLE);
    // The job being printed counts as queued too, so two queue entries give 2.
    EXPECT_EQ(ippGetInteger(ippFindAttribute(reply.get(), "queued-job-count", IPP_TAG_INTEGER), 0),
              r.printing ? 2 : 0);
    // The closing semicolon belongs to the search: without it, level=1 would also be found in
    // level=10 or level=100.
    std::string tray = "level=" + std::to_string(r.paper) + ";";
    ipp_attribute_t* input = ippFindAttribute(reply.get(), "printer-input-tray", IPP_TAG_STRING);
    ASSERT_NE(input, nullptr);
    int size = 0;
    // An octet string comes with its length and need not end in a zero byte, so the text is built
    // from both.
    const void* value = ippGetOctetString(input, 0, &size);
    EXPECT_NE(
        std::string(static_cast<const char*>(value), static_cast<std::size_t>(size)).find(tray),
        std::string::npos);
  }
}

TEST(PrinterAttributes, NamesAreValidUtf8WithQuestionMarks) {
  // The first two escaped bytes form a valid character and are kept. The next byte is never valid
  // in UTF-8, and the last two begin a character that is cut short. Each of these three bytes
  // becomes its own question mark.
  fixture f("caf\xc3\xa9\xff\xe2\x82");
  ipp_ptr reply = f.Send(Request(IPP_OP_GET_PRINTER_ATTRIBUTES).get());
  EXPECT_EQ(Strings_Of(reply.get(), "printer-name"), std::vector<std::string>{"caf\xc3\xa9???"});
  EXPECT_EQ(Strings_Of(reply.get(), "printer-info"), std::vector<std::string>{"caf\xc3\xa9???"});
  EXPECT_EQ(Strings_Of(reply.get(), "printer-uri-supported"),
            std::vector<std::string>{printer_uri});
  EXPECT_EQ(Strings_Of(reply.get(), "printer-more-info"),
            std::vector<std::string>{"http://127.0.0.1:8631/"});
}

TEST(ListenAddress, ParsesAddressAndPort) {
  struct row {
    const char* text;
    bool ok;
    const char* host;
    int port;
    bool ipv6;
  };
  // A port alone means the loopback address. Otherwise the address must be numeric, with IPv6 in
  // brackets and a colon before the port. The port runs from 1 to 65535, and nothing may follow
  // it.
  const row rows[] = {
      {"8631", true, "127.0.0.1", 8631, false},
      {"0.0.0.0:631", true, "0.0.0.0", 631, false},
      {"[::1]:8631", true, "::1", 8631, true},
      {"", false, "", 0, false},
      {"0", false, "", 0, false},
      {"65536", false, "", 0, false},
      {"localhost:8631", false, "", 0, false},
      {"::1:8631", false, "", 0, false},
      {"[::1]8631", false, "", 0, false},
      {"1.2.3.4:", false, "", 0, false},
      {"8631x", false, "", 0, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.text);
    listen_address address;
    std::string error;
    ASSERT_EQ(Parse_Listen_Address(r.text, address, error), r.ok) << error;
    if (!r.ok) {
      // A refusal must quote the text it was given, even an empty one, which appears as a bare
      // pair of quotes. The address is not checked then.
      EXPECT_NE(error.find(std::string("\"") + r.text + "\""), std::string::npos) << error;
      continue;
    }
    EXPECT_EQ(address.host, r.host);
    EXPECT_EQ(address.port, r.port);
    EXPECT_EQ(address.ipv6, r.ipv6);
  }
}

TEST(ListenAddress, HostMustNameThisPrinter) {
  listen_address address;
  address.port = 8631;
  struct row {
    const char* host;
    bool ok;
  };
  // Letter case does not matter and the port may be left out, but a port that is given must be the
  // listener's, and a colon with nothing after it is refused. A foreign name fails even with the
  // right port.
  const row rows[] = {
      {"127.0.0.1:8631", true},  {"localhost:8631", true},     {"LOCALHOST", true},
      {"10.0.0.5:8631", true},  // the address the client reached
      {"127.0.0.1:9999", false}, {"evil.example:8631", false}, {"", false},
      {"[::1]:8631", false},     {"127.0.0.1:", false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.host);
    EXPECT_EQ(Host_Names_Printer(r.host, address, "10.0.0.5"), r.ok);
  }
}

TEST(NetworkJobName, FollowsTheConsolesRules) {
  struct row {
    const char* name;
    bool ok;
  };
  // The limit is 20 bytes: the first long name has exactly 20 and the second, with one more dot,
  // has 21. The names consumables.txt and waitqueue.txt are refused although their length and
  // characters would pass. Bytes beyond ASCII are allowed, but spaces, tabs and slashes are not.
  const row rows[] = {
      {"notes.txt", true},
      {"a", true},
      {"", false},
      {"twenty-one-bytes.txt", true},
      {"twenty-one-bytes..txt", false},
      {"a b", false},
      {"a/b", false},
      {"tab\there", false},
      {".", false},
      {"..", false},
      {"consumables.txt", false},
      {"waitqueue.txt", false},
      {"caf\xc3\xa9", true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(Is_Network_Job_Name(r.name), r.ok);
  }
}

}  // namespace
