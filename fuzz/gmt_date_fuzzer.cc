// Time::SetFromGmtString over arbitrary text, as cookie Expires attributes
// and jar files hand it.
//
// Properties: a text that is not a date leaves the value unchanged; an
// accepted date lies in the years the parser admits and reads back to the
// same second when printed in the RFC 1123 and asctime forms.
#include <ctime>
#include <string>

#include "fuzz/fuzz_target.h"
#include "loomwire/platform/utilities.h"

namespace {

using veltro::utils::Time;
using veltro::utils::veltro_ustring;

// 1601-01-01 and 9999-12-31 23:59:59, the parser's range of years.
constexpr int64_t kEarliest = -11644473600LL;
constexpr int64_t kLatest = 253402300799LL;

std::string Print(int64_t seconds, const char* format) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (!gmtime_r(&t, &tm))
    return std::string();
  char buffer[128];
  size_t n = std::strftime(buffer, sizeof(buffer), format, &tm);
  return std::string(buffer, n);
}

void CheckReadsBack(int64_t seconds, const char* format) {
  const std::string printed = Print(seconds, format);
  Time t(12345);
  FUZZ_CHECK_MSG(t.SetFromGmtString(veltro_ustring(printed)), printed);
  FUZZ_CHECK_MSG(t.time_ == seconds, printed);
}

}  // namespace

LOOMWIRE_FUZZ_TARGET(gmt_date) {
  const veltro_ustring text(reinterpret_cast<const char*>(data), size);
  constexpr int64_t kSentinel = -424242;
  Time t(kSentinel);
  if (!t.SetFromGmtString(text)) {
    FUZZ_CHECK(t.time_ == kSentinel);
    return 0;
  }
  FUZZ_CHECK(t.time_ >= kEarliest && t.time_ <= kLatest);
  CheckReadsBack(t.time_, "%a, %d %b %Y %H:%M:%S GMT");
  CheckReadsBack(t.time_, "%a %b %e %H:%M:%S %Y");
  return 0;
}
