// Throughput of the job estimate on a 256 MB generated text file, against a
// baseline that reads the same file in the same blocks and only counts its
// line ends with memchr. The estimate must reach a fifth of the baseline's
// throughput; the program prints both, the ratio, and fails below it. A
// byte-by-byte pass is shown for comparison. The file is generated once into
// a temporary directory and removed at the end.
//   build/bench/netprinter_estimate_bench [benchmark options]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "print/job_file.h"
#include "print/page_model.h"

namespace {

constexpr std::size_t file_size = std::size_t{256} << 20;
constexpr double required_ratio = 0.2;

std::string job_path;  // the generated file

// Text like a user's job: words of printable ASCII and spaces, lines of 0 to
// 100 columns, some CR LF line ends, tabs and UTF-8 Korean (bytes >= 0x80).
std::string Generate_Chunk(std::mt19937_64& random, std::size_t size) {
  std::uniform_int_distribution<int> percent(0, 99);
  std::uniform_int_distribution<int> word_length(1, 12);
  std::uniform_int_distribution<int> line_length(0, 100);
  std::uniform_int_distribution<int> printable(0x21, 0x7E);
  std::string text;
  text.reserve(size + 128);
  while (text.size() < size) {
    int columns = line_length(random);
    for (int used = 0; used < columns;) {
      int kind = percent(random);
      if (kind < 5) {
        text += "\xED\x95\x9C\xEA\xB8\x80";  // two Korean characters in UTF-8
      } else if (kind < 7) {
        text += '\t';
      } else {
        int n = word_length(random);
        for (int i = 0; i < n; ++i) text += static_cast<char>(printable(random));
        used += n;
      }
      text += ' ';
      ++used;
    }
    text += percent(random) < 10 ? "\r\n" : "\n";
  }
  text.resize(size);
  return text;
}

// Writes the file in pieces, so generating it needs little memory.
bool Generate_File(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::mt19937_64 random(256);
  bool ok = true;
  for (std::size_t done = 0; ok && done < file_size;) {
    std::string chunk =
        Generate_Chunk(random, std::min<std::size_t>(std::size_t{1} << 20, file_size - done));
    for (std::size_t off = 0; ok && off < chunk.size();) {
      ssize_t n = ::write(fd, chunk.data() + off, chunk.size() - off);
      if (n < 0 && errno == EINTR) continue;
      ok = n > 0;
      if (ok) off += static_cast<std::size_t>(n);
    }
    done += chunk.size();
  }
  return ::close(fd) == 0 && ok;
}

// Reads the file as the estimate does (same open, same block size) and
// hands each block to use. False when the file cannot be read.
template <typename Use>
bool Read_Blocks(const std::string& path, Use use) {
  int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  auto buffer = std::make_unique<unsigned char[]>(estimate_block_size);
  while (ok) {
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

std::size_t Count_Line_Ends(const unsigned char* data, std::size_t size) {
  std::size_t count = 0;
  const unsigned char* end = data + size;
  while (const void* found = std::memchr(data, '\n', static_cast<std::size_t>(end - data))) {
    ++count;
    data = static_cast<const unsigned char*>(found) + 1;
  }
  return count;
}

void Baseline_Line_Ends(benchmark::State& state) {
  for (auto _ : state) {
    std::size_t lines = 0;
    if (!Read_Blocks(job_path, [&](const unsigned char* data, std::size_t size) {
          lines += Count_Line_Ends(data, size);
        })) {
      state.SkipWithError("cannot read the generated file");
      break;
    }
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(file_size));
}

void Estimate(benchmark::State& state) {
  for (auto _ : state) {
    page_layout layout;
    if (!Estimate_Job(job_path, layout)) {
      state.SkipWithError("cannot estimate the generated file");
      break;
    }
    benchmark::DoNotOptimize(layout);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(file_size));
}

void Step_Each_Byte(benchmark::State& state) {
  for (auto _ : state) {
    page_layout layout;
    Read_Blocks(job_path, [&](const unsigned char* data, std::size_t size) {
      for (std::size_t i = 0; i < size; ++i) Step_Page(layout, data[i]);
    });
    benchmark::DoNotOptimize(layout);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(file_size));
}

// Keeps each benchmark's throughput in MB/s while printing as usual.
class throughput_reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) continue;
      double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
      mb_per_s[run.run_name.function_name] = static_cast<double>(file_size) / seconds / 1e6;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> mb_per_s;
};

// Removes the generated file and its directory on every way out of main.
struct scratch {
  std::string dir;
  ~scratch() {
    if (!job_path.empty()) ::unlink(job_path.c_str());
    if (!dir.empty()) ::rmdir(dir.c_str());
  }
};

}  // namespace

int main(int argc, char** argv) {
  const char* tmp = std::getenv("TMPDIR");  // NOLINT(concurrency-mt-unsafe): before any thread
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/netprinter-bench-XXXXXX";
  scratch files;
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 2;
  }
  files.dir = pattern;
  job_path = files.dir + "/job.txt";
  std::printf("Generating %zu MB of text in %s\n", file_size >> 20, job_path.c_str());
  if (!Generate_File(job_path)) {
    std::perror("generating the job file");
    return 2;
  }

  // The figures mean something only if the estimate is right on this data.
  page_layout estimate;
  page_layout stepped;
  bool read = Estimate_Job(job_path, estimate) &&
              Read_Blocks(job_path, [&](const unsigned char* data, std::size_t size) {
                for (std::size_t i = 0; i < size; ++i) Step_Page(stepped, data[i]);
              });
  if (!read || estimate.ink != stepped.ink || estimate.page_breaks != stepped.page_breaks ||
      estimate.line != stepped.line || estimate.column != stepped.column) {
    std::fprintf(stderr, "the estimate differs from stepping each byte\n");
    return 2;
  }
  std::printf("Estimate: ink %lld, pages %lld\n", static_cast<long long>(estimate.ink),
              static_cast<long long>(estimate.page_breaks) + 1);

  benchmark::RegisterBenchmark("Baseline_Line_Ends", Baseline_Line_Ends)->UseRealTime()->MinTime(2);
  benchmark::RegisterBenchmark("Estimate_Job", Estimate)->UseRealTime()->MinTime(2);
  benchmark::RegisterBenchmark("Step_Each_Byte", Step_Each_Byte)->UseRealTime()->MinTime(2);
  benchmark::Initialize(&argc, argv);
  throughput_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  auto baseline = reporter.mb_per_s.find("Baseline_Line_Ends");
  auto fast = reporter.mb_per_s.find("Estimate_Job");
  if (baseline == reporter.mb_per_s.end() || fast == reporter.mb_per_s.end())
    return 0;  // filtered out
  double ratio = fast->second / baseline->second;
  std::printf("\nBaseline (read + memchr line ends): %.0f MB/s\n", baseline->second);
  std::printf("Estimate_Job:                       %.0f MB/s\n", fast->second);
  std::printf("Ratio: %.3f (at least %.3f required): %s\n", ratio, required_ratio,
              ratio >= required_ratio ? "met" : "NOT met");
  return ratio >= required_ratio ? 0 : 1;
}
