// The IPP request handler: reads the request through libcups's reader,
// checks it in RFC 8011's order (version, request-id, attributes-charset
// then attributes-natural-language, the operation, its target), runs the
// operation and writes the reply through libcups's writer into a string.
#include "net/ipp_service.h"

#include <cups/cups.h>
#include <cups/ipp.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include "os/fd_guard.h"
#include "print/page_model.h"

namespace {

// The page as the page model lays it out: 30 columns at 10 characters an
// inch, 10 lines at 6 lines an inch, in hundredths of a millimetre.
constexpr const char* media_name = "custom_netprinter-page_3x1.67in";
// 30 columns at 10 an inch make 3 inches, and 3 x 2540 gives 7620.
constexpr int media_width = 7620;
// Taken from the rounded 1.67 inches of media_name: 1.67 x 2540 is 4241.8, kept as 4242. The exact
// 10/6 inch would give 4233 and no longer match the name, so the name and both sizes change
// together.
constexpr int media_length = 4242;

constexpr int pages_per_minute = 60;
// Serves twice in Get_Printer_Attributes: reported as marker-low-levels and used as the threshold
// of marker-supply-low-report, so clients see the same limit the printer applies.
constexpr int ink_low_percent = 10;
// The low report starts below this count: 9 sheets are low, 10 are not.
constexpr int paper_low_sheets = 10;

// Both the filter in Check_Request and the operations-supported value come from this list. An
// entry added here also needs its case in ipp_service::Answer, whose default branch does nothing.
constexpr std::array<int, 8> operations = {
    IPP_OP_PRINT_JOB,  IPP_OP_VALIDATE_JOB,       IPP_OP_CREATE_JOB, IPP_OP_SEND_DOCUMENT,
    IPP_OP_CANCEL_JOB, IPP_OP_GET_JOB_ATTRIBUTES, IPP_OP_GET_JOBS,   IPP_OP_GET_PRINTER_ATTRIBUTES};

struct ipp_deleter {
  void operator()(ipp_t* ipp) const { ippDelete(ipp); }
};
using ipp_ptr = std::unique_ptr<ipp_t, ipp_deleter>;

// ippCreateRequestedArray may return null, which the code reads as "every attribute"; unique_ptr
// does not call the deleter for a null pointer, so that case needs no test.
struct array_deleter {
  void operator()(cups_array_t* array) const { cupsArrayDelete(array); }
};
using array_ptr = std::unique_ptr<cups_array_t, array_deleter>;

// The reader's source: the body, with the bytes of the attributes counted
// so that a request cannot hold the reader for ever.
struct attribute_source {
  const body_reader* read = nullptr;
  std::size_t taken = 0;
};

// Callback of ippReadIO. It clips each read to what is left of the cap, so the count can reach the
// cap but not pass it; the next call then returns -1 and the reading of the request fails. End of
// input (0) and errors (negative) go to libcups unchanged and are not counted.
ssize_t Read_Attributes(void* context, ipp_uchar_t* buffer, size_t size) {
  auto& source = *static_cast<attribute_source*>(context);
  if (source.taken >= request_attributes_bytes_cap) return -1;
  size = std::min(size, request_attributes_bytes_cap - source.taken);
  std::ptrdiff_t got = (*source.read)(buffer, size);
  if (got > 0) source.taken += static_cast<std::size_t>(got);
  return got;
}

// Callback of ippWriteIO. The bytes are appended by length, so zero bytes inside the binary reply
// survive, and returning the full size tells libcups that nothing is left to send again.
ssize_t Write_To_String(void* context, ipp_uchar_t* buffer, size_t size) {
  static_cast<std::string*>(context)->append(reinterpret_cast<const char*>(buffer), size);
  return static_cast<ssize_t>(size);
}

// Text as IPP may carry it: valid UTF-8 without control characters, at most
// 127 bytes; each byte that is not part of a valid character shows as '?'.
std::string Shown_Text(std::string_view text) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size() && out.size() < 127) {
    auto lead = static_cast<unsigned char>(text[at]);
    // The lead byte gives the length of the character: 0xxxxxxx is 1, 110xxxxx is 2, 1110xxxx is
    // 3, 11110xxx is 4. Anything else, such as a stray continuation byte, gets 0 and counts as
    // invalid.
    std::size_t length = lead < 0x80         ? 1
                         : (lead >> 5) == 6  ? 2
                         : (lead >> 4) == 14 ? 3
                         : (lead >> 3) == 30 ? 4
                                             : 0;
    // A character cut off by the end of the text is invalid; testing this first also keeps the
    // loop below from reading past the end.
    bool valid = length != 0 && at + length <= text.size();
    for (std::size_t i = 1; valid && i < length; ++i)
      valid = (static_cast<unsigned char>(text[at + i]) & 0xC0) == 0x80;
    // 0xC0 and 0xC1 could only start an overlong form of an ASCII character.
    if (valid && length == 2) valid = lead >= 0xC2;
    if (valid && length == 3) {
      auto second = static_cast<unsigned char>(text[at + 1]);
      // After 0xE0 a second byte under 0xA0 would be an overlong form; after 0xED one from 0xA0 up
      // would encode a UTF-16 surrogate, which UTF-8 does not allow.
      valid = !(lead == 0xE0 && second < 0xA0) && !(lead == 0xED && second >= 0xA0);
    }
    if (valid && length == 4) {
      auto second = static_cast<unsigned char>(text[at + 1]);
      // The same for four bytes: 0xF0 with a second byte under 0x90 is overlong, and 0xF4 with one
      // from 0x90 up, or a larger lead, lies beyond U+10FFFF.
      valid = lead <= 0xF4 && !(lead == 0xF0 && second < 0x90) && !(lead == 0xF4 && second >= 0x90);
    }
    if (valid && length == 1 && (lead < 0x20 || lead == 0x7F)) valid = false;
    // Two cases meet here. An invalid byte becomes one '?' and the scan moves on by that single
    // byte, so C3 28 gives "?(". A valid character that no longer fits ends the text: with 126
    // bytes out, a two-byte character would make 128, so it is dropped whole instead of being
    // split.
    if (!valid || out.size() + length > 127) {
      if (!valid) out += '?';
      at += valid ? length : 1;
      if (valid) break;
      continue;
    }
    out.append(text.substr(at, length));
    at += length;
  }
  return out;
}

// Order of the array Get_Jobs builds for itself; cupsArrayFind uses the same function, so names
// match exactly and by case.
int Compare_Names(void* a, void* b, void* /*data*/) {
  return std::strcmp(static_cast<const char*>(a), static_cast<const char*>(b));
}

// A null array means the client asked for everything.
bool Wanted(cups_array_t* requested, const char* name) {
  return requested == nullptr || cupsArrayFind(requested, const_cast<char*>(name)) != nullptr;
}

// Filter for ippCopyAttributes: a nonzero result copies the attribute. The context is the array of
// requested names, which may be null.
int Copy_If_Wanted(void* context, ipp_t* /*destination*/, ipp_attribute_t* attribute) {
  return Wanted(static_cast<cups_array_t*>(context), ippGetName(attribute)) ? 1 : 0;
}

// No default branch: the return after the switch is reached only by a value outside the listed
// ones. The same holds for the two functions below.
const char* End_Reason(port_end how) {
  switch (how) {
    case port_end::completed: return "job-completed-successfully";
    case port_end::canceled: return "job-canceled-by-user";
    case port_end::canceled_at_device: return "job-canceled-at-device";
    case port_end::aborted: return "aborted-by-system";
  }
  return "none";
}

// Both kinds of cancellation share one job-state; what tells them apart for the client is the
// reason and the message.
ipp_jstate_t End_State(port_end how) {
  switch (how) {
    case port_end::completed: return IPP_JSTATE_COMPLETED;
    case port_end::canceled:
    case port_end::canceled_at_device: return IPP_JSTATE_CANCELED;
    case port_end::aborted: return IPP_JSTATE_ABORTED;
  }
  return IPP_JSTATE_ABORTED;
}

const char* End_Message(port_end how) {
  switch (how) {
    case port_end::completed: return "Printed.";
    case port_end::canceled: return "Canceled by its user.";
    case port_end::canceled_at_device: return "Stopped at the printer.";
    case port_end::aborted: return "Aborted by the printer.";
  }
  return "";
}

}  // namespace

// One request's exchange: the request read, the reply being built.
struct ipp_exchange {
  ipp_service& service;
  std::string host;
  const body_reader& read;
  // Neither pointer is owned here: Answer holds both messages and frees them after the exchange.
  // Add_Job_Attributes points response at another message for a moment, so helpers that write to
  // response follow it there.
  ipp_t* request = nullptr;
  ipp_t* response = nullptr;
  // True once part of the body may still be waiting, or its reading failed. Answer then skips its
  // own probe and passes the flag on in the reply.
  bool body_left_unread = false;

  std::string Printer_Uri() const { return "ipp://" + host + "/ipp/print"; }
  std::string Job_Uri(std::uint64_t id) const { return Printer_Uri() + "/" + std::to_string(id); }
  std::string More_Info() const { return "http://" + host + "/"; }

  // The message goes through Shown_Text, so the client sees at most 127 bytes of it.
  // Admit_Document and Send_Document read it back from the reply to store it as the message of an
  // aborted job, so a refusal has to pass here before the job is ended.
  void Status(ipp_status_t status, const std::string& message = {}) {
    ippSetStatusCode(response, status);
    if (!message.empty())
      ippAddString(response, IPP_TAG_OPERATION, IPP_TAG_TEXT, "status-message", nullptr,
                   Shown_Text(message).c_str());
  }

  // An operation attribute of one of the given types, or null.
  ipp_attribute_t* Operation_Attribute(const char* name) const {
    // The walk uses the cursor kept inside the request, so calling this from within another walk
    // over the same request would disturb that walk. The first match by name wins, whatever its
    // type or count; callers test those themselves.
    for (ipp_attribute_t* attr = ippFirstAttribute(request); attr != nullptr;
         attr = ippNextAttribute(request)) {
      if (ippGetGroupTag(attr) != IPP_TAG_OPERATION) continue;
      // Separators between groups carry no name, hence the null test before strcmp.
      const char* found = ippGetName(attr);
      if (found != nullptr && std::strcmp(found, name) == 0) return attr;
    }
    return nullptr;
  }

  // Empty when the attribute is missing, has several values or is neither a name nor a text. Most
  // callers turn that into "" with value_or, so a malformed user name is handled like a missing
  // one.
  std::optional<std::string> Name_Value(const char* name) const {
    ipp_attribute_t* attr = Operation_Attribute(name);
    if (attr == nullptr || ippGetCount(attr) != 1) return std::nullopt;
    ipp_tag_t tag = ippGetValueTag(attr);
    if (tag != IPP_TAG_NAME && tag != IPP_TAG_NAMELANG && tag != IPP_TAG_TEXT &&
        tag != IPP_TAG_TEXTLANG)
      return std::nullopt;
    const char* value = ippGetString(attr, 0, nullptr);
    return value == nullptr ? std::string() : std::string(value);
  }

  void Unsupported(ipp_attribute_t* attr) {
    ippCopyAttribute(response, attr, 0);
    ippSetGroupTag(response, &attr, IPP_TAG_UNSUPPORTED_GROUP);
  }

  // The checks every request passes first. False with the reply's status
  // set when it fails one.
  bool Check_Request();
  // The job a job operation names (job-id with printer-uri, or job-uri).
  bool Target_Job(std::uint64_t& id);
  // The user, the format and the queue's room of a job's creation. False
  // with the reply's status set when one fails.
  bool Check_Job_Request(std::string& user, bool with_document);
  // Reads the document into an unnamed file, estimating it as it comes.
  // False with the reply's status set when it cannot be taken.
  bool Read_Document(fd_guard& file, page_layout& layout, std::int64_t& bytes);
  // Admits the document of the job with the given record (already in the
  // service's open jobs); ends it as refused when the printer refuses it.
  // A created job refused so ends aborted; a Print-Job's leaves no trace.
  void Admit_Document(std::uint64_t id, const std::string& user,
                      const std::vector<std::string>& names, bool created);
  // Moves an open job to the ended ones. Under the service's lock.
  void End_Open_Job(std::map<std::uint64_t, network_job>::iterator found, int state,
                    const char* reason, const std::string& message) REQUIRES(service.lock_);

  void Print_Job();
  void Validate_Job();
  void Create_Job();
  void Send_Document();
  void Cancel_Job();
  void Get_Job_Attributes();
  void Get_Jobs();
  void Get_Printer_Attributes();

  // The place is taken as the number of jobs ahead: 0 for the job at the head of the queue, below
  // 0 for one that is not in it.
  void Add_Job_Attributes(const network_job& job, int intervening, cups_array_t* requested);
  void Add_Job_Summary(const network_job& job, int intervening);
  // The jobs the printer knows now: the queue's (consoles' and network's),
  // the created ones, then the ended ones (newest first). Each comes with its
  // place in the queue (-1 when it is not in it).
  std::vector<std::pair<network_job, int>> Jobs(bool open, bool ended);
};

// Each failed check sets its status and returns at once, so the reply names the first problem
// found and carries a single status-message. Later code relies on what passed here: an operation
// from the list, and a usable printer-uri or, for job operations, job-uri.
bool ipp_exchange::Check_Request() {
  int minor = 0;
  int major = ippGetVersion(request, &minor);
  if (major < 1 || major > 2) {
    Status(IPP_STATUS_ERROR_VERSION_NOT_SUPPORTED, "This printer speaks IPP 1.x and 2.x.");
    return false;
  }
  if (ippGetRequestId(request) <= 0) {
    Status(IPP_STATUS_ERROR_BAD_REQUEST, "The request-id must be above 0.");
    return false;
  }
  // attributes-charset, then attributes-natural-language, first of the
  // operation attributes.
  ipp_attribute_t* charset = ippFirstAttribute(request);
  // Continues from the cursor ippFirstAttribute has just set; no other walk over the request may
  // come between the two calls.
  ipp_attribute_t* language = ippNextAttribute(request);
  const char* charset_name = charset == nullptr ? nullptr : ippGetName(charset);
  const char* language_name = language == nullptr ? nullptr : ippGetName(language);
  if (charset == nullptr || charset_name == nullptr ||
      std::strcmp(charset_name, "attributes-charset") != 0 ||
      ippGetGroupTag(charset) != IPP_TAG_OPERATION || ippGetValueTag(charset) != IPP_TAG_CHARSET ||
      ippGetCount(charset) != 1) {
    Status(IPP_STATUS_ERROR_BAD_REQUEST, "attributes-charset must come first.");
    return false;
  }
  if (language == nullptr || language_name == nullptr ||
      std::strcmp(language_name, "attributes-natural-language") != 0 ||
      ippGetGroupTag(language) != IPP_TAG_OPERATION ||
      ippGetValueTag(language) != IPP_TAG_LANGUAGE || ippGetCount(language) != 1) {
    Status(IPP_STATUS_ERROR_BAD_REQUEST, "attributes-natural-language must come second.");
    return false;
  }
  // us-ascii passes beside utf-8 because each ASCII text is also valid UTF-8. The comparison
  // ignores case.
  const char* charset_value = ippGetString(charset, 0, nullptr);
  if (charset_value == nullptr ||
      (strcasecmp(charset_value, "utf-8") != 0 && strcasecmp(charset_value, "us-ascii") != 0)) {
    Status(IPP_STATUS_ERROR_CHARSET, "This printer takes utf-8 only.");
    return false;
  }
  // The byte cap in Read_Attributes bounds the size of the request, this one the number of its
  // attributes, since many tiny ones fit into few bytes. The walk starts again at the first
  // attribute.
  std::size_t count = 0;
  for (ipp_attribute_t* attr = ippFirstAttribute(request); attr != nullptr;
       attr = ippNextAttribute(request))
    ++count;
  if (count > request_attributes_count_cap) {
    Status(IPP_STATUS_ERROR_REQUEST_VALUE, "Too many attributes.");
    return false;
  }
  int op = ippGetOperation(request);
  if (std::find(operations.begin(), operations.end(), op) == operations.end()) {
    Status(IPP_STATUS_ERROR_OPERATION_NOT_SUPPORTED, "This printer does not offer that operation.");
    return false;
  }
  ipp_attribute_t* printer_uri = Operation_Attribute("printer-uri");
  ipp_attribute_t* job_uri = Operation_Attribute("job-uri");
  // These three name an existing job and may do so by job-uri alone. For the other operations
  // job-uri is not considered, so a Get-Jobs without printer-uri fails below. When both are
  // present, printer-uri wins, and Target_Job makes the same choice.
  bool job_operation =
      op == IPP_OP_SEND_DOCUMENT || op == IPP_OP_CANCEL_JOB || op == IPP_OP_GET_JOB_ATTRIBUTES;
  ipp_attribute_t* target = printer_uri != nullptr ? printer_uri
                            : job_operation        ? job_uri
                                                   : nullptr;
  if (target == nullptr || ippGetValueTag(target) != IPP_TAG_URI || ippGetCount(target) != 1) {
    Status(IPP_STATUS_ERROR_BAD_REQUEST, "The request names no printer-uri.");
    return false;
  }
  const char* uri = ippGetString(target, 0, nullptr);
  // httpSeparateURI gets the size of each buffer and reports a part that does not fit as an error.
  // Statuses below HTTP_URI_STATUS_OK are errors; those above it are warnings, such as a missing
  // scheme, and go on to the path test.
  std::array<char, 32> scheme{};
  std::array<char, 256> userpass{};
  std::array<char, 256> hostname{};
  std::array<char, 1024> resource{};
  int port = 0;
  if (uri == nullptr ||
      httpSeparateURI(HTTP_URI_CODING_ALL, uri, scheme.data(), static_cast<int>(scheme.size()),
                      userpass.data(), static_cast<int>(userpass.size()), hostname.data(),
                      static_cast<int>(hostname.size()), &port, resource.data(),
                      static_cast<int>(resource.size())) < HTTP_URI_STATUS_OK) {
    Status(IPP_STATUS_ERROR_BAD_REQUEST, "The printer-uri is malformed.");
    return false;
  }
  // The path alone decides; the host and port of the URI are split off but not compared.
  std::string_view path = resource.data();
  bool names_printer = path == "/ipp/print";
  // A longer path counts only when the target is the job-uri; a printer-uri has to be /ipp/print
  // exactly. A job-uri that is just /ipp/print passes here and is refused in Target_Job, because
  // "print" is not a number.
  bool names_job = target == job_uri && path.starts_with("/ipp/print/");
  if (!names_printer && !names_job) {
    Status(IPP_STATUS_ERROR_NOT_FOUND, "No such printer here: it is /ipp/print.");
    return false;
  }
  return true;
}

// Runs after Check_Request, which has made sure that a job operation without printer-uri has a
// job-uri with one URI value. It settles the number only; whether such a job exists is for the
// caller to find out.
bool ipp_exchange::Target_Job(std::uint64_t& id) {
  ipp_attribute_t* job_id = Operation_Attribute("job-id");
  if (Operation_Attribute("printer-uri") != nullptr) {
    // With printer-uri the job must be named by a single positive integer; a job-uri sent along is
    // not looked at.
    if (job_id == nullptr || ippGetValueTag(job_id) != IPP_TAG_INTEGER ||
        ippGetCount(job_id) != 1 || ippGetInteger(job_id, 0) <= 0) {
      Status(IPP_STATUS_ERROR_BAD_REQUEST, "The request names no job-id.");
      return false;
    }
    id = static_cast<std::uint64_t>(ippGetInteger(job_id, 0));
    return true;
  }
  const char* uri = ippGetString(Operation_Attribute("job-uri"), 0, nullptr);
  // A null value becomes empty text, which has no slash, yields no digits and so ends in the
  // refusal below.
  std::string_view text = uri == nullptr ? "" : uri;
  std::size_t slash = text.rfind('/');
  std::string_view digits = slash == std::string_view::npos ? "" : text.substr(slash + 1);
  id = 0;
  for (char c : digits) {
    // The bound is tested before the multiplication, so the largest result is 100000000 x 10 + 9 =
    // 1000000009, which still fits the 32-bit job-id of IPP. "42" goes 0, 4, 42; "12x" falls back
    // to 0, which stands for "no job".
    if (c < '0' || c > '9' || id > 100'000'000) {
      id = 0;
      break;
    }
    id = id * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (id == 0) {
    Status(IPP_STATUS_ERROR_BAD_REQUEST, "The job-uri names no job.");
    return false;
  }
  return true;
}

// Shared by Print-Job, Validate-Job, Create-Job and Send-Document. Create-Job passes false because
// the attributes of the document come later, with Send-Document. The user is filled in before any
// check, and the port is asked last, once the request itself is acceptable.
bool ipp_exchange::Check_Job_Request(std::string& user, bool with_document) {
  user = Name_Value("requesting-user-name").value_or("");
  if (with_document) {
    ipp_attribute_t* compression = Operation_Attribute("compression");
    const char* value = compression == nullptr ? nullptr : ippGetString(compression, 0, nullptr);
    // A missing compression is fine; one that is present must say "none".
    if (compression != nullptr && (value == nullptr || std::strcmp(value, "none") != 0)) {
      Unsupported(compression);
      Status(IPP_STATUS_ERROR_COMPRESSION_NOT_SUPPORTED, "This printer takes no compression.");
      return false;
    }
    ipp_attribute_t* format = Operation_Attribute("document-format");
    // No document-format is accepted as well. Both accepted types take the same way through the
    // layout, so the choice changes nothing later.
    if (format != nullptr) {
      const char* type = ippGetString(format, 0, nullptr);
      if (ippGetValueTag(format) != IPP_TAG_MIMETYPE || type == nullptr ||
          (strcasecmp(type, "text/plain") != 0 &&
           strcasecmp(type, "application/octet-stream") != 0)) {
        Unsupported(format);
        Status(IPP_STATUS_ERROR_DOCUMENT_FORMAT_NOT_SUPPORTED,
               "This printer prints text/plain and application/octet-stream.");
        return false;
      }
    }
  }
  // A first answer, before any document is read. The queue may change until the document is in, so
  // Admit_Document handles the same verdicts again.
  port_answer answer = service.options_.port->Check_User_And_Room(user);
  switch (answer.verdict) {
    case port_verdict::accepted: return true;
    case port_verdict::forbidden: Status(IPP_STATUS_ERROR_FORBIDDEN, answer.reason); return false;
    case port_verdict::busy: Status(IPP_STATUS_ERROR_BUSY, answer.reason); return false;
    case port_verdict::not_possible:
      Status(IPP_STATUS_ERROR_NOT_POSSIBLE, answer.reason);
      return false;
    case port_verdict::failed: Status(IPP_STATUS_ERROR_INTERNAL, answer.reason); return false;
  }
  return false;
}

// Each block is counted, laid out, compared with the supplies and only then written, so a document
// that is too large or needs too much is refused as soon as that shows. On a failure, bytes holds
// what had come so far and body_left_unread is set; on success the body has been read to its end.
bool ipp_exchange::Read_Document(fd_guard& file, page_layout& layout, std::int64_t& bytes) {
  Env& env = *service.options_.env;
  // An anonymous file in memory: it has no path to clean up and goes away with its last
  // descriptor. MFD_CLOEXEC keeps it out of programs started by this process.
  file = fd_guard(memfd_create("netprinter-document", MFD_CLOEXEC));
  if (file.get() < 0) {
    body_left_unread = true;
    Status(IPP_STATUS_ERROR_INTERNAL, "The printer has no room for the document.");
    return false;
  }
  // One snapshot for the whole document. Ink or paper used while it arrives is not seen here;
  // Admit is asked after the reading is done.
  port_view view = service.options_.port->View();
  std::vector<unsigned char> buffer(std::size_t{1} << 16);
  bytes = 0;
  for (;;) {
    // 0 is the end of the body, a negative value a failure. They must stay apart, or a broken
    // transfer would print as a complete document.
    std::ptrdiff_t got = read(buffer.data(), buffer.size());
    if (got == 0) break;
    if (got < 0) {
      body_left_unread = true;
      Status(IPP_STATUS_ERROR_BAD_REQUEST, "The document did not arrive whole.");
      return false;
    }
    bytes += got;
    // Tested before the block is written, so the file does not grow past the cap. Exactly the cap
    // is allowed.
    if (bytes > document_bytes_cap) {
      body_left_unread = true;
      Status(IPP_STATUS_ERROR_REQUEST_ENTITY, "The document is over 16 MiB.");
      return false;
    }
    auto size = static_cast<std::size_t>(got);
    // The layout carries its state from block to block, so a block may end anywhere in the text.
    Layout_Block(layout, buffer.data(), size);
    int ink = Clamp_Count(layout.ink);
    // Breaks separate pages, so there is one more page than breaks: 0 breaks are 1 page, 2 breaks
    // are 3.
    int pages = Clamp_Count(layout.page_breaks + 1);
    if (ink > view.ink || pages > view.paper) {
      // Whatever else comes can only need more.
      body_left_unread = true;
      Status(IPP_STATUS_ERROR_NOT_POSSIBLE, Shortage_Reason(ink, pages, view.ink, view.paper));
      return false;
    }
    // A write may take only part of the block, so the loop goes on from where it stopped. A result
    // of 0 counts as a failure, otherwise the loop could spin for ever.
    for (std::size_t done = 0; done < size;) {
      ssize_t wrote = env.Write(file.get(), buffer.data() + done, size - done);
      if (wrote <= 0) {
        body_left_unread = true;
        Status(IPP_STATUS_ERROR_INTERNAL, "The printer has no room for the document.");
        return false;
      }
      done += static_cast<std::size_t>(wrote);
    }
  }
  return true;
}

void ipp_exchange::End_Open_Job(std::map<std::uint64_t, network_job>::iterator found, int state,
                                const char* reason, const std::string& message) {
  // The copy has to come before the erase, which invalidates the iterator and the record behind
  // it.
  network_job job = found->second;
  service.open_jobs_.erase(found);
  job.state = state;
  job.reasons = {reason};
  job.message = message;
  job.awaiting_document = false;
  job.receiving = false;
  job.completed_at = service.Up_Time();
  // The newest job goes to the back and the oldest leaves at the front once the limit is passed;
  // Jobs walks the list backwards to show the newest first.
  service.ended_jobs_.push_back(job);
  while (service.ended_jobs_.size() > ended_job_limit) service.ended_jobs_.pop_front();
}

// Runs without the service's lock while it reads and while it calls the port, since the port's
// events (Job_Started, Job_Ended) take that same lock. The record must be marked as receiving
// beforehand, so that Sweep and Cancel_Job leave it alone. Afterwards the lock is taken to bring
// the record up to date.
void ipp_exchange::Admit_Document(std::uint64_t id, const std::string& user,
                                  const std::vector<std::string>& names, bool created) {
  fd_guard file;
  page_layout layout;
  std::int64_t bytes = 0;
  bool read_whole = Read_Document(file, layout, bytes);
  port_answer answer;
  if (read_whole) {
    port_request job;
    job.id = id;
    job.user = user;
    job.names = names;
    job.document_fd = file.Release();
    // The same figures Read_Document compared with the supplies. An empty document has no breaks
    // and still counts as one page.
    job.ink = Clamp_Count(layout.ink);
    job.pages = Clamp_Count(layout.page_breaks + 1);
    answer = service.options_.port->Admit(std::move(job));
    switch (answer.verdict) {
      // The OK status is not set here but at the end, after the record has been found and updated.
      case port_verdict::accepted: break;
      case port_verdict::forbidden: Status(IPP_STATUS_ERROR_FORBIDDEN, answer.reason); break;
      case port_verdict::busy: Status(IPP_STATUS_ERROR_BUSY, answer.reason); break;
      case port_verdict::not_possible: Status(IPP_STATUS_ERROR_NOT_POSSIBLE, answer.reason); break;
      case port_verdict::failed: Status(IPP_STATUS_ERROR_INTERNAL, answer.reason); break;
    }
  }
  bool accepted = read_whole && answer.verdict == port_verdict::accepted;
  network_job record;
  {
    // The record is looked up by id: the lock was free in the meantime, and the printer may have
    // started or even finished the job.
    mutex_lock hold(service.lock_);
    auto found = service.open_jobs_.find(id);
    network_job* job = found == service.open_jobs_.end() ? nullptr : &found->second;
    if (job == nullptr && accepted) {
      // Printed and ended already, between its admission and this.
      auto ended = std::find_if(service.ended_jobs_.begin(), service.ended_jobs_.end(),
                                [id](const network_job& each) { return each.id == id; });
      if (ended != service.ended_jobs_.end()) job = &*ended;
    }
    if (job == nullptr) return;
    job->bytes = bytes;
    if (accepted) {
      job->awaiting_document = false;
      job->receiving = false;
      // The port returns the name it settled on from the offered ones; it replaces the provisional
      // one, so lists show the job under that name.
      job->name = answer.name;
      job->pages = Clamp_Count(layout.page_breaks + 1);
      // Job_Started may have run already and set its own reason and message; only a job still
      // pending is given the queued ones.
      if (job->state == IPP_JSTATE_PENDING) {
        job->reasons = {"job-queued"};
        job->message = "Waiting for the printer.";
      }
      // Copied under the lock, so the summary below can be written after the lock is released.
      record = *job;
    } else if (created) {
      const char* message =
          ippGetString(ippFindAttribute(response, "status-message", IPP_TAG_TEXT), 0, nullptr);
      // The iterator is valid here: without acceptance a record can only have come from the open
      // jobs, and a missing one has returned above.
      End_Open_Job(found, IPP_JSTATE_ABORTED, "aborted-by-system",
                   message == nullptr ? "Refused by the printer." : message);
      return;
    } else {
      // A refused Print-Job leaves no trace among the jobs.
      service.open_jobs_.erase(found);
      return;
    }
  }
  ippSetStatusCode(response, IPP_STATUS_OK);
  // With -1 the summary leaves out number-of-intervening-jobs.
  Add_Job_Summary(record, -1);
}

void ipp_exchange::Print_Job() {
  std::string user;
  // Refused before any of the document is read. Setting the flag spares Answer a probe that would
  // take a byte of it.
  if (!Check_Job_Request(user, true)) {
    body_left_unread = true;
    return;
  }
  std::vector<std::string> names;
  // In order of preference: with both given, the document's name comes first and is also the
  // provisional name of the job.
  for (const char* name : {"document-name", "job-name"})
    if (auto value = Name_Value(name)) names.push_back(*value);
  std::uint64_t id = 0;
  {
    // The job is recorded before its document is read, so it has an id and shows up in lists as
    // incoming. The reference into the map is used under the lock only.
    mutex_lock hold(service.lock_);
    id = service.next_id_++;
    network_job& job = service.open_jobs_[id];
    job.id = id;
    job.user = user;
    job.name = names.empty() ? "" : names.front();
    job.state = IPP_JSTATE_PENDING;
    job.reasons = {"job-incoming"};
    job.created_at = service.Up_Time();
    job.awaiting_document = true;
    // Keeps Sweep from timing the job out during a slow transfer and makes Cancel_Job answer that
    // the document is arriving.
    job.receiving = true;
    job.created_tick = service.options_.env->Tick_Ms();
  }
  Admit_Document(id, user, names, false);
}

void ipp_exchange::Validate_Job() {
  std::string user;
  // The same checks as for Print-Job, with no record made and no id used up.
  if (Check_Job_Request(user, true)) Status(IPP_STATUS_OK);
}

void ipp_exchange::Create_Job() {
  std::string user;
  // The record is made only after the port has agreed to the user and the room, so a refused
  // request uses up no id.
  if (!Check_Job_Request(user, false)) return;
  network_job record;
  {
    mutex_lock hold(service.lock_);
    std::uint64_t id = service.next_id_++;
    network_job& job = service.open_jobs_[id];
    job.id = id;
    job.user = user;
    job.name = Name_Value("job-name").value_or("");
    job.state = IPP_JSTATE_PENDING;
    job.reasons = {"job-incoming"};
    job.message = "Waiting for its document.";
    job.created_at = service.Up_Time();
    job.awaiting_document = true;
    // Sweep measures the wait for the document from this tick. As receiving is not set here, the
    // job can time out until Send_Document claims it.
    job.created_tick = service.options_.env->Tick_Ms();
    record = job;
  }
  Status(IPP_STATUS_OK);
  Add_Job_Summary(record, -1);
}

void ipp_exchange::Send_Document() {
  // Set up front because each early return below leaves the document unread; it is cleared just
  // before Admit_Document starts to read.
  body_left_unread = true;
  std::uint64_t id = 0;
  if (!Target_Job(id)) return;
  ipp_attribute_t* last = Operation_Attribute("last-document");
  if (last == nullptr || ippGetValueTag(last) != IPP_TAG_BOOLEAN || ippGetCount(last) != 1) {
    Status(IPP_STATUS_ERROR_BAD_REQUEST, "Send-Document needs last-document.");
    return;
  }
  // Since a job holds a single document, that one must also be the last. The job stays open after
  // this refusal and may still get its document until it times out.
  if (!ippGetBoolean(last, 0)) {
    Status(IPP_STATUS_ERROR_MULTIPLE_JOBS_NOT_SUPPORTED, "A job takes one document.");
    return;
  }
  std::string user = Name_Value("requesting-user-name").value_or("");
  std::string created_name;
  {
    mutex_lock hold(service.lock_);
    auto found = service.open_jobs_.find(id);
    if (found == service.open_jobs_.end()) {
      // Tells a job that has ended from one that is unknown. The list of ended jobs is bounded, so
      // a job dropped from it is reported as unknown.
      bool ended = std::any_of(service.ended_jobs_.begin(), service.ended_jobs_.end(),
                               [id](const network_job& job) { return job.id == id; });
      Status(ended ? IPP_STATUS_ERROR_NOT_POSSIBLE : IPP_STATUS_ERROR_NOT_FOUND,
             ended ? "The job has ended." : "No such job.");
      return;
    }
    network_job& job = found->second;
    if (job.user != user) {
      Status(IPP_STATUS_ERROR_NOT_AUTHORIZED, "Only the job's user may send its document.");
      return;
    }
    // Not awaiting means the document was taken; receiving means another request is bringing it
    // now. This test and the claim below happen under one lock, so of two simultaneous requests
    // just one goes on.
    if (!job.awaiting_document || job.receiving) {
      Status(IPP_STATUS_ERROR_NOT_POSSIBLE, "The job has its document.");
      return;
    }
    // Taken: the sweep leaves a job alone while its document comes.
    job.receiving = true;
    // The name is needed after the lock is released, when the reference may no longer be used.
    created_name = job.name;
  }
  if (!Check_Job_Request(user, true)) {
    // Refused before its document: the created job ends aborted.
    const char* message =
        ippGetString(ippFindAttribute(response, "status-message", IPP_TAG_TEXT), 0, nullptr);
    mutex_lock hold(service.lock_);
    // Looked up again because the lock was free during the checks, which call the port.
    auto found = service.open_jobs_.find(id);
    if (found != service.open_jobs_.end())
      End_Open_Job(found, IPP_JSTATE_ABORTED, "aborted-by-system",
                   message == nullptr ? "Refused by the printer." : message);
    return;
  }
  // The document's own name is preferred, then the one given at creation; the list stays empty
  // when there is neither.
  std::vector<std::string> names;
  if (auto value = Name_Value("document-name")) names.push_back(*value);
  if (!created_name.empty()) names.push_back(created_name);
  body_left_unread = false;
  Admit_Document(id, user, names, true);
}

// Three outcomes for an open job: one without a document ends right here, one whose document is
// arriving is left alone, and one the printer has is canceled through the port. In the last case
// Job_Ended moves the record, not this method.
void ipp_exchange::Cancel_Job() {
  std::uint64_t id = 0;
  if (!Target_Job(id)) return;
  std::string user = Name_Value("requesting-user-name").value_or("");
  bool ask_printer = false;
  {
    mutex_lock hold(service.lock_);
    auto found = service.open_jobs_.find(id);
    if (found == service.open_jobs_.end()) {
      bool ended = std::any_of(service.ended_jobs_.begin(), service.ended_jobs_.end(),
                               [id](const network_job& job) { return job.id == id; });
      // Console jobs are known by the ids Jobs gave them at its latest listing of the queue, so
      // they get an answer of their own instead of "No such job."
      bool console = std::any_of(service.console_ids_.begin(), service.console_ids_.end(),
                                 [id](const auto& entry) { return entry.second == id; });
      if (ended)
        Status(IPP_STATUS_ERROR_NOT_POSSIBLE, "The job has ended.");
      else if (console)
        Status(IPP_STATUS_ERROR_NOT_POSSIBLE, "A console's job is canceled at its console.");
      else
        Status(IPP_STATUS_ERROR_NOT_FOUND, "No such job.");
      return;
    }
    network_job& job = found->second;
    if (job.user != user) {
      Status(IPP_STATUS_ERROR_NOT_AUTHORIZED, "Only the job's user may cancel it.");
      return;
    }
    if (job.awaiting_document && !job.receiving) {
      // Created, no document: it ends here, the printer never knew it.
      End_Open_Job(found, IPP_JSTATE_CANCELED, "job-canceled-by-user",
                   End_Message(port_end::canceled));
    } else if (job.awaiting_document) {
      Status(IPP_STATUS_ERROR_NOT_POSSIBLE, "The job's document is arriving.");
      return;
    } else {
      // Set before the port is asked: Job_Ended can run before Cancel returns, and it uses this
      // flag to tell a cancellation by the user from one made at the printer.
      job.cancel_asked = true;
      ask_printer = true;
    }
  }
  // Called without the lock, which the port's events need. When the port declines, the flag is
  // taken back if the job is still open, so that a later stop at the device is not put down to the
  // user.
  if (ask_printer && !service.options_.port->Cancel(id)) {
    mutex_lock hold(service.lock_);
    auto found = service.open_jobs_.find(id);
    if (found != service.open_jobs_.end()) found->second.cancel_asked = false;
    Status(IPP_STATUS_ERROR_NOT_POSSIBLE, "The job has ended.");
    return;
  }
  Status(IPP_STATUS_OK);
}

std::vector<std::pair<network_job, int>> ipp_exchange::Jobs(bool open, bool ended) {
  std::vector<std::pair<network_job, int>> jobs;
  port_view view;
  // Taken before the lock, so the port is not called while it is held. The view can therefore lag
  // behind the records a little, which the steps below make up for.
  if (open) view = service.options_.port->View();
  mutex_lock hold(service.lock_);
  if (open) {
    // Rebuilt from the queue on each listing: a console job still in it keeps its id, and one that
    // has left is dropped when this map replaces console_ids_.
    std::map<std::uint64_t, std::uint64_t> still;
    std::vector<std::uint64_t> listed;
    // Counts each entry of the queue, including one without a record here. After the loop it
    // equals the length of the queue, so pending jobs not found in the view are placed behind all
    // of it.
    int place = 0;
    for (const port_job& entry : view.queue) {
      if (entry.network_id != 0) {
        auto found = service.open_jobs_.find(entry.network_id);
        if (found != service.open_jobs_.end()) {
          network_job job = found->second;
          // The view may show the job printing before Job_Started has been noted. Only the copy is
          // changed; the record waits for its event.
          if (entry.printing && job.state == IPP_JSTATE_PENDING) job.state = IPP_JSTATE_PROCESSING;
          jobs.emplace_back(job, place);
          listed.push_back(entry.network_id);
        }
      } else {
        auto known = service.console_ids_.find(entry.key);
        // A console job gets its number when it is first listed, from the same counter as the
        // network jobs, so the two kinds do not collide. If it was listed as 12, the next listing
        // finds its key and says 12 again.
        std::uint64_t id = known != service.console_ids_.end() ? known->second : service.next_id_++;
        still[entry.key] = id;
        network_job job;
        job.id = id;
        job.name = entry.name;
        job.user = entry.user;
        job.pages = entry.pages;
        job.state = entry.printing ? IPP_JSTATE_PROCESSING : IPP_JSTATE_PENDING;
        job.reasons = {entry.printing ? "job-printing" : "job-queued"};
        job.message = entry.printing ? "A console's job, printing." : "A console's job, waiting.";
        // The page being printed is not done yet: while page 3 prints, 2 are complete. The lower
        // bound of 0 covers a job whose first page has not begun.
        if (entry.printing) job.pages_done = std::max(0, view.printing_page - 1);
        jobs.emplace_back(job, place);
      }
      ++place;
    }
    service.console_ids_ = std::move(still);
    // Network jobs the view missed (admitted or ended meanwhile) and the
    // created ones that wait for their document.
    for (const auto& [id, job] : service.open_jobs_)
      if (std::find(listed.begin(), listed.end(), id) == listed.end())
        jobs.emplace_back(job, job.state == IPP_JSTATE_PENDING ? place : -1);
  }
  if (ended)
    for (auto job = service.ended_jobs_.rbegin(); job != service.ended_jobs_.rend(); ++job)
      jobs.emplace_back(*job, -1);
  return jobs;
}

void ipp_exchange::Add_Job_Summary(const network_job& job, int intervening) {
  ippAddString(response, IPP_TAG_JOB, IPP_TAG_URI, "job-uri", nullptr, Job_Uri(job.id).c_str());
  ippAddInteger(response, IPP_TAG_JOB, IPP_TAG_INTEGER, "job-id", static_cast<int>(job.id));
  ippAddInteger(response, IPP_TAG_JOB, IPP_TAG_ENUM, "job-state", job.state);
  // These pointers lead into the strings of job, which outlives the call; libcups makes its own
  // copies.
  std::vector<const char*> reasons(job.reasons.size());
  std::transform(job.reasons.begin(), job.reasons.end(), reasons.begin(),
                 [](const std::string& reason) { return reason.c_str(); });
  // job-state-reasons needs at least one keyword, and "none" is the one IPP has for an empty list.
  if (reasons.empty()) reasons.push_back("none");
  ippAddStrings(response, IPP_TAG_JOB, IPP_TAG_KEYWORD, "job-state-reasons",
                static_cast<int>(reasons.size()), nullptr, reasons.data());
  if (!job.message.empty())
    ippAddString(response, IPP_TAG_JOB, IPP_TAG_TEXT, "job-state-message", nullptr,
                 Shown_Text(job.message).c_str());
  if (intervening >= 0)
    ippAddInteger(response, IPP_TAG_JOB, IPP_TAG_INTEGER, "number-of-intervening-jobs",
                  intervening);
}

// Builds the complete set in a message of its own and copies over what was asked for, so no single
// attribute has to test whether it is wanted. Separating one job from the next is left to
// Get_Jobs.
void ipp_exchange::Add_Job_Attributes(const network_job& job, int intervening,
                                      cups_array_t* requested) {
  ipp_t* all = ippNew();
  ipp_t* saved = response;
  // Add_Job_Summary writes to response, so that is turned to the temporary message for the call.
  // It must be put back before the copy at the end, or the attributes would not reach the client.
  response = all;
  // The count is given for pending jobs only, and a place of -1 is shown as 0.
  Add_Job_Summary(job, job.state == IPP_JSTATE_PENDING ? std::max(intervening, 0) : -1);
  response = saved;
  ippAddString(all, IPP_TAG_JOB, IPP_TAG_URI, "job-printer-uri", nullptr, Printer_Uri().c_str());
  ippAddString(all, IPP_TAG_JOB, IPP_TAG_URI, "job-more-info", nullptr, More_Info().c_str());
  ippAddString(all, IPP_TAG_JOB, IPP_TAG_NAME, "job-name", nullptr,
               Shown_Text(job.name.empty() ? "job-" + std::to_string(job.id) : job.name).c_str());
  ippAddString(all, IPP_TAG_JOB, IPP_TAG_NAME, "job-originating-user-name", nullptr,
               Shown_Text(job.user).c_str());
  ippAddInteger(all, IPP_TAG_JOB, IPP_TAG_INTEGER, "job-printer-up-time", service.Up_Time());
  ippAddInteger(all, IPP_TAG_JOB, IPP_TAG_INTEGER, "time-at-creation", job.created_at);
  // 0 means "has not happened": Up_Time starts at 1, so a real time cannot be 0. IPP expresses
  // this as no-value; the completion time below follows the same rule.
  if (job.processing_at > 0)
    ippAddInteger(all, IPP_TAG_JOB, IPP_TAG_INTEGER, "time-at-processing", job.processing_at);
  else
    ippAddOutOfBand(all, IPP_TAG_JOB, IPP_TAG_NOVALUE, "time-at-processing");
  if (job.completed_at > 0)
    ippAddInteger(all, IPP_TAG_JOB, IPP_TAG_INTEGER, "time-at-completed", job.completed_at);
  else
    ippAddOutOfBand(all, IPP_TAG_JOB, IPP_TAG_NOVALUE, "time-at-completed");
  ippAddInteger(all, IPP_TAG_JOB, IPP_TAG_INTEGER, "number-of-documents",
                job.awaiting_document ? 0 : 1);
  // Rounded up to whole units of 1024 bytes: 0 gives 0, 1 and 1024 give 1, 1025 gives 2.
  ippAddInteger(all, IPP_TAG_JOB, IPP_TAG_INTEGER, "job-k-octets",
                static_cast<int>((job.bytes + 1023) / 1024));
  // Left out while the number of pages is unknown, as for a job still waiting for its document.
  // One page is one impression on one sheet, so both counts are equal.
  if (job.pages > 0) {
    ippAddInteger(all, IPP_TAG_JOB, IPP_TAG_INTEGER, "job-impressions", job.pages);
    ippAddInteger(all, IPP_TAG_JOB, IPP_TAG_INTEGER, "job-media-sheets", job.pages);
  }
  ippAddInteger(all, IPP_TAG_JOB, IPP_TAG_INTEGER, "job-impressions-completed", job.pages_done);
  ippAddInteger(all, IPP_TAG_JOB, IPP_TAG_INTEGER, "job-media-sheets-completed", job.pages_done);
  ippCopyAttributes(response, all, 0, Copy_If_Wanted, requested);
  ippDelete(all);
}

void ipp_exchange::Get_Job_Attributes() {
  std::uint64_t id = 0;
  if (!Target_Job(id)) return;
  array_ptr requested(ippCreateRequestedArray(request));
  // Goes through the full list instead of the records alone, so console jobs, which exist only in
  // the port's queue, are found too, with the same state and place that Get-Jobs shows.
  for (const auto& [job, place] : Jobs(true, true)) {
    if (job.id != id) continue;
    Status(IPP_STATUS_OK);
    Add_Job_Attributes(job, place, requested.get());
    return;
  }
  Status(IPP_STATUS_ERROR_NOT_FOUND, "No such job.");
}

void ipp_exchange::Get_Jobs() {
  std::string which = "not-completed";
  if (ipp_attribute_t* attr = Operation_Attribute("which-jobs")) {
    const char* value = ippGetString(attr, 0, nullptr);
    which = value == nullptr ? "" : value;
    if (ippGetValueTag(attr) != IPP_TAG_KEYWORD ||
        (which != "not-completed" && which != "completed" && which != "all")) {
      Unsupported(attr);
      Status(IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES,
             "which-jobs is completed, not-completed or all.");
      return;
    }
  }
  // 0 stands for no limit; a limit the client sends is at least 1.
  int limit = 0;
  if (ipp_attribute_t* attr = Operation_Attribute("limit")) {
    if (ippGetValueTag(attr) != IPP_TAG_INTEGER || ippGetInteger(attr, 0) < 1) {
      Unsupported(attr);
      Status(IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES, "limit is a count from 1.");
      return;
    }
    limit = ippGetInteger(attr, 0);
  }
  bool mine = false;
  if (ipp_attribute_t* attr = Operation_Attribute("my-jobs")) {
    if (ippGetValueTag(attr) != IPP_TAG_BOOLEAN) {
      Unsupported(attr);
      Status(IPP_STATUS_ERROR_ATTRIBUTES_OR_VALUES, "my-jobs is a boolean.");
      return;
    }
    mine = ippGetBoolean(attr, 0) != 0;
  }
  std::string user = Name_Value("requesting-user-name").value_or("");
  array_ptr requested;
  // Without requested-attributes this operation returns just job-id and job-uri. A null array
  // would return everything, as it does in Get_Job_Attributes, so the short list is built here.
  if (Operation_Attribute("requested-attributes") != nullptr) {
    requested.reset(ippCreateRequestedArray(request));
  } else {
    requested.reset(cupsArrayNew(Compare_Names, nullptr));
    // The array keeps the pointers without copying the names; string literals last long enough for
    // that.
    cupsArrayAdd(requested.get(), const_cast<char*>("job-id"));
    cupsArrayAdd(requested.get(), const_cast<char*>("job-uri"));
  }
  Status(IPP_STATUS_OK);
  int listed = 0;
  bool first = true;
  // not-completed asks for (open, no ended), completed for (no open, ended), all for both.
  for (const auto& [job, place] : Jobs(which != "completed", which != "not-completed")) {
    // Filtered before the limit is tested, so jobs of other users do not use it up: limit 2 with
    // my-jobs gives the first two of the user's own.
    if (mine && job.user != user) continue;
    if (limit > 0 && listed >= limit) break;
    // Keeps the attributes of two jobs apart; without it they would run together in one job group.
    if (!first) ippAddSeparator(response);
    first = false;
    Add_Job_Attributes(job, place, requested.get());
    ++listed;
  }
}

// Builds all attributes from one view of the port, so ink, paper, queue and state belong to the
// same moment, then copies the requested ones. What is announced as supported here has to match
// what Check_Request and Check_Job_Request let through.
void ipp_exchange::Get_Printer_Attributes() {
  port_view view = service.options_.port->View();
  ipp_ptr all(ippNew());
  ipp_t* p = all.get();
  auto keyword = [p](const char* name, std::initializer_list<const char*> values) {
    std::vector<const char*> list(values);
    ippAddStrings(p, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, name, static_cast<int>(list.size()), nullptr,
                  list.data());
  };
  auto integer = [p](const char* name, int value) {
    ippAddInteger(p, IPP_TAG_PRINTER, IPP_TAG_INTEGER, name, value);
  };
  auto enumeration = [p](const char* name, int value) {
    ippAddInteger(p, IPP_TAG_PRINTER, IPP_TAG_ENUM, name, value);
  };
  auto text = [p](const char* name, const std::string& value) {
    ippAddString(p, IPP_TAG_PRINTER, IPP_TAG_TEXT, name, nullptr, Shown_Text(value).c_str());
  };
  // Returns a new collection that the caller must delete.
  auto media_size = []() {
    ipp_t* size = ippNew();
    ippAddInteger(size, IPP_TAG_ZERO, IPP_TAG_INTEGER, "x-dimension", media_width);
    ippAddInteger(size, IPP_TAG_ZERO, IPP_TAG_INTEGER, "y-dimension", media_length);
    return size;
  };
  auto media_col = [&media_size]() {
    ipp_t* col = ippNew();
    ipp_t* size = media_size();
    // The outer collection takes its own reference, so deleting size right after gives up only the
    // local one. The same holds for col and size further down.
    ippAddCollection(col, IPP_TAG_ZERO, "media-size", size);
    ippDelete(size);
    return col;
  };

  ippAddString(p, IPP_TAG_PRINTER, IPP_TAG_CHARSET, "charset-configured", nullptr, "utf-8");
  ippAddString(p, IPP_TAG_PRINTER, IPP_TAG_CHARSET, "charset-supported", nullptr, "utf-8");
  ippAddBoolean(p, IPP_TAG_PRINTER, "color-supported", 0);
  keyword("compression-supported", {"none"});
  integer("copies-default", 1);
  ippAddRange(p, IPP_TAG_PRINTER, "copies-supported", 1, 1);
  ippAddString(p, IPP_TAG_PRINTER, IPP_TAG_MIMETYPE, "document-format-default", nullptr,
               "text/plain");
  {
    std::array<const char*, 2> formats = {"text/plain", "application/octet-stream"};
    ippAddStrings(p, IPP_TAG_PRINTER, IPP_TAG_MIMETYPE, "document-format-supported",
                  static_cast<int>(formats.size()), nullptr, formats.data());
  }
  enumeration("finishings-default", IPP_FINISHINGS_NONE);
  enumeration("finishings-supported", IPP_FINISHINGS_NONE);
  ippAddString(p, IPP_TAG_PRINTER, IPP_TAG_LANGUAGE, "generated-natural-language-supported",
               nullptr, "en");
  keyword("ipp-versions-supported", {"1.0", "1.1", "2.0"});
  // In units of 1024 bytes, from the cap Read_Document enforces: 16 MiB would be shown as 16384.
  ippAddRange(p, IPP_TAG_PRINTER, "job-k-octets-supported", 0,
              static_cast<int>(document_bytes_cap / 1024));
  ippAddString(p, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "media-default", nullptr, media_name);
  ippAddString(p, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "media-ready", nullptr, media_name);
  ippAddString(p, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "media-supported", nullptr, media_name);
  {
    ipp_t* col = media_col();
    ippAddCollection(p, IPP_TAG_PRINTER, "media-col-default", col);
    ippAddCollection(p, IPP_TAG_PRINTER, "media-col-ready", col);
    ippDelete(col);
    ipp_t* size = media_size();
    ippAddCollection(p, IPP_TAG_PRINTER, "media-size-supported", size);
    ippDelete(size);
  }
  keyword("media-col-supported", {"media-size"});
  // The ink, as marker levels and a supply.
  int ink_percent = std::clamp(view.ink * 100 / 3000, 0, 100);
  ippAddString(p, IPP_TAG_PRINTER, IPP_TAG_NAME, "marker-colors", nullptr, "#000000");
  integer("marker-high-levels", 100);
  integer("marker-levels", ink_percent);
  integer("marker-low-levels", ink_low_percent);
  ippAddString(p, IPP_TAG_PRINTER, IPP_TAG_NAME, "marker-names", nullptr, "Black ink");
  keyword("marker-types", {"ink"});
  {
    // Key and value pairs in one octet string, with the same level as marker-levels, so that
    // clients reading either one agree.
    std::string supply =
        "index=1;class=supplyThatIsConsumed;type=ink;unit=percent;"
        "maxcapacity=100;level=" +
        std::to_string(ink_percent) + ";colorantname=black;";
    ippAddOctetString(p, IPP_TAG_PRINTER, "printer-supply", supply.data(),
                      static_cast<int>(supply.size()));
    text("printer-supply-description", "Black ink");
    // The feeds are in micrometres, ten times the hundredths of a millimetre used above: 4242
    // becomes 42420 and 7620 becomes 76200.
    std::string tray =
        "type=sheetFeedAutoNonRemovableTray;mediafeed=" + std::to_string(media_length * 10) +
        ";mediaxfeed=" + std::to_string(media_width * 10) +
        ";maxcapacity=100;level=" + std::to_string(std::max(view.paper, 0)) +
        ";status=0;name=main;";
    ippAddOctetString(p, IPP_TAG_PRINTER, "printer-input-tray", tray.data(),
                      static_cast<int>(tray.size()));
  }
  ippAddBoolean(p, IPP_TAG_PRINTER, "multiple-document-jobs-supported", 0);
  // In seconds; Sweep applies the same limit in milliseconds.
  integer("multiple-operation-time-out", static_cast<int>(created_job_timeout_ms / 1000));
  ippAddString(p, IPP_TAG_PRINTER, IPP_TAG_LANGUAGE, "natural-language-configured", nullptr, "en");
  ippAddIntegers(p, IPP_TAG_PRINTER, IPP_TAG_ENUM, "operations-supported",
                 static_cast<int>(operations.size()), operations.data());
  enumeration("orientation-requested-default", IPP_ORIENT_PORTRAIT);
  enumeration("orientation-requested-supported", IPP_ORIENT_PORTRAIT);
  keyword("output-bin-default", {"face-up"});
  keyword("output-bin-supported", {"face-up"});
  integer("pages-per-minute", pages_per_minute);
  keyword("pdl-override-supported", {"not-attempted"});
  enumeration("print-quality-default", IPP_QUALITY_NORMAL);
  enumeration("print-quality-supported", IPP_QUALITY_NORMAL);
  text("printer-info", service.options_.printer_name);
  ippAddBoolean(p, IPP_TAG_PRINTER, "printer-is-accepting-jobs", 1);
  text("printer-location", "");
  text("printer-make-and-model", "netprinter 1.0");
  ippAddString(p, IPP_TAG_PRINTER, IPP_TAG_URI, "printer-more-info", nullptr, More_Info().c_str());
  ippAddString(p, IPP_TAG_PRINTER, IPP_TAG_NAME, "printer-name", nullptr,
               Shown_Text(service.options_.printer_name).c_str());
  ippAddResolution(p, IPP_TAG_PRINTER, "printer-resolution-default", IPP_RES_PER_INCH, 72, 72);
  ippAddResolution(p, IPP_TAG_PRINTER, "printer-resolution-supported", IPP_RES_PER_INCH, 72, 72);
  // The queue holds jobs from consoles as well as from the network, so a console's job makes the
  // printer busy too.
  bool printing = std::any_of(view.queue.begin(), view.queue.end(),
                              [](const port_job& job) { return job.printing; });
  enumeration("printer-state", printing ? IPP_PSTATE_PROCESSING : IPP_PSTATE_IDLE);
  {
    // Ink and paper each add at most one reason, so there can be two. With 10 percent of 3000, ink
    // counts as low below 300: 299 is low, 300 is not, and 0 is reported as empty instead.
    std::vector<const char*> reasons;
    if (view.ink <= 0)
      reasons.push_back("marker-supply-empty-error");
    else if (view.ink * 100 < ink_low_percent * 3000)
      reasons.push_back("marker-supply-low-report");
    if (view.paper <= 0)
      reasons.push_back("media-empty-error");
    else if (view.paper < paper_low_sheets)
      reasons.push_back("media-low-report");
    if (reasons.empty()) reasons.push_back("none");
    ippAddStrings(p, IPP_TAG_PRINTER, IPP_TAG_KEYWORD, "printer-state-reasons",
                  static_cast<int>(reasons.size()), nullptr, reasons.data());
  }
  text("printer-state-message", printing ? "Printing." : "Idle.");
  integer("printer-up-time", service.Up_Time());
  ippAddString(p, IPP_TAG_PRINTER, IPP_TAG_URI, "printer-uri-supported", nullptr,
               Printer_Uri().c_str());
  integer("queued-job-count", static_cast<int>(view.queue.size()));
  keyword("sides-default", {"one-sided"});
  keyword("sides-supported", {"one-sided"});
  keyword("uri-authentication-supported", {"none"});
  keyword("uri-security-supported", {"none"});
  keyword("which-jobs-supported", {"completed", "not-completed", "all"});

  array_ptr requested(ippCreateRequestedArray(request));
  Status(IPP_STATUS_OK);
  ippCopyAttributes(response, p, 0, Copy_If_Wanted, requested.get());
}

ipp_service::ipp_service(const ipp_service_options& options)
    : options_(options), start_tick_(options.env->Tick_Ms()) {
  // Comes after the members are set, because an event may arrive from here on and uses the clock
  // and the start tick.
  options_.port->Set_Events(this);
}

// Takes the pointer back so the port does not call into a destroyed object; the port must
// therefore outlive the service.
ipp_service::~ipp_service() { options_.port->Set_Events(nullptr); }

int ipp_service::Up_Time() {
  // The 1 added keeps the result above 0, which the job records use for "not yet": 999 ms after
  // the start gives 1, 1000 ms gives 2.
  return static_cast<int>((options_.env->Tick_Ms() - start_tick_) / 1000) + 1;
}

// Handles one request from start to end. A refusal in IPP terms is a normal reply with its status
// inside; the HTTP status changes only when the request cannot be read or the reply cannot be
// written.
ipp_reply ipp_service::Answer(std::string_view host, const body_reader& read) {
  ipp_reply reply;
  ipp_ptr request(ippNew());
  attribute_source source{&read, 0};
  // Anything but IPP_STATE_DATA means the attributes did not arrive whole. On success the reader
  // stops at their end, so the document is still in the body for Read_Document.
  if (ippReadIO(&source, Read_Attributes, 1, nullptr, request.get()) != IPP_STATE_DATA) {
    reply.http_status = 400;
    reply.body_left_unread = true;
    return reply;
  }
  // Takes version, request-id, charset and language from the request, so the client can match the
  // reply to it. It exists before the checks because those write their status into it.
  ipp_ptr response(ippNewResponse(request.get()));
  ipp_exchange exchange{*this, std::string(host), read, request.get(), response.get()};
  if (exchange.Check_Request()) {
    switch (static_cast<ipp_op_t>(ippGetOperation(request.get()))) {
      case IPP_OP_PRINT_JOB: exchange.Print_Job(); break;
      case IPP_OP_VALIDATE_JOB: exchange.Validate_Job(); break;
      case IPP_OP_CREATE_JOB: exchange.Create_Job(); break;
      case IPP_OP_SEND_DOCUMENT: exchange.Send_Document(); break;
      case IPP_OP_CANCEL_JOB: exchange.Cancel_Job(); break;
      case IPP_OP_GET_JOB_ATTRIBUTES: exchange.Get_Job_Attributes(); break;
      case IPP_OP_GET_JOBS: exchange.Get_Jobs(); break;
      case IPP_OP_GET_PRINTER_ATTRIBUTES: exchange.Get_Printer_Attributes(); break;
      default: break;
    }
  } else {
    exchange.body_left_unread = true;
  }
  // Whatever of the body the operation did not read, a request that sent
  // none is whole: check so the connection can carry the next one.
  if (!exchange.body_left_unread) {
    std::array<unsigned char, 1> probe{};
    // A single byte is asked for: 0 means the body is at its end. A byte or an error both count as
    // unread, since a byte taken here cannot be put back.
    exchange.body_left_unread = read(probe.data(), probe.size()) != 0;
  }
  reply.body_left_unread = exchange.body_left_unread;
  // ippWriteIO goes on from the state of the message; idle makes it start with the header.
  ippSetState(response.get(), IPP_STATE_IDLE);
  if (ippWriteIO(&reply.body, Write_To_String, 1, nullptr, response.get()) != IPP_STATE_DATA) {
    reply.http_status = 500;
    // Drops what was written before the failure, so no half reply is sent.
    reply.body.clear();
  }
  return reply;
}

void ipp_service::Sweep() {
  mutex_lock hold(lock_);
  std::uint32_t now = options_.env->Tick_Ms();
  // No step in the loop header: erase returns the next element, and the other branch advances by
  // itself.
  for (auto job = open_jobs_.begin(); job != open_jobs_.end();) {
    // Concerns only jobs from Create-Job whose document has not begun to arrive. Print-Job marks
    // its record as receiving from the start, and Send_Document does so when it claims the job.
    if (job->second.awaiting_document && !job->second.receiving &&
        now - job->second.created_tick >= created_job_timeout_ms) {
      network_job ended = job->second;
      job = open_jobs_.erase(job);
      ended.state = IPP_JSTATE_ABORTED;
      ended.reasons = {"aborted-by-system"};
      ended.message = "No document came within 60 seconds.";
      ended.awaiting_document = false;
      ended.completed_at = Up_Time();
      ended_jobs_.push_back(ended);
      while (ended_jobs_.size() > ended_job_limit) ended_jobs_.pop_front();
    } else {
      ++job;
    }
  }
}

// May run before Admit_Document has returned to the record, which then keeps the state and message
// set here. An id without an open record is ignored.
void ipp_service::Job_Started(std::uint64_t id) {
  mutex_lock hold(lock_);
  auto job = open_jobs_.find(id);
  if (job == open_jobs_.end()) return;
  job->second.state = IPP_JSTATE_PROCESSING;
  job->second.reasons = {"job-printing"};
  job->second.message = "Printing.";
  job->second.processing_at = Up_Time();
}

void ipp_service::Job_Page(std::uint64_t id, int pages_done) {
  mutex_lock hold(lock_);
  auto job = open_jobs_.find(id);
  if (job != open_jobs_.end()) job->second.pages_done = pages_done;
}

// Can come while Admit_Document still waits for the lock; that method then finds the record among
// the ended jobs and fills in its name, size and pages there.
void ipp_service::Job_Ended(std::uint64_t id, port_end how, int pages_done) {
  mutex_lock hold(lock_);
  auto found = open_jobs_.find(id);
  if (found == open_jobs_.end()) return;
  network_job job = found->second;
  open_jobs_.erase(found);
  // The port reports a stop at the device; with a cancellation asked for by the user, it is
  // credited to the user. A job that was completed or aborted in spite of the request keeps that
  // ending.
  if (job.cancel_asked && how == port_end::canceled_at_device) how = port_end::canceled;
  job.state = End_State(how);
  job.reasons = {End_Reason(how)};
  job.message = End_Message(how);
  job.pages_done = pages_done;
  job.completed_at = Up_Time();
  // A completed job without a noted start gets its end as its start, so it is not shown as
  // completed but never processed.
  if (job.processing_at == 0 && how == port_end::completed) job.processing_at = job.completed_at;
  ended_jobs_.push_back(job);
  while (ended_jobs_.size() > ended_job_limit) ended_jobs_.pop_front();
}

// Looks among the open jobs, then the ended ones, and returns a copy that stays usable after the
// lock is released. On false, out is unchanged. Console jobs have no record here and are not
// found.
bool ipp_service::Find_Job(std::uint64_t id, network_job& out) {
  mutex_lock hold(lock_);
  auto found = open_jobs_.find(id);
  if (found != open_jobs_.end()) {
    out = found->second;
    return true;
  }
  auto ended = std::find_if(ended_jobs_.begin(), ended_jobs_.end(),
                            [id](const network_job& job) { return job.id == id; });
  if (ended == ended_jobs_.end()) return false;
  out = *ended;
  return true;
}
