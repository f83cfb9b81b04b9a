// The listening printer checked by real IPP clients: CUPS's conformance files
// run by ipptool, and lp printing through a cupsd of the test's own whose raw
// queue sends its jobs to the printer, set against a console's print of the
// same file. The printer and cupsd listen on 127.0.0.1 only, every client
// runs under a deadline, and both servers are stopped whatever happens.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "peer_process.h"
#include "session.h"
#include "temp_dir.h"
#include "test_text.h"
#include "wait_until.h"

namespace {

// The user the test runs as: the requesting-user-name that CUPS's clients
// and cupsd's backend send, registered in the folder so their jobs print.
std::string Unix_User() {
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr)
    return "root";
  return entry.pw_name;
}

// Where Debian's cups-ipp-utils puts the conformance files.
const std::string conformance_folder = "/usr/share/cups/ipptool/";

// The documents of the conformance files' PDF, PostScript and JPEG tests,
// which Debian does not ship. ipptool reads a test's file name when it
// parses the test, before it decides to skip it, and stops the run (exit
// status 0) at the first it cannot find; those tests are skipped here, since
// the printer takes text only, so a placeholder of each name lets the run
// reach every test.
const char* const placeholder_documents[] = {"document-a4.pdf", "document-letter.pdf",
                                             "document-a4.ps",  "document-letter.ps",
                                             "color.jpg",       "gray.jpg"};

// How many tests file holds, its included files' counted too (one NAME
// line each), or -1 when it cannot be read.
int Tests_In(const std::string& folder, const std::string& file) {
  std::optional<std::string> text;
  {
    std::ifstream in(folder + file);
    if (!in) return -1;
    text = std::string(std::istreambuf_iterator<char>(in), {});
  }
  static const std::regex name_line("(^|\\n)[ \\t]*NAME ");
  static const std::regex include_line("(^|\\n)[ \\t]*INCLUDE \"([^\"]+)\"");
  int count = static_cast<int>(
      std::distance(std::sregex_iterator(text->begin(), text->end(), name_line), {}));
  for (std::sregex_iterator at(text->begin(), text->end(), include_line), end; at != end; ++at) {
    int included = Tests_In(folder, (*at)[2]);
    if (included < 0) return -1;
    count += included;
  }
  return count;
}

// The printer of dir serving IPP on a free port of 127.0.0.1, once it
// accepts connections, with env (its socket folder's root). A port taken between the asking and the
// listening is tried again with another.
std::unique_ptr<session> Start_Listening(const temp_dir& dir, const session::environment& env,
                                         int& port) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    port = Free_Port();
    auto printer = std::make_unique<session>(
        dir.path(),
        session::options{.env = env,
                         .args = {"--serve", "--listen", "127.0.0.1:" + std::to_string(port)}});
    if (Wait_Listening(port, 10s, [&] { return printer->Running(); })) return printer;
    printer->Wait_Exit(2s);
    ADD_FAILURE() << "the printer does not listen on 127.0.0.1:" << port << "\n"
                  << printer->Out() << printer->Err();
  }
  return nullptr;
}

// Ends the printer as its service manager would, once its clients are done:
// SIGTERM ends it in order (status 128 + 15), never a hang.
void Expect_Orderly_End(session& printer) {
  printer.Kill(SIGTERM);
  EXPECT_EQ(printer.Wait_Exit(20s), 128 + SIGTERM) << printer.Out() << printer.Err();
}

std::string Uri_Of(int port) { return "ipp://127.0.0.1:" + std::to_string(port) + "/ipp/print"; }

// The accounting log with each line's time as TIME, so two logs compare whole.
std::string Mask_Log_Times(const std::string& log) {
  static const std::regex time_field("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}");
  return std::regex_replace(log, time_field, "TIME");
}

class NetworkClients : public testing::Test {
 protected:
  void SetUp() override { Lay_Out(printer_dir); }

  // A fresh folder as a console finds it: the levels (full unless given),
  // kim, lee and the test's own user registered, an empty queue.
  void Lay_Out(const temp_dir& dir, const std::string& levels = "3000 100") const {
    dir.Write("consumables.txt", levels);
    dir.Write("registereduser.txt", "kim\nlee\n" + user);
    dir.Write("waitqueue.txt", "");
  }

  // Runs one conformance file with ipptool against a fresh listening
  // printer, with a text document: every test of the file runs, and none
  // fails.
  void Run_Conformance(const std::string& file, const std::string& version) {
    auto ipptool = Find_Program("ipptool");
    if (!ipptool) GTEST_SKIP() << "ipptool is not installed (Debian package cups-ipp-utils)";
    const int tests = Tests_In(conformance_folder, file);
    ASSERT_GT(tests, 10) << conformance_folder << file
                         << " is missing or unreadable (Debian package cups-ipp-utils)";
    // The files run from a fresh folder of their own, beside the placeholders
    // and the document.
    for (const char* conformance : {"ipp-1.1.test", "ipp-2.0.test"})
      std::filesystem::copy_file(conformance_folder + conformance, client_dir.File(conformance));
    for (const char* name : placeholder_documents) client_dir.Write(name, "not sent\n");
    const std::string document = "hello from ipptool\n";
    client_dir.Write("doc.txt", document);
    int port = 0;
    auto printer = Start_Listening(printer_dir, socket_env, port);
    ASSERT_NE(printer, nullptr);
    // -t: a line of PASS, SKIP or FAIL for each test; -I: every test runs
    // after a failure, so the report names them all; -T: no request waits
    // longer than 10 s. The files' requesting-user-name is ipptool's user,
    // which CUPS_USER sets (a -d user= is overridden): a registered one, so
    // that the print tests are accepted.
    command_result run = Run_Command(
        {*ipptool, "-t", "-I", "-T", "10", "-V", version, "-f", "doc.txt", Uri_Of(port), file},
        client_dir.path(), 240s, {"CUPS_USER=kim"});
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out.find("cannot be read"), std::string::npos) << run.out;
    EXPECT_EQ(Count_Of(run.out, "[FAIL]"), 0) << run.out;
    EXPECT_EQ(Count_Of(run.out, "[PASS]") + Count_Of(run.out, "[SKIP]"), tests) << run.out;
    EXPECT_GT(Count_Of(run.out, "[PASS]"), 20) << run.out;
    // The Print-Job of the file printed the document as a console would.
    EXPECT_TRUE(printer_dir.Wait_For_Text("result_of_doc.txt", Print_Of(document).result));
    EXPECT_EQ(printer_dir.Read("result_of_doc.txt"), Print_Of(document).result);
    Expect_Orderly_End(*printer);
    if (HasFailure()) ADD_FAILURE() << "printer's output:\n" << printer->Out() << printer->Err();
  }

  const std::string user = Unix_User();
  // The printers' socket folders, in a folder of the test's own.
  temp_dir socket_root;
  const session::environment socket_env{{"NETPRINTER_TMPDIR", socket_root.path()}};
  temp_dir printer_dir;
  temp_dir client_dir;
};

TEST_F(NetworkClients, PassesTheIpp11ConformanceFile) { Run_Conformance("ipp-1.1.test", "1.1"); }

TEST_F(NetworkClients, PassesTheIpp20ConformanceFile) { Run_Conformance("ipp-2.0.test", "2.0"); }

// lp prints a file through cupsd's raw queue to the printer: the result, the
// charge and the log line are those of a console's print of the same file
// in another fresh folder, lpstat shows the job completed, and the ink below
// a tenth of its fill reaches CUPS as the printer's alert.
TEST_F(NetworkClients, LpThroughCupsdPrintsAsAConsoleDoes) {
  const std::string low_ink = "200 100";  // 6% of 3000: marker-supply-low-report
  for (const char* program : {"cupsd", "lpadmin", "lp", "lpstat"})
    if (!Find_Program(program))
      GTEST_SKIP() << program << " is not installed (Debian packages cups-daemon, cups-client)";
  // Two pages, a line that wraps and a carriage return.
  const std::string document = "A line long enough to wrap past the thirty columns\r\n" + Lines(11);
  // cupsd runs its backend as lp (when the test is root), which must reach
  // the spool under this folder.
  temp_dir cups_dir;
  std::filesystem::permissions(cups_dir.path(), std::filesystem::perms(0755));
  cups_dir.Write("a.txt", document);

  Lay_Out(printer_dir, low_ink);
  int port = 0;
  auto printer = Start_Listening(printer_dir, socket_env, port);
  ASSERT_NE(printer, nullptr);
  cupsd_peer cupsd(cups_dir.path() + "/cupsd");
  std::filesystem::create_directory(cups_dir.path() + "/cupsd");
  std::string why;
  ASSERT_TRUE(cupsd.Start(20s, why)) << why;
  ASSERT_TRUE(cupsd.Add_Raw_Queue("sim", Uri_Of(port), why)) << why;

  command_result submitted =
      Run_Command({"lp", "-h", cupsd.Host(), "-d", "sim", "a.txt"}, cups_dir.path(), 20s);
  ASSERT_EQ(submitted.status, 0) << submitted.out;
  std::smatch id;
  ASSERT_TRUE(std::regex_search(submitted.out, id, std::regex("request id is (sim-[0-9]+)")))
      << submitted.out;
  const std::string job = id[1];

  // cupsd's backend sends the job, the printer prints it and logs it, and
  // the backend reports its end to cupsd once the printer says it is done.
  EXPECT_TRUE(printer_dir.Wait_For_Text("printlog.txt", " printed\n", 60s))
      << cupsd.Error_Log() << printer->Err();
  command_result completed;
  EXPECT_TRUE(Wait_Until(
      [&] {
        completed = Run_Command({"lpstat", "-h", cupsd.Host(), "-W", "completed", "-o", "sim"},
                                cups_dir.path(), 10s);
        return completed.out.find(job + " ") != std::string::npos;
      },
      60s))
      << completed.out << cupsd.Error_Log();
  command_result pending =
      Run_Command({"lpstat", "-h", cupsd.Host(), "-o", "sim"}, cups_dir.path(), 10s);
  EXPECT_EQ(pending.out.find(job + " "), std::string::npos) << pending.out;

  // The same file printed by a console of another fresh folder.
  temp_dir console_dir;
  Lay_Out(console_dir, low_ink);
  console_dir.Write("a.txt", document);
  run_result console = Run_Program(console_dir.path(), user + "\na.txt\n", socket_env, 60s);
  ASSERT_EQ(console.status, 0) << console.out << console.err;
  ASSERT_TRUE(console_dir.Exists("result_of_a.txt")) << console.out;

  EXPECT_EQ(printer_dir.Read("result_of_a.txt"), console_dir.Read("result_of_a.txt"));
  EXPECT_EQ(printer_dir.Read("consumables.txt"), console_dir.Read("consumables.txt"));
  EXPECT_EQ(printer_dir.Read("waitqueue.txt"), console_dir.Read("waitqueue.txt"));
  EXPECT_EQ(Mask_Log_Times(printer_dir.Read("printlog.txt").value_or("none")),
            Mask_Log_Times(console_dir.Read("printlog.txt").value_or("none")));
  EXPECT_NE(console_dir.Read("consumables.txt"), std::optional<std::string>(low_ink));
  // cupsd's backend passes the printer's state on to the queue.
  command_result queue =
      Run_Command({"lpstat", "-h", cupsd.Host(), "-l", "-p", "sim"}, cups_dir.path(), 10s);
  EXPECT_NE(queue.out.find("Alerts: marker-supply-low-report"), std::string::npos) << queue.out;
  cupsd.Stop();
  Expect_Orderly_End(*printer);
  if (HasFailure())
    ADD_FAILURE() << "printer's output:\n"
                  << printer->Out() << printer->Err() << "\ncupsd's log:\n"
                  << cupsd.Error_Log();
}

}  // namespace
