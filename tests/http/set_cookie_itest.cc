// Set-Cookie fields of real responses, one field one cookie: the system
// store and the jar (through the cookie bridge) see each field as sent,
// never split at a comma and never joined with its neighbour, while the
// record's field map keeps the joined form.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "loomwire/internet/cookies/cookie_jar.h"
#include "loomwire/internet/http/internet_data.h"
#include "loomwire/platform/http_cookie.h"
#include "tests/support/cookie_server_test.h"
#include "tests/support/gmt_date.h"
#include "tests/support/test_server.h"

namespace veltro {
namespace internet {
namespace {

using loomwire_test::GmtDate;
using loomwire_test::TestServer;
using utils::veltro_ustring;

// "name=value | domain | path | expiry" and " secure" when set; the expiry
// is the date text, or "session".
std::string Describe(const std::string& name,
                     const std::string& value,
                     const std::string& domain,
                     const std::string& path,
                     const std::string& expiry,
                     bool secure) {
  return name + "=" + value + " | " + domain + " | " + path + " | " +
         (expiry.empty() ? "session" : expiry) + (secure ? " secure" : "");
}

std::vector<std::string> StoreCookies(const std::string& url) {
  std::vector<std::string> out;
  for (const platform::HttpCookie& c :
       platform::CookieStorage::Shared().CookiesForUrl(
           *platform::Url::Parse(url))) {
    std::string expiry;
    if (c.expires)
      expiry = GmtDate(std::chrono::system_clock::to_time_t(*c.expires)).utf8();
    out.push_back(
        Describe(c.name, c.value, c.domain, c.path, expiry, c.secure) +
        (c.http_only ? " httponly" : ""));
  }
  return out;
}

std::vector<std::string> JarCookies() {
  std::vector<std::string> out;
  for (const auto& entry : CookieJar::Get()->cookies()) {
    const Cookie& c = *entry.second;
    out.push_back(Describe(c.name_.utf8(), c.value_.utf8(), c.domain_.utf8(),
                           c.path_.utf8(), c.expires_.utf8(), c.secure_));
  }
  return out;
}

using SetCookieItest = loomwire_test::CookieServerTest;

TEST_F(SetCookieItest, EachFieldIsOneCookie) {
  const std::string date = "Wed, 09 Jun 2100 10:18:14 GMT";
  struct Case {
    std::vector<std::string> fields;  // Set-Cookie values, one per field
    std::vector<std::string> stored;  // in the store; the jar has the same
                                      // without "httponly"
  } cases[] = {
      // A comma is part of the value, not a separator.
      {{"z=y, a=b"}, {"z=y, a=b | localhost | / | session"}},
      {{"prefs=a=1,b=2"}, {"prefs=a=1,b=2 | localhost | / | session"}},
      // The attributes belong to the one cookie of the field. (Secure is
      // left out: an http response may not set a Secure cookie.)
      {{"a=x, y=z; Path=/; HttpOnly"},
       {"a=x, y=z | localhost | / | session httponly"}},
      {{"a=x, y=z; Domain=example.org"}, {}},
      // A field without a name=value pair sets nothing and joins nothing.
      {{"sid=abc", "junk; Domain=localhost"},
       {"sid=abc | localhost | / | session"}},
      {{"=v", "novalue", "g=3"}, {"g=3 | localhost | / | session"}},
      // The comma of an Expires date stays in the date.
      {{"e=1; Expires=" + date, "f=2"},
       {"e=1 | localhost | / | " + date, "f=2 | localhost | / | session"}},
  };
  for (const Case& c : cases) {
    std::string query;
    std::string joined;
    for (const std::string& field : c.fields) {
      query += (query.empty() ? "?" : "&") + std::string("Set-Cookie=") + field;
      joined += (joined.empty() ? "" : ", ") + field;
    }
    SCOPED_TRACE(joined);
    Clear();
    InternetData d{
        veltro_ustring(server().HttpLocalhostUrl("/headers" + query))};
    d.use_cookie_jar_ = true;
    ASSERT_TRUE(d.Download());
    ASSERT_EQ(d.status_code_, 200);
    // https: secure cookies are among those sent there.
    EXPECT_EQ(StoreCookies("https://localhost/"), c.stored);
    std::vector<std::string> jar;
    for (std::string line : c.stored) {
      std::size_t flag = line.find(" httponly");
      if (flag != std::string::npos)
        line.erase(flag);
      jar.push_back(line);
    }
    EXPECT_EQ(JarCookies(), jar);
    // The caller's field map keeps the fields joined.
    EXPECT_EQ(d.response_headers_[veltro_ustring("Set-Cookie")].utf8(), joined);
  }
}

}  // namespace
}  // namespace internet
}  // namespace veltro
