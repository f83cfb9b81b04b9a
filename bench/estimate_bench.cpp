// Speed of the job estimate on six shapes of job file, 256 MB each: text of
// 0-100 columns a line, the same with CR LF, line ends only, Korean UTF-8,
// random bytes and lines of 10 kB. For each shape the estimate's time is set
// against a plain read of the same file in the same blocks and against a
// vectorised line count (read and count the line ends, as `wc -l` does),
// medians of a few rounds on the warm file. The program fails (exit status 1)
// when the estimate takes more than `required_ratio` times the line count on
// any shape, and ends with status 2 when the estimate differs from stepping
// the bytes one by one.
//
// With --program=PATH it also times the real program, from the job's name on
// its standard input to its need line, against `wc -l` on the same file, and
// fails as well when that takes more than `required_ratio` times as long.
//
//   build/bench/netprinter_estimate_bench [--size=MB] [--rounds=N]
//                                         [--program=build/netprinter]
//
// The files are generated in a temporary directory, one shape at a time, and
// removed.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "print/job_file.h"
#include "print/page_model.h"

extern char** environ;  // NOLINT(readability-redundant-declaration): for posix_spawn

namespace {

constexpr double required_ratio = 3.0;  // estimate / line count, program / wc -l
constexpr double goal_ratio = 1.5;

using clock_type = std::chrono::steady_clock;

double Seconds_Since(clock_type::time_point start) {
  return std::chrono::duration<double>(clock_type::now() - start).count();
}

// ---- The shapes ------------------------------------------------------------

// Appends one line of text of 0-100 columns: words of printable ASCII split by
// single spaces.
void Text_Line(std::mt19937_64& random, std::string& out, const char* line_end) {
  std::uniform_int_distribution<int> line_length(0, 100);
  std::uniform_int_distribution<int> word_length(1, 10);
  std::uniform_int_distribution<int> printable(0x21, 0x7E);
  int columns = line_length(random);
  for (int used = 0; used < columns;) {
    if (used > 0) {
      out += ' ';
      ++used;
    }
    for (int n = word_length(random); n > 0 && used < columns; --n, ++used)
      out += static_cast<char>(printable(random));
  }
  out += line_end;
}

// Appends one line of Korean: words of one to five syllables (three bytes
// each in UTF-8) split by spaces, up to 40 syllables a line.
void Korean_Line(std::mt19937_64& random, std::string& out) {
  std::uniform_int_distribution<int> syllables(0, 40);
  std::uniform_int_distribution<int> word_length(1, 5);
  std::uniform_int_distribution<int> syllable(0xAC00, 0xD7A3);
  int count = syllables(random);
  for (int used = 0; used < count;) {
    if (used > 0) out += ' ';
    for (int n = word_length(random); n > 0 && used < count; --n, ++used) {
      auto code = static_cast<unsigned>(syllable(random));
      out += static_cast<char>(0xE0 | (code >> 12));
      out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }
  out += '\n';
}

struct shape {
  const char* name;
  std::function<void(std::mt19937_64&, std::string&)> append;  // adds a piece of the shape
};

const shape shapes[] = {
    {"text, lines of 0-100 columns",
     [](std::mt19937_64& random, std::string& out) { Text_Line(random, out, "\n"); }},
    {"CRLF text",
     [](std::mt19937_64& random, std::string& out) { Text_Line(random, out, "\r\n"); }},
    {"line ends only", [](std::mt19937_64&, std::string& out) { out.append(4096, '\n'); }},
    {"Korean UTF-8", Korean_Line},
    {"random bytes",
     [](std::mt19937_64& random, std::string& out) {
       for (int i = 0; i < 512; ++i) {
         std::uint64_t word = random();
         out.append(reinterpret_cast<const char*>(&word), sizeof word);
       }
     }},
    {"10 kB lines",
     [](std::mt19937_64& random, std::string& out) {
       std::uniform_int_distribution<int> printable(0x20, 0x7E);
       for (int i = 0; i < 10000; ++i) out += static_cast<char>(printable(random));
       out += '\n';
     }},
};

// Writes size bytes of the shape: a piece of 8 MiB, generated once and
// written again and again, so that generating the file is quick.
bool Generate_File(const std::string& path, const shape& kind, std::size_t size) {
  std::mt19937_64 random(256);
  std::string piece;
  while (piece.size() < (std::size_t{8} << 20)) kind.append(random, piece);
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = true;
  for (std::size_t done = 0; ok && done < size;) {
    std::size_t n = std::min(piece.size(), size - done);
    ssize_t written = ::write(fd, piece.data(), n);
    if (written < 0 && errno == EINTR) continue;
    ok = written > 0;
    if (ok) done += static_cast<std::size_t>(written);
  }
  return ::close(fd) == 0 && ok;
}

// ---- The baselines -----------------------------------------------------------

// A buffer of whole pages, as the estimate reads into.
using page_memory = std::unique_ptr<unsigned char, decltype(&std::free)>;

page_memory Page_Aligned(std::size_t bytes) {
  return {static_cast<unsigned char*>(std::aligned_alloc(4096, bytes)), &std::free};
}

// Reads the file in blocks of the estimate's size and hands each to use.
// False when the file cannot be read.
template <typename Use>
bool Read_Blocks(const std::string& path, Use use) {
  static const page_memory buffer = Page_Aligned(estimate_block_size);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || !buffer) return false;
  bool ok = true;
  for (;;) {
    ssize_t n = ::read(fd, buffer.get(), estimate_block_size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    use(buffer.get(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  return ok;
}

#if defined(__x86_64__)
// Counts line ends 32 bytes at a time: per lane a byte counter that the
// compare's -1 decrements, summed into 64-bit counts before it can overflow.
__attribute__((target("avx2"))) std::size_t Count_Line_Ends_Avx2(const unsigned char* data,
                                                                 std::size_t size) {
  const __m256i line_end = _mm256_set1_epi8('\n');
  std::size_t i = 0;
  std::uint64_t count = 0;
  while (i + 32 <= size) {
    __m256i lanes = _mm256_setzero_si256();
    for (int round = 0; round < 255 && i + 32 <= size; ++round, i += 32) {
      __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
      lanes = _mm256_sub_epi8(lanes, _mm256_cmpeq_epi8(bytes, line_end));
    }
    __m256i sums = _mm256_sad_epu8(lanes, _mm256_setzero_si256());
    count += static_cast<std::uint64_t>(_mm256_extract_epi64(sums, 0)) +
             static_cast<std::uint64_t>(_mm256_extract_epi64(sums, 1)) +
             static_cast<std::uint64_t>(_mm256_extract_epi64(sums, 2)) +
             static_cast<std::uint64_t>(_mm256_extract_epi64(sums, 3));
  }
  for (; i < size; ++i) count += data[i] == '\n';
  return count;
}
#endif

// Opens the generated file (by its full path, which no job name may be) and
// estimates it, as admission does with a job's open file.
bool Estimate_Path(const std::string& path, page_layout& layout) {
  fd_guard fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  return fd.get() >= 0 && Estimate_Job(Posix_Env(), fd.get(), layout);
}

std::size_t Count_Line_Ends(const unsigned char* data, std::size_t size) {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx2")) return Count_Line_Ends_Avx2(data, size);
#endif
  return static_cast<std::size_t>(std::count(data, data + size, '\n'));
}

// ---- The real program ----------------------------------------------------------

// Runs argv with stdin and stdout on the given descriptors (-1: /dev/null)
// and returns its pid, or -1.
pid_t Spawn(const std::vector<std::string>& args, const std::string& dir, int in, int out) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in >= 0) posix_spawn_file_actions_adddup2(&actions, in, STDIN_FILENO);
  if (out >= 0) {
    posix_spawn_file_actions_adddup2(&actions, out, STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  std::string old_dir(4096, '\0');
  bool moved = ::getcwd(old_dir.data(), old_dir.size()) != nullptr && ::chdir(dir.c_str()) == 0;
  pid_t pid = -1;
  if (moved && posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  if (moved && ::chdir(old_dir.c_str()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Waits up to 60 s for the child to end; kills it after that. True when it
// ended by itself with status 0.
bool Reap(pid_t pid) {
  auto start = clock_type::now();
  for (;;) {
    int status = 0;
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
      std::fprintf(stderr, "child %d ended with status %#x\n", static_cast<int>(pid), status);
      return false;
    }
    if (done < 0) {
      std::perror("waitpid");
      return false;
    }
    if (Seconds_Since(start) > 60) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return false;
    }
    ::usleep(1000);
  }
}

// The seconds from giving the program the job's name to its need line; a
// negative value when the program did not print it within 60 s.
double Time_Program(const std::string& program, const std::string& dir) {
  int to_program[2];
  int from_program[2];
  if (::pipe2(to_program, O_CLOEXEC) != 0) return -1;
  if (::pipe2(from_program, O_CLOEXEC) != 0) {
    ::close(to_program[0]);
    ::close(to_program[1]);
    return -1;
  }
  pid_t pid = Spawn({program}, dir, to_program[0], from_program[1]);
  ::close(to_program[0]);
  ::close(from_program[1]);
  double seconds = -1;
  if (pid > 0) {
    constexpr std::string_view answers = "kim\njob.txt\n";
    constexpr std::string_view need = "Your file need";
    std::string out;
    auto start = clock_type::now();
    bool sent = ::write(to_program[1], answers.data(), answers.size()) ==
                static_cast<ssize_t>(answers.size());
    while (sent && out.find(need) == std::string::npos && Seconds_Since(start) < 60) {
      pollfd ready{from_program[0], POLLIN, 0};
      if (::poll(&ready, 1, 1000) <= 0) continue;
      char chunk[4096];
      ssize_t n = ::read(from_program[0], chunk, sizeof chunk);
      if (n <= 0) break;
      out.append(chunk, static_cast<std::size_t>(n));
    }
    if (out.find(need) != std::string::npos) seconds = Seconds_Since(start);
  }
  ::close(to_program[1]);  // the end of input ends the program
  // Its last board is read, so that it ends without a broken pipe.
  for (auto start = clock_type::now(); pid > 0 && Seconds_Since(start) < 60;) {
    pollfd ready{from_program[0], POLLIN, 0};
    if (::poll(&ready, 1, 1000) <= 0) continue;
    char chunk[4096];
    if (::read(from_program[0], chunk, sizeof chunk) <= 0) break;
  }
  ::close(from_program[0]);
  if (pid > 0 && !Reap(pid)) seconds = -1;
  return seconds;
}

double Time_Wc(const std::string& dir) {
  auto start = clock_type::now();
  pid_t pid = Spawn({"wc", "-l", "job.txt"}, dir, -1, -1);
  return pid > 0 && Reap(pid) ? Seconds_Since(start) : -1;
}

// ---- Measuring -----------------------------------------------------------------

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct options {
  std::size_t size = std::size_t{256} << 20;
  int rounds = 5;
  std::string program;  // empty: the real program is not timed
};

bool Parse_Options(int argc, char** argv, options& out) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    auto value = [&](std::string_view key) -> const char* {
      return arg.substr(0, key.size()) == key ? argv[i] + key.size() : nullptr;
    };
    if (const char* mb = value("--size=")) {
      out.size = std::strtoull(mb, nullptr, 10) << 20;
    } else if (const char* rounds = value("--rounds=")) {
      out.rounds = std::atoi(rounds);
    } else if (const char* program = value("--program=")) {
      std::string resolved(4096, '\0');
      if (::realpath(program, resolved.data()) == nullptr) return false;
      resolved.resize(std::strlen(resolved.c_str()));
      out.program = resolved;
    } else {
      return false;
    }
  }
  return out.size > 0 && out.rounds > 0;
}

// Removes the generated files and their directory on every way out of main.
struct scratch {
  std::string dir;
  std::vector<std::string> files;
  ~scratch() {
    for (const std::string& file : files) ::unlink(file.c_str());
    if (!dir.empty()) ::rmdir(dir.c_str());
  }
};

bool Write_Text(const std::string& path, std::string_view text) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  return ::close(fd) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  options opts;
  if (!Parse_Options(argc, argv, opts)) {
    std::fprintf(stderr, "usage: %s [--size=MB] [--rounds=N] [--program=PATH]\n", argv[0]);
    return 2;
  }
  const char* tmp = std::getenv("TMPDIR");  // NOLINT(concurrency-mt-unsafe): before any thread
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/netprinter-bench-XXXXXX";
  scratch files;
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 2;
  }
  files.dir = pattern;
  const std::string job = files.dir + "/job.txt";
  files.files = {job, files.dir + "/consumables.txt", files.dir + "/registereduser.txt",
                 files.dir + "/waitqueue.txt"};
  if (!opts.program.empty() &&
      !(Write_Text(files.files[1], "3000 100") && Write_Text(files.files[2], "kim\n"))) {
    std::perror("writing the data files");
    return 2;
  }

  std::printf("%zu MB a shape, medians of %d rounds, blocks of %zu KiB, in %s\n", opts.size >> 20,
              opts.rounds, estimate_block_size >> 10, files.dir.c_str());
  std::printf("%-30s %8s %8s %8s %7s %7s", "shape", "read s", "lines s", "estim. s", "x read",
              "x lines");
  if (!opts.program.empty()) std::printf(" %9s %8s %7s", "program s", "wc -l s", "x wc");
  std::printf("\n");

  bool all_met = true;
  for (const shape& kind : shapes) {
    if (!Generate_File(job, kind, opts.size)) {
      std::perror("generating the job file");
      return 2;
    }
    // The figures mean something only if the estimate is right on this data.
    page_layout estimate;
    page_layout stepped;
    bool read = Estimate_Path(job, estimate) &&
                Read_Blocks(job, [&](const unsigned char* data, std::size_t size) {
                  for (std::size_t i = 0; i < size; ++i) Step_Page(stepped, data[i]);
                });
    if (!read || estimate != stepped) {
      std::fprintf(stderr, "%s: the estimate differs from stepping each byte\n", kind.name);
      return 2;
    }

    std::vector<double> reads;
    std::vector<double> counts;
    std::vector<double> estimates;
    std::vector<double> programs;
    std::vector<double> wcs;
    std::size_t lines = 0;
    for (int round = 0; round < opts.rounds; ++round) {
      auto start = clock_type::now();
      Read_Blocks(job, [](const unsigned char*, std::size_t) {});
      reads.push_back(Seconds_Since(start));

      start = clock_type::now();
      lines = 0;
      Read_Blocks(job, [&](const unsigned char* data, std::size_t size) {
        lines += Count_Line_Ends(data, size);
      });
      counts.push_back(Seconds_Since(start));

      start = clock_type::now();
      page_layout layout;
      bool estimated = Estimate_Path(job, layout);
      estimates.push_back(Seconds_Since(start));
      if (!estimated || layout != estimate) {
        std::fprintf(stderr, "%s: the estimate changed between rounds\n", kind.name);
        return 2;
      }

      if (!opts.program.empty()) {
        programs.push_back(Time_Program(opts.program, files.dir));
        wcs.push_back(Time_Wc(files.dir));
        if (programs.back() < 0 || wcs.back() < 0) {
          std::fprintf(stderr, "%s: the program (%g s) or wc -l (%g s) failed\n", kind.name,
                       programs.back(), wcs.back());
          return 2;
        }
      }
    }
    double ratio = Median(estimates) / Median(counts);
    bool met = ratio <= required_ratio;
    std::printf("%-30s %8.4f %8.4f %8.4f %7.2f %7.2f", kind.name, Median(reads), Median(counts),
                Median(estimates), Median(estimates) / Median(reads), ratio);
    if (!opts.program.empty()) {
      double program_ratio = Median(programs) / Median(wcs);
      met = met && program_ratio <= required_ratio;
      std::printf(" %9.4f %8.4f %7.2f", Median(programs), Median(wcs), program_ratio);
    }
    all_met = all_met && met;
    std::printf("%s\n", met ? "" : "  OVER");
    std::fflush(stdout);
    volatile std::size_t counted = lines;  // keeps the count from being optimised away
    static_cast<void>(counted);
  }
  std::printf("Within %.1f times the line count (and wc -l) on every shape: %s (goal %.1f)\n",
              required_ratio, all_met ? "met" : "NOT met", goal_ratio);
  return all_met ? 0 : 1;
}
