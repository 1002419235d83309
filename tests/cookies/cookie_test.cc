/*
 * Tests a cookie's expiry handling, its two notions of identity (UniqueName and SameCookieAs) and
 * its matching against a URL. Cookies are built directly or through Make, which fixes name and
 * value so that a case varies only what it is about. Expiry cases take the current second from
 * Now(), shift it, and turn it into header text with GmtDate, so they exercise the same date
 * parsing as literal dates do. ValidForUrl combines the expiry, flag, domain and path rules, so
 * its cases hold the other conditions true while one is tested.
 */
#include "loomwire/internet/cookies/cookie.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "tests/support/gmt_date.h"

namespace veltro {
namespace internet {
namespace {

using utils::veltro_ustring;

using loomwire_test::GmtDate;

int64_t Now() {
  return utils::Time::Now().time_;
}

// The flag comes before the expiry here but after it in the Cookie constructor. Leaving out
// expires passes an empty string, which makes a session cookie.
Cookie Make(const char* domain,
            const char* path,
            bool secure = false,
            veltro_ustring expires = veltro_ustring()) {
  return Cookie(u"n", u"v", veltro_ustring(domain), veltro_ustring(path),
                expires, secure);
}

TEST(CookieTest, KeepsFieldsAndConvertsExpiry) {
  Cookie c(u"SID", u"\"a b\"", u".example.com", u"/p",
           u"Sun, 06 Nov 2044 08:49:37 GMT", true);
  EXPECT_EQ(u"SID", c.name_);
  EXPECT_EQ(u"\"a b\"", c.value_);  // no unquoting
  EXPECT_EQ(u".example.com", c.domain_);
  EXPECT_EQ(u"/p", c.path_);
  EXPECT_EQ(u"Sun, 06 Nov 2044 08:49:37 GMT", c.expires_);
  // Seconds since 1970 in UTC. The value is above 2147483647, so a signed 32-bit count could not
  // hold it.
  EXPECT_EQ(2362034977, c.expiry_.time_);
  EXPECT_TRUE(c.secure_);
}

TEST(CookieTest, ExpiryToTheSecond) {
  EXPECT_FALSE(Make("h", "/").IsExpired());  // session cookie
  EXPECT_TRUE(Make("h", "/", false, GmtDate(Now() - 1)).IsExpired());
  // This date converts to 0, which must count as a real, long past expiry and not be mistaken for
  // a cookie without one.
  EXPECT_TRUE(
      Make("h", "/", false, u"Thu, 01 Jan 1970 00:00:00 GMT").IsExpired());
  // Far-future and dashed (RFC 850 style) dates stay valid; the year 9999
  // needs more than 32 bits of seconds.
  for (const char16_t* date :
       {u"Fri, 31 Dec 9999 23:59:59 GMT", u"Sunday, 06-Nov-2044 08:49:37 GMT",
        u"Wed, 09-Jun-2041 10:18:14 GMT", u"Tue, 19 Jan 2038 03:14:08 GMT"}) {
    // The 2038 date is second 2147483648, one past the signed 32-bit maximum; if it wrapped to a
    // negative number the cookie would look expired.
    SCOPED_TRACE(veltro_ustring(date).utf8());
    Cookie c = Make("example.com", "/", false, date);
    EXPECT_FALSE(c.IsExpired());
    EXPECT_TRUE(c.ValidForUrl(URL(u"http://example.com/")));
  }
  EXPECT_EQ(
      253402300799,
      Make("h", "/", false, u"Fri, 31 Dec 9999 23:59:59 GMT").expiry_.time_);
}

TEST(CookieTest, ExpiringInTheCurrentSecondIsNotYetExpired) {
  // Retried when the clock ticks between the reads, so the check is made
  // within one second.
  for (int attempt = 0; attempt < 5; ++attempt) {
    const int64_t before = Now();
    Cookie c = Make("h", "/", false, GmtDate(before));
    const bool expired = c.IsExpired();
    // Equal readings on both sides show that IsExpired ran in the second the cookie expires in. If
    // the second changed, either answer could be right, so the attempt is discarded.
    if (Now() != before)
      continue;
    EXPECT_FALSE(expired);
    return;
  }
  FAIL() << "the clock kept ticking";
}

// Text that can't be parsed is kept as given, while the expiry becomes the time of construction,
// bracketed here by two clock readings. Only an empty text makes a session cookie.
TEST(CookieTest, UnreadableExpiryStillMakesAPersistentCookie) {
  const int64_t before = Now();
  Cookie c = Make("h", "/", false, u"not a date");
  EXPECT_EQ(u"not a date", c.expires_);
  EXPECT_GE(c.expiry_.time_, before);
  EXPECT_LE(c.expiry_.time_, Now());
}

// The key is name, domain and path joined, with "Secure" added for a secure cookie. In the last
// check "a" + "bx.com" + "/" and "ab" + "x.com" + "/" both give "abx.com/".
TEST(CookieTest, UniqueName) {
  EXPECT_EQ(u"SIDexample.com/Secure",
            Cookie(u"SID", u"x", u"example.com", u"/", u"", true).UniqueName());
  EXPECT_EQ(
      u"SIDexample.com/",
      Cookie(u"SID", u"x", u"example.com", u"/", u"", false).UniqueName());
  // No separators: these two share a key.
  EXPECT_EQ(Cookie(u"a", u"1", u"bx.com", u"/", u"", false).UniqueName(),
            Cookie(u"ab", u"2", u"x.com", u"/", u"", false).UniqueName());
}

TEST(CookieTest, SameCookieAsIgnoresCaseButNotTheFlag) {
  Cookie base(u"SID", u"1", u"Example.com", u"/App", u"", false);
  // Value and expiry text differ here as well as case, so neither takes part in the comparison.
  // Each later case changes one compared field.
  EXPECT_TRUE(base.SameCookieAs(
      Cookie(u"sid", u"2", u"example.COM", u"/app", u"x", false)));
  EXPECT_FALSE(base.SameCookieAs(
      Cookie(u"SID", u"1", u"Example.com", u"/App", u"", true)));
  EXPECT_FALSE(base.SameCookieAs(
      Cookie(u"SID2", u"1", u"Example.com", u"/App", u"", false)));
  EXPECT_FALSE(base.SameCookieAs(
      Cookie(u"SID", u"1", u"example.org", u"/App", u"", false)));
  EXPECT_FALSE(base.SameCookieAs(
      Cookie(u"SID", u"1", u"Example.com", u"/", u"", false)));
}

// Near misses guard the suffix match: "notexample.com" ends in "example.com", but the character
// before it is "t", not ".". The bracketed address ends in ".1]", so a plain suffix test would
// accept "1]". "1.example.com" starts with a digit yet is a name, so its parent domain still
// matches.
TEST(CookieTest, ValidForUrl) {
  struct {
    const char* domain;
    const char* path;
    bool secure;
    const char* url;
    bool valid;
  } cases[] = {
      // Secure cookies only over https.
      {"example.com", "/", true, "http://example.com/", false},
      {"example.com", "/", true, "https://example.com/", true},
      {"example.com", "/", false, "https://example.com/", true},
      // Domain: equal, or a "."-separated tail; one leading "." ignored.
      {".example.com", "/", false, "http://example.com/", true},
      {".example.com", "/", false, "http://www.example.com/", true},
      {"example.com", "/", false, "http://a.b.example.com/", true},
      {"example.com", "/", false, "http://notexample.com/", false},
      {"example.com", "/", false, "http://example.com.org/", false},
      {"www.example.com", "/", false, "http://example.com/", false},
      {"Example.com", "/", false, "http://example.com/", false},
      {"", "/", false, "http://example.com/", false},
      {".", "/", false, "http://example.com/", false},
      // An address host has no parent domains: only its own text matches.
      {"10.0.0.1", "/", false, "http://10.0.0.1/", true},
      {".10.0.0.1", "/", false, "http://10.0.0.1/", true},
      {"0.0.1", "/", false, "http://10.0.0.1/", false},
      {".0.1", "/", false, "http://10.0.0.1/", false},
      {"1", "/", false, "http://10.0.0.1/", false},
      {"0.0.1", "/", false, "http://10.0.0.1./", false},
      {"1]", "/", false, "http://[::ffff:10.0.0.1]/", false},
      {"example.com", "/", false, "http://1.example.com/", true},
      // Path: containment, "/" and the empty path match everything.
      {"h", "/", false, "http://h/any/where", true},
      {"h", "", false, "http://h/any/where", true},
      {"h", "/app", false, "http://h/app", true},
      {"h", "/app", false, "http://h/app/x", true},
      {"h", "/app", false, "http://h/x/app/y", true},
      {"h", "/app", false, "http://h/ap/x", false},
      {"h", "/app", false, "http://h/APP", false},
      {"h", "/app", false, "http://h", true},  // URL without a path
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.domain) + " " + c.path + " " + c.url);
    // Make gets no expiry, so these are session cookies and time can't affect the result.
    EXPECT_EQ(c.valid, Make(c.domain, c.path, c.secure)
                           .ValidForUrl(URL(veltro_ustring(c.url))));
  }
}

TEST(CookieTest, ExpiredCookieIsNeverValid) {
  // Domain, path and flag fit both URLs below, so only the expiry can make them fail.
  Cookie c = Make(".example.com", "/", false, GmtDate(Now() - 60));
  EXPECT_FALSE(c.ValidForUrl(URL(u"http://example.com/")));
  EXPECT_FALSE(c.ValidForUrl(URL(u"https://www.example.com/a")));
}

}  // namespace
}  // namespace internet
}  // namespace veltro
