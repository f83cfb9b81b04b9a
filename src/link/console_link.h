// The protocol between a console program and its folder's printer, as pure
// functions on bytes: frames, the hello, the later messages, and the state a
// printer keeps for each console. No I/O; console_client and printer_server
// move the bytes. Each frame type's lengths and sender are one table in
// console_link.cpp, which the reader and both sides' checks read.
//
// Frames. Every frame is a 4-byte header, then its payload:
//   bytes 0-1  type, little-endian (below)
//   bytes 2-3  payload length, little-endian, at most frame_payload_cap
// A header with an unknown type, or with a length its type does not allow, is
// malformed at once, so a reader never holds more than one frame's bytes.
//
// Console to printer:
//   hello (1)      the first frame, and only then; sent with descriptors 0, 1
//                  and 2 of the console program attached (SCM_RIGHTS), and
//                  with the proof as a fourth when flag 4 is set: exactly
//                  three or four. Payload, little-endian:
//                    4  magic "NPCL"
//                    2  version (link_version)
//                    4  the console program's pid (above 0)
//                    1  flags: 1 stdin is a terminal, 2 stdout is a terminal,
//                       4 the proof comes with it: the folder's
//                       consumables.txt, opened for writing by the console
//                       program, which a printer of another user checks is
//                       its own file (same device and inode, open for
//                       writing) before it takes the console
//                    2  window rows, 2 window columns (0 when not known)
//                    then TERM, LANG, LC_ALL, LC_CTYPE, NETPRINTER_ADMIN_PASSWORD
//                    of the console's environment, each as 1 byte set (0 or 1),
//                    2 bytes length (0 when not set), the bytes (no NUL, at
//                    most hello_text_cap); nothing after them.
//   signal (2)     1 byte: SIGINT, SIGTERM, SIGHUP, or SIGPIPE for a closed
//                  output: end this console as that signal ends a program.
//   resize (3)     2 bytes rows, 2 bytes columns: the window changed.
//   suspend (4)    empty: the console was asked to stop (Ctrl-Z).
//   resume (5)     empty: the console, stopped after a stop frame, runs again.
//   status (6)     empty, the first frame in place of a hello and sent with
//                  no descriptor, or with the proof alone: a look at the
//                  printer (netprinter --status). The printer answers with one report frame and
//                  ends the connection; it takes nothing else from it.
//   opened (8)     2 bytes: the open kind (open_kind) and the outcome
//                  (open_outcome) of the printer's last open request, sent
//                  with the file's descriptor attached (SCM_RIGHTS, exactly
//                  one) when the outcome is opened or created, with none
//                  otherwise. Only in answer to an open frame.
//   interrupt (7)  empty: Ctrl-C was typed at the console's terminal (a SIGINT
//                  the terminal sent, not one sent with kill): at a front end
//                  whose input goes on it cancels the answer or the waiting
//                  job; otherwise it ends the console as SIGINT does.
// Printer to console:
//   open (134)     1 byte, the open kind (open_kind), then a name (1 to
//                  hello_text_cap bytes, no NUL): asks the console program of
//                  another user to open that job file, or the result file of
//                  that job file, with its own user's rights. It opens only
//                  a name its user typed, and answers with opened. One at a
//                  time: the next comes after the answer.
//   attached (129) empty: the hello was taken.
//   refused (130)  1 byte, refusal: the console is not taken; the connection
//                  ends. Also the answer to a status of another user whose
//                  proof fails.
//   stop (131)     empty: the printer has let go of the terminal; the console
//                  stops itself now and sends resume when it is continued.
//   exit (132)     1 byte: the status the console program ends with; the
//                  connection ends.
//   report (133)   the answer to status: 1 byte, the outcome (status_outcome),
//                  then the text, at most frame_payload_cap - 1 bytes; the
//                  connection ends.
//   echo (135)     1 byte: 0 hides the echo of what is typed at the console
//                  program's terminal from now on (the password prompt's
//                  answer), 1 shows it again. Only to a console of another
//                  user, whose terminal stays in its own program.
//   prompt (136)   1 byte, the answer's mode (0 plain, 1 password, 2 file,
//                  3 command): the prompt is written and the printer waits for
//                  its answer. Only to a console of another user, whose program
//                  reads the answer line in its own editor at a terminal.
// A printer takes a hello with another magic as malformed, and one of another
// version with a refused frame. Anything malformed, oversized or unexpected
// (a second hello, a resume without a stop, a printer's frame) drops that
// console alone; so does a hello that has not arrived 2 s after the connect.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

inline constexpr std::uint16_t link_version = 4;
inline constexpr std::size_t frame_header_size = 4;
inline constexpr std::size_t frame_payload_cap = 32768;
inline constexpr std::size_t hello_text_cap = 4096;

enum class frame_type : std::uint16_t {
  hello = 1,
  signal = 2,
  resize = 3,
  suspend = 4,
  resume = 5,
  status = 6,
  interrupt = 7,
  opened = 8,
  attached = 129,
  refused = 130,
  stop = 131,
  exit = 132,
  report = 133,
  open = 134,
  echo = 135,
  prompt = 136,
};

// What a report frame's text is.
enum class status_outcome : std::uint8_t {
  shown = 0,       // the status, for standard output
  file_fault = 1,  // a data file cannot be read: the fatal lines, for standard error
  busy = 2,        // too many requests wait: a line saying so, for standard error
};

// What an open request asks for.
enum class open_kind : std::uint8_t {
  job = 1,     // the job file, for reading and writing (Open_Job_File)
  result = 2,  // its result file, for appending, made exclusively when missing
};

// How the console program answered an open request.
enum class open_outcome : std::uint8_t {
  opened = 0,     // the descriptor comes with the answer
  created = 1,    // the descriptor comes with it, and the open made the file
  missing = 2,    // no such file this user can open as asked
  too_large = 3,  // a job file refused for its size alone
  not_typed = 4,  // the name is none that this console's user typed
};

enum class refusal : std::uint8_t {
  full = 1,        // the printer serves as many consoles as it may
  version = 2,     // the console speaks another version of the link
  other_user = 3,  // the console runs as another user than the printer, with no proof
  not_writer =
      4,  // the console's proof is no descriptor of the printer's data file open for writing
};
inline constexpr std::size_t max_consoles = 64;

// Text that is wiped from memory when it is replaced or goes away: the
// administrator's password. Never logged.
class secret_text {
 public:
  secret_text() = default;
  explicit secret_text(std::string_view text) : text_(text) {}
  secret_text(const secret_text&) = delete;
  secret_text& operator=(const secret_text&) = delete;
  secret_text(secret_text&& other) noexcept;
  secret_text& operator=(secret_text&& other) noexcept;
  ~secret_text() { Wipe(); }
  const std::string& text() const { return text_; }
  // Overwrites the text and empties it.
  void Wipe();

 private:
  std::string text_;
};

// Wipes the bytes of text in place, so that no copy of a secret stays in a
// buffer; the optimiser may not drop it.
void Wipe_Bytes(void* data, std::size_t size);

struct window_size {
  std::uint16_t rows = 0;
  std::uint16_t columns = 0;
  bool operator==(const window_size&) const = default;
};

// What a console tells its printer when it attaches.
struct console_hello {
  std::uint16_t version = link_version;
  pid_t pid = 0;
  bool stdin_terminal = false;
  bool stdout_terminal = false;
  // The proof, consumables.txt open for writing, is the fourth descriptor.
  bool proof = false;
  window_size window;
  // The console program's settings; nothing when not set.
  std::optional<std::string> term, lang, lc_all, lc_ctype;
  std::optional<secret_text> admin_password;
};

// The hello's payload; false when a text is longer than hello_text_cap or
// holds a NUL. The caller wipes out when done (it holds the password).
bool Encode_Hello(const console_hello& hello, std::string& out);
enum class hello_status { ok, malformed, other_version };
// Reads a hello payload; hello is complete only when ok (other_version fills
// just the version).
hello_status Decode_Hello(std::string_view payload, console_hello& hello);

// One whole frame, header included. The payload is written as given, not
// checked against its type's lengths (the reader checks them), and must be
// at most frame_payload_cap bytes.
std::string Encode_Frame(frame_type type, std::string_view payload = {});
std::string Encode_Resize(window_size window);
std::string Encode_Byte_Frame(frame_type type, std::uint8_t value);
// A report frame; text past frame_payload_cap - 1 bytes is cut.
std::string Encode_Report(status_outcome outcome, std::string_view text);

struct frame {
  frame_type type{};
  std::string payload;
};

// Splits a byte stream into frames. Consumed bytes are wiped, as a hello
// holds the password.
class frame_reader {
 public:
  frame_reader() = default;
  frame_reader(const frame_reader&) = delete;
  frame_reader& operator=(const frame_reader&) = delete;
  ~frame_reader() { Wipe_Bytes(buffer_.data(), buffer_.size()); }
  // Adds received bytes; the reader holds at most one incomplete frame.
  void Append(std::string_view bytes) { buffer_.append(bytes); }
  enum class result { frame, need_more, malformed };
  // Takes the next whole frame into out. malformed for a bad header: the
  // stream cannot be read further.
  result Next(frame& out);
  // The bytes held that are not yet a whole frame.
  std::size_t Pending() const { return buffer_.size(); }

 private:
  std::string buffer_;
};

// A message from a console after its hello.
struct console_message {
  frame_type type{};  // signal, resize, suspend, resume, interrupt or opened
  int signal_number = 0;
  window_size window;
  open_kind kind = open_kind::job;               // an opened frame's
  open_outcome outcome = open_outcome::missing;  // an opened frame's
};

// What a printer knows of one console's side of the link.
class console_state {
 public:
  enum class result {
    hello,          // the hello was taken into hello_out
    status,         // a status request: answer with a report, take nothing more
    message,        // a later message, in message_out
    ignored,        // a frame that needs nothing done
    other_version,  // refuse with refusal::version and end the link
    drop,           // malformed or unexpected: end the link
  };
  // Takes the console's next frame. descriptors is the number of descriptors
  // received with the stream so far; a hello needs exactly three, or four
  // with the proof, later frames none beyond them; a status none or one.
  result Take(const frame& in, std::size_t descriptors, console_hello& hello_out,
              console_message& message_out);
  // True once a hello was taken (a status request attaches nothing).
  bool Attached() const { return phase_ != phase::awaiting_hello && phase_ != phase::status_asked; }
  bool Status_Asked() const { return phase_ == phase::status_asked; }
  // Notes that the printer sent stop: a suspend is answered, resume expected.
  void Stop_Sent() { phase_ = phase::stopped; }
  // Notes that the printer sent an open request of kind: one opened frame
  // of that kind is expected, with one more descriptor when it opened.
  void Open_Sent(open_kind kind) { asked_ = kind; }

 private:
  enum class phase { awaiting_hello, status_asked, attached, suspending, stopped };
  phase phase_ = phase::awaiting_hello;
  std::size_t hello_descriptors_ = 3;
  // Descriptors taken by the frames so far: the hello's, then one for each
  // opened frame that carried one.
  std::size_t taken_descriptors_ = 3;
  std::optional<open_kind> asked_;  // the open request not yet answered
};

// An open frame.
std::string Encode_Open(open_kind kind, std::string_view name);
// An opened frame.
std::string Encode_Opened(open_kind kind, open_outcome outcome);
// Whether an opened frame carries a descriptor.
inline bool Carries_Descriptor(open_outcome outcome) {
  return outcome == open_outcome::opened || outcome == open_outcome::created;
}

// A frame from the printer, as a console reads it.
struct printer_message {
  frame_type type{};       // attached, refused, stop, exit, report or open
  std::uint8_t value = 0;  // the refusal, the exit status, the report's outcome or the open kind
  std::string text;        // the report's text, or the name to open
};
// Reads a printer's frame; false when it is not one a printer sends.
bool Decode_Printer_Frame(const frame& in, printer_message& out);
