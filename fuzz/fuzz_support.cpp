// Working directory and whole-file helpers for the fuzz targets.
#include "fuzz_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <memory>

// The strings are all finished before any pointer to them is taken, and argc and argv are replaced
// only at the end. A target started in /work with the argument "corpus" passes on "/work/corpus".
void Keep_Paths_Working(int* argc, char*** argv, std::size_t max_len) {
  std::vector<char> buffer(4096);
  if (getcwd(buffer.data(), buffer.size()) == nullptr)
    Fuzz_Fail("cannot read the working directory");
  const std::string start = std::string(buffer.data()) + "/";
  // An empty path stays empty, so a bare "-dict=" is not turned into the start directory.
  auto absolute = [&start](const std::string& path) {
    return path.empty() || path[0] == '/' ? path : start + path;
  };
  static std::vector<std::string> args;  // libFuzzer keeps pointers into these
  static std::vector<char*> pointers;
  const std::vector<std::string> path_flags = {"-artifact_prefix=", "-exact_artifact_path=",
                                               "-dict=", "-merge_control_file=", "-features_dir="};
  bool artifact_prefix = false;
  bool max_len_given = false;
  for (int i = 0; i < *argc; ++i) {
    std::string arg = (*argv)[i];
    max_len_given = max_len_given || (i > 0 && arg.rfind("-max_len=", 0) == 0);
    // Argument 0, the program's name, is passed on as it came.
    if (i > 0 && arg[0] != '-') arg = absolute(arg);
    for (const std::string& flag : path_flags) {
      if (arg.rfind(flag, 0) != 0) continue;
      std::string path = absolute(arg.substr(flag.size()));
      arg = flag;
      arg += path;
      artifact_prefix = artifact_prefix || flag == "-artifact_prefix=";
    }
    args.push_back(arg);
  }
  // start ends in "/", which matters because libFuzzer puts the file name straight after the
  // prefix.
  if (!artifact_prefix) args.push_back("-artifact_prefix=" + start);
  if (max_len > 0 && !max_len_given) args.push_back("-max_len=" + std::to_string(max_len));
  pointers.reserve(args.size() + 1);
  // Nothing may be added to args from here on: a growing vector moves its strings, and the
  // pointers taken here would dangle.
  for (std::string& arg : args) pointers.push_back(arg.data());
  // The closing null that argv needs; argc does not count it.
  pointers.push_back(nullptr);
  *argc = static_cast<int>(args.size());
  *argv = pointers.data();
}

std::string Enter_Fuzz_Dir(const char* prefix) {
  // NOLINTNEXTLINE(concurrency-mt-unsafe): read at start, before any thread
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" + prefix + "XXXXXX";
  // mkdtemp writes the chosen name over the six X's, so it needs a writable, null-terminated copy.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr || chdir(buffer.data()) != 0)
    Fuzz_Fail("cannot create the working directory " + pattern);
  // Removed when the run ends normally; kept after a finding, for a look.
  static std::string made;
  // Static, because the exit handler captures nothing and runs long after this call. Built before
  // the handler is registered, it is destroyed only after the handler has run. An abort skips such
  // handlers, which is what keeps the directory after a finding.
  made = buffer.data();
  std::atexit([] {
    // With an error code, a failed removal does not throw during exit.
    std::error_code ignored;
    std::filesystem::remove_all(made, ignored);
  });
  return made;
}

void Put_File(const std::string& name, const std::string& content) {
  int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) Fuzz_Fail("cannot write " + name);
  std::size_t done = 0;
  // A write may take only part of the content, so the loop goes on from done; an interrupted write
  // is retried.
  while (done < content.size()) {
    ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) Fuzz_Fail("cannot write " + name);
    done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) Fuzz_Fail("cannot close " + name);
}

bool Get_File(const std::string& name, std::string& out) {
  int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // Cleared only once the file is open: on false, out keeps its old content.
  out.clear();
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return true;
}

std::vector<std::string> List_Dir() {
  std::vector<std::string> names;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir("."), closedir);
  if (!dir) Fuzz_Fail("cannot list the working directory");
  // NOLINTNEXTLINE(concurrency-mt-unsafe): the stream is this function's own
  while (const dirent* entry = readdir(dir.get())) {
    std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  // readdir promises no order; sorting lets a target compare the list with a fixed one.
  std::sort(names.begin(), names.end());
  return names;
}

void Remove_All_But(const std::vector<std::string>& keep) {
  // The list is complete before the first removal, so removing entries cannot disturb the reading
  // of the directory.
  for (const std::string& name : List_Dir()) {
    if (std::find(keep.begin(), keep.end(), name) != keep.end()) continue;
    // unlink refuses a directory, so rmdir gets the second try; it takes only an empty one, and a
    // directory with content ends in the failure.
    if (::unlink(name.c_str()) != 0 && ::rmdir(name.c_str()) != 0)
      Fuzz_Fail("cannot remove " + name);
  }
}

void Fuzz_Fail(const std::string& what) {
  std::fprintf(stderr, "fuzz property broken: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

std::atomic<bool> exit_is_finding{false};

// NOLINTBEGIN(bugprone-reserved-identifier,readability-identifier-naming): names set by --wrap
extern "C" void __real__exit(int status);
extern "C" [[noreturn]] void __wrap__exit(int status) {
  if (exit_is_finding) Fuzz_Fail("the program ended with status " + std::to_string(status));
  __real__exit(status);
  // Reached only if the real call returned; it keeps the promise of noreturn, which the
  // declaration above does not make.
  std::abort();
}
// NOLINTEND(bugprone-reserved-identifier,readability-identifier-naming)
