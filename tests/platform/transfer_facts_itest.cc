// What a connection reports beside its events: the detail and cause of a
// failure, the figures of the transfer (TransferInfo) and the response
// heads as received.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/platform/connection_support.h"

namespace loomwire_test {
namespace {

using veltro::platform::ErrorCode;
using veltro::platform::ResponseHead;
using veltro::platform::TransferInfo;

// Loads URLs from the local test server and checks what can be read once a load has ended: the
// error, the transfer figures and the response head. Get runs one load, returns the recorder with
// its events and keeps the connection in last_, whose Info() the tests then read. A later Get
// replaces that connection, so figures have to be read before the next load. SetUp stops a test
// with a fatal failure when the server is not running.
class FactsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server().Available()) << "test server not running";
  }
  const TestServer& server() { return TestServer::Get(); }
  std::shared_ptr<Recorder> Get(const std::string& url) {
    auto recorder = std::make_shared<Recorder>();
    last_ = Load(RequestFor(url), recorder);
    return recorder;
  }
  std::shared_ptr<Connection> last_;
};

// One way to fail and what must be reported for it: the layer's own error code, the libcurl code
// behind it, and words from the detail text.
struct FailureCase {
  const char* name;
  std::string url;
  ErrorCode code;
  CURLcode cause;
  std::vector<const char*> words;  // each somewhere in the detail
};

TEST_F(FactsTest, EachFailureCarriesItsOwnDetailBesideTheFixedText) {
  std::string port = "port " + std::to_string(TestServer::ClosedPort());
  auto tls = [](int p) { return "https://127.0.0.1:" + std::to_string(p); };
  std::vector<FailureCase> cases = {
      {"expired",
       tls(server().expired_tls_port()) + "/",
       ErrorCode::kSecureConnectionFailed,
       CURLE_PEER_FAILED_VERIFICATION,
       {"certificate", "expired"}},
      {"self-signed",
       server().BadTlsUrl("/"),
       ErrorCode::kSecureConnectionFailed,
       CURLE_PEER_FAILED_VERIFICATION,
       {"certificate", "self"}},
      {"wrong host",
       tls(server().wrong_host_tls_port()) + "/",
       ErrorCode::kSecureConnectionFailed,
       CURLE_PEER_FAILED_VERIFICATION,
       {"127.0.0.1"}},
      {"refused",
       "http://127.0.0.1:" + std::to_string(TestServer::ClosedPort()) + "/",
       ErrorCode::kCannotConnectToHost,
       CURLE_COULDNT_CONNECT,
       {"Failed to connect", "127.0.0.1", "(Connection refused)"}},
      {"unresolvable",
       "http://x.invalid/",
       ErrorCode::kCannotFindHost,
       CURLE_COULDNT_RESOLVE_HOST,
       {"resolve", "x.invalid"}},
  };
  std::vector<std::string> details;
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Get(c.url);
    ASSERT_TRUE(r->error);
    EXPECT_EQ(r->error->Kind(), c.code);
    // The description depends on the code alone; what is special to this failure belongs in the
    // detail.
    EXPECT_EQ(r->error->description, ErrorDescription(c.code));
    EXPECT_EQ(r->error->cause, static_cast<int>(c.cause));
    // Only fragments are compared, since the rest of the wording comes from the libraries and may
    // differ between their releases.
    for (const char* word : c.words)
      EXPECT_NE(r->error->detail.find(word), std::string::npos)
          << word << " not in: " << r->error->detail;
    details.push_back(r->error->detail);
  }
  // The three certificate failures share their text, not their detail.
  EXPECT_NE(details[0], details[1]);
  EXPECT_NE(details[1], details[2]);
  EXPECT_NE(details[0], details[2]);
}

TEST_F(FactsTest, LayerFailuresHaveNoLibcurlCause) {
  auto r = Get(server().HttpUrl("/loop"));
  ASSERT_TRUE(r->error);
  EXPECT_EQ(r->error->Kind(), ErrorCode::kTooManyRedirects);
  // The redirect limit is enforced above libcurl, so no libcurl code is behind the error and the
  // cause stays 0. The detail still has to name the limit of 20.
  EXPECT_EQ(r->error->cause, 0);
  EXPECT_NE(r->error->detail.find("20"), std::string::npos);
}

TEST_F(FactsTest, RedirectChainReportsTotalsOfBothRequests) {
  std::string target = server().HttpUrl("/bytes?n=3000");
  // The target is a URL with its own query, so QueryValue prepares it for use as a parameter
  // value.
  auto r = Get(
      server().HttpUrl("/redirect?to=" + QueryValue(target) + "&body=moved"));
  ASSERT_EQ(r->events.back(), "finish");
  const TransferInfo& info = last_->Info();
  EXPECT_EQ(info.redirects, 1);
  EXPECT_EQ(info.url, target);
  EXPECT_EQ(info.http_version, "HTTP/1.1");
  EXPECT_EQ(info.remote_address, "127.0.0.1");
  EXPECT_EQ(info.remote_port, server().http_port());
  // Counts the final body alone; the 5 bytes of "moved" appear only in the total below.
  EXPECT_EQ(info.body_bytes_received, 3000);
  // Both heads and both bodies ("moved" and the 3000 bytes).
  EXPECT_GT(info.bytes_received, 3000 + 5 + 100);
  // A low bound of 30 bytes for each of the two requests; one request's figures alone should not
  // be taken for the sum.
  EXPECT_GT(info.bytes_sent, 2 * 30);
  EXPECT_GE(info.name_lookup.count(), 0);
  // The times are points measured from a common start, not lengths of phases, so each is at least
  // as large as the one before it.
  EXPECT_LE(info.name_lookup, info.connect);
  EXPECT_LE(info.connect, info.first_byte);
  EXPECT_LE(info.first_byte, info.total);
  EXPECT_GT(info.total.count(), 0);
  EXPECT_EQ(info.tls_handshake.count(), 0);  // no TLS
}

TEST_F(FactsTest, TlsHandshakeLiesBetweenConnectAndFirstByte) {
  Get(server().HttpsUrl("/bytes?n=10"));
  const TransferInfo& info = last_->Info();
  // The handshake figure is a point on the same scale, the moment TLS was ready, so it cannot lie
  // before the connect.
  EXPECT_LE(info.connect, info.tls_handshake);
  EXPECT_LE(info.tls_handshake, info.first_byte);
  EXPECT_EQ(info.http_version, "HTTP/1.1");  // the server offers no h2
}

TEST_F(FactsTest, SecondTransferOnTheLoopReusesTheConnection) {
  // A first transfer of this test's own (the server may have closed an
  // older connection), then the one that must reuse it.
  std::string url = server().HttpUrl("/bytes?n=10");
  Get(url);
  Get(url);
  EXPECT_TRUE(last_->Info().connection_reused);
  // Connections are kept by host name, so "localhost" needs a new one even though it reaches the
  // same machine.
  Get(server().HttpLocalhostUrl("/status/200?body=x"));
  EXPECT_FALSE(last_->Info().connection_reused);  // another host
}

TEST_F(FactsTest, ResponseKeepsItsHeadAsReceived) {
  // The same name is sent in two spellings with another field in between, to show that the head
  // keeps spelling, order and repeats.
  auto r = Get(server().HttpUrl(
      "/headers?X-Mixed-Case=one&x-mixed-case=two&X-Other=3&X-Mixed-Case=4"));
  ASSERT_TRUE(r->response);
  ResponseHead head = r->response->Head();
  EXPECT_EQ(head.status_line, "HTTP/1.1 200 OK");
  EXPECT_EQ(r->response->StatusLine(), head.status_line);
  std::vector<std::pair<std::string, std::string>> mine;
  // Keeps only the fields asked for in the URL; others the server adds itself would upset the
  // exact comparison.
  for (const auto& field : head.fields)
    if (field.first.compare(0, 2, "X-") == 0 ||
        field.first.compare(0, 2, "x-") == 0)
      mine.push_back(field);
  EXPECT_EQ(mine, (std::vector<std::pair<std::string, std::string>>{
                      {"X-Mixed-Case", "one"},
                      {"x-mixed-case", "two"},
                      {"X-Other", "3"},
                      {"X-Mixed-Case", "4"}}));
  // The joined map is as it was, and the head stays the same after it.
  EXPECT_EQ(r->response->ValueForHeaderField("X-Mixed-Case"), "one, two, 4");
  EXPECT_EQ(r->response->Head().fields, head.fields);
}

}  // namespace
}  // namespace loomwire_test
