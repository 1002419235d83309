/*
 * Checks that ScopedClockOverride replaces the time Now() returns for as long as the object lives.
 * When it ends, the time source in force before it returns, be that an outer override or the
 * system clock. The last test shows that utils::Time and cookie expiry read the same replaceable
 * clock, so expiry can be tested without waiting.
 */
#include "loomwire/platform/clock.h"

#include <gtest/gtest.h>

#include "loomwire/internet/cookies/cookie.h"
#include "loomwire/platform/utilities.h"

namespace veltro {
namespace platform {
namespace {

using Clock = std::chrono::system_clock;
using std::chrono::hours;
using std::chrono::seconds;

const Clock::time_point k2001(seconds(1000000000));  // 2001-09-09 01:46:40

TEST(ClockTest, OverrideFreezesSetsAndAdvancesTheClock) {
  const Clock::time_point before = Clock::now();
  {
    ScopedClockOverride clock(k2001);
    EXPECT_EQ(Now(), k2001);
    EXPECT_EQ(Now(), k2001);  // frozen
    clock.Advance(hours(1));
    EXPECT_EQ(Now(), k2001 + hours(1));
    clock.Set(k2001 - hours(1));
    EXPECT_EQ(Now(), k2001 - hours(1));
  }
  EXPECT_GE(Now(), before);  // the real clock again
}

TEST(ClockTest, OverridesNest) {
  ScopedClockOverride outer(k2001);
  {
    ScopedClockOverride inner(k2001 + hours(5));
    EXPECT_EQ(Now(), k2001 + hours(5));
  }
  EXPECT_EQ(Now(), k2001);
  ScopedClockOverride frozen_now;  // at the overriding time, not the real one
  EXPECT_EQ(Now(), k2001);
}

TEST(ClockTest, TimeAndCookieExpiryFollowTheClock) {
  ScopedClockOverride clock(k2001);
  EXPECT_EQ(utils::Time::Now().time_, 1000000000);

  // Expires 2001-09-09 01:46:50 GMT, ten seconds after the clock.
  internet::Cookie cookie(u"a", u"1", u"h", u"/",
                          u"Sun, 09 Sep 2001 01:46:50 GMT", false);
  EXPECT_FALSE(cookie.IsExpired());
  // Eleven seconds bring the clock to 01:46:51, one past the expiry, so the test does not depend
  // on the exact boundary second.
  clock.Advance(seconds(11));
  EXPECT_TRUE(cookie.IsExpired());
}

}  // namespace
}  // namespace platform
}  // namespace veltro
