// The console link's bytes: frames, the hello, the later messages and the
// printer's view of each console's state. Pure functions; no I/O.
#include "link/console_link.h"

#include <signal.h>

#include <algorithm>
#include <array>
#include <cstring>

namespace {

constexpr std::string_view hello_magic = "NPCL";
// The bytes before the five texts: magic, version, pid, flags, rows and columns, 15 in all. As the
// least length of a hello frame it lets a hello of another version, whose later part may differ,
// reach Decode_Hello and be answered as such.
constexpr std::size_t hello_fixed_size = 4 + 2 + 4 + 1 + 2 + 2;
// The three flags share one byte, one bit each. Decode_Hello refuses a byte with any bit outside
// 7, so a further flag needs that mask widened too.
constexpr std::uint8_t stdin_flag = 1;
constexpr std::uint8_t stdout_flag = 2;
constexpr std::uint8_t proof_flag = 4;

// Low byte first, whatever the machine's own order: 0x1234 goes out as 34 12.
void Put_16(std::string& out, std::uint16_t value) {
  out.push_back(static_cast<char>(value & 0xff));
  out.push_back(static_cast<char>(value >> 8));
}

void Put_32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8)
    out.push_back(static_cast<char>((value >> shift) & 0xff));
}

// Reads little-endian fields from the front of a payload; every read past
// its end fails (Number gives 0) and leaves the reader failed.
class field_reader {
 public:
  // Keeps a view, not a copy, so the bytes must outlive the reader and stay unchanged while it is
  // used.
  explicit field_reader(std::string_view bytes) : bytes_(bytes) {}
  // Failure sticks: after one short read even a field that would fit is refused, so a caller can
  // read several fields and check once. On failure out keeps its old value.
  bool Take(std::size_t size, std::string_view& out) {
    if (failed_ || bytes_.size() < size) {
      failed_ = true;
      return false;
    }
    out = bytes_.substr(0, size);
    bytes_.remove_prefix(size);
    return true;
  }
  // Takes at most 4 bytes, the width of the result. A 0 may be a real value or a failed read; only
  // Failed or Done tells them apart.
  std::uint32_t Number(std::size_t size) {
    std::string_view raw;
    if (!Take(size, raw)) return 0;
    std::uint32_t value = 0;
    // Goes from the last byte to the first, since the last is the most significant: 34 12 gives
    // 0x12, then 0x1234.
    for (std::size_t at = size; at-- > 0;)
      value = (value << 8) | static_cast<unsigned char>(raw[at]);
    return value;
  }
  // Stricter than not having failed: bytes left over also count against the payload.
  bool Done() const { return !failed_ && bytes_.empty(); }
  bool Failed() const { return failed_; }

 private:
  std::string_view bytes_;
  bool failed_ = false;
};

// The same limits as Take_Text applies, so a text that passes here is not refused for its size or
// a NUL when it is read.
bool Text_Fits(std::string_view text) {
  return text.size() <= hello_text_cap && text.find('\0') == std::string_view::npos;
}

// Writes a set byte, a 16-bit size and the bytes. Unset (0, 0, 0) stays distinct from set but
// empty (1, 0, 0). The size is narrowed unchecked, so Text_Fits must have passed first.
void Put_Text(std::string& out, const std::string* text) {
  out.push_back(text != nullptr ? 1 : 0);
  Put_16(out, static_cast<std::uint16_t>(text != nullptr ? text->size() : 0));
  if (text != nullptr) out.append(*text);
}

// One text of the hello; false when malformed.
bool Take_Text(field_reader& in, std::optional<std::string>& out) {
  std::uint32_t set = in.Number(1);
  std::uint32_t size = in.Number(2);
  std::string_view text;
  // An unset text must have size 0. The size is checked before Take consumes the text, and Failed
  // comes first because a failed Number looks like a valid 0.
  if (in.Failed() || set > 1 || (set == 0 && size != 0) || size > hello_text_cap ||
      !in.Take(size, text) || text.find('\0') != std::string_view::npos)
    return false;
  // An unset text leaves out as it was, so the hello being filled should start with its texts
  // empty.
  if (set == 1) out.emplace(text);
  return true;
}

// Who sends a frame.
enum class sender { console, printer };

// One frame type of the link: the payload lengths it allows and who sends
// it. The reader, the console's checks and the printer's all read this
// table, so a type cannot be known to one and unknown to another.
struct frame_rule {
  frame_type type;
  // Both lengths count the payload alone, without the frame header, and both are allowed
  // themselves.
  std::size_t least_length;
  std::size_t most_length;
  sender from;
};

// A new frame type needs a row here, or frame_reader::Next calls it malformed. The exact lengths
// also let later code index a payload unchecked: opened has 2 bytes for kind and outcome, and open
// at least 2, so its name is never empty.
constexpr std::array frame_rules = {
    frame_rule{frame_type::hello, hello_fixed_size, frame_payload_cap, sender::console},
    frame_rule{frame_type::signal, 1, 1, sender::console},
    frame_rule{frame_type::resize, 4, 4, sender::console},
    frame_rule{frame_type::suspend, 0, 0, sender::console},
    frame_rule{frame_type::resume, 0, 0, sender::console},
    frame_rule{frame_type::status, 0, 0, sender::console},
    frame_rule{frame_type::interrupt, 0, 0, sender::console},
    frame_rule{frame_type::opened, 2, 2, sender::console},
    frame_rule{frame_type::attached, 0, 0, sender::printer},
    frame_rule{frame_type::refused, 1, 1, sender::printer},
    frame_rule{frame_type::stop, 0, 0, sender::printer},
    frame_rule{frame_type::exit, 1, 1, sender::printer},
    frame_rule{frame_type::report, 1, frame_payload_cap, sender::printer},
    frame_rule{frame_type::open, 2, 1 + hello_text_cap, sender::printer},
    frame_rule{frame_type::echo, 1, 1, sender::printer},
    frame_rule{frame_type::prompt, 1, 1, sender::printer},
};

// The rule of a type's number; nullptr for a number that is no frame type.
const frame_rule* Rule_Of(std::uint16_t type) {
  const auto* found = std::find_if(
      frame_rules.begin(), frame_rules.end(),
      [type](const frame_rule& rule) { return static_cast<std::uint16_t>(rule.type) == type; });
  return found != frame_rules.end() ? found : nullptr;
}

// Whether a frame of type, as read, was sent by from.
bool Sent_By(frame_type type, sender from) {
  const frame_rule* rule = Rule_Of(static_cast<std::uint16_t>(type));
  return rule != nullptr && rule->from == from;
}

// Expects the 4 bytes that the resize rule guarantees. A shorter payload would give zeros here,
// not an error.
window_size Decode_Window(std::string_view payload) {
  field_reader in(payload);
  window_size window;
  window.rows = static_cast<std::uint16_t>(in.Number(2));
  window.columns = static_cast<std::uint16_t>(in.Number(2));
  return window;
}

}  // namespace

// explicit_bzero is used because a plain memset of memory that is not read again may be optimised
// away.
void Wipe_Bytes(void* data, std::size_t size) {
  if (size > 0) explicit_bzero(data, size);
}

secret_text::secret_text(secret_text&& other) noexcept : text_(std::move(other.text_)) {
  other.Wipe();
}

secret_text& secret_text::operator=(secret_text&& other) noexcept {
  // Without this check a self-assignment would wipe the very text it is meant to keep.
  if (this != &other) {
    // The old secret is overwritten first, while text_ still knows where its bytes are and how
    // many there are.
    Wipe();
    text_ = std::move(other.text_);
    other.Wipe();
  }
  return *this;
}

// The order matters: after clear the size is 0 and there would be nothing left to overwrite.
void secret_text::Wipe() {
  Wipe_Bytes(text_.data(), text_.size());
  text_.clear();
}

// Checks every text before it touches out, so a false return leaves out unchanged. On success out
// holds the password, if set, in plain bytes, and wiping it is up to the caller.
bool Encode_Hello(const console_hello& hello, std::string& out) {
  // The order is part of the format: Decode_Hello takes the texts in this same order, and nothing
  // in the bytes names them.
  const std::string* texts[] = {
      hello.term ? &*hello.term : nullptr,
      hello.lang ? &*hello.lang : nullptr,
      hello.lc_all ? &*hello.lc_all : nullptr,
      hello.lc_ctype ? &*hello.lc_ctype : nullptr,
      hello.admin_password ? &hello.admin_password->text() : nullptr,
  };
  for (const std::string* text : texts)
    if (text != nullptr && !Text_Fits(*text)) return false;
  out.clear();
  // Room for the largest hello: each of the five texts has 3 bytes in front of it. The appends
  // then never reallocate, which would leave a copy of the password in freed memory.
  out.reserve(hello_fixed_size + 5 * (3 + hello_text_cap));
  out.append(hello_magic);
  Put_16(out, hello.version);
  Put_32(out, static_cast<std::uint32_t>(hello.pid));
  out.push_back(static_cast<char>((hello.stdin_terminal ? stdin_flag : 0) |
                                  (hello.stdout_terminal ? stdout_flag : 0) |
                                  (hello.proof ? proof_flag : 0)));
  Put_16(out, hello.window.rows);
  Put_16(out, hello.window.columns);
  for (const std::string* text : texts) Put_Text(out, text);
  return true;
}

// Reads in the order Encode_Hello writes. Fields are stored as they are read, so hello may be
// partly filled when the result is not ok.
hello_status Decode_Hello(std::string_view payload, console_hello& hello) {
  field_reader in(payload);
  std::string_view magic;
  if (!in.Take(hello_magic.size(), magic) || magic != hello_magic) return hello_status::malformed;
  hello.version = static_cast<std::uint16_t>(in.Number(2));
  if (in.Failed()) return hello_status::malformed;
  // Decided before any later field is read, since another version may lay those out differently.
  if (hello.version != link_version) return hello_status::other_version;
  std::uint32_t pid = in.Number(4);
  std::uint32_t flags = in.Number(1);
  hello.window.rows = static_cast<std::uint16_t>(in.Number(2));
  hello.window.columns = static_cast<std::uint16_t>(in.Number(2));
  // The pid must be positive as a signed 32-bit number. One Failed check covers all four reads
  // above.
  if (in.Failed() || pid == 0 || pid > 0x7fffffff || (flags & ~7u) != 0)
    return hello_status::malformed;
  hello.pid = static_cast<pid_t>(pid);
  hello.stdin_terminal = (flags & stdin_flag) != 0;
  hello.stdout_terminal = (flags & stdout_flag) != 0;
  hello.proof = (flags & proof_flag) != 0;
  std::optional<std::string> password;
  bool texts = Take_Text(in, hello.term) && Take_Text(in, hello.lang) &&
               Take_Text(in, hello.lc_all) && Take_Text(in, hello.lc_ctype) &&
               Take_Text(in, password);
  // The password is read into a plain string first, then handed to the secret and the plain copy
  // overwritten. This happens even if the hello is then refused for trailing bytes.
  if (password) {
    hello.admin_password.emplace(*password);
    // NOLINTNEXTLINE(clang-analyzer-cplusplus.InnerPointer): nothing reallocates the text
    Wipe_Bytes(password->data(), password->size());
  }
  return texts && in.Done() ? hello_status::ok : hello_status::malformed;
}

// Type, payload length, payload. A window of 24 rows and 80 columns has the payload 18 00 50 00
// and the length 04 00. The length field has 16 bits, so a payload must not exceed 65535 bytes.
std::string Encode_Frame(frame_type type, std::string_view payload) {
  std::string out;
  out.reserve(frame_header_size + payload.size());
  Put_16(out, static_cast<std::uint16_t>(type));
  Put_16(out, static_cast<std::uint16_t>(payload.size()));
  out.append(payload);
  return out;
}

std::string Encode_Resize(window_size window) {
  std::string payload;
  Put_16(payload, window.rows);
  Put_16(payload, window.columns);
  return Encode_Frame(frame_type::resize, payload);
}

std::string Encode_Byte_Frame(frame_type type, std::uint8_t value) {
  return Encode_Frame(type, std::string(1, static_cast<char>(value)));
}

std::string Encode_Report(status_outcome outcome, std::string_view text) {
  std::string payload(1, static_cast<char>(outcome));
  // One byte of the payload is taken by the outcome, so a longer text is cut to the cap less one.
  // The cut counts bytes, not characters.
  payload.append(text.substr(0, frame_payload_cap - 1));
  return Encode_Frame(frame_type::report, payload);
}

// Gives one frame a call, so call it until it returns something else. Only result::frame changes
// the buffer or out; after malformed the bad header stays in front and the next call says
// malformed again.
frame_reader::result frame_reader::Next(frame& out) {
  if (buffer_.size() < frame_header_size) return result::need_more;
  field_reader header(buffer_);
  auto type = static_cast<std::uint16_t>(header.Number(2));
  std::size_t length = header.Number(2);
  const frame_rule* rule = Rule_Of(type);
  // Judged from the header alone, so an impossible length is refused at once and never waited for.
  if (rule == nullptr || length < rule->least_length || length > rule->most_length)
    return result::malformed;
  if (buffer_.size() < frame_header_size + length) return result::need_more;
  out.type = static_cast<frame_type>(type);
  // The previous payload may have been a hello with a password, and assign may free or only partly
  // overwrite it.
  Wipe_Bytes(out.payload.data(), out.payload.size());
  out.payload.assign(buffer_, frame_header_size, length);
  // Overwritten first because erase does not clear memory by itself. With 10 bytes buffered, a
  // resize frame takes 4 + 4 and leaves 2 for the next call.
  Wipe_Bytes(buffer_.data(), frame_header_size + length);
  buffer_.erase(0, frame_header_size + length);
  return result::frame;
}

// Advances the phase for one frame. descriptors is the total received so far, not the number that
// came with this frame, and is compared with a running total.
console_state::result console_state::Take(const frame& in, std::size_t descriptors,
                                          console_hello& hello_out, console_message& message_out) {
  if (phase_ == phase::awaiting_hello && in.type == frame_type::status) {
    if (descriptors > 1) return result::drop;
    phase_ = phase::status_asked;
    return result::status;
  }
  // A status request is answered and takes nothing more.
  if (phase_ == phase::status_asked) return result::drop;
  if (phase_ == phase::awaiting_hello) {
    // Three descriptors are the least for a hello; whether a fourth is due is known only after
    // decoding.
    if (in.type != frame_type::hello || descriptors < 3) return result::drop;
    switch (Decode_Hello(in.payload, hello_out)) {
      case hello_status::ok:
        hello_descriptors_ = hello_out.proof ? 4 : 3;
        taken_descriptors_ = hello_descriptors_;
        // The count must match the proof flag exactly: with proof set, 3 is refused, and without
        // it 4 is. Only then does the phase become attached.
        if (descriptors != hello_descriptors_) return result::drop;
        phase_ = phase::attached;
        return result::hello;
      case hello_status::other_version: return result::other_version;
      case hello_status::malformed: return result::drop;
    }
    return result::drop;
  }
  if (!Sent_By(in.type, sender::console)) return result::drop;
  // Cleared for each message, so no field of an earlier one shows through.
  message_out = {};
  message_out.type = in.type;
  if (in.type == frame_type::opened) {
    // Only the answer to the request asked, of its kind, with a descriptor
    // exactly when it opened.
    const auto kind = static_cast<open_kind>(static_cast<unsigned char>(in.payload[0]));
    const auto outcome = static_cast<open_outcome>(static_cast<unsigned char>(in.payload[1]));
    // asked_ is tested before it is dereferenced. The raw byte is compared with the last outcome,
    // so an unknown number is dropped.
    if (!asked_ || kind != *asked_ ||
        static_cast<unsigned char>(in.payload[1]) >
            static_cast<unsigned char>(open_outcome::not_typed))
      return result::drop;
    const std::size_t carried = Carries_Descriptor(outcome) ? 1 : 0;
    // After a hello with 3 descriptors, an answer that carries one must bring the total to 4, and
    // one that does not must leave it at 3.
    if (descriptors != taken_descriptors_ + carried) return result::drop;
    taken_descriptors_ += carried;
    // The request is used up: a second answer to it is dropped.
    asked_.reset();
    message_out.kind = kind;
    message_out.outcome = outcome;
    return result::message;
  }
  // No other message may bring a descriptor, so the total must be unchanged.
  if (descriptors != taken_descriptors_) return result::drop;
  switch (in.type) {
    case frame_type::signal: {
      int number = static_cast<unsigned char>(in.payload[0]);
      // Only these four signals may be passed on; any other number ends in a drop.
      if (number != SIGINT && number != SIGTERM && number != SIGHUP && number != SIGPIPE)
        return result::drop;
      message_out.signal_number = number;
      return result::message;
    }
    case frame_type::resize: message_out.window = Decode_Window(in.payload); return result::message;
    case frame_type::suspend:
      // A suspend that crossed a stop the printer sent of its own accord is
      // answered by that stop.
      if (phase_ == phase::stopped) return result::ignored;
      // A second suspend, while the first is still being answered, is dropped.
      if (phase_ != phase::attached) return result::drop;
      phase_ = phase::suspending;
      return result::message;
    case frame_type::resume:
      if (phase_ != phase::stopped) return result::drop;
      phase_ = phase::attached;
      return result::message;
    // Accepted in any phase after the hello, also while suspending or stopped.
    case frame_type::interrupt: return result::message;
    default: return result::drop;  // a second hello, a status, or a printer's frame
  }
}

// The name is not checked here: the receiving side refuses an empty one, one over hello_text_cap
// or one with a NUL.
std::string Encode_Open(open_kind kind, std::string_view name) {
  std::string payload(1, static_cast<char>(kind));
  payload.append(name);
  return Encode_Frame(frame_type::open, payload);
}

std::string Encode_Opened(open_kind kind, open_outcome outcome) {
  // The braces matter: they make a string of these two bytes, while parentheses would mean a count
  // and a fill character.
  std::string payload{static_cast<char>(kind), static_cast<char>(outcome)};
  return Encode_Frame(frame_type::opened, payload);
}

// Expects a frame whose length frame_reader::Next has checked, as it reads the first byte of a
// report or an open without looking. On false, out may be partly filled.
bool Decode_Printer_Frame(const frame& in, printer_message& out) {
  out = {};
  out.type = in.type;
  const frame_rule* rule = Rule_Of(static_cast<std::uint16_t>(in.type));
  if (rule == nullptr || rule->from != sender::printer) return false;
  if (in.type == frame_type::report) {
    // The outcome byte, then the text shown.
    out.value = static_cast<std::uint8_t>(in.payload[0]);
    if (out.value != static_cast<std::uint8_t>(status_outcome::shown) &&
        out.value != static_cast<std::uint8_t>(status_outcome::file_fault) &&
        out.value != static_cast<std::uint8_t>(status_outcome::busy))
      return false;
    out.text.assign(in.payload, 1);
    return true;
  }
  if (in.type == frame_type::open) {
    // The kind, then a name with no NUL.
    out.value = static_cast<std::uint8_t>(in.payload[0]);
    if (out.value != static_cast<std::uint8_t>(open_kind::job) &&
        out.value != static_cast<std::uint8_t>(open_kind::result))
      return false;
    out.text.assign(in.payload, 1);
    return out.text.find('\0') == std::string::npos;
  }
  // The refusal or the status, for the types that carry one byte.
  if (rule->most_length == 1 && !in.payload.empty())
    out.value = static_cast<std::uint8_t>(in.payload[0]);
  // Echo allows 0 and 1, prompt 0 to 3. The byte of a refused or exit frame is passed on
  // unchecked, and types without a payload keep the value out was reset to.
  if (in.type == frame_type::echo && out.value > 1) return false;
  if (in.type == frame_type::prompt && out.value > 3) return false;
  return true;
}
