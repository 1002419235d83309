#include "tools/lwget/progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace lwget {
namespace {

// Below this width the bar itself is left out and only the figures show.
constexpr int kMinBarColumns = 10;

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

}  // namespace

std::string FormatBytes(int64_t bytes) {
  if (bytes < 0)
    bytes = 0;
  char text[32];
  if (bytes < 1000) {
    std::snprintf(text, sizeof text, "%lld B", static_cast<long long>(bytes));
    return text;
  }
  static const char* const kUnits[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
  double value = static_cast<double>(bytes) / 1000.0;
  size_t unit = 0;
  // 999.95 would print as "1000.0": move to the next unit before that.
  while (value >= 999.95 && unit + 1 < sizeof kUnits / sizeof kUnits[0]) {
    value /= 1000.0;
    ++unit;
  }
  std::snprintf(text, sizeof text, value < 9.995 ? "%.2f %s" : "%.1f %s", value,
                kUnits[unit]);
  return text;
}

std::string FormatDuration(double seconds) {
  // Beyond 100 days an estimate says nothing useful.
  if (!(seconds >= 0) || seconds > 100.0 * 86400)
    return "--:--";
  long long total = static_cast<long long>(seconds + 0.5);
  long long h = total / 3600, m = total / 60 % 60, s = total % 60;
  char text[32];
  if (h > 0)
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", h, m, s);
  else
    std::snprintf(text, sizeof text, "%lld:%02lld", m, s);
  return text;
}

ProgressBar::ProgressBar(TimePoint start, int width)
    : start_(start), width_(std::max(width, 20)) {}

bool ProgressBar::Update(TimePoint now,
                         int64_t received,
                         int64_t expected,
                         std::string* line) {
  if (drawn_ && now - last_draw_ < kRedrawInterval)
    return false;
  drawn_ = true;
  last_draw_ = now;
  double rate = RecentRate(now, received);
  std::string tail;
  if (expected > 0 && received < expected && rate > 0)
    tail = "ETA " + FormatDuration((expected - received) / rate);
  else
    tail = FormatDuration(Seconds(now - start_));
  *line = Render(received, expected, rate, tail);
  return true;
}

std::string ProgressBar::Finish(TimePoint now,
                                int64_t received,
                                int64_t expected) {
  double elapsed = Seconds(now - start_);
  double rate = elapsed > 0 ? received / elapsed : 0;
  // Under a minute the time taken reads better in seconds ("in 0.4s").
  std::string took;
  if (elapsed < 59.95) {
    char text[16];
    std::snprintf(text, sizeof text, "in %.1fs", elapsed < 0 ? 0 : elapsed);
    took = text;
  } else {
    took = "in " + FormatDuration(elapsed);
  }
  return Render(received, expected, rate, took);
}

// A line that wraps cannot be redrawn in place: every carriage return
// would then start a further line. The end of the figures goes first.
std::string ProgressBar::FitToWidth(std::string line) const {
  const size_t limit = static_cast<size_t>(width_ - 1);
  if (line.size() > limit)
    line.resize(limit);
  return line;
}

double ProgressBar::RecentRate(TimePoint now, int64_t received) {
  samples_.push_back({now, received});
  while (samples_.size() > 2 && now - samples_[1].when >= kRateWindow)
    samples_.pop_front();
  // Until the window has two points, the rate since the start.
  Sample oldest = samples_.size() > 1 ? samples_.front() : Sample{start_, 0};
  double dt = Seconds(now - oldest.when);
  if (dt <= 0)
    return 0;
  return std::max<double>(0, static_cast<double>(received - oldest.bytes) / dt);
}

std::string ProgressBar::Render(int64_t received,
                                int64_t expected,
                                double rate,
                                const std::string& tail) const {
  bool known = expected > 0;
  std::string figures;
  if (known) {
    figures = FormatBytes(received) + " / " + FormatBytes(expected);
  } else {
    figures = FormatBytes(received);
  }
  figures += "  " + FormatBytes(static_cast<int64_t>(rate)) + "/s  " + tail;

  std::string head = label_.empty() ? std::string() : label_ + " ";
  if (!known)
    return FitToWidth(head + figures);

  // The fraction is clamped: a server may send more than it announced.
  double fraction =
      std::min(1.0, static_cast<double>(std::max<int64_t>(received, 0)) /
                        static_cast<double>(expected));
  char percent[16];
  std::snprintf(percent, sizeof percent, "%5.1f%%", fraction * 100.0);
  head += percent;

  int columns = width_ - 1 - static_cast<int>(head.size() + figures.size()) -
                4;  // " [", "] "
  if (columns < kMinBarColumns)
    return FitToWidth(head + "  " + figures);
  int filled = static_cast<int>(fraction * columns);
  std::string bar(columns, ' ');
  std::fill(bar.begin(), bar.begin() + filled, '=');
  if (filled < columns)
    bar[filled] = '>';
  return head + " [" + bar + "] " + figures;
}

}  // namespace lwget
