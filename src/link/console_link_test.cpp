#include "link/console_link.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <optional>
#include <string>
#include <vector>

namespace {

console_hello Full_Hello() {
  console_hello hello;
  hello.pid = 4242;
  hello.stdin_terminal = true;
  hello.stdout_terminal = false;
  hello.window = {24, 80};
  hello.term = "xterm-256color";
  hello.lang = "";  // set but empty: not the same as unset
  hello.lc_ctype = "C.UTF-8";
  hello.admin_password.emplace("s3cret");
  return hello;
}

std::string Hello_Payload(const console_hello& hello) {
  std::string payload;
  EXPECT_TRUE(Encode_Hello(hello, payload));
  return payload;
}

std::string Hello_Frame() { return Encode_Frame(frame_type::hello, Hello_Payload(Full_Hello())); }

// Feeds bytes to a fresh console_state as a printer does, one byte at a time
// so that no split of the stream changes the outcome; returns the results.
std::vector<console_state::result> Feed(const std::string& bytes, std::size_t descriptors,
                                        bool* malformed = nullptr) {
  frame_reader reader;
  console_state state;
  std::vector<console_state::result> results;
  if (malformed != nullptr) *malformed = false;
  for (char byte : bytes) {
    reader.Append(std::string_view(&byte, 1));
    frame next;
    for (;;) {
      frame_reader::result read = reader.Next(next);
      if (read == frame_reader::result::need_more) break;
      if (read == frame_reader::result::malformed) {
        if (malformed != nullptr) *malformed = true;
        return results;
      }
      console_hello hello;
      console_message message;
      results.push_back(state.Take(next, descriptors, hello, message));
      if (results.back() == console_state::result::drop) return results;
    }
  }
  return results;
}

// A hello's fields reach the printer as the console sent them, unset apart
// from empty, and the password with them.
TEST(ConsoleLink, HelloRoundTrips) {
  console_hello sent = Full_Hello();
  console_hello got;
  ASSERT_EQ(Decode_Hello(Hello_Payload(sent), got), hello_status::ok);
  EXPECT_EQ(got.pid, 4242);
  EXPECT_TRUE(got.stdin_terminal);
  EXPECT_FALSE(got.stdout_terminal);
  EXPECT_EQ(got.window, (window_size{24, 80}));
  EXPECT_EQ(got.term, "xterm-256color");
  EXPECT_EQ(got.lang, "");
  EXPECT_FALSE(got.lc_all.has_value());
  EXPECT_EQ(got.lc_ctype, "C.UTF-8");
  ASSERT_TRUE(got.admin_password.has_value());
  EXPECT_EQ(got.admin_password->text(), "s3cret");

  console_hello bare;
  bare.pid = 1;
  console_hello bare_got;
  ASSERT_EQ(Decode_Hello(Hello_Payload(bare), bare_got), hello_status::ok);
  EXPECT_FALSE(bare_got.term || bare_got.lang || bare_got.admin_password);
}

// A console cannot send what the printer would refuse: a text over the cap
// or with a NUL.
TEST(ConsoleLink, HelloRefusesTextsItCannotCarry) {
  console_hello hello = Full_Hello();
  std::string payload;
  hello.term = std::string(hello_text_cap, 'x');
  EXPECT_TRUE(Encode_Hello(hello, payload));
  hello.term = std::string(hello_text_cap + 1, 'x');
  EXPECT_FALSE(Encode_Hello(hello, payload));
  hello.term = std::string("a\0b", 3);
  EXPECT_FALSE(Encode_Hello(hello, payload));
}

// The whole dialogue a well-behaved console has with its printer is taken,
// however the stream is split.
TEST(ConsoleLink, PrinterTakesAWellFormedDialogue) {
  console_state state;
  frame_reader reader;
  std::string stream =
      Hello_Frame() + Encode_Resize({50, 132}) + Encode_Frame(frame_type::suspend) +
      Encode_Byte_Frame(frame_type::signal, SIGTERM) + Encode_Frame(frame_type::interrupt);
  reader.Append(stream);
  frame next;
  console_hello hello;
  console_message message;
  ASSERT_EQ(reader.Next(next), frame_reader::result::frame);
  EXPECT_EQ(state.Take(next, 3, hello, message), console_state::result::hello);
  EXPECT_EQ(hello.term, "xterm-256color");
  ASSERT_EQ(reader.Next(next), frame_reader::result::frame);
  ASSERT_EQ(state.Take(next, 3, hello, message), console_state::result::message);
  EXPECT_EQ(message.window, (window_size{50, 132}));
  ASSERT_EQ(reader.Next(next), frame_reader::result::frame);
  EXPECT_EQ(state.Take(next, 3, hello, message), console_state::result::message);
  state.Stop_Sent();
  ASSERT_EQ(reader.Next(next), frame_reader::result::frame);
  ASSERT_EQ(state.Take(next, 3, hello, message), console_state::result::message);
  EXPECT_EQ(message.signal_number, SIGTERM);
  ASSERT_EQ(reader.Next(next), frame_reader::result::frame);
  ASSERT_EQ(state.Take(next, 3, hello, message), console_state::result::message);
  EXPECT_EQ(message.type, frame_type::interrupt);
  EXPECT_EQ(reader.Next(next), frame_reader::result::need_more);
  EXPECT_EQ(reader.Pending(), 0u);

  reader.Append(Encode_Frame(frame_type::resume));
  ASSERT_EQ(reader.Next(next), frame_reader::result::frame);
  EXPECT_EQ(state.Take(next, 3, hello, message), console_state::result::message);
  EXPECT_EQ(Feed(Hello_Frame(), 3), std::vector{console_state::result::hello});
}

std::string Header(std::uint16_t type, std::uint16_t length) {
  std::string out;
  out.push_back(static_cast<char>(type & 0xff));
  out.push_back(static_cast<char>(type >> 8));
  out.push_back(static_cast<char>(length & 0xff));
  out.push_back(static_cast<char>(length >> 8));
  return out;
}

// Each hostile or broken stream ends in a drop (or a malformed header), never
// in a taken hello or message past the fault.
TEST(ConsoleLink, PrinterDropsEveryMalformedOrUnexpectedStream) {
  std::string payload = Hello_Payload(Full_Hello());
  auto with_byte = [&](std::size_t at, char value) {
    std::string changed = payload;
    changed[at] = value;
    return Encode_Frame(frame_type::hello, changed);
  };
  // Offsets in the hello: magic 0, version 4, pid 6, flags 10, texts from 15.
  std::string zero_pid = payload;
  zero_pid.replace(6, 4, std::string(4, '\0'));
  std::string absent_with_length = payload;
  // The TERM text at 15: set byte, length; an unset text with a length.
  absent_with_length[15] = 0;
  std::string nul_in_text = payload;
  nul_in_text[18] = '\0';
  std::string long_text = payload.substr(0, 15) + std::string(1, 1) + Header(0, 0x1001).substr(2) +
                          std::string(0x1001, 'x') + payload.substr(15 + 3 + 14);
  struct row {
    const char* name;
    std::string stream;
    std::size_t descriptors;
  };
  const row rows[] = {
      {"unknown type", Header(7, 0), 3},
      {"type zero", Header(0, 0), 3},
      {"hello over the cap", Header(1, 0xffff), 3},
      {"hello shorter than its fixed part", Encode_Frame(frame_type::hello, "NPCL"), 3},
      {"bad magic", with_byte(0, 'X'), 3},
      {"flags beyond the three", with_byte(10, 8), 3},
      {"a proof flag with three descriptors", with_byte(10, 4 | 1), 3},
      {"a proof flag with five descriptors", with_byte(10, 4 | 1), 5},
      {"pid 0", Encode_Frame(frame_type::hello, zero_pid), 3},
      {"text set byte of 2", with_byte(15, 2), 3},
      {"unset text with a length", Encode_Frame(frame_type::hello, absent_with_length), 3},
      {"NUL inside a text", Encode_Frame(frame_type::hello, nul_in_text), 3},
      {"text over its cap", Encode_Frame(frame_type::hello, long_text), 3},
      {"a byte after the texts", Encode_Frame(frame_type::hello, payload + "x"), 3},
      {"hello cut short", Encode_Frame(frame_type::hello, payload.substr(0, payload.size() - 1)),
       3},
      {"hello with no descriptors", Hello_Frame(), 0},
      {"hello with two descriptors", Hello_Frame(), 2},
      {"hello with four descriptors and no proof flag", Hello_Frame(), 4},
      {"a message before the hello", Encode_Resize({1, 1}) + Hello_Frame(), 3},
      {"a second hello", Hello_Frame() + Hello_Frame(), 3},
      {"a printer's frame", Hello_Frame() + Encode_Byte_Frame(frame_type::exit, 0), 3},
      {"attached from a console", Hello_Frame() + Encode_Frame(frame_type::attached), 3},
      {"signal 9", Hello_Frame() + Encode_Byte_Frame(frame_type::signal, SIGKILL), 3},
      {"signal with two bytes", Hello_Frame() + Header(2, 2) + std::string("\x02\x00", 2), 3},
      {"resize of three bytes", Hello_Frame() + Header(3, 3) + "abc", 3},
      {"suspend with a payload", Hello_Frame() + Header(4, 1) + "x", 3},
      {"interrupt with a payload", Hello_Frame() + Header(7, 1) + "x", 3},
      {"interrupt before the hello", Encode_Frame(frame_type::interrupt) + Hello_Frame(), 3},
      {"resume without a stop", Hello_Frame() + Encode_Frame(frame_type::resume), 3},
      {"second suspend before the stop",
       Hello_Frame() + Encode_Frame(frame_type::suspend) + Encode_Frame(frame_type::suspend), 3},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    bool malformed = false;
    std::vector<console_state::result> results = Feed(r.stream, r.descriptors, &malformed);
    bool dropped = malformed || (!results.empty() && results.back() == console_state::result::drop);
    EXPECT_TRUE(dropped);
  }
}

// A hello of another version, the build before the proof among them, is
// answered with a refusal, not taken.
TEST(ConsoleLink, OtherVersionIsToldApart) {
  for (std::uint16_t version : {std::uint16_t{1}, std::uint16_t{link_version + 1}}) {
    SCOPED_TRACE(version);
    console_hello hello = Full_Hello();
    hello.version = version;
    EXPECT_EQ(Feed(Encode_Frame(frame_type::hello, Hello_Payload(hello)), 3),
              std::vector{console_state::result::other_version});
  }
}

// A hello with the proof flag takes four descriptors, the proof the last,
// and the later frames of that console keep to four.
TEST(ConsoleLink, ProofHelloTakesFourDescriptors) {
  console_hello sent = Full_Hello();
  sent.proof = true;
  std::string stream = Encode_Frame(frame_type::hello, Hello_Payload(sent)) +
                       Encode_Byte_Frame(frame_type::signal, SIGINT);
  EXPECT_EQ(Feed(stream, 4),
            (std::vector{console_state::result::hello, console_state::result::message}));
  console_hello got;
  ASSERT_EQ(Decode_Hello(Hello_Payload(sent), got), hello_status::ok);
  EXPECT_TRUE(got.proof);
  ASSERT_EQ(Decode_Hello(Hello_Payload(Full_Hello()), got), hello_status::ok);
  EXPECT_FALSE(got.proof);
  // A status may bring the proof alone.
  EXPECT_EQ(Feed(Encode_Frame(frame_type::status), 1), std::vector{console_state::result::status});
}

// An opened frame is taken only as the answer to the open asked, of its
// kind, with one more descriptor exactly when its outcome says the file
// opened; each descriptor is counted once, so the next answer needs its own.
TEST(ConsoleLink, OpenAnswerTakesItsDescriptor) {
  struct row {
    const char* name;
    std::optional<open_kind> asked;
    std::string answer;
    std::size_t descriptors;  // received by the answer's end, the hello's 3 included
    console_state::result expected;
  };
  const row rows[] = {
      {"job opened with its descriptor", open_kind::job,
       Encode_Opened(open_kind::job, open_outcome::opened), 4, console_state::result::message},
      {"result created with its descriptor", open_kind::result,
       Encode_Opened(open_kind::result, open_outcome::created), 4, console_state::result::message},
      {"missing with none", open_kind::job, Encode_Opened(open_kind::job, open_outcome::missing), 3,
       console_state::result::message},
      {"not typed with none", open_kind::job,
       Encode_Opened(open_kind::job, open_outcome::not_typed), 3, console_state::result::message},
      {"opened without its descriptor", open_kind::job,
       Encode_Opened(open_kind::job, open_outcome::opened), 3, console_state::result::drop},
      {"missing with a descriptor", open_kind::job,
       Encode_Opened(open_kind::job, open_outcome::missing), 4, console_state::result::drop},
      {"two descriptors", open_kind::job, Encode_Opened(open_kind::job, open_outcome::opened), 5,
       console_state::result::drop},
      {"an answer to nothing asked", std::nullopt,
       Encode_Opened(open_kind::job, open_outcome::missing), 3, console_state::result::drop},
      {"an answer of the other kind", open_kind::result,
       Encode_Opened(open_kind::job, open_outcome::missing), 3, console_state::result::drop},
      {"an unknown outcome", open_kind::job,
       Encode_Frame(frame_type::opened, std::string{'\x01', '\x05'}), 3,
       console_state::result::drop},
      {"an answer of three bytes", open_kind::job,
       Encode_Frame(frame_type::opened, std::string{'\x01', '\x02', '\x00'}), 3,
       console_state::result::drop},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    frame_reader reader;
    console_state state;
    reader.Append(Hello_Frame() + r.answer);
    frame next;
    console_hello hello;
    console_message message;
    ASSERT_EQ(reader.Next(next), frame_reader::result::frame);
    ASSERT_EQ(state.Take(next, 3, hello, message), console_state::result::hello);
    if (r.asked) state.Open_Sent(*r.asked);
    frame_reader::result read = reader.Next(next);
    if (read == frame_reader::result::malformed) {
      EXPECT_EQ(r.expected, console_state::result::drop);
      continue;
    }
    ASSERT_EQ(read, frame_reader::result::frame);
    EXPECT_EQ(state.Take(next, r.descriptors, hello, message), r.expected);
    if (r.expected != console_state::result::message) continue;
    EXPECT_EQ(message.type, frame_type::opened);
    // Answered: a second answer is unasked, and a later message counts the
    // answer's descriptor as taken.
    EXPECT_EQ(state.Take(next, r.descriptors, hello, message), console_state::result::drop);
  }
  // After an answer with its descriptor, a signal comes with no new one.
  console_state state;
  frame next;
  console_hello hello;
  console_message message;
  frame_reader reader;
  reader.Append(Hello_Frame() + Encode_Opened(open_kind::job, open_outcome::opened) +
                Encode_Byte_Frame(frame_type::signal, SIGINT));
  ASSERT_EQ(reader.Next(next), frame_reader::result::frame);
  ASSERT_EQ(state.Take(next, 3, hello, message), console_state::result::hello);
  state.Open_Sent(open_kind::job);
  ASSERT_EQ(reader.Next(next), frame_reader::result::frame);
  ASSERT_EQ(state.Take(next, 4, hello, message), console_state::result::message);
  EXPECT_EQ(message.outcome, open_outcome::opened);
  ASSERT_EQ(reader.Next(next), frame_reader::result::frame);
  EXPECT_EQ(state.Take(next, 4, hello, message), console_state::result::message);
  EXPECT_EQ(message.signal_number, SIGINT);
}

// An open request carries its kind and a name with no NUL; the console
// reads nothing else as one.
TEST(ConsoleLink, OpenRequestCarriesKindAndName) {
  struct row {
    const char* name;
    std::string frame_bytes;
    bool decoded;
    std::uint8_t kind;
    std::string text;
  };
  const row rows[] = {
      {"a job", Encode_Open(open_kind::job, "a.txt"), true, 1, "a.txt"},
      {"a result", Encode_Open(open_kind::result, "d/b.txt"), true, 2, "d/b.txt"},
      {"the longest name", Encode_Open(open_kind::job, std::string(hello_text_cap, 'n')), true, 1,
       std::string(hello_text_cap, 'n')},
      {"an unknown kind", Encode_Frame(frame_type::open, "\x03x"), false, 0, ""},
      {"a NUL in the name", Encode_Open(open_kind::job, std::string("a\0b", 3)), false, 0, ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    frame_reader reader;
    reader.Append(r.frame_bytes);
    frame next;
    ASSERT_EQ(reader.Next(next), frame_reader::result::frame);
    printer_message message;
    ASSERT_EQ(Decode_Printer_Frame(next, message), r.decoded);
    if (!r.decoded) continue;
    EXPECT_EQ(message.type, frame_type::open);
    EXPECT_EQ(message.value, r.kind);
    EXPECT_EQ(message.text, r.text);
  }
  // No name, or one past the cap, is no frame at all.
  for (std::size_t size : {std::size_t{0}, hello_text_cap + 1}) {
    SCOPED_TRACE(size);
    frame_reader reader;
    reader.Append(Encode_Open(open_kind::job, std::string(size, 'n')));
    frame next;
    EXPECT_EQ(reader.Next(next), frame_reader::result::malformed);
  }
}

// The echo frame hides (0) or shows (1) the echo, the prompt frame names an
// answer's mode (0 to 3); no other byte is one, and from a console neither
// is a frame the printer takes.
TEST(ConsoleLink, EchoAndPromptFramesCarryTheirByte) {
  const struct {
    const char* name;
    frame_type type;
    std::uint8_t value;
    bool decoded;
  } rows[] = {{"hide", frame_type::echo, 0, true},
              {"show", frame_type::echo, 1, true},
              {"echo of anything else", frame_type::echo, 2, false},
              {"plain prompt", frame_type::prompt, 0, true},
              {"password prompt", frame_type::prompt, 1, true},
              {"file prompt", frame_type::prompt, 2, true},
              {"command prompt", frame_type::prompt, 3, true},
              {"prompt of no mode", frame_type::prompt, 4, false}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    frame_reader reader;
    reader.Append(Encode_Byte_Frame(r.type, r.value));
    frame next;
    ASSERT_EQ(reader.Next(next), frame_reader::result::frame);
    printer_message message;
    ASSERT_EQ(Decode_Printer_Frame(next, message), r.decoded);
    if (r.decoded) {
      EXPECT_EQ(message.type, r.type);
      EXPECT_EQ(message.value, r.value);
    }
    EXPECT_EQ(Feed(Hello_Frame() + Encode_Byte_Frame(r.type, r.value), 3),
              (std::vector{console_state::result::hello, console_state::result::drop}));
  }
}

// The console reads only the printer's frames.
TEST(ConsoleLink, ConsoleReadsOnlyPrinterFrames) {
  frame_reader reader;
  reader.Append(Encode_Byte_Frame(frame_type::exit, 130) + Encode_Resize({1, 2}) +
                Encode_Frame(frame_type::interrupt));
  frame next;
  printer_message message;
  ASSERT_EQ(reader.Next(next), frame_reader::result::frame);
  ASSERT_TRUE(Decode_Printer_Frame(next, message));
  EXPECT_EQ(message.type, frame_type::exit);
  EXPECT_EQ(message.value, 130);
  ASSERT_EQ(reader.Next(next), frame_reader::result::frame);
  EXPECT_FALSE(Decode_Printer_Frame(next, message));
  ASSERT_EQ(reader.Next(next), frame_reader::result::frame);
  EXPECT_FALSE(Decode_Printer_Frame(next, message));
}

// A status request is a first frame of its own, with no descriptors: it is
// taken once, attaches nothing, and anything after it, or a status request
// in any other place or form, drops the connection.
TEST(ConsoleLink, StatusRequestStandsAlone) {
  EXPECT_EQ(Feed(Encode_Frame(frame_type::status), 0), std::vector{console_state::result::status});
  console_state state;
  console_hello hello;
  console_message message;
  frame request{frame_type::status, {}};
  ASSERT_EQ(state.Take(request, 0, hello, message), console_state::result::status);
  EXPECT_FALSE(state.Attached());
  EXPECT_TRUE(state.Status_Asked());
  struct row {
    const char* name;
    std::string stream;
    std::size_t descriptors;
  };
  const row rows[] = {
      {"with descriptors", Encode_Frame(frame_type::status), 3},
      {"with two descriptors", Encode_Frame(frame_type::status), 2},
      {"with a payload", Header(6, 1) + "x", 0},
      {"a second status", Encode_Frame(frame_type::status) + Encode_Frame(frame_type::status), 0},
      {"a hello after it", Encode_Frame(frame_type::status) + Hello_Frame(), 0},
      {"a signal after it",
       Encode_Frame(frame_type::status) + Encode_Byte_Frame(frame_type::signal, SIGINT), 0},
      {"after a hello", Hello_Frame() + Encode_Frame(frame_type::status), 3},
      {"a report from a console", Encode_Report(status_outcome::shown, "x"), 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    bool malformed = false;
    std::vector<console_state::result> results = Feed(r.stream, r.descriptors, &malformed);
    EXPECT_TRUE(malformed || (!results.empty() && results.back() == console_state::result::drop));
  }
}

// The report carries its outcome and its text; a text past the frame's cap
// is cut, and an outcome the link does not know is no printer's frame.
TEST(ConsoleLink, ReportCarriesOutcomeAndText) {
  struct row {
    const char* name;
    std::string bytes;
    bool decoded;
    std::uint8_t outcome;
    std::string text;
  };
  const std::string huge(frame_payload_cap + 10, 'z');
  const row rows[] = {
      {"shown", Encode_Report(status_outcome::shown, "Time 1\n"), true, 0, "Time 1\n"},
      {"file fault", Encode_Report(status_outcome::file_fault, "gone\n"), true, 1, "gone\n"},
      {"empty text", Encode_Report(status_outcome::shown, ""), true, 0, ""},
      {"cut at the cap", Encode_Report(status_outcome::shown, huge), true, 0,
       huge.substr(0, frame_payload_cap - 1)},
      {"busy", Encode_Report(status_outcome::busy, "later\n"), true, 2, "later\n"},
      {"unknown outcome", Header(133, 2) + "\x03x", false, 0, ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    frame_reader reader;
    reader.Append(r.bytes);
    frame next;
    ASSERT_EQ(reader.Next(next), frame_reader::result::frame);
    printer_message message;
    ASSERT_EQ(Decode_Printer_Frame(next, message), r.decoded);
    if (!r.decoded) continue;
    EXPECT_EQ(message.type, frame_type::report);
    EXPECT_EQ(message.value, r.outcome);
    EXPECT_EQ(message.text, r.text);
  }
  frame_reader empty;
  empty.Append(Header(133, 0));
  frame next;
  EXPECT_EQ(empty.Next(next), frame_reader::result::malformed);
}

// A moved or wiped secret leaves no readable copy behind in its object.
TEST(ConsoleLink, SecretTextIsWiped) {
  secret_text secret("password");
  secret_text moved(std::move(secret));
  // NOLINTNEXTLINE(bugprone-use-after-move,clang-analyzer-cplusplus.Move): the source is wiped
  EXPECT_EQ(secret.text(), "");
  EXPECT_EQ(moved.text(), "password");
  moved.Wipe();
  EXPECT_EQ(moved.text(), "");
}

}  // namespace
