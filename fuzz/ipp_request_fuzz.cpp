// Fuzz target: the IPP request handler, on any bytes, as the listener hands
// it a request's body (the IPP message and any document after it), read
// through libcups's reader. An input is up to eight bodies separated by
// "@@next@@"; they go in turn to one fresh service over a model of the
// printer (tests/support/model_printer_port.h: two users, full levels, a
// console's job waiting), which between two requests does what the printing
// thread does (a job starts, prints, ends or is canceled) while the clock
// moves 30 s, so that a created job without its document times out. For
// every answer:
// - it is an HTTP status of 100 to 599, and a 200 carries an IPP message that
//   libcups reads whole, whose first attributes are attributes-charset then
//   attributes-natural-language, and whose request-id is the request's when
//   libcups reads the request as well;
// - no descriptor is left open by the request (the document's unnamed file
//   included);
// - the queue never holds more than its six places.
#include <cups/ipp.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "env_wrapper.h"
#include "fuzz_support.h"
#include "ipp_bytes.h"
#include "model_printer_port.h"
#include "net/ipp_service.h"
#include "os/env.h"

namespace {

constexpr std::string_view separator = "@@next@@";
constexpr std::size_t max_requests = 8;
constexpr const char* host = "127.0.0.1:8631";

// The real Env with a clock that moves only when the target says.
class fuzz_env : public env_wrapper {
 public:
  fuzz_env() : env_wrapper(Posix_Env()) {}
  std::uint32_t Tick_Ms() override { return now_ms; }
  std::uint32_t now_ms = 1000;
};

struct memory_source {
  std::string_view bytes;
  std::size_t at = 0;
};

ssize_t Read_Memory(void* context, ipp_uchar_t* buffer, size_t size) {
  auto& source = *static_cast<memory_source*>(context);
  std::size_t count = std::min(size, source.bytes.size() - source.at);
  std::memcpy(buffer, source.bytes.data() + source.at, count);
  source.at += count;
  return static_cast<ssize_t>(count);
}

// The message at the start of bytes as libcups reads it, or null.
ipp_t* Read_Message(std::string_view bytes) {
  memory_source source{bytes};
  ipp_t* message = ippNew();
  if (ippReadIO(&source, Read_Memory, 1, nullptr, message) != IPP_STATE_DATA) {
    ippDelete(message);
    return nullptr;
  }
  return message;
}

// The lowest descriptor free now: a descriptor left open by a request takes
// it, and the next look finds another.
int Lowest_Free_Fd() {
  int probe = dup(2);
  if (probe >= 0) close(probe);
  return probe;
}

void Check_Reply(const ipp_reply& reply, std::string_view request) {
  if (reply.http_status < 100 || reply.http_status > 599)
    Fuzz_Fail("HTTP status " + std::to_string(reply.http_status));
  ipp_t* asked = Read_Message(request);
  if (reply.http_status != 200) {
    ippDelete(asked);
    return;
  }
  ipp_t* answer = Read_Message(reply.body);
  if (answer == nullptr) Fuzz_Fail("a 200 whose body is no IPP message libcups reads whole");
  ipp_attribute_t* first = ippFirstAttribute(answer);
  ipp_attribute_t* second = ippNextAttribute(answer);
  if (first == nullptr ||
      std::string_view(ippGetName(first) ? ippGetName(first) : "") != "attributes-charset")
    Fuzz_Fail("the answer's first attribute is not attributes-charset");
  if (second == nullptr || std::string_view(ippGetName(second) ? ippGetName(second) : "") !=
                               "attributes-natural-language")
    Fuzz_Fail("the answer's second attribute is not attributes-natural-language");
  if (asked != nullptr && ippGetRequestId(asked) != ippGetRequestId(answer))
    Fuzz_Fail("the answer's request-id " + std::to_string(ippGetRequestId(answer)) +
              " is not the request's " + std::to_string(ippGetRequestId(asked)));
  ippDelete(answer);
  ippDelete(asked);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  // An input of eight requests with their documents; longer ones only read
  // more document bytes.
  Keep_Paths_Working(argc, argv, std::size_t{16} << 10);
  Enter_Fuzz_Dir("netprinter-ipp-fuzz");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> requests;
  while (requests.size() + 1 < max_requests) {
    auto at = input.find(separator);
    if (at == std::string_view::npos) break;
    requests.push_back(input.substr(0, at));
    input.remove_prefix(at + separator.size());
  }
  requests.push_back(input);

  const int free_fd = Lowest_Free_Fd();
  exit_is_finding = true;
  {
    fuzz_env env;
    model_printer_port port(3000, 100);
    port.Add_Console_Job("console.txt", "lee", 2);
    ipp_service service(ipp_service_options{&env, &port, "office"});
    for (std::string_view request : requests) {
      ipp_reply reply = Answer_Ipp_Bytes(service, host, request);
      Check_Reply(reply, request);
      if (Lowest_Free_Fd() != free_fd) Fuzz_Fail("a request left a descriptor open");
      if (port.Queue_Size() > model_printer_port::queue_limit)
        Fuzz_Fail("the queue holds more than its places");
      port.Step();
      env.now_ms += 30'000;
      service.Sweep();
    }
  }
  exit_is_finding = false;
  if (Lowest_Free_Fd() != free_fd) Fuzz_Fail("the service left a descriptor open");
  return 0;
}
