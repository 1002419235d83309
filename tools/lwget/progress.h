// The progress bar: a pure formatter fed with byte counts and times, so
// that it can be driven by a fake clock. The caller prints the lines it
// returns on standard error, each after a carriage return.
#ifndef LOOMWIRE_TOOLS_LWGET_PROGRESS_H_
#define LOOMWIRE_TOOLS_LWGET_PROGRESS_H_

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>

namespace lwget {

// "999 B", "1.50 kB", "200.0 MB", "1.07 GB": decimal units, three
// significant figures at least.
std::string FormatBytes(int64_t bytes);
// "0:05", "12:34", "1:02:03"; "--:--" for a negative or absurd value.
std::string FormatDuration(double seconds);

class ProgressBar {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  // Redraws closer together than this are skipped: ten a second is as
  // fast as anyone reads, and formatting more often would cost the
  // transfer time for nothing.
  static constexpr std::chrono::milliseconds kRedrawInterval{100};
  // The rate is measured over this much recent time, so that it follows
  // changes in speed instead of averaging the whole transfer.
  static constexpr std::chrono::seconds kRateWindow{3};

  // `width` is the terminal's width in columns; lines are one column
  // narrower so that they never wrap.
  ProgressBar(TimePoint start, int width);

  // Text shown before the figures, e.g. "3/50" for parallel transfers.
  void SetLabel(const std::string& label) { label_ = label; }

  // `received` is the byte total so far, `expected` the total to come or
  // a value <= 0 when unknown. Returns true and sets *line when a redraw
  // is due (the first call, then at most once per kRedrawInterval).
  bool Update(TimePoint now,
              int64_t received,
              int64_t expected,
              std::string* line);

  // The last line: the figures at the end, the average rate and the time
  // taken.
  std::string Finish(TimePoint now, int64_t received, int64_t expected);

 private:
  struct Sample {
    TimePoint when;
    int64_t bytes;
  };

  double RecentRate(TimePoint now, int64_t received);
  std::string Render(int64_t received,
                     int64_t expected,
                     double rate,
                     const std::string& tail) const;
  std::string FitToWidth(std::string line) const;

  TimePoint start_;
  int width_;
  std::string label_;
  bool drawn_ = false;
  TimePoint last_draw_;
  std::deque<Sample> samples_;
};

}  // namespace lwget

#endif  // LOOMWIRE_TOOLS_LWGET_PROGRESS_H_
