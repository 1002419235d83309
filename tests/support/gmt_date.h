// Cookie expiry texts for tests, in the form servers send
// ("Wed, 09 Jun 2021 10:18:14 GMT").
#ifndef LOOMWIRE_TESTS_SUPPORT_GMT_DATE_H_
#define LOOMWIRE_TESTS_SUPPORT_GMT_DATE_H_

#include <cstdint>
#include <ctime>

#include "loomwire/platform/utilities.h"

namespace loomwire_test {

inline veltro::utils::veltro_ustring GmtDate(int64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buffer[64];
  std::strftime(buffer, sizeof(buffer), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return veltro::utils::veltro_ustring(buffer);
}

}  // namespace loomwire_test

#endif  // LOOMWIRE_TESTS_SUPPORT_GMT_DATE_H_
