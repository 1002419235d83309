// International host names over the wire: the local test server reached
// as "bücher.localhost" (every *.localhost name is the loopback address),
// whose certificate names "xn--bcher-kva.localhost". The record keeps the
// caller's text; what is sent, stored and compared is the ASCII form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "loomwire/internet/cookies/cookie_jar.h"
#include "loomwire/internet/http/internet_data.h"
#include "loomwire/internet/url/url.h"
#include "loomwire/platform/http_cookie.h"
#include "tests/support/cookie_server_test.h"
#include "tests/support/recording_delegate.h"
#include "tests/support/test_server.h"

namespace veltro {
namespace internet {
namespace {

using loomwire_test::Body;
using loomwire_test::QueryValue;
using loomwire_test::TestServer;
using utils::veltro_ustring;

const std::string kAscii = "xn--bcher-kva.localhost";
// The same name as UTF-8, percent-encoded UTF-8 and in upper case.
const std::string kUnicode =
    "b\xC3\xBC"
    "cher.localhost";
const std::string kEscaped = "b%C3%BCcher.localhost";
const std::string kUpper =
    "B\xC3\x9C"
    "CHER.localhost";

// The value of `name` in the server's echo of a request, or "-".
std::string Echoed(const InternetData& d, const std::string& name) {
  const std::string body = Body(d);
  const std::string key = "\n" + name + ": ";
  std::size_t at = body.find(key);
  if (at == std::string::npos)
    return "-";
  at += key.size();
  return body.substr(at, body.find('\n', at) - at);
}

class IdnItest : public loomwire_test::CookieServerTest {
 protected:
  static std::string Http(const std::string& host, const std::string& path) {
    return "http://" + host + ":" + std::to_string(server().http_port()) + path;
  }
  static std::string Https(const std::string& host, const std::string& path) {
    return "https://" + host + ":" + std::to_string(server().https_port()) +
           path;
  }
};

// Over http and https, written in Unicode, escaped or in upper case: the
// server sees the ASCII Host, TLS verifies the certificate's ASCII name,
// and the record still reports the caller's text.
TEST_F(IdnItest, TransfersReachTheAsciiHost) {
  for (bool tls : {false, true}) {
    for (const std::string& host : {kUnicode, kEscaped, kUpper}) {
      const std::string key = TestServer::NewLogKey();
      const std::string url =
          (tls ? Https : Http)(host, "/bytes?n=5&log=" + key);
      SCOPED_TRACE(url);
      InternetData d{veltro_ustring(url)};
      ASSERT_TRUE(d.Download()) << d.error_text_.utf8();
      EXPECT_EQ(d.status_code_, 200);
      EXPECT_EQ(Body(d), "abcde");
      EXPECT_EQ(d.url_.utf8(), url);
      EXPECT_EQ(d.GetHostName().utf8(), kAscii);
      const int port = tls ? server().https_port() : server().http_port();
      EXPECT_EQ(server().RequestLog(key),
                std::vector<std::string>{kAscii + ":" + std::to_string(port) +
                                         " /bytes -"});
    }
  }
}

// A host that has no ASCII form is not a URL: nothing is sent.
TEST_F(IdnItest, HostsWithoutAsciiFormAreNotLoaded) {
  InternetData d{
      veltro_ustring(Http("a\xE2\x99\xA5"
                          "b.localhost",
                          "/"))};
  EXPECT_FALSE(d.TestConnection(false, nullptr));
  EXPECT_FALSE(d.Download());
  EXPECT_EQ(d.status_code_, 0);
}

// Cookies set through the Unicode name are the ASCII host's: the system
// store sends them to the xn-- name and back, a Domain attribute in UTF-8
// covers its subdomains, and the jar (through the bridge) matches them
// under either spelling.
TEST_F(IdnItest, CookiesRoundTripBetweenBothForms) {
  const std::string set =
      "/headers?Set-Cookie=" + QueryValue("host=1") +
      "&Set-Cookie=" + QueryValue("wide=2; Domain=" + kUnicode);
  InternetData setter{veltro_ustring(Http(kUnicode, set))};
  setter.use_cookie_jar_ = true;
  ASSERT_TRUE(setter.Download()) << setter.error_text_.utf8();
  ASSERT_EQ(setter.status_code_, 200);

  InternetData ascii{veltro_ustring(Http(kAscii, "/echo"))};
  ASSERT_TRUE(ascii.Download());
  EXPECT_EQ(Echoed(ascii, "Cookie"), "host=1; wide=2");

  InternetData sub{veltro_ustring(Http("www." + kUnicode, "/echo"))};
  ASSERT_TRUE(sub.Download());
  EXPECT_EQ(Echoed(sub, "Host"),
            "www." + kAscii + ":" + std::to_string(server().http_port()));
  EXPECT_EQ(Echoed(sub, "Cookie"), "wide=2");

  // Back from the ASCII name to the escaped Unicode one.
  InternetData back{veltro_ustring(Http(kEscaped, "/echo"))};
  ASSERT_TRUE(back.Download());
  EXPECT_EQ(Echoed(back, "Cookie"), "host=1; wide=2");

  for (const std::string& host : {kAscii, kUnicode}) {
    SCOPED_TRACE(host);
    URL url{veltro_ustring(Http(host, "/"))};
    EXPECT_EQ(url.host_.utf8(), kAscii);
    const std::string line =
        CookieJar::Get()->GetCookieHeaderForURL(url).utf8();
    EXPECT_NE(line.find("host=1"), std::string::npos) << line;
    EXPECT_NE(line.find("wide=2"), std::string::npos) << line;
  }
}

// A redirect between the Unicode name and its ASCII form stays inside one
// origin: the caller's Authorization field and credentials go along. The
// same redirect to another origin drops them.
TEST_F(IdnItest, RedirectBetweenBothFormsIsSameOrigin) {
  struct Case {
    std::string from;
    std::string to;
    bool same_origin;
  } const cases[] = {
      {kUnicode, kAscii, true},
      {kAscii, kEscaped, true},
      {kUpper, kAscii, true},
      {kUnicode, "localhost", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from + " -> " + c.to);
    const std::string target = Http(c.to, "/echo");
    InternetData d{
        veltro_ustring(Http(c.from, "/redirect?to=" + QueryValue(target)))};
    d.SetValueForHTTPSendHeaders(u"Authorization", u"Bearer t0ken");
    ASSERT_TRUE(d.Download()) << d.error_text_.utf8();
    EXPECT_EQ(d.status_code_, 200);
    EXPECT_EQ(Echoed(d, "Authorization"), c.same_origin ? "Bearer t0ken" : "-");

    // alice's password answers the challenge behind the redirect only in
    // her own origin.
    const std::string challenge = Http(c.to, "/auth/basic/alice/s3cret");
    InternetData auth;
    EXPECT_TRUE(auth.SendAndRead(
        veltro_ustring(Http(c.from, "/redirect?to=" + QueryValue(challenge))),
        nullptr, nullptr, nullptr, nullptr, false, false, false,
        veltro_ustring("alice"), veltro_ustring("s3cret"), nullptr));
    EXPECT_EQ(auth.status_code_, c.same_origin ? 200 : 401);
  }
}

}  // namespace
}  // namespace internet
}  // namespace veltro
