#include "temp_dir.h"

#include <unistd.h>

#include <algorithm>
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
  std::string pattern = (Base(where) / "netprinter-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

temp_dir::~temp_dir() {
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
    if (Read(name).value_or("").find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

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
  std::sort(temps.begin(), temps.end());
  return temps;
}
