// The print log's tail: bounded, ordered and bucketed as appends arrive, the
// hour arithmetic, the chart's rule (per hour up to 48 hours, per day past
// it), and its load from a log's end.
#include "store/print_log_tail.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "env_wrapper.h"
#include "temp_dir.h"

namespace {

print_log_entry Entry(std::string time, std::int64_t ink, std::int64_t pages,
                      std::string file = "a.txt") {
  return {std::move(time), "kim", std::move(file), ink, pages, print_outcome::printed};
}

// Times to hours and back, across month, year and leap-day boundaries; and
// the forms that are no log time.
TEST(PrintLogTail, HoursCountFromTheEpochAndComeBack) {
  struct row {
    const char* time;
    bool valid;
    std::int64_t hour;
  };
  const row rows[] = {
      {"1970-01-01T00:00:00", true, 0},
      {"1970-01-02T03:59:59", true, 27},
      {"2000-02-29T12:00:00", true, std::int64_t{11016} * 24 + 12},
      {"2024-03-01T00:10:00", true, std::int64_t{19783} * 24},
      {"2026-12-31T23:00:00", true, std::int64_t{20818} * 24 + 23},
      {"1969-12-31T23:00:00", true, -1},
      {"2024-13-01T00:00:00", false, 0},
      {"2024-01-01T24:00:00", false, 0},
      {"2024-01-01 00:00:00", false, 0},
      {"2024-1-01T00:00:00", false, 0},
      {"", false, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.time);
    std::int64_t hour = 12345;
    ASSERT_EQ(Print_Log_Hour(r.time, hour), r.valid);
    if (!r.valid) continue;
    EXPECT_EQ(hour, r.hour);
    EXPECT_EQ(Print_Log_Hour_Time(hour), std::string(r.time).substr(0, 13) + ":00:00");
  }
}

// The tail keeps the last print_log_tail_lines lines oldest first, adds each
// charge into its hour however the appends are ordered, and drops hours
// older than print_log_tail_hours before the latest.
TEST(PrintLogTail, StaysBoundedAndSumsEachHour) {
  print_log_tail tail;
  for (int i = 0; i < 25; ++i)
    Add_To_Print_Log_Tail(tail, Entry("2026-05-01T09:00:00", 10, 1, "f" + std::to_string(i)));
  Add_To_Print_Log_Tail(tail, Entry("2026-05-01T07:30:00", 5, 2));  // an earlier hour
  Add_To_Print_Log_Tail(tail, Entry("bad time", 999, 999));         // listed, never charted
  print_log_view view = View_Print_Log_Tail(tail);
  ASSERT_EQ(view.lines.size(), print_log_tail_lines);
  EXPECT_EQ(view.lines.front().file, "f7");
  EXPECT_EQ(view.lines[print_log_tail_lines - 3].file, "f24");
  EXPECT_EQ(view.lines.back().time, "bad time");
  EXPECT_FALSE(view.daily);
  std::int64_t seven = 0;
  ASSERT_TRUE(Print_Log_Hour("2026-05-01T07:00:00", seven));
  EXPECT_EQ(view.chart, (std::vector<print_log_bucket>{
                            {seven, 5, 2}, {seven + 1, 0, 0}, {seven + 2, 250, 25}}));

  // An hour past the kept span pushes the old ones out; one before it is
  // not kept at all.
  Add_To_Print_Log_Tail(tail, Entry("2026-08-01T09:00:00", 1, 1));
  Add_To_Print_Log_Tail(tail, Entry("2026-05-01T09:00:00", 1, 1));
  view = View_Print_Log_Tail(tail);
  ASSERT_EQ(view.chart.size(), 1u);
  EXPECT_EQ(view.chart[0].ink, 1);
  EXPECT_EQ(view.lines.back().time, "2026-05-01T09:00:00");  // the line still shows
}

// Up to print_log_hourly_span hours from the first charge to the last, every
// hour; past it, every day from the first to the last, each day's sum.
TEST(PrintLogTail, ChartsPerHourOrPerDayByTheSpan) {
  struct row {
    const char* name;
    std::vector<const char*> times;
    bool daily;
    std::vector<std::string> froms;
    std::vector<std::int64_t> inks;
  };
  const row rows[] = {
      {"nothing", {}, false, {}, {}},
      {"one hour", {"2026-05-01T09:10:00"}, false, {"2026-05-01T09:00:00"}, {1}},
      {"48 hours apart: hourly", {"2026-05-01T00:00:00", "2026-05-03T00:59:00"}, false, {}, {}},
      {"49 hours apart: daily",
       {"2026-05-01T23:00:00", "2026-05-02T01:00:00", "2026-05-04T00:00:00"},
       true,
       {"2026-05-01T00:00:00", "2026-05-02T00:00:00", "2026-05-03T00:00:00", "2026-05-04T00:00:00"},
       {1, 1, 0, 1}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    print_log_tail tail;
    for (const char* time : r.times) Add_To_Print_Log_Tail(tail, Entry(time, 1, 1));
    print_log_view view = View_Print_Log_Tail(tail);
    EXPECT_EQ(view.daily, r.daily);
    if (std::string(r.name).starts_with("48")) {
      ASSERT_EQ(view.chart.size(), 49u);
      EXPECT_EQ(view.chart.front().ink + view.chart.back().ink, 2);
      continue;
    }
    ASSERT_EQ(view.chart.size(), r.froms.size());
    for (std::size_t at = 0; at < r.froms.size(); ++at) {
      EXPECT_EQ(Print_Log_Hour_Time(view.chart[at].hour), r.froms[at]);
      EXPECT_EQ(view.chart[at].ink, r.inks[at]);
    }
  }
}

// The load reads the log's end: the last lines and the charges of whole
// lines, a cut last line and a hand edit skipped; a second load replaces
// what the first found; a missing log is an empty tail.
TEST(PrintLogTail, LoadsFromTheLogsEnd) {
  temp_dir dir;
  scoped_cwd cwd{dir.path()};
  data_folder files(Test_Env());
  print_log_tail tail;
  EXPECT_EQ(Load_Print_Log_Tail(files, tail), file_status::ok);
  EXPECT_TRUE(View_Print_Log_Tail(tail).lines.empty());

  std::string log;
  for (int i = 0; i < 30; ++i)
    log += "2026-05-01T09:0" + std::to_string(i % 10) + ":00 kim f" + std::to_string(i) +
           ".txt 10 1 printed\n";
  log += "a line of a hand edit\n2026-05-01T10:00:00 kim cut.txt 5 1 prin";
  dir.Write("printlog.txt", log);
  Add_To_Print_Log_Tail(tail, Entry("2020-01-01T00:00:00", 1, 1));
  ASSERT_EQ(Load_Print_Log_Tail(files, tail), file_status::ok);
  print_log_view view = View_Print_Log_Tail(tail);
  ASSERT_EQ(view.lines.size(), print_log_tail_lines);
  EXPECT_EQ(view.lines.front().file, "f10.txt");
  EXPECT_EQ(view.lines.back().file, "f29.txt");
  ASSERT_EQ(view.chart.size(), 1u);
  EXPECT_EQ(view.chart[0], (print_log_bucket{view.chart[0].hour, 300, 30}));
}

}  // namespace
