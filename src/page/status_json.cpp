// The status JSON, appended field by field into one string.
#include "page/status_json.h"

#include <algorithm>

#include "netprinter.h"
#include "os/text.h"

namespace {

// The length of the valid UTF-8 sequence at text[at], or 0 when the byte
// there starts none (a stray continuation, an overlong form, a surrogate,
// past U+10FFFF, or cut short).
std::size_t Utf8_Length(std::string_view text, std::size_t at) {
  // Plain char may be signed, and bytes from 0x80 up would then compare as negative numbers.
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char first = byte(at);
  if (first < 0x80) return 1;
  std::size_t length = 0;
  // low and high bound the second byte only. Four lead bytes narrow them: for e0 80 af low becomes
  // a0, the 80 falls below it and the result is 0. Later bytes take the full range 80 to bf.
  unsigned char low = 0x80;
  unsigned char high = 0xbf;
  // The leads c0 and c1 could only begin overlong forms, so they fall through to the last branch
  // with stray continuations and f5 to ff.
  if (first >= 0xc2 && first <= 0xdf) {
    length = 2;
  } else if (first >= 0xe0 && first <= 0xef) {
    length = 3;
    if (first == 0xe0) low = 0xa0;   // overlong below U+0800
    if (first == 0xed) high = 0x9f;  // the surrogates
  } else if (first >= 0xf0 && first <= 0xf4) {
    length = 4;
    if (first == 0xf0) low = 0x90;   // overlong below U+10000
    if (first == 0xf4) high = 0x8f;  // past U+10FFFF
  } else {
    return 0;
  }
  // This must come before the reads of later bytes. In "ab" followed by e2 82, at is 2 and length
  // 3, and 5 is past the size of 4.
  if (at + length > text.size()) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if (byte(at + i) < 0x80 || byte(at + i) > 0xbf) return 0;
  return length;
}

std::string Valid_Utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t at = 0; at < text.size();) {
    std::size_t length = Utf8_Length(text, at);
    if (length == 0) {
      out += '?';
      // Going on by a single byte gives each bad byte its own '?' and lets a valid character right
      // after it still be found.
      ++at;
    } else {
      out.append(text.substr(at, length));
      at += length;
    }
  }
  return out;
}

void Field(std::string& out, std::string_view name) {
  // The last character tells whether a comma is due: only a '{' just written means a first field.
  // So out must not be empty, and an object must be opened before its first field. A string value
  // ending in '{' does no harm, since its closing quote comes last. The name is written unescaped
  // and must need no escaping.
  if (out.back() != '{') out += ',';
  out += '"';
  out += name;
  out += "\":";
}

void Name_Field(std::string& out, std::string_view name, std::string_view value) {
  Field(out, name);
  out += Json_String(Web_Name(value));
}

void Text_Field(std::string& out, std::string_view name, std::string_view value) {
  Field(out, name);
  // Nothing is masked or cut here, so value must already be valid UTF-8. Names that come from
  // users or files go through Name_Field.
  out += Json_String(value);
}

void Number_Field(std::string& out, std::string_view name, std::int64_t value) {
  Field(out, name);
  out += std::to_string(value);
}

std::string_view Entry_State(status_entry::state what) {
  switch (what) {
    case status_entry::state::printing: return "printing";
    case status_entry::state::waiting: return "waiting";
    case status_entry::state::left_over: break;
  }
  return "left over";
}

std::string_view Source_Word(job_source source) {
  return source == job_source::network ? "network" : "console";
}

}  // namespace

std::string Json_String(std::string_view text) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char c : text) {
    // The unsigned value keeps the shift and the index into hex within 0 to 15, even where char is
    // signed.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        if (Is_Control(byte) || c == '<' || c == '>' || c == '&') {
          out += "\\u00";
          out += hex[byte >> 4];
          out += hex[byte & 0xf];
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::string Web_Name(std::string_view name) {
  if (name.size() <= status_name_cap) return Valid_Utf8(Shown_Name(name));
  // The cut counts bytes and may split a character, so it comes before Valid_Utf8, which turns
  // what is left of that character into '?'. The dots are added last and come on top of the cap.
  return Valid_Utf8(Shown_Name(name.substr(0, status_name_cap))) + "...";
}

std::string Status_Json(std::string_view folder, const status_snapshot& snapshot,
                        const print_log_view& log) {
  std::string out = "{";
  Name_Field(out, "folder", folder);
  Text_Field(out, "state", snapshot.running ? "printing" : "idle");
  Text_Field(out, "since", Print_Log_Time(snapshot.since));
  Field(out, "ink");
  out += "{";
  Number_Field(out, "level", snapshot.value.ink);
  Number_Field(out, "max", ink_ceiling);
  out += "}";
  Field(out, "paper");
  out += "{";
  Number_Field(out, "level", snapshot.value.paper);
  Number_Field(out, "max", paper_ceiling);
  out += "}";
  Field(out, "job");
  // The optional is read only inside this branch; an idle printer still gets the "job" key, with
  // null.
  if (snapshot.running) {
    const status_running_job& job = *snapshot.running;
    out += "{";
    Name_Field(out, "user", job.user);
    Name_Field(out, "file", job.file);
    Text_Field(out, "source", Source_Word(job.source));
    Number_Field(out, "page", job.page);
    Number_Field(out, "pages", job.pages);
    out += "}";
  } else {
    out += "null";
  }
  Field(out, "queue");
  out += "[";
  // Entries past the cap are dropped without a mark in the JSON.
  const std::size_t listed = std::min(snapshot.queue.size(), json_queue_cap);
  for (std::size_t at = 0; at < listed; ++at) {
    const status_entry& entry = snapshot.queue[at];
    if (at > 0) out += ",";
    out += "{";
    Name_Field(out, "file", entry.file);
    // A left-over entry's user and source are not read, but both keys are written as null so that
    // all entries have the same shape.
    if (entry.what == status_entry::state::left_over) {
      Field(out, "user");
      out += "null";
      Field(out, "source");
      out += "null";
    } else {
      Name_Field(out, "user", entry.user);
      Text_Field(out, "source", Source_Word(entry.source));
    }
    Text_Field(out, "state", Entry_State(entry.what));
    out += "}";
  }
  out += "]";
  Field(out, "log");
  out += "[";
  for (std::size_t at = 0; at < log.lines.size(); ++at) {
    const print_log_entry& entry = log.lines[at];
    if (at > 0) out += ",";
    out += "{";
    // The logged time is text from an entry, so it is masked and cut like a name to meet
    // Text_Field's need for valid UTF-8.
    Text_Field(out, "time", Web_Name(entry.time));
    Name_Field(out, "user", entry.id);
    Name_Field(out, "file", entry.file);
    Number_Field(out, "ink", entry.ink);
    Number_Field(out, "pages", entry.pages);
    Text_Field(out, "outcome", Print_Outcome_Word(entry.outcome));
    out += "}";
  }
  out += "]";
  Field(out, "chart");
  out += "[";
  for (std::size_t at = 0; at < log.chart.size(); ++at) {
    const print_log_bucket& bucket = log.chart[at];
    if (at > 0) out += ",";
    out += "{";
    // The hour is kept as a number and turned into text only here. Buckets are written in the
    // order given, those with zero ink and pages too.
    Text_Field(out, "from", Print_Log_Hour_Time(bucket.hour));
    Number_Field(out, "ink", bucket.ink);
    Number_Field(out, "pages", bucket.pages);
    out += "}";
  }
  // This closes the chart and then the outer object opened at the start.
  out += "]}";
  return out;
}
