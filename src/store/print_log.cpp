// printlog.txt: formatting and parsing its lines, the append of each charged
// job's end and the read of its last lines (format in the header).
#include "store/print_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "os/env.h"
#include "os/fd_guard.h"
#include "os/text.h"
#include "store/consumables_file.h"

namespace {

constexpr print_outcome outcomes[] = {print_outcome::printed, print_outcome::stopped,
                                      print_outcome::write_failed, print_outcome::read_failed};

// True for a name the log can hold: not empty, no space. A control byte is
// kept as it stands; whoever shows the name masks it.
bool Is_Log_Name(std::string_view name) {
  return !name.empty() && name.find(' ') == std::string_view::npos;
}

// Reads a count: decimal digits, no sign, no leading zero, at most 18 digits
// so it fits.
bool Parse_Count(std::string_view text, std::int64_t& out) {
  if (text.empty() || text.size() > 18 || (text.size() > 1 && text[0] == '0')) return false;
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  out = value;
  return true;
}

// True for "YYYY-MM-DDTHH:MM:SS": digits where the form has them.
bool Is_Log_Time(std::string_view text) {
  constexpr std::string_view form = "0000-00-00T00:00:00";
  if (text.size() != form.size()) return false;
  for (std::size_t i = 0; i < form.size(); ++i) {
    bool digit = text[i] >= '0' && text[i] <= '9';
    if (form[i] == '0' ? !digit : text[i] != form[i]) return false;
  }
  return true;
}

// Opens the log by name without following a link in its place, and without
// waiting for a FIFO's reader or writer.
int Open_Log(Env& env, int flags, mode_t mode) {
  return env.Open(print_log_file, flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
}

// An error of our own for an open file that is no regular file and no folder.
constexpr int not_regular = -1;

// "printlog.txt: <why>", for the reason of a failure.
std::string Reason(int error) {
  std::string why = error == ELOOP         ? "a symbolic link, not the file itself"
                    : error == not_regular ? "not a regular file"
                                           : std::generic_category().message(error);
  return std::string(print_log_file) + ": " + why;
}

// True when the open log is a regular file; info receives its status, and
// error the reason when it is not.
bool Is_Regular(Env& env, int fd, struct stat& info, int& error) {
  if (env.Fstat(fd, info) != 0) {
    error = errno;
    return false;
  }
  if (S_ISREG(info.st_mode)) return true;
  error = S_ISDIR(info.st_mode) ? EISDIR : not_regular;
  return false;
}

// Reads up to size bytes at offset into out; false on a read error.
bool Read_At(Env& env, int fd, off_t offset, std::size_t size, std::string& out) {
  out.assign(size, '\0');
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = env.Pread(fd, out.data() + done, size - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  out.resize(done);
  return true;
}

}  // namespace

std::string Print_Log_Time(const std::tm& when) {
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", when.tm_year + 1900,
                when.tm_mon + 1, when.tm_mday, when.tm_hour, when.tm_min, when.tm_sec);
  return text;
}

std::string_view Print_Outcome_Word(print_outcome outcome) {
  switch (outcome) {
    case print_outcome::printed: return "printed";
    case print_outcome::stopped: return "stopped";
    case print_outcome::write_failed: return "write-failed";
    case print_outcome::read_failed: return "read-failed";
  }
  return "printed";
}

std::string Format_Print_Log_Line(const print_log_entry& entry) {
  return entry.time + " " + entry.id + " " + entry.file + " " + std::to_string(entry.ink) + " " +
         std::to_string(entry.pages) + " " + std::string(Print_Outcome_Word(entry.outcome)) + "\n";
}

bool Parse_Print_Log_Line(std::string_view line, print_log_entry& entry) {
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  for (;;) {
    std::size_t space = line.find(' ', at);
    fields.push_back(line.substr(at, space == std::string_view::npos ? space : space - at));
    if (space == std::string_view::npos || fields.size() > 6) break;
    at = space + 1;
  }
  print_log_entry read;
  if (fields.size() != 6 || !Is_Log_Time(fields[0]) || !Is_Log_Name(fields[1]) ||
      !Is_Log_Name(fields[2]) || !Parse_Count(fields[3], read.ink) ||
      !Parse_Count(fields[4], read.pages))
    return false;
  const auto* outcome =
      std::find_if(std::begin(outcomes), std::end(outcomes),
                   [&](print_outcome o) { return Print_Outcome_Word(o) == fields[5]; });
  if (outcome == std::end(outcomes)) return false;
  read.time = fields[0];
  read.id = fields[1];
  read.file = fields[2];
  read.outcome = *outcome;
  entry = std::move(read);
  return true;
}

std::vector<print_log_entry> Parse_Print_Log(std::string_view text) {
  std::vector<print_log_entry> entries;
  std::size_t at = 0;
  // Only lines with their line end: the rest after the last one is cut.
  for (std::size_t end = text.find('\n'); end != std::string_view::npos;
       at = end + 1, end = text.find('\n', at)) {
    print_log_entry entry;
    if (Parse_Print_Log_Line(text.substr(at, end - at), entry)) entries.push_back(std::move(entry));
  }
  return entries;
}

file_status Append_Print_Log(data_folder& files, const print_log_entry& entry) {
  std::string line = Format_Print_Log_Line(entry);
  mutex_lock lock(files.lock);
  Env& env = files.env;
  // A new log takes the group and the permission bits of consumables.txt
  // beside it, as the rewrites keep them: in a folder a group shares, every
  // printer of that group can append to it.
  fd_guard fd(env, Open_Log(env, O_RDWR | O_APPEND | O_CREAT | O_EXCL, 0644));
  if (fd.get() >= 0) {
    struct stat data {};
    if (env.Fstatat(AT_FDCWD, consumables_file, data, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISREG(data.st_mode)) {
      static_cast<void>(env.Fchown(fd.get(), static_cast<uid_t>(-1), data.st_gid));
      static_cast<void>(env.Fchmod(fd.get(), data.st_mode & 0666));
    }
  } else if (errno == EEXIST) {
    fd.Reset(env, Open_Log(env, O_RDWR | O_APPEND, 0));
  }
  if (fd.get() < 0) return file_status::cannot_open;
  struct stat info {};
  int error = 0;
  if (!Is_Regular(env, fd.get(), info, error)) return file_status::cannot_open;
  // A cut last line (a power loss) must not swallow the start of this one.
  std::string last;
  if (info.st_size > 0 && Read_At(env, fd.get(), info.st_size - 1, 1, last) && last != "\n")
    line.insert(0, "\n");
  if (!Write_All(env, fd.get(), line) || env.Fsync(fd.get()) != 0) return file_status::write_failed;
  if (!fd.Close()) return file_status::write_failed;
  return file_status::ok;
}

file_status Read_Print_Log(data_folder& files, std::size_t count,
                           std::vector<print_log_entry>& entries, std::string* reason) {
  entries.clear();
  mutex_lock lock(files.lock);
  Env& env = files.env;
  fd_guard fd(env, Open_Log(env, O_RDONLY, 0));
  int error = errno;
  if (fd.get() < 0 && error == ENOENT) return file_status::ok;
  struct stat info {};
  if (fd.get() >= 0 && Is_Regular(env, fd.get(), info, error)) {
    // The window's first line may begin before it: it is dropped unless the
    // window starts the file.
    off_t start = info.st_size > static_cast<off_t>(print_log_window)
                      ? info.st_size - static_cast<off_t>(print_log_window)
                      : 0;
    std::string text;
    if (Read_At(env, fd.get(), start, static_cast<std::size_t>(info.st_size - start), text)) {
      std::string_view whole = text;
      if (start > 0) {
        std::size_t first = whole.find('\n');
        whole.remove_prefix(first == std::string_view::npos ? whole.size() : first + 1);
      }
      entries = Parse_Print_Log(whole);
      if (entries.size() > count)
        entries.erase(entries.begin(), entries.end() - static_cast<std::ptrdiff_t>(count));
      return file_status::ok;
    }
    error = errno;
  }
  if (reason != nullptr) *reason = Reason(error);
  return file_status::cannot_open;
}
