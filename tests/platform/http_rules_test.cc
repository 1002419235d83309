// The transport's HTTP rules, case by case, without sockets.
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "loomwire/platform/http_rules.h"
#include "loomwire/platform/origin.h"

namespace veltro {
namespace platform {
namespace {

using std::chrono::duration_cast;
using std::chrono::milliseconds;

Url U(const char* text) {
  std::optional<Url> url = Url::Parse(text);
  EXPECT_TRUE(url) << text;
  return url ? *url : Url();
}

TEST(HttpRulesTest, TransferUrlDropsUserInfoAndFragment) {
  struct Case {
    const char* url;
    const char* expected;
  };
  const Case cases[] = {
      {"http://u:p@h:8080/a?b#frag", "http://h:8080/a?b"},
      {"http://u@h/", "http://h/"},
      {"https://%40user:p%3Aw@h/x", "https://h/x"},
      {"http://h/p#", "http://h/p"},
      {"http://h/a%23b?c=%23", "http://h/a%23b?c=%23"},
      {"file:///tmp/x#y", "file:///tmp/x"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TransferUrl(U(c.url)), c.expected) << c.url;
}

TEST(HttpRulesTest, UrlCredentialIsUnescapedAndNotKept) {
  std::optional<Credential> both = UrlCredential(U("http://us%20er:p%3Aw@h/"));
  ASSERT_TRUE(both);
  EXPECT_EQ(both->user, "us er");
  EXPECT_EQ(both->password, "p:w");
  EXPECT_EQ(both->persistence, kCredentialPersistenceNone);

  std::optional<Credential> user_only = UrlCredential(U("http://u@h/"));
  ASSERT_TRUE(user_only);
  EXPECT_EQ(user_only->user, "u");
  EXPECT_FALSE(user_only->HasPassword());

  // Escapes that do not decode to UTF-8 stay as written.
  std::optional<Credential> raw = UrlCredential(U("http://%FF:%FE@h/"));
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->user, "%FF");
  EXPECT_EQ(raw->password, "%FE");

  EXPECT_FALSE(UrlCredential(U("http://h/")));
  EXPECT_FALSE(UrlCredential(U("http://h/a@b")));
}

TEST(HttpRulesTest, OfferedSchemes) {
  struct Case {
    const char* value;
    long expected;
  };
  const long kBoth = CURLAUTH_BASIC | CURLAUTH_DIGEST;
  const Case cases[] = {
      {"Basic realm=\"x\"", CURLAUTH_BASIC},
      {"basic", CURLAUTH_BASIC},
      {"DIGEST realm=\"x\", nonce=\"n\", qop=\"auth\"", CURLAUTH_DIGEST},
      {"Basic realm=\"a\", Digest realm=\"b\"", kBoth},
      {"Negotiate, Digest realm=\"b\"", CURLAUTH_DIGEST},
      {"\tBasic\trealm=x", CURLAUTH_BASIC},
      // Inside a quoted string, an escaped quote does not end it.
      {"Bearer realm=\"basic, digest\"", 0},
      {"Bearer realm=\"a\\\", Basic\"", 0},
      // A parameter named like a scheme is no scheme.
      {"Newauth realm=\"a\", basic=x", 0},
      {"Basicx realm=a", 0},
      {"", 0},
      {",,, ", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(OfferedSchemes(c.value), c.expected) << c.value;
}

TEST(HttpRulesTest, ParseLength) {
  struct Case {
    const char* text;
    int64_t expected;
  };
  const Case cases[] = {
      {"0", 0},
      {"1024", 1024},
      {"100000000000", 100000000000},
      {"999999999999999999", 999999999999999999},
      {"1000000000000000000", -1},  // 19 digits
      {"", -1},
      {"-1", -1},
      {"+5", -1},
      {"12a", -1},
      {" 1", -1},
      {"1,2", -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ParseLength(c.text), c.expected) << c.text;
}

TEST(HttpRulesTest, TimeLimits) {
  const double kNaN = std::numeric_limits<double>::quiet_NaN();
  const double kInf = std::numeric_limits<double>::infinity();
  const milliseconds kNever(10'000'000'000);  // 1e7 seconds
  struct Case {
    double seconds;
    milliseconds idle;
    std::optional<milliseconds> total;
  };
  const Case cases[] = {
      {60, milliseconds(60'000), milliseconds(60'000)},
      {0.5, milliseconds(500), milliseconds(500)},
      {0, kNever, std::nullopt},
      {-5, kNever, std::nullopt},
      {kNaN, kNever, std::nullopt},
      {1e7, kNever, kNever},
      {2e7, kNever, kNever},
      {kInf, kNever, kNever},
  };
  for (const Case& c : cases) {
    UrlRequest request;
    request.timeout_seconds = c.seconds;
    request.total_timeout_seconds = c.seconds;
    EXPECT_EQ(duration_cast<milliseconds>(IdleLimit(request)), c.idle)
        << c.seconds;
    auto total = TotalLimit(request);
    ASSERT_EQ(total.has_value(), c.total.has_value()) << c.seconds;
    if (total) {
      EXPECT_EQ(duration_cast<milliseconds>(*total), *c.total) << c.seconds;
    }
  }
}

TEST(HttpRulesTest, ErrorForCurl) {
  struct Case {
    CURLcode code;
    ErrorCode expected;
  };
  const Case cases[] = {
      {CURLE_UNSUPPORTED_PROTOCOL, ErrorCode::kUnsupportedUrl},
      {CURLE_URL_MALFORMAT, ErrorCode::kUnsupportedUrl},
      {CURLE_COULDNT_RESOLVE_HOST, ErrorCode::kCannotFindHost},
      {CURLE_COULDNT_RESOLVE_PROXY, ErrorCode::kCannotFindHost},
      {CURLE_COULDNT_CONNECT, ErrorCode::kCannotConnectToHost},
      {CURLE_OPERATION_TIMEDOUT, ErrorCode::kTimedOut},
      {CURLE_TOO_MANY_REDIRECTS, ErrorCode::kTooManyRedirects},
      {CURLE_SSL_CONNECT_ERROR, ErrorCode::kSecureConnectionFailed},
      {CURLE_PEER_FAILED_VERIFICATION, ErrorCode::kSecureConnectionFailed},
      {CURLE_SSL_CACERT_BADFILE, ErrorCode::kSecureConnectionFailed},
      {CURLE_USE_SSL_FAILED, ErrorCode::kSecureConnectionFailed},
      {CURLE_SEND_ERROR, ErrorCode::kNetworkConnectionLost},
      {CURLE_RECV_ERROR, ErrorCode::kNetworkConnectionLost},
      {CURLE_PARTIAL_FILE, ErrorCode::kNetworkConnectionLost},
      {CURLE_GOT_NOTHING, ErrorCode::kNetworkConnectionLost},
      {CURLE_FILE_COULDNT_READ_FILE, ErrorCode::kFileDoesNotExist},
      {CURLE_OUT_OF_MEMORY, ErrorCode::kResponseTooLarge},
      {CURLE_HTTP2, ErrorCode::kBadServerResponse},
      {CURLE_WEIRD_SERVER_REPLY, ErrorCode::kBadServerResponse},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ErrorForCurl(c.code), c.expected) << curl_easy_strerror(c.code);
}

TEST(HttpRulesTest, WithoutUserInfo) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"Could not resolve proxy: host", "Could not resolve proxy: host"},
      {"proxy http://u:p@h:3128 failed", "proxy http://h:3128 failed"},
      {"http://u:p@h/x and https://a@b?c", "http://h/x and https://b?c"},
      {"'socks5://u:p:q@h'", "'socks5://h'"},
      {"http://h/path@not-user", "http://h/path@not-user"},
      {"user@example.com http://", "user@example.com http://"},
      {"http://u:p@", "http://"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(WithoutUserInfo(c.text), c.expected) << c.text;
}

TEST(HttpRulesTest, FailureDetail) {
  // libcurl's text, else its description of the code.
  EXPECT_EQ(FailureDetail(CURLE_COULDNT_RESOLVE_HOST,
                          "Could not resolve host: x.invalid\n", 0),
            "Could not resolve host: x.invalid");
  EXPECT_EQ(FailureDetail(CURLE_GOT_NOTHING, "", 0),
            curl_easy_strerror(CURLE_GOT_NOTHING));
  // The OS error only for a failed connect, where libcurl sets it anew.
  EXPECT_EQ(FailureDetail(CURLE_COULDNT_CONNECT, "Failed to connect", 111),
            "Failed to connect (Connection refused)");
  EXPECT_EQ(FailureDetail(CURLE_COULDNT_RESOLVE_HOST, "No host", 111),
            "No host");
  EXPECT_EQ(
      FailureDetail(CURLE_COULDNT_CONNECT, "Failed: Connection refused", 111),
      "Failed: Connection refused");
  EXPECT_EQ(FailureDetail(CURLE_COULDNT_CONNECT,
                          "connect to http://u:secret@p:1 failed", 0),
            "connect to http://p:1 failed");
}

TEST(HttpRulesTest, IsSendableField) {
  using namespace std::string_literals;
  struct Case {
    std::string name;
    std::string value;
    bool expected;
  };
  const Case cases[] = {
      {"X-A", "v", true},
      {"X-A", "", true},
      {"X-A", "tab\tand \"quotes\"", true},
      {"X-A", "caf\xc3\xa9", true},
      {"", "v", false},
      {"X A", "v", false},
      {"X:A", "v", false},
      {"X\tA", "v", false},
      {"X\x7f", "v", false},
      {"X-\xc3\xa9", "v", false},
      {"X-A", "a\r\nInjected: yes", false},
      {"X-A", "a\nb", false},
      {"X-A", "a\0b"s, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsSendableField(c.name, c.value), c.expected)
        << "'" << c.name << "' '" << c.value << "'";
}

TEST(HttpRulesTest, IsRedirectStatus) {
  for (int status : {301, 302, 303, 307, 308})
    EXPECT_TRUE(IsRedirectStatus(status)) << status;
  for (int status : {200, 300, 304, 305, 306, 309, 401})
    EXPECT_FALSE(IsRedirectStatus(status)) << status;
}

TEST(HttpRulesTest, OriginIgnoresCaseUserInfoAndDefaultPort) {
  EXPECT_EQ(Origin(U("HTTP://Example.COM/a?b#c")), "http://example.com:80");
  EXPECT_EQ(Origin(U("http://u:p@h:80/")), "http://h:80");
  EXPECT_EQ(Origin(U("https://h/")), "https://h:443");
  EXPECT_EQ(Origin(U("https://h:8443/")), "https://h:8443");
  EXPECT_EQ(Origin(U("http://[::1]:8080/")), "http://::1:8080");
}

UrlRequest RequestWithBody(const char* method) {
  UrlRequest request;
  request.url = U("http://h/form");
  request.method = method;
  request.body = {'a', '=', '1'};
  request.SetValue("Content-Type", "application/x-www-form-urlencoded");
  request.SetValue("Content-Length", "3");
  request.SetValue("X-Kept", "yes");
  return request;
}

TEST(HttpRulesTest, RedirectMethodAndBody) {
  struct Case {
    int status;
    const char* method;
    const char* next_method;
    bool keeps_body;
  };
  const Case cases[] = {
      {301, "POST", "GET", false}, {301, "PUT", "PUT", true},
      {302, "POST", "GET", false}, {302, "DELETE", "DELETE", true},
      {303, "POST", "GET", false}, {303, "PUT", "GET", false},
      {303, "GET", "GET", false},  {303, "HEAD", "HEAD", true},
      {307, "POST", "POST", true}, {307, "PUT", "PUT", true},
      {308, "POST", "POST", true}, {308, "PATCH", "PATCH", true},
  };
  for (const Case& c : cases) {
    UrlRequest current = RequestWithBody(c.method);
    RedirectedRequest next =
        RedirectRequest(current, c.status, U("http://h/next"));
    SCOPED_TRACE(std::to_string(c.status) + " " + c.method);
    EXPECT_EQ(next.request.url.AbsoluteString(), "http://h/next");
    EXPECT_EQ(next.request.method, c.next_method);
    EXPECT_EQ(next.request.body == current.body, c.keeps_body);
    EXPECT_EQ(next.request.body.empty(), !c.keeps_body);
    EXPECT_EQ(next.request.Value("Content-Type").has_value(), c.keeps_body);
    EXPECT_EQ(next.request.Value("Content-Length").has_value(), c.keeps_body);
    EXPECT_EQ(next.request.Value("X-Kept"), "yes");
    EXPECT_FALSE(next.other_origin);
    // Time limits and cache policy travel with the request.
    EXPECT_EQ(next.request.timeout_seconds, current.timeout_seconds);
  }
}

TEST(HttpRulesTest, RedirectToAnotherOriginDropsWhatWasMeantForThisOne) {
  struct Case {
    const char* target;
    bool other_origin;
  };
  const Case cases[] = {
      {"http://h/elsewhere", false},     {"HTTP://H:80/elsewhere", false},
      {"http://u:p@h/elsewhere", false}, {"https://h/", true},
      {"http://h:8080/", true},          {"http://other/", true},
  };
  for (const Case& c : cases) {
    UrlRequest current;
    current.url = U("http://h/start");
    // Names in any letter case are the same field.
    current.SetValue("authorization", "Basic dTpw");
    current.SetValue("Proxy-Authorization", "Basic cDpx");
    current.SetValue("COOKIE", "a=b");
    current.SetValue("X-Kept", "yes");
    RedirectedRequest next = RedirectRequest(current, 307, U(c.target));
    SCOPED_TRACE(c.target);
    EXPECT_EQ(next.other_origin, c.other_origin);
    EXPECT_EQ(next.request.Value("Authorization").has_value(), !c.other_origin);
    EXPECT_EQ(next.request.Value("Proxy-Authorization").has_value(),
              !c.other_origin);
    EXPECT_EQ(next.request.Value("Cookie").has_value(), !c.other_origin);
    EXPECT_EQ(next.request.Value("X-Kept"), "yes");
  }
}

}  // namespace
}  // namespace platform
}  // namespace veltro
