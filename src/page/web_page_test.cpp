// The page's routing and refusals as a table, the headers every answer
// carries, the page's own files, and /status.json from a real folder.
#include "page/web_page.h"

#include <gtest/gtest.h>

#include <string>

#include "page/page_assets.h"
#include "pipe_console.h"
#include "print/print_control.h"
#include "temp_dir.h"

namespace {

// A field that is absent reads as "(none)", so a test can compare for absence with the same string
// equality it uses for values. The first match wins, and names are compared with their case.
std::string Field(const web_reply& reply, std::string_view name) {
  for (const auto& [key, value] : reply.headers)
    if (key == name) return value;
  return "(none)";
}

class WebPage : public testing::Test {
 protected:
  // Runs before each test, once the members below are built, so every test starts from these
  // files. The levels are ink then paper. The queue names a file that no job of this process put
  // there, which is why the state calls it left over and gives it no user or source.
  void SetUp() override {
    dir.Write("consumables.txt", "2850 97");
    dir.Write("registereduser.txt", "kim");
    dir.Write("waitqueue.txt", "left.txt");
  }
  // The order of these members matters: cwd needs dir's path, and page keeps a reference into
  // shared. Destruction runs in reverse, so neither outlives what it uses.
  temp_dir dir;
  scoped_cwd cwd{dir.path()};
  test_printer shared;
  web_page page{shared.context, "print"};
};

TEST_F(WebPage, AnswersItsFourPathsAndRefusesTheRest) {
  struct row {
    const char* name;
    const char* method;
    const char* target;
    int status;
    const char* type;  // the content type's start
  };
  // Paths are compared whole, as they came, with no decoding, case folding or merging of slashes,
  // so near misses are 404. The path is judged before the method: POST of "/" is 405, but POST of
  // "/ipp/other" is 404.
  const row rows[] = {
      {"the page", "GET", "/", 200, "text/html"},
      {"its script", "GET", "/page.js", 200, "text/javascript"},
      {"its style", "GET", "/page.css", 200, "text/css"},
      {"its icon", "GET", "/favicon.svg", 200, "image/svg+xml"},
      {"the state", "GET", "/status.json", 200, "application/json"},
      {"a query is ignored", "GET", "/status.json?t=1", 200, "application/json"},
      {"HEAD as GET", "HEAD", "/", 200, "text/html"},
      {"POST", "POST", "/", 405, "text/plain"},
      {"PUT of the state", "PUT", "/status.json", 405, "text/plain"},
      {"DELETE", "DELETE", "/page.js", 405, "text/plain"},
      {"OPTIONS", "OPTIONS", "/", 405, "text/plain"},
      {"a data file", "GET", "/consumables.txt", 404, "text/plain"},
      {"out of the folder", "GET", "/../consumables.txt", 404, "text/plain"},
      {"encoded dots", "GET", "/%2e%2e/consumables.txt", 404, "text/plain"},
      {"encoded slash", "GET", "/..%2fregistereduser.txt", 404, "text/plain"},
      {"a doubled slash", "GET", "//status.json", 404, "text/plain"},
      {"an absolute path", "GET", "/etc/passwd", 404, "text/plain"},
      {"the page's file by name", "GET", "/index.html", 404, "text/plain"},
      {"a trailing slash", "GET", "/status.json/", 404, "text/plain"},
      {"case matters", "GET", "/Status.json", 404, "text/plain"},
      {"no slash", "GET", "status.json", 404, "text/plain"},
      {"an empty target", "GET", "", 404, "text/plain"},
      {"POST elsewhere is 404", "POST", "/ipp/other", 404, "text/plain"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    web_reply reply = Answer_Web_Request(page, r.method, r.target);
    EXPECT_EQ(reply.status, r.status);
    EXPECT_TRUE(reply.content_type.starts_with(r.type)) << reply.content_type;
    // Holds for the HEAD row too, since the routing builds the full body and leaves dropping it to
    // the listener.
    EXPECT_FALSE(reply.body.empty());
    // The policy is written out again here, so changing it in the routing means changing this text
    // as well.
    EXPECT_EQ(Field(reply, "Content-Security-Policy"),
              "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; "
              "connect-src 'self'; base-uri 'none'; frame-ancestors 'none'; form-action 'none'");
    EXPECT_EQ(Field(reply, "X-Content-Type-Options"), "nosniff");
    // Allow belongs to the 405 answers alone; a 200 or 404 must not carry it.
    EXPECT_EQ(Field(reply, "Allow"), r.status == 405 ? "GET, HEAD" : "(none)");
    // Nothing of the folder's files reaches an answer.
    EXPECT_EQ(reply.body.find("kim"), std::string::npos);
  }
}

// The page is the program's own bytes: it loads only its script and style,
// holds no inline script or style, and its script sets names as text.
TEST_F(WebPage, PageLoadsOnlyItsOwnFiles) {
  EXPECT_EQ(Answer_Web_Request(page, "GET", "/").body, page_html);
  EXPECT_NE(page_html.find("<script src=\"/page.js\" defer></script>"), std::string::npos);
  EXPECT_NE(page_html.find("<link rel=\"stylesheet\" href=\"/page.css\">"), std::string::npos);
  EXPECT_EQ(page_html.find("<style"), std::string::npos);
  EXPECT_EQ(page_html.find("style="), std::string::npos);
  // Stricter than a search for links: the letters "http" may not occur anywhere in the page, not
  // even in an attribute name.
  EXPECT_EQ(page_html.find("http"), std::string::npos);
  EXPECT_EQ(page_html.find("<script>"), std::string::npos);
  EXPECT_EQ(page_script.find("innerHTML"), std::string::npos);
  EXPECT_EQ(page_script.find("http://"), page_script.find("http://www.w3.org/2000/svg"));
  EXPECT_EQ(Answer_Web_Request(page, "GET", "/page.js").body, page_script);
  EXPECT_EQ(Answer_Web_Request(page, "GET", "/page.css").body, page_style);
}

// /status.json reads the folder as it is now: the levels, the queue with
// its left-over entry, the printer idle; it changes no file.
TEST_F(WebPage, StatusFollowsTheFiles) {
  web_reply reply = Answer_Web_Request(page, "GET", "/status.json");
  EXPECT_EQ(reply.status, 200);
  EXPECT_NE(reply.body.find("\"ink\":{\"level\":2850,\"max\":3000},"
                            "\"paper\":{\"level\":97,\"max\":100}"),
            std::string::npos)
      << reply.body;
  EXPECT_NE(reply.body.find("\"queue\":[{\"file\":\"left.txt\",\"user\":null,\"source\":null,"
                            "\"state\":\"left over\"}]"),
            std::string::npos)
      << reply.body;
  // The folder's name comes from the fixture's page, not from the temporary directory's real path.
  EXPECT_TRUE(reply.body.starts_with("{\"folder\":\"print\",\"state\":\"idle\",")) << reply.body;
  dir.Write("consumables.txt", "12 3");
  // The same page object answers with the new level, because each status request takes its own
  // snapshot. The comma after 12 keeps a longer number such as 120 from matching.
  EXPECT_NE(Answer_Web_Request(page, "GET", "/status.json").body.find("\"level\":12,"),
            std::string::npos);
  EXPECT_EQ(dir.Read("waitqueue.txt"), "left.txt");
  EXPECT_EQ(dir.Read("consumables.txt"), "12 3");
}

// The log and the chart come from the printer's tail, not from the file.
TEST_F(WebPage, LogComesFromTheTail) {
  dir.Write("printlog.txt", "2026-05-01T09:30:07 kim a.txt 420 3 printed\n");
  ASSERT_EQ(Load_Print_Log_Tail(shared.files, shared.printer.log_tail), file_status::ok);
  // Emptied after the load, so the entry expected below can only come from the tail in memory.
  dir.Write("printlog.txt", "");
  const std::string body = Answer_Web_Request(page, "GET", "/status.json").body;
  // The chart's entry starts on the hour: a print at 09:30:07 counts under 09:00:00. With one
  // print its sums equal that print's ink and pages.
  EXPECT_NE(body.find("\"log\":[{\"time\":\"2026-05-01T09:30:07\",\"user\":\"kim\","
                      "\"file\":\"a.txt\",\"ink\":420,\"pages\":3,\"outcome\":\"printed\"}],"
                      "\"chart\":[{\"from\":\"2026-05-01T09:00:00\",\"ink\":420,\"pages\":3}]}"),
            std::string::npos)
      << body;
}

// A folder whose levels cannot be read answers 503 with the reason.
TEST_F(WebPage, UnreadableLevelsAre503) {
  // The user and queue files stay valid, so the levels alone cause the refusal.
  dir.Write("consumables.txt", "seven");
  web_reply reply = Answer_Web_Request(page, "GET", "/status.json");
  EXPECT_EQ(reply.status, 503);
  EXPECT_EQ(reply.body, "consumables.txt must hold two integers, ink then paper\n");
}

TEST(FolderName, IsThePathsLastComponent) {
  struct row {
    const char* path;
    const char* name;
  };
  // "/a//b//" loses its trailing slashes to become "/a//b"; the last slash is at index 3, leaving
  // "b". Stripping stops at one character, so "/" survives and is returned whole, and an empty
  // path is never asked for its last character.
  const row rows[] = {{"/srv/print", "print"}, {"/srv/print/", "print"}, {"/", "/"},
                      {"print", "print"},      {"/a//b//", "b"},         {"", ""}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.path);
    EXPECT_EQ(Last_Path_Component(r.path), r.name);
  }
}

}  // namespace
