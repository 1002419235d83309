// Faults found by fuzzing the URL parser, kept as fixtures.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "loomwire/platform/url.h"

namespace veltro {
namespace platform {
namespace {

// Removing dot segments from a URL without an authority must not leave a
// path that starts with "//": printed back, it would read as an authority
// and the first segment would become the host.
TEST(UrlRegression, StandardizedNeverTurnsAPathIntoAnAuthority) {
  struct Case {
    const char* text;
    const char* standardized;
  } const kCases[] = {
      {"file:/..//tmp/a", "file:/.//tmp/a"},
      {"file:/..////tmp/a%20b", "file:/.////tmp/a%20b"},
      {"x:/a/..//b", "x:/.//b"},
      // With an authority the empty segments stay in the path.
      {"file://h/..//tmp", "file://h//tmp"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.text);
    std::optional<Url> url = Url::Parse(c.text);
    ASSERT_TRUE(url);
    const Url standardized = url->Standardized();
    EXPECT_EQ(standardized.AbsoluteString(), c.standardized);
    EXPECT_EQ(standardized.Host(), url->Host());
    EXPECT_EQ(standardized.Standardized(), standardized);
  }
}

}  // namespace
}  // namespace platform
}  // namespace veltro
