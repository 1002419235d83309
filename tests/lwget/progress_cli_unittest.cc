/*
 * Checks the text of a download's progress line without a real clock or terminal. Each test builds
 * a ProgressBar with a start time and a width, then feeds it invented times and running byte
 * totals. Update fills the caller's line and returns true when a redraw is due; Finish returns the
 * closing line with the average rate.
 */
#include "tools/lwget/progress.h"

#include <string>

#include "gtest/gtest.h"

namespace lwget {
namespace {

using std::chrono::milliseconds;
using TimePoint = ProgressBar::TimePoint;

// Counts from the clock's epoch. The bar's start is given on the same scale, so the differences
// between times are what matters.
TimePoint At(int ms) {
  return TimePoint(milliseconds(ms));
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST(LwgetProgress, FormatsBytesAndDurations) {
  struct {
    int64_t bytes;
    const char* text;
  } bytes[] = {
      {-5, "0 B"},
      {0, "0 B"},
      {999, "999 B"},
      {1000, "1.00 kB"},
      {1500, "1.50 kB"},
      {99949, "99.9 kB"},
      {999949, "999.9 kB"},
      {999950, "1.00 MB"},  // never "1000.0 kB"
      {200000000, "200.0 MB"},
      {1073741824, "1.07 GB"},
      {INT64_MAX, "9.22 EB"},
  };
  // Two decimals are shown below ten units and one from there on: 1.50 kB but 99.9 kB. The unit is
  // chosen by the rounded figure, so 999950 moves on to MB.
  for (const auto& c : bytes)
    EXPECT_EQ(FormatBytes(c.bytes), c.text) << c.bytes;

  struct {
    double seconds;
    const char* text;
  } durations[] = {
      {0, "0:00"},   {4.6, "0:05"},   {754, "12:34"},       {3723, "1:02:03"},
      {-1, "--:--"}, {1e12, "--:--"}, {0.0 / 0.0, "--:--"},
  };
  // 4.6 rounds to five seconds, and 3723 splits into 1 h, 2 min and 3 s. Negative, not-a-number
  // and absurdly long times become dashes.
  for (const auto& c : durations)
    EXPECT_EQ(FormatDuration(c.seconds), c.text) << c.seconds;
}

TEST(LwgetProgress, RedrawsAtMostTenTimesASecond) {
  ProgressBar bar(At(0), 80);
  std::string line;
  EXPECT_TRUE(bar.Update(At(1), 10, 1000, &line));  // the first at once
  int redraws = 0;
  // A thousand pieces in one second, one a millisecond.
  for (int ms = 2; ms <= 1001; ++ms)
    redraws += bar.Update(At(ms), ms, 1000, &line) ? 1 : 0;
  // The first draw was at 1 ms, so the next fall at 101, 201 and so on up to 1001. After that 1050
  // is too early and 1101 is due.
  EXPECT_EQ(redraws, 10);
  EXPECT_FALSE(bar.Update(At(1050), 1000, 1000, &line));
  EXPECT_TRUE(bar.Update(At(1101), 1000, 1000, &line));
}

TEST(LwgetProgress, KnownLengthShowsPercentRateAndTimeLeft) {
  ProgressBar bar(At(0), 80);
  std::string line;
  // 25 MB in one second of a 100 MB body: 25 MB/s, three seconds left.
  ASSERT_TRUE(bar.Update(At(1000), 25000000, 100000000, &line));
  EXPECT_TRUE(Contains(line, " 25.0%")) << line;
  EXPECT_TRUE(Contains(line, "25.0 MB / 100.0 MB")) << line;
  EXPECT_TRUE(Contains(line, "25.0 MB/s")) << line;
  EXPECT_TRUE(Contains(line, "ETA 0:03")) << line;
  EXPECT_TRUE(Contains(line, "[")) << line;
  EXPECT_LE(line.size(), 79u);  // never wraps an 80-column terminal

  std::string last = bar.Finish(At(4000), 100000000, 100000000);
  EXPECT_TRUE(Contains(last, "100.0%")) << last;
  EXPECT_TRUE(Contains(last, "in 4.0s")) << last;
  EXPECT_TRUE(Contains(last, "25.0 MB/s")) << last;  // the average
}

TEST(LwgetProgress, UnknownOrZeroLengthHasNoPercentage) {
  // Zero is treated like an unknown length, as a percentage of it would mean dividing by zero.
  for (int64_t expected : {int64_t{-1}, int64_t{0}}) {
    ProgressBar bar(At(0), 80);
    std::string line;
    ASSERT_TRUE(bar.Update(At(500), 5000, expected, &line));
    EXPECT_FALSE(Contains(line, "%")) << line;
    EXPECT_FALSE(Contains(line, "ETA")) << line;
    EXPECT_TRUE(Contains(line, "5.00 kB")) << line;
    // 5000 bytes in half a second.
    EXPECT_TRUE(Contains(line, "10.0 kB/s")) << line;
    EXPECT_FALSE(Contains(bar.Finish(At(1000), 5000, expected), "%"));
  }
  ProgressBar slow(At(0), 80);
  // 125 seconds: a long run is shown in minutes and seconds, unlike the "4.0s" of a short one.
  EXPECT_TRUE(Contains(slow.Finish(At(125000), 1, -1), "in 2:05"));
}

TEST(LwgetProgress, MoreThanAnnouncedStaysAtHundredPercent) {
  ProgressBar bar(At(0), 80);
  std::string line;
  ASSERT_TRUE(bar.Update(At(100), 3000, 1000, &line));
  EXPECT_TRUE(Contains(line, "100.0%")) << line;
  // 2000 bytes more than announced leave a negative remainder, from which no time left can be
  // told.
  EXPECT_FALSE(Contains(line, "ETA")) << line;
}

TEST(LwgetProgress, RateFollowsRecentSpeed) {
  ProgressBar bar(At(0), 100);
  std::string line;
  // Ten seconds at 10 MB/s, then it drops to 1 MB/s.
  int64_t bytes = 0;
  int ms = 0;
  // Steps of 200 ms exceed the redraw interval, so each Update draws and line ends up holding the
  // newest figures.
  for (; ms <= 10000; ms += 200, bytes += 2000000)
    bar.Update(At(ms), bytes, -1, &line);
  for (int i = 0; i < 25; ++i, ms += 200, bytes += 200000)
    bar.Update(At(ms), bytes, -1, &line);
  // Five seconds into the slow part the window holds only slow samples;
  // an average since the start would still show about 5 MB/s.
  EXPECT_TRUE(Contains(line, "1.00 MB/s")) << line;
}

TEST(LwgetProgress, NarrowTerminalDropsTheBarNotTheFigures) {
  ProgressBar bar(At(0), 30);
  std::string line;
  ASSERT_TRUE(bar.Update(At(1000), 500, 1000, &line));
  EXPECT_FALSE(Contains(line, "[")) << line;
  EXPECT_TRUE(Contains(line, "50.0%")) << line;
  // Still one column short of the width, or every redraw would wrap.
  EXPECT_LE(line.size(), 29u) << line;
  EXPECT_LE(bar.Finish(At(2000), 1000, 1000).size(), 29u);
  ProgressBar unknown(At(0), 20);
  ASSERT_TRUE(unknown.Update(At(1000), 123456789, -1, &line));
  EXPECT_LE(line.size(), 19u) << line;

  ProgressBar labelled(At(0), 120);
  labelled.SetLabel("3/50");
  ASSERT_TRUE(labelled.Update(At(1000), 500, 1000, &line));
  // rfind with position 0 looks at the start alone, so this asks whether the line begins with the
  // label.
  EXPECT_EQ(line.rfind("3/50 ", 0), 0u) << line;
  EXPECT_LE(line.size(), 119u);
}

}  // namespace
}  // namespace lwget
