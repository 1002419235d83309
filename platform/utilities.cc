// Notification center, error log, time value and file opening.
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <mutex>
#include <utility>
#include <vector>

#include "loomwire/platform/ascii.h"
#include "loomwire/platform/clock.h"
#include "loomwire/platform/utilities.h"

namespace veltro {
namespace utils {

// ---------------------------------------------------------------------------
// Notification center

struct CNotificationCenter::Impl {
  struct Entry {
    int id;
    std::string name;
    Observer observer;
  };
  // Guards `entries` and `next_id`.
  std::mutex mutex;
  std::vector<Entry> entries;
  // Starts at 1 because AddObserver returns 0 for a refused registration.
  int next_id = 1;
};

CNotificationCenter& CNotificationCenter::Default() {
  // Never destroyed, so the center can still be used while static objects are being torn down.
  static CNotificationCenter* center = new CNotificationCenter();
  return *center;
}

CNotificationCenter::Impl* CNotificationCenter::impl() {
  // One static Impl serves every CNotificationCenter object, so they all share the same observers.
  static Impl* impl = new Impl();
  return impl;
}

// Returns the id that RemoveObserver takes, or 0 for a null name or an empty observer. The same
// observer may be added twice; each registration has its own id and is called separately.
int CNotificationCenter::AddObserver(const char* name, Observer observer) {
  if (!name || !observer)
    return 0;
  Impl* d = impl();
  std::lock_guard<std::mutex> lock(d->mutex);
  int id = d->next_id++;
  d->entries.push_back({id, name, std::move(observer)});
  return id;
}

// An unknown id does nothing. A SendNotification already under way has copied its targets, so it
// may still call this observer after the removal.
void CNotificationCenter::RemoveObserver(int id) {
  Impl* d = impl();
  std::lock_guard<std::mutex> lock(d->mutex);
  for (auto it = d->entries.begin(); it != d->entries.end(); ++it) {
    if (it->id == id) {
      d->entries.erase(it);
      return;
    }
  }
}

// Calls the matching observers on the calling thread, in the order they were added, and returns
// after the last one. Observers added meanwhile wait for the next notification.
void CNotificationCenter::SendNotification(const char* name, void* data) {
  if (!name)
    return;
  Impl* d = impl();
  // Observers run outside the lock: they may post, add or remove observers.
  std::vector<Observer> targets;
  {
    std::lock_guard<std::mutex> lock(d->mutex);
    for (const auto& e : d->entries)
      if (e.name == name)
        targets.push_back(e.observer);
  }
  for (auto& observer : targets)
    observer(name, data);
}

// ---------------------------------------------------------------------------
// Time

Time Time::Now() {
  const auto since_1970 = platform::Now().time_since_epoch();
  return Time(static_cast<int64_t>(
      std::chrono::duration_cast<std::chrono::seconds>(since_1970).count()));
}

// Counts days from 1970-01-01 in the Gregorian calendar, negative before it. Years are taken to
// start in March, which puts the leap day last and keeps it from shifting the months.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  // Rounds down for negative years too: -1 falls in era -1 as year 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // The day of the year counted from 1 March, with March as month 0 and February as month 11.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days. For 1970-01-01 the era is 4 and `doe` 135080; 584388 +
  // 135080 - 719468 = 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

namespace {

// The cookie-date delimiters of RFC 6265 section 5.1.1.
inline bool IsDateDelimiter(unsigned char c) {
  // The ':' (0x3A) is left out so that a time stays one token, while '-' is included, so
  // "06-Nov-94" splits into three.
  return c == 0x09 || (c >= 0x20 && c <= 0x2F) || (c >= 0x3B && c <= 0x40) ||
         (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
}

inline bool IsDigit(unsigned char c) {
  return c >= '0' && c <= '9';
}

// Reads `min_digits` to `max_digits` digits at s[i]; a digit right after
// them fails the match, anything else may follow.
bool ReadDigits(const std::string& s,
                std::size_t& i,
                int min_digits,
                int max_digits,
                int& value) {
  // `i` and `value` are changed even when the match fails, so a caller trying another pattern must
  // reset its index.
  int n = 0;
  value = 0;
  while (i < s.size() && IsDigit(s[i]) && n < max_digits) {
    value = value * 10 + (s[i] - '0');
    ++i;
    ++n;
  }
  if (n < min_digits)
    return false;
  return i >= s.size() || !IsDigit(s[i]);
}

// Checks the shape only; SetFromGmtString checks the ranges.
bool MatchTime(const std::string& token, int& h, int& m, int& sec) {
  std::size_t i = 0;
  if (!ReadDigits(token, i, 1, 2, h) || i >= token.size() || token[i] != ':')
    return false;
  ++i;
  if (!ReadDigits(token, i, 1, 2, m) || i >= token.size() || token[i] != ':')
    return false;
  ++i;
  return ReadDigits(token, i, 1, 2, sec);
}

bool MatchMonth(const std::string& token, int& month) {
  static const char* const kMonths[] = {"jan", "feb", "mar", "apr",
                                        "may", "jun", "jul", "aug",
                                        "sep", "oct", "nov", "dec"};
  // Three letters decide, so "November" matches as well as "Nov".
  if (token.size() < 3)
    return false;
  char p[3];
  for (int k = 0; k < 3; ++k)
    p[k] = platform::ascii::ToLower(token[k]);
  for (int k = 0; k < 12; ++k) {
    if (std::memcmp(p, kMonths[k], 3) == 0) {
      month = k + 1;
      return true;
    }
  }
  return false;
}

bool IsLeap(int y) {
  return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

}  // namespace

// Takes the parts in any order and ignores tokens that match nothing, such as the weekday and
// "GMT". "Sun, 06 Nov 1994 08:49:37 GMT" gives 784111777. On failure `time_` keeps its value.
bool Time::SetFromGmtString(const veltro_ustring& text) {
  const std::string s = text.utf8();
  if (s.size() > 1024)
    return false;  // no date is that long; keep the work bounded
  bool have_time = false, have_day = false, have_month = false,
       have_year = false;
  int hour = 0, minute = 0, second = 0, day = 0, month = 0, year = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && IsDateDelimiter(static_cast<unsigned char>(s[i])))
      ++i;
    std::size_t start = i;
    while (i < s.size() && !IsDateDelimiter(static_cast<unsigned char>(s[i])))
      ++i;
    if (start == i)
      continue;
    const std::string token = s.substr(start, i - start);
    int a, b, c;
    // Each part is taken once, by the first token that fits, in the order time, day, month, year.
    // A number of one or two digits is therefore the day until a day has been found.
    if (!have_time && MatchTime(token, a, b, c)) {
      have_time = true;
      hour = a;
      minute = b;
      second = c;
      continue;
    }
    std::size_t k = 0;
    if (!have_day && ReadDigits(token, k, 1, 2, a)) {
      have_day = true;
      day = a;
      continue;
    }
    if (!have_month && MatchMonth(token, a)) {
      have_month = true;
      month = a;
      continue;
    }
    // A failed try for the day may have moved `k`: "1994" leaves it at 2.
    k = 0;
    if (!have_year && ReadDigits(token, k, 2, 4, a)) {
      have_year = true;
      year = a;
      continue;
    }
  }
  if (!have_time || !have_day || !have_month || !have_year)
    return false;
  // Two-digit years cover 1970 to 2069: 94 becomes 1994 and 37 becomes 2037.
  if (year >= 70 && year <= 99)
    year += 1900;
  else if (year >= 0 && year <= 69)
    year += 2000;
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // `month` is 1 to 12 here, as MatchMonth set it, so the index is in range.
  int max_day = kDays[month - 1] + (month == 2 && IsLeap(year) ? 1 : 0);
  if (day < 1 || day > max_day || year < 1601 || hour > 23 || minute > 59 ||
      second > 59)
    return false;
  // DaysFromCivil returns 64 bits, so the multiplication does not overflow for late years.
  time_ = DaysFromCivil(year, static_cast<unsigned>(month),
                        static_cast<unsigned>(day)) *
              86400 +
          hour * 3600 + minute * 60 + second;
  return true;
}

// ---------------------------------------------------------------------------
// Files

FILE* OpenFile(const veltro_ustring& path, const veltro_ustring& mode) {
  // Null is returned for refused arguments as well as for a failed open. The caller closes the
  // file.
  if (path.empty() || mode.empty())
    return nullptr;
  const std::string p = path.utf8();
  // fopen stops at the first zero byte and would open a different, shorter path.
  if (p.find('\0') != std::string::npos)
    return nullptr;
  return std::fopen(p.c_str(), mode.utf8().c_str());
}

}  // namespace utils

// ---------------------------------------------------------------------------
// Error log

namespace debug {
namespace {
std::mutex& SinkMutex() {
  static std::mutex* m = new std::mutex();
  return *m;
}
// The caller holds SinkMutex while it uses the reference.
LogSink& Sink() {
  static LogSink* sink = new LogSink();
  return *sink;
}
}  // namespace

// Returns the previous sink so that a caller can put it back later. An empty sink sends messages
// to stderr again.
LogSink SetLogSink(LogSink sink) {
  std::lock_guard<std::mutex> lock(SinkMutex());
  LogSink previous = std::move(Sink());
  Sink() = std::move(sink);
  return previous;
}

void LogError(const char* format, ...) {
  if (!format)
    return;
  va_list args;
  va_start(args, format);
  va_list copy;
  // Kept for the second pass, needed when the message does not fit in `stack`.
  va_copy(copy, args);
  char stack[512];
  int n = std::vsnprintf(stack, sizeof(stack), format, args);
  va_end(args);
  std::string message;
  if (n >= 0 && static_cast<std::size_t>(n) < sizeof(stack)) {
    message.assign(stack, static_cast<std::size_t>(n));
  } else if (n >= 0) {
    // One more for the terminator vsnprintf writes, cut off again below.
    message.resize(static_cast<std::size_t>(n) + 1);
    std::vsnprintf(&message[0], message.size(), format, copy);
    message.resize(static_cast<std::size_t>(n));
  }
  va_end(copy);
  // The sink is copied under the lock and called outside it, so it may itself call LogError or
  // SetLogSink without deadlocking.
  LogSink sink;
  {
    std::lock_guard<std::mutex> lock(SinkMutex());
    sink = Sink();
  }
  if (sink) {
    sink(message);
    return;
  }
  // Only stderr output gets a line end added; a sink receives the message as formatted.
  if (message.empty() || message.back() != '\n')
    message.push_back('\n');
  std::fwrite(message.data(), 1, message.size(), stderr);
}

}  // namespace debug
}  // namespace veltro
