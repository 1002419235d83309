#include "loomwire/platform/public_suffix.h"

#include <gtest/gtest.h>

namespace veltro {
namespace platform {
namespace {

TEST(PublicSuffixTest, Table) {
  struct {
    const char* domain;
    bool suffix;
  } const cases[] = {
      {"com", true},
      {"co.uk", true},
      {"CO.UK", true},      // letter case does not matter
      {"github.io", true},  // from the list's private section
      {"example.com", false},
      {"site.github.io", false},
      {"example.co.uk", false},
      {"localhost", true},  // a lone unknown label counts as one
      {"foo.unknowntld", false},
      {"127.0.0.1", false},  // an address is no suffix; callers check IPs
      {"", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(IsPublicSuffix(c.domain), c.suffix) << c.domain;
}

}  // namespace
}  // namespace platform
}  // namespace veltro
