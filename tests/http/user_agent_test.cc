/*
 * Checks how the user agent text is built from two process-wide static strings, by setting both
 * for each table row and then reading the joined text and the default part alone.
 */
#include "loomwire/internet/http/user_agent.h"

#include <gtest/gtest.h>

namespace veltro {
namespace internet {
namespace {

class UserAgentTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Both parts are static members, so a value left set would carry over into the next test of
    // the same process.
    UserAgent::default_user_agent_.clear();
    UserAgent::additional_user_agent_.clear();
  }
};

TEST_F(UserAgentTest, JoinsTheTwoPieces) {
  struct Case {
    const char* default_part;
    const char* additional_part;
    const char* expected;
  } cases[] = {
      {"A/1", "B/2", "A/1 B/2"},
      {"", "B/2", "B/2"},
      // Without an additional part nothing is sent, not even the default.
      {"A/1", "", ""},
      {"", "", ""},
  };
  for (const Case& c : cases) {
    UserAgent::default_user_agent_ = c.default_part;
    UserAgent::additional_user_agent_ = c.additional_part;
    EXPECT_EQ(UserAgent::GetUserAgent().utf8(), c.expected)
        << "'" << c.default_part << "' + '" << c.additional_part << "'";
    EXPECT_EQ(UserAgent::GetDefaultUserAgent().utf8(), c.default_part);
  }
}

}  // namespace
}  // namespace internet
}  // namespace veltro
