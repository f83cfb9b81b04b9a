// A fresh temporary working directory for one test, removed afterwards, and
// small helpers to lay out and read back the files in it. The folder is in
// memory (/dev/shm) where the machine has a writable one, so that a test
// that does not test the disk never waits for it; a test of what reaches
// the disk asks for the usual temporary folder instead.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class temp_dir {
 public:
  enum class storage {
    memory,  // /dev/shm, else the usual temporary folder
    disk,    // the usual temporary folder (TMPDIR, else /tmp)
  };
  explicit temp_dir(storage where = storage::memory);
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;
  // Reaps the printers that run in the folder (a test fails when one
  // lingers), then removes it.
  ~temp_dir();

  const std::string& path() const { return path_; }
  std::string File(std::string_view name) const { return path_ + "/" + std::string(name); }
  void Write(std::string_view name, std::string_view content) const;
  // The file's bytes, or nothing when it does not exist.
  std::optional<std::string> Read(std::string_view name) const;
  bool Exists(std::string_view name) const;
  // Waits until the file holds text; false at the deadline.
  bool Wait_For_Text(std::string_view name, std::string_view text,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  std::string path_;
};

// The printers running in dir (their working directory is dir and their
// command line holds --serve), found through /proc.
std::vector<pid_t> Printers_In(const std::string& dir);
// Waits until no printer runs in dir, for at most timeout; kills those that
// linger and returns false then. The default outlasts the 3 s a printer
// waits for its first console, when the console that started it was killed
// before it attached.
bool Reap_Printers(const std::string& dir,
                   std::chrono::milliseconds timeout = std::chrono::seconds(5));

// Changes the working directory for the life of the guard.
class scoped_cwd {
 public:
  explicit scoped_cwd(const std::string& dir);
  scoped_cwd(const scoped_cwd&) = delete;
  scoped_cwd& operator=(const scoped_cwd&) = delete;
  ~scoped_cwd();

 private:
  std::string saved_;
};

// True for the name of a temporary file the program makes to rewrite a data
// file: a dot, the data file's name, a dot and six letters or digits. Inline,
// for the fuzz targets too.
inline bool Is_Program_Temp(std::string_view name) {
  for (std::string_view file : {"consumables.txt", "registereduser.txt", "waitqueue.txt"}) {
    if (name.size() != file.size() + 8 || name[0] != '.' || name.substr(1, file.size()) != file ||
        name[file.size() + 1] != '.')
      continue;
    std::string_view suffix = name.substr(file.size() + 2);
    bool alphanumeric = true;
    for (char c : suffix)
      alphanumeric = alphanumeric &&
                     ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
    if (alphanumeric) return true;
  }
  return false;
}

// The program's temporary files in dir (names only, sorted).
std::vector<std::string> Program_Temps(const std::string& dir);

// Sets a sysctl (a file under /proc/sys) for the guard's life and puts the
// old value back; Set is false where it cannot be read or written.
class scoped_sysctl {
 public:
  explicit scoped_sysctl(std::string path) : path_(std::move(path)) {
    std::ifstream in(path_);
    std::getline(in, old_);
  }
  scoped_sysctl(const scoped_sysctl&) = delete;
  scoped_sysctl& operator=(const scoped_sysctl&) = delete;
  ~scoped_sysctl() {
    if (changed_) std::ofstream(path_) << old_ << "\n";
  }
  bool Set(const std::string& value) {
    if (old_.empty()) return false;
    if (old_ == value) return true;
    std::ofstream out(path_);
    out << value << "\n";
    out.flush();
    changed_ = out.good();
    return changed_;
  }

 private:
  std::string path_;
  std::string old_;
  bool changed_ = false;
};
