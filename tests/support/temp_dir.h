// A fresh temporary working directory for one test, removed afterwards, and
// small helpers to lay out and read back the files in it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

class temp_dir {
 public:
  temp_dir();
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;
  ~temp_dir();

  const std::string& path() const { return path_; }
  std::string File(std::string_view name) const { return path_ + "/" + std::string(name); }
  void Write(std::string_view name, std::string_view content) const;
  // The file's bytes, or nothing when it does not exist.
  std::optional<std::string> Read(std::string_view name) const;
  bool Exists(std::string_view name) const;

 private:
  std::string path_;
};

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
