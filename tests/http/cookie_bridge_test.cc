// The cookie bridge without a network: response fields into the jar, the
// request hook, and the session-cookie check against the system store.
#include "loomwire/internet/http/cookie_bridge.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>

#include "loomwire/internet/cookies/cookie_jar.h"
#include "loomwire/platform/http_cookie.h"

namespace veltro {
namespace internet {
namespace {

using utils::veltro_ustring;

// name -> expiry text of every cookie in the jar.
std::map<std::string, std::string> JarExpiries() {
  std::map<std::string, std::string> out;
  for (const auto& entry : CookieJar::Get()->cookies())
    out[entry.second->name_.utf8()] = entry.second->expires_.utf8();
  return out;
}

// The jar and the system store are shared by the whole process, so cookies from one test would
// show up in the next. The store is emptied only after a test. A test that fills it several times
// has to empty it in between.
class CookieBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override { CookieJar::Get()->ClearCookies(); }
  void TearDown() override {
    CookieJar::Get()->ClearCookies();
    platform::CookieStorage::Shared().DeleteAll();
  }
  // Dereferenced without a check, so the text must stay one that parses. The host becomes the
  // domain of cookies that name none, and "/cart" gives them the default path "/".
  platform::Url url_ = *platform::Url::Parse("http://shop.example.test/cart");
};

// Runs every combination of the two flags over the same fields. Cookies are stored only when both
// flags are true, and one false flag is enough to keep the jar empty.
TEST_F(CookieBridgeTest, ResponseCookiesReachTheJarOnlyWhenAsked) {
  platform::HeaderFields fields;
  // Three cookies go in under one field name, and two of them have a comma inside their date. The
  // exact comparison below therefore also shows that such a comma does not cut a cookie in two.
  platform::AddHeaderField(fields, "Set-Cookie",
                           "dated=1; Expires=Wed, 21 Oct 2037 07:28:00 GMT");
  platform::AddHeaderField(fields, "Set-Cookie", "session=2");
  platform::AddHeaderField(fields, "Set-Cookie",
                           "far=3; Expires=Fri, 31 Dec 9999 23:59:59 GMT");
  struct Case {
    bool handle_cookies;
    bool use_cookie_jar;
    bool stored;
  } cases[] = {
      {true, true, true},
      {false, true, false},
      {true, false, false},
      {false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.handle_cookies << c.use_cookie_jar);
    // The first row fills the jar and the other three expect it empty, so it has to be cleared for
    // each row.
    CookieJar::Get()->ClearCookies();
    HandleCookiesForResponseHeaders(&fields, &url_, c.handle_cookies,
                                    c.use_cookie_jar);
    if (!c.stored) {
      EXPECT_TRUE(JarExpiries().empty());
      continue;
    }
    std::map<std::string, std::string> jar = JarExpiries();
    // The layer's clock ends in 2262: a later date arrives as that, still
    // far in the future.
    ASSERT_EQ(jar.count("far"), 1u);
    EXPECT_FALSE(jar["far"].empty());
    // Taken out of the copy only, so that the other two can be compared exactly. The loop below
    // still sees "far" in the jar itself.
    jar.erase("far");
    EXPECT_EQ(
        jar, (std::map<std::string, std::string>{
                 {"dated", "Wed, 21 Oct 2037 07:28:00 GMT"}, {"session", ""}}));
    for (const auto& entry : CookieJar::Get()->cookies()) {
      EXPECT_EQ(entry.second->domain_.utf8(), "shop.example.test");
      EXPECT_EQ(entry.second->path_.utf8(), "/");
      // Holds for "session" too: an empty expiry text does not make a cookie expired.
      EXPECT_FALSE(entry.second->IsExpired());
    }
  }
}

// Each null argument in turn leaves the jar empty without a crash. The same fields then arrive
// inside a response and are stored, which shows that the nulls were what stopped the earlier
// calls.
TEST_F(CookieBridgeTest, NothingToCopy) {
  platform::HeaderFields fields{{"Set-Cookie", "a=1"}};
  HandleCookiesForResponseHeaders(nullptr, &url_, true, true);
  HandleCookiesForResponseHeaders(&fields, nullptr, true, true);
  HandleCookiesForResponse(nullptr, true, true);
  EXPECT_TRUE(JarExpiries().empty());

  platform::HttpResponse response(200, fields, -1, url_);
  HandleCookiesForResponse(&response, true, true);
  EXPECT_EQ(JarExpiries().count("a"), 1u);
}

TEST_F(CookieBridgeTest, RequestHookAddsNothing) {
  // This cookie fits the request's host and path, so the hook has something it could add. Without
  // it the test would pass for want of a matching cookie.
  CookieJar::Get()->AddCookie(
      new Cookie(veltro_ustring("jar"), veltro_ustring("1"),
                 veltro_ustring("shop.example.test"), veltro_ustring("/"),
                 veltro_ustring(), false));
  platform::UrlRequest request = platform::UrlRequest::WithUrl(url_, 1, 5);
  request.SetValue("X-A", "1");
  request.body = {'b'};
  // A full copy taken before the call, because the hook gets a pointer and could change the
  // request in place.
  platform::UrlRequest before = request;
  AddCookiesToRequest(&request, true, true);
  EXPECT_EQ(request.url, before.url);
  EXPECT_EQ(request.header_fields, before.header_fields);
  EXPECT_EQ(request.body, before.body);
  EXPECT_EQ(request.method, before.method);
  EXPECT_EQ(request.cache_policy, before.cache_policy);
}

TEST_F(CookieBridgeTest, SessionCookieCheck) {
  auto now = std::chrono::system_clock::now();
  auto tomorrow = now + std::chrono::hours(24);
  struct Case {
    const char* name;
    std::optional<std::chrono::system_clock::time_point> expires;
    bool valid;
  } cases[] = {
      {"MYSESSIONID", tomorrow, true},      {"PHPSESS", tomorrow, true},
      {"mysessionid", tomorrow, false},      // letter case counts
      {"MYSESSIONID", std::nullopt, false},  // no expiry date: never
      {"OTHER", tomorrow, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the valid cookie of the first row would still be there and the rows that expect
    // false would fail.
    platform::CookieStorage::Shared().DeleteAll();
    platform::HttpCookie cookie;
    cookie.name = c.name;
    cookie.value = "v";
    cookie.domain = "shop.example.test";
    cookie.path = "/";
    cookie.expires = c.expires;
    platform::CookieStorage::Shared().SetCookies({cookie}, url_);
    EXPECT_EQ(IsSessionCookieValid(veltro_ustring("http://shop.example.test/")),
              c.valid);
    // Another host does not see it.
    EXPECT_FALSE(IsSessionCookieValid(veltro_ustring("http://other.test/")));
  }

  // Once expired it no longer counts.
  platform::HttpCookie cookie{"MYSESSIONID", "v", "shop.example.test", "/",
                              tomorrow};
  platform::CookieStorage::Shared().SetCookies({cookie}, url_);
  // Shows that the cookie counts while its date lies ahead, so the false below can only come from
  // the new date. The second call uses the same name, domain and path, and so concerns the same
  // cookie.
  ASSERT_TRUE(
      IsSessionCookieValid(veltro_ustring("http://shop.example.test/")));
  cookie.expires = now - std::chrono::seconds(1);
  platform::CookieStorage::Shared().SetCookies({cookie}, url_);
  EXPECT_FALSE(
      IsSessionCookieValid(veltro_ustring("http://shop.example.test/")));

  // Text that is no URL gives false, not an error.
  EXPECT_FALSE(IsSessionCookieValid(veltro_ustring("not a url")));
}

}  // namespace
}  // namespace internet
}  // namespace veltro
