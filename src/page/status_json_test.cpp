// The status JSON: the escaper and the shown names as tables, and the whole
// text byte for byte for an idle printer and a busy one.
#include "page/status_json.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(StatusJson, EscapesWhatJsonAndMarkupNeed) {
  struct row {
    const char* name;
    // The input is a std::string because one row holds a NUL byte, where a C string would end.
    std::string in;
    std::string out;
  };
  const row rows[] = {
      {"plain", "a.txt", "\"a.txt\""},
      {"empty", "", "\"\""},
      {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
      {"short escapes", "\n\r\t\b\f", "\"\\n\\r\\t\\b\\f\""},
      {"other control bytes", std::string("\x01\x1f\x7f", 3) + std::string(1, '\0'),
       "\"\\u0001\\u001f\\u007f\\u0000\""},
      {"markup", "<i>x&</i>", "\"\\u003ci\\u003ex\\u0026\\u003c/i\\u003e\""},
      {"UTF-8 kept", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x96\xa8",
       "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x96\xa8\""},
      {"slash and apostrophe kept", "a/b'c", "\"a/b'c\""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(Json_String(r.in), r.out);
  }
}

// Control characters (as the boards mask them) and every byte outside valid
// UTF-8 become one '?' each; a long name is cut and marked.
TEST(StatusJson, ShowsNamesAsValidUtf8) {
  struct row {
    const char* name;
    std::string in;
    std::string out;
  };
  // Plain ASCII past the cap by five bytes: no character is split, so the expected text is the
  // exact prefix and the dots.
  const std::string long_name(status_name_cap + 5, 'n');
  // Some literals are split before "b" because a hex escape takes in every hex digit that follows,
  // and "\x9bb" would be one escape. U+009B is valid UTF-8 and masked as a whole, giving one '?'
  // for two bytes, while the overlong slash c0 af is invalid and gives one for each byte.
  const row rows[] = {
      {"plain", "kim", "kim"},
      {"escape sequence", "e\x1b[2J", "e?[2J"},
      {"C1 control U+009B",
       "a\xc2\x9b"
       "b",
       "a?b"},
      {"bidi override U+202E",
       "a\xe2\x80\xae"
       "b",
       "a?b"},
      {"valid two, three and four bytes", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x96\xa8",
       "\xc3\xa9\xe2\x82\xac\xf0\x9f\x96\xa8"},
      {"Latin-1 byte", "caf\xe9", "caf?"},
      {"stray continuation", "a\x80z", "a?z"},
      {"overlong slash", "\xc0\xaf", "??"},
      {"overlong three bytes", "\xe0\x80\xaf", "???"},
      {"surrogate", "\xed\xa0\x80", "???"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", "????"},
      {"cut sequence at the end", "ab\xe2\x82", "ab??"},
      {"0xff", "\xff", "?"},
      {"long", long_name, long_name.substr(0, status_name_cap) + "..."},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(Web_Name(r.in), r.out);
  }
}

// std::tm counts years from 1900 and months from 0, so 2026 and 5 are stored as 126 and 4. The
// weekday, the day of the year and the daylight saving flag stay 0.
std::tm Local(int year, int month, int day, int hour, int minute, int second) {
  std::tm when{};
  when.tm_year = year - 1900;
  when.tm_mon = month - 1;
  when.tm_mday = day;
  when.tm_hour = hour;
  when.tm_min = minute;
  when.tm_sec = second;
  return when;
}

TEST(StatusJson, IdlePrinterWithNothingLogged) {
  // With no running job the state is "idle" and the job null, and an empty log view must still
  // give "log" and "chart" as empty arrays, not leave them out.
  status_snapshot snapshot{{3000, 100}, true, std::nullopt, {}, {}, Local(2026, 5, 1, 9, 3, 7)};
  EXPECT_EQ(Status_Json("print", snapshot, {}),
            "{\"folder\":\"print\",\"state\":\"idle\",\"since\":\"2026-05-01T09:03:07\","
            "\"ink\":{\"level\":3000,\"max\":3000},\"paper\":{\"level\":100,\"max\":100},"
            "\"job\":null,\"queue\":[],\"log\":[],\"chart\":[]}");
}

// A job printing, one waiting, one left over with a hostile name, two log
// lines and an hourly chart: every field in its place.
TEST(StatusJson, BusyPrinterByteForByte) {
  status_snapshot snapshot{{2850, 97},
                           true,
                           status_running_job{"kim", "<i>x<i>.txt", 2, 5},
                           {{"<i>x<i>.txt", status_entry::state::printing, "kim"},
                            {"b.txt", status_entry::state::waiting, "lee", job_source::network},
                            {"old\x1b.txt", status_entry::state::left_over, {}}},
                           {},
                           Local(2026, 5, 1, 10, 0, 1)};
  print_log_view log;
  // The second file name ends in a lone Latin-1 byte, which is not valid UTF-8 and is expected as
  // '?'.
  log.lines = {{"2026-05-01T09:30:07", "kim", "a.txt", 420, 3, print_outcome::printed},
               {"2026-05-01T09:59:00", "lee", "caf\xe9", 12, 1, print_outcome::stopped}};
  std::int64_t nine = 0;
  // An ASSERT, because the chart below is built from this hour and would mean nothing if the time
  // were not understood.
  ASSERT_TRUE(Print_Log_Hour("2026-05-01T09:00:00", nine));
  // The first bucket matches the two log lines, 420 + 12 ink and 3 + 1 pages, but Status_Json does
  // not add them up: it prints the buckets it is given. Hours are counted in steps of one, so nine
  // + 1 must read 10:00, and its zeros must still be written.
  log.chart = {{nine, 432, 4}, {nine + 1, 0, 0}};
  // The quote in the folder's name checks that names are escaped as well as masked.
  EXPECT_EQ(Status_Json("f\"d", snapshot, log),
            "{\"folder\":\"f\\\"d\",\"state\":\"printing\",\"since\":\"2026-05-01T10:00:01\","
            "\"ink\":{\"level\":2850,\"max\":3000},\"paper\":{\"level\":97,\"max\":100},"
            "\"job\":{\"user\":\"kim\",\"file\":\"\\u003ci\\u003ex\\u003ci\\u003e.txt\","
            "\"source\":\"console\",\"page\":2,\"pages\":5},"
            "\"queue\":[{\"file\":\"\\u003ci\\u003ex\\u003ci\\u003e.txt\",\"user\":\"kim\","
            "\"source\":\"console\",\"state\":\"printing\"},"
            "{\"file\":\"b.txt\",\"user\":\"lee\",\"source\":\"network\",\"state\":\"waiting\"},"
            "{\"file\":\"old?.txt\",\"user\":null,\"source\":null,\"state\":\"left over\"}],"
            "\"log\":[{\"time\":\"2026-05-01T09:30:07\",\"user\":\"kim\",\"file\":\"a.txt\","
            "\"ink\":420,\"pages\":3,\"outcome\":\"printed\"},"
            "{\"time\":\"2026-05-01T09:59:00\",\"user\":\"lee\",\"file\":\"caf?\",\"ink\":12,"
            "\"pages\":1,\"outcome\":\"stopped\"}],"
            "\"chart\":[{\"from\":\"2026-05-01T09:00:00\",\"ink\":432,\"pages\":4},"
            "{\"from\":\"2026-05-01T10:00:00\",\"ink\":0,\"pages\":0}]}");
}

// A queue edited to any length lists json_queue_cap entries.
TEST(StatusJson, HugeQueueIsCut) {
  status_snapshot snapshot{{0, 0}, true, std::nullopt, {}, {}, {}};
  for (int i = 0; i < 500; ++i)
    snapshot.queue.push_back({"q" + std::to_string(i), status_entry::state::left_over, {}});
  const std::string json = Status_Json("f", snapshot, {});
  // Entries are numbered from 0, so q99 is the hundredth and last one listed; a change of the cap
  // must change these two lines as well. The quotes in the search text make it match a whole name,
  // so that "q10", which is listed, cannot be confused with "q100".
  EXPECT_NE(json.find("\"q99\""), std::string::npos);
  EXPECT_EQ(json.find("\"q100\""), std::string::npos);
}

}  // namespace
