// Helpers shared by the fuzz targets: a private working directory, and whole
// files written and read without going through the program's own file code.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <string>
#include <vector>

// The targets change their working directory, while libFuzzer reads and writes
// the paths of its command line later: makes those paths absolute (the inputs
// and corpora, and the file flags), and sends findings to the directory the
// target was started in unless -artifact_prefix says otherwise. With
// max_len given, inputs are at most that long unless -max_len says
// otherwise: for a target whose longer inputs reach nothing new and only
// run slower. Call from LLVMFuzzerInitialize before Enter_Fuzz_Dir.
void Keep_Paths_Working(int* argc, char*** argv, std::size_t max_len = 0);
// Creates a fresh directory under TMPDIR (or /tmp), makes it the working
// directory for the rest of the process and returns its path; it is removed
// at a normal exit. Aborts on failure: a fuzz target without its directory
// can test nothing.
std::string Enter_Fuzz_Dir(const char* prefix);
// Replaces the file with exactly content; aborts on failure.
void Put_File(const std::string& name, const std::string& content);
// Reads the whole file into out; false when it cannot be opened.
bool Get_File(const std::string& name, std::string& out);
// The names in the working directory, sorted, without "." and "..".
std::vector<std::string> List_Dir();
// Removes every entry of the working directory not in keep.
void Remove_All_But(const std::vector<std::string>& keep);

// Set while a fuzz input runs. The program's fatal errors end it with _exit,
// which libFuzzer cannot catch; every target is linked with --wrap=_exit so
// that an _exit while this is set aborts and the input is kept.
extern std::atomic<bool> exit_is_finding;

// Reports a broken property of the program and aborts, so that libFuzzer keeps
// the input that showed it.
[[noreturn]] void Fuzz_Fail(const std::string& what);

// Aborts with what unless the condition holds.
inline void Fuzz_Check(bool holds, const char* what) {
  if (!holds) Fuzz_Fail(what);
}
