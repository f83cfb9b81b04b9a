/*
 * Gives each test a folder of its own and keeps it from being deleted while a printer still works
 * there. The destructor calls Reap_Printers, which repeats the /proc scan of Printers_In until it
 * finds nothing or time runs out. No process ids are recorded: the working directory alone ties a
 * process to its folder, so printers the test did not start directly are found too. The file
 * helpers poll or read by name inside that folder.
 */
#include "temp_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

namespace {

// The folder the temporary directories are made in.
std::filesystem::path Base(temp_dir::storage where) {
  const char* memory = "/dev/shm";
  std::error_code error;
  if (where == temp_dir::storage::memory && std::filesystem::is_directory(memory, error) &&
      access(memory, W_OK | X_OK) == 0)
    return memory;
  return std::filesystem::temp_directory_path();
}

}  // namespace

temp_dir::temp_dir(storage where) {
  // mkdtemp replaces the six X's in place, so the pattern must be a writable string and holds the
  // real name afterwards.
  std::string pattern = (Base(where) / "netprinter-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

temp_dir::~temp_dir() {
  // Comes before remove_all, since a live printer could still create files in the folder.
  // ADD_FAILURE only records the failure, so the removal still runs.
  if (!Reap_Printers(path_))
    ADD_FAILURE() << "a printer of " << path_ << " was still running 5 s after the test";
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void temp_dir::Write(std::string_view name, std::string_view content) const {
  std::ofstream out(File(name), std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + File(name));
}

std::optional<std::string> temp_dir::Read(std::string_view name) const {
  std::ifstream in(File(name), std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool temp_dir::Exists(std::string_view name) const { return std::filesystem::exists(File(name)); }

bool temp_dir::Wait_For_Text(std::string_view name, std::string_view text,
                             std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // A missing file counts as empty, so this also waits for the file to be created.
    if (Read(name).value_or("").find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// The old directory is saved before the change. The working directory belongs to the whole
// process, so nested guards must end in reverse order.
scoped_cwd::scoped_cwd(const std::string& dir) : saved_(std::filesystem::current_path().string()) {
  std::filesystem::current_path(dir);
}

scoped_cwd::~scoped_cwd() {
  std::error_code ignored;
  std::filesystem::current_path(saved_, ignored);
}

std::vector<std::string> Program_Temps(const std::string& dir) {
  std::vector<std::string> temps;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    std::string name = entry.path().filename().string();
    if (Is_Program_Temp(name)) temps.push_back(name);
  }
  // A directory iterator gives no fixed order.
  std::sort(temps.begin(), temps.end());
  return temps;
}

namespace {

// A small file under /proc, or "" when it cannot be read: a process may end
// while it is read (ESRCH), which a stream would throw on.
std::string Read_Proc_File(const std::string& path) {
  std::string text;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char chunk[4096];
  for (;;) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return text;
}

// Whether the process has ended (gone, or a zombie not yet reaped).
bool Ended(pid_t pid) {
  std::string text = Read_Proc_File("/proc/" + std::to_string(pid) + "/stat");
  // The process name stands in parentheses and may hold ')' itself, so the last one counts: in "42
  // (a) b) Z" it is at 8, and the state at 10.
  std::size_t close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z';
}

}  // namespace

std::vector<pid_t> Printers_In(const std::string& dir) {
  std::vector<pid_t> found;
  std::error_code error;
  // The cwd links in /proc are already resolved, so dir must be too before the paths are compared.
  std::filesystem::path wanted = std::filesystem::weakly_canonical(dir, error);
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code missing;
    std::filesystem::path cwd = std::filesystem::read_symlink(entry.path() / "cwd", missing);
    if (missing || cwd != wanted) continue;
    std::string text = Read_Proc_File((entry.path() / "cmdline").string());
    pid_t pid = static_cast<pid_t>(std::stol(name));
    // Arguments in cmdline end with a NUL; searching for it too keeps "--server" from matching.
    if (text.find(std::string("--serve") + '\0') != std::string::npos && !Ended(pid))
      found.push_back(pid);
  }
  return found;
}

bool Reap_Printers(const std::string& dir, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // Scanning before the loop lets an empty folder return without a sleep.
  std::vector<pid_t> running = Printers_In(dir);
  while (!running.empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    running = Printers_In(dir);
  }
  // The list is not cleared after the kill, so the result is false whenever a kill was needed.
  for (pid_t pid : running) kill(pid, SIGKILL);
  return running.empty();
}
