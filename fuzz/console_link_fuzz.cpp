// Fuzz target: the printer's side of the console link on arbitrary bytes
// from a connection. The first byte chooses how many descriptors came with
// the stream and how it is cut into reads; the rest is the stream. Whatever
// the bytes, nothing crashes or overflows, the reader never holds more than
// one frame, a taken hello reads back as the bytes it came from, every
// message is one the printer can act on, and nothing is taken after a drop.
// With the first byte's top bit the printer asks an open after the hello and
// after each answer (job and result in turn); an answer comes with a
// descriptor when its outcome byte is even, so answers with and without the
// descriptor their outcome needs are both tried.
#include <signal.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "link/console_link.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::size_t descriptors = data[0] % 5;
  std::size_t cut = 1 + (data[0] >> 3) % 16;
  std::string_view stream(reinterpret_cast<const char*>(data) + 1, size - 1);
  frame_reader reader;
  console_state state;
  bool ended = false;
  const bool asks_opens = (data[0] & 0x80) != 0;
  int opens_asked = 0;
  std::optional<open_kind> asked;
  auto ask = [&] {
    if (!asks_opens) return;
    asked = ++opens_asked % 2 == 1 ? open_kind::job : open_kind::result;
    state.Open_Sent(*asked);
  };
  while (!stream.empty() && !ended) {
    std::string_view piece = stream.substr(0, cut);
    stream.remove_prefix(piece.size());
    reader.Append(piece);
    frame next;
    for (;;) {
      frame_reader::result read = reader.Next(next);
      if (read == frame_reader::result::need_more) break;
      if (read == frame_reader::result::malformed) {
        ended = true;
        break;
      }
      Fuzz_Check(next.payload.size() <= frame_payload_cap, "a frame over the cap was taken");
      bool was_attached = state.Attached();
      console_hello hello;
      console_message message;
      bool carried = false;
      if (next.type == frame_type::opened && next.payload.size() == 2 &&
          static_cast<unsigned char>(next.payload[1]) % 2 == 0) {
        carried = true;
        ++descriptors;
      }
      console_state::result taken = state.Take(next, descriptors, hello, message);
      switch (taken) {
        case console_state::result::hello: {
          Fuzz_Check(!was_attached && descriptors == (hello.proof ? 4U : 3U),
                     "a hello taken out of place");
          std::string again;
          Fuzz_Check(Encode_Hello(hello, again), "a taken hello cannot be sent");
          Fuzz_Check(again == next.payload, "a taken hello does not read back as sent");
          Fuzz_Check(hello.pid > 0, "a hello with no pid");
          ask();
          break;
        }
        case console_state::result::message:
          Fuzz_Check(was_attached, "a message taken before the hello");
          if (message.type == frame_type::signal)
            Fuzz_Check(message.signal_number == SIGINT || message.signal_number == SIGTERM ||
                           message.signal_number == SIGHUP || message.signal_number == SIGPIPE,
                       "a signal the printer cannot act on");
          else if (message.type == frame_type::opened) {
            Fuzz_Check(asked && message.kind == *asked, "an answer to no open asked");
            Fuzz_Check(Carries_Descriptor(message.outcome) == carried,
                       "an answer taken without the descriptor its outcome needs");
            asked.reset();
            ask();
          } else
            Fuzz_Check(message.type == frame_type::resize || message.type == frame_type::suspend ||
                           message.type == frame_type::resume ||
                           message.type == frame_type::interrupt,
                       "a printer's frame taken from a console");
          // Half of the suspends are answered, as a printer does.
          if (message.type == frame_type::suspend && (data[0] & 1) != 0) state.Stop_Sent();
          break;
        case console_state::result::status:
          Fuzz_Check(!was_attached && descriptors <= 1, "a status request taken out of place");
          break;
        case console_state::result::ignored: break;
        case console_state::result::other_version:
        case console_state::result::drop: ended = true; break;
      }
      if (ended) break;
    }
    Fuzz_Check(reader.Pending() < frame_header_size + frame_payload_cap + cut,
               "the reader holds more than one frame");
  }
  return 0;
}
