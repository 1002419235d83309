// Cookies of real responses: the record's cookie options decide whether
// they reach the jar, and the system store answers the session check.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "loomwire/internet/cookies/cookie_jar.h"
#include "loomwire/internet/http/cookie_bridge.h"
#include "loomwire/internet/http/internet_data.h"
#include "loomwire/platform/http_cookie.h"
#include "tests/support/cookie_server_test.h"
#include "tests/support/test_server.h"

namespace veltro {
namespace internet {
namespace {

using loomwire_test::TestServer;
using utils::veltro_ustring;

// "name@domain" -> expiry text of every cookie in the jar.
std::map<std::string, std::string> Jar() {
  std::map<std::string, std::string> out;
  for (const auto& entry : CookieJar::Get()->cookies()) {
    const Cookie& c = *entry.second;
    out[c.name_.utf8() + "@" + c.domain_.utf8()] = c.expires_.utf8();
  }
  return out;
}

using CookieBridgeItest = loomwire_test::CookieServerTest;

TEST_F(CookieBridgeItest, CookieOptionsDecide) {
  struct Case {
    bool ignore_cookies;
    bool use_cookie_jar;
    bool stored;
  } cases[] = {
      {false, true, true},
      {true, true, false},
      {false, false, false},
      {true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.ignore_cookies << c.use_cookie_jar);
    CookieJar::Get()->ClearCookies();
    InternetData d(veltro_ustring(server().HttpUrl(
        "/headers?Set-Cookie=dated%3D1%3B%20Expires%3DWed,%2021%20Oct%202037"
        "%2007:28:00%20GMT&Set-Cookie=plain%3D2")));
    d.ignore_cookies_ = c.ignore_cookies;
    d.use_cookie_jar_ = c.use_cookie_jar;
    ASSERT_TRUE(d.Download());
    if (c.stored) {
      EXPECT_EQ(Jar(), (std::map<std::string, std::string>{
                           {"dated@127.0.0.1", "Wed, 21 Oct 2037 07:28:00 GMT"},
                           {"plain@127.0.0.1", ""}}));
    } else {
      EXPECT_TRUE(Jar().empty());
    }
  }
}

TEST_F(CookieBridgeItest, FinalResponseCookiesArriveWithBothUrls) {
  // Asked for by one host name, answered by another after a redirect: the
  // response's own URL and the record's URL each give the cookie a domain.
  std::string target = server().HttpUrl("/cookie?name=fin&value=1");
  std::string start =
      "http://localhost:" + std::to_string(server().http_port()) +
      "/redirect?code=302&to=" + target;
  InternetData d{veltro_ustring(start)};
  d.use_cookie_jar_ = true;
  ASSERT_TRUE(d.Download());
  EXPECT_EQ(Jar(), (std::map<std::string, std::string>{{"fin@127.0.0.1", ""},
                                                       {"fin@localhost", ""}}));
}

TEST_F(CookieBridgeItest, SessionCheckAfterATransfer) {
  std::string site = server().HttpUrl("/");
  EXPECT_FALSE(IsSessionCookieValid(veltro_ustring(site)));
  InternetData d(veltro_ustring(server().HttpUrl(
      "/cookie?name=MYSESSIONID&value=abc&attrs=Max-Age%3D86400")));
  ASSERT_TRUE(d.Download());
  EXPECT_TRUE(IsSessionCookieValid(veltro_ustring(site)));

  // A session-like name without an expiry date does not count.
  platform::CookieStorage::Shared().DeleteAll();
  d.url_ = server().HttpUrl("/cookie?name=MYSESSIONID&value=abc");
  ASSERT_TRUE(d.Download());
  EXPECT_FALSE(IsSessionCookieValid(veltro_ustring(site)));
}

}  // namespace
}  // namespace internet
}  // namespace veltro
