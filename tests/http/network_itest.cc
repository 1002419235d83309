// What a record keeps of its last transfer beside status, fields and body
// (failure detail and cause, transfer figures, response heads as
// received), and how its credentials and the proxy's keep apart: through
// a tinyproxy that asks for Basic credentials and through the test server
// used as a plain http proxy, whose request log shows both the
// Authorization and the Proxy-Authorization of each request.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "loomwire/internet/http/internet_data.h"
#include "loomwire/platform/proxy.h"
#include "tests/support/test_server.h"

namespace veltro {
namespace internet {
namespace {

using loomwire_test::QueryValue;
using loomwire_test::TestServer;
using utils::veltro_ustring;

std::string Utf8(const veltro_ustring& text) {
  return text.utf8();
}

class RecordNetworkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server().Available()) << "test server not running";
  }
  void TearDown() override {
    platform::SetProxy(std::nullopt);
    platform::SetProxyCredential(std::nullopt);
  }
  const TestServer& server() { return TestServer::Get(); }
  // A synchronous GET with the record's own user name and password.
  bool Get(InternetData& d,
           const std::string& url,
           const std::string& user = "anonymous",
           const std::string& password = "") {
    return d.SendAndRead(veltro_ustring(url), nullptr, nullptr, nullptr,
                         nullptr, false, false, false, veltro_ustring(user),
                         veltro_ustring(password), nullptr);
  }
};

TEST_F(RecordNetworkTest, FailureLeavesDetailAndCauseUntilTheNextTransfer) {
  InternetData d;
  std::string refused =
      "http://127.0.0.1:" + std::to_string(TestServer::ClosedPort()) + "/";
  EXPECT_FALSE(Get(d, refused));
  EXPECT_EQ(d.ErrorCause(), CURLE_COULDNT_CONNECT);
  EXPECT_NE(Utf8(d.ErrorDetail()).find("Connection refused"),
            std::string::npos)
      << Utf8(d.ErrorDetail());
  EXPECT_TRUE(d.error_text_.empty());  // keeps its own meaning

  EXPECT_TRUE(Get(d, server().HttpUrl("/status/200?body=x")));
  EXPECT_EQ(d.ErrorCause(), 0);
  EXPECT_TRUE(d.ErrorDetail().empty());
}

TEST_F(RecordNetworkTest, RedirectChainLeavesEveryHeadAndTheTotals) {
  InternetData d;
  std::string first =
      "/headers?_status=302&Location=/chain?n=0&X-Rep=a&x-rep=b&X-Rep=c";
  ASSERT_TRUE(Get(d, server().HttpUrl(first)));
  EXPECT_EQ(d.status_code_, 200);

  std::vector<platform::ResponseHead> heads = d.ResponseHeads();
  ASSERT_EQ(heads.size(), 2u);
  EXPECT_EQ(heads[0].status_line, "HTTP/1.1 302 Found");
  EXPECT_EQ(heads[1].status_line, "HTTP/1.1 200 OK");
  std::vector<std::pair<std::string, std::string>> picked;
  for (const auto& field : heads[0].fields)
    if (field.first == "Location" || field.first == "X-Rep" ||
        field.first == "x-rep")
      picked.push_back(field);
  EXPECT_EQ(picked, (std::vector<std::pair<std::string, std::string>>{
                        {"Location", "/chain?n=0"},
                        {"X-Rep", "a"},
                        {"x-rep", "b"},
                        {"X-Rep", "c"}}));
  // The joined map is the last response's, as before.
  EXPECT_EQ(d.response_headers_.count(veltro_ustring("X-Rep")), 0u);

  const platform::TransferInfo& info = d.LastTransferInfo();
  EXPECT_EQ(info.redirects, 1);
  EXPECT_EQ(info.url, server().HttpUrl("/chain?n=0"));
  EXPECT_EQ(info.http_version, "HTTP/1.1");
  EXPECT_EQ(info.remote_address, "127.0.0.1");
  EXPECT_EQ(info.body_bytes_received, 4);  // "done"
  EXPECT_LE(info.first_byte, info.total);

  // A 401 answered with the record's credential is a head of its own.
  ASSERT_TRUE(Get(d, server().HttpUrl("/basic-auth?user=al&pass=pw"), "al",
                  "pw"));
  heads = d.ResponseHeads();
  ASSERT_EQ(heads.size(), 2u);
  EXPECT_EQ(heads[0].status_line, "HTTP/1.1 401 Unauthorized");
  EXPECT_EQ(d.LastTransferInfo().redirects, 0);
}

// The value of the first field of that name, or "-" when there is none.
std::string FieldOf(
    const std::vector<std::pair<std::string, std::string>>& fields,
    const std::string& name) {
  for (const auto& field : fields)
    if (field.first == name)
      return field.second;
  return "-";
}

TEST_F(RecordNetworkTest, RequestHeadsAreKeptAsSentWhenAsked) {
  const std::string path = "/redirect?to=/auth/basic/al/pw&body=moved";
  InternetData plain;
  ASSERT_TRUE(Get(plain, server().HttpUrl(path), "al", "pw"));
  EXPECT_TRUE(plain.RequestHeads().empty());  // off by default

  InternetData d;
  d.capture_request_heads_ = true;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(Get(d, server().HttpUrl(path), "al", "pw"));
  // libcurl's verbose text goes nowhere.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(d.status_code_, 200);
  std::vector<platform::RequestHead> heads = d.RequestHeads();
  ASSERT_EQ(heads.size(), 3u);
  const std::string host = "127.0.0.1:" + std::to_string(server().http_port());
  const char* statuses[] = {"HTTP/1.1 302 Found", "HTTP/1.1 401 Unauthorized",
                            "HTTP/1.1 200 OK"};
  for (size_t i = 0; i < heads.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(FieldOf(heads[i].fields, "Host"), host);
    EXPECT_EQ(FieldOf(heads[i].fields, "Accept"), "*/*");
    ASSERT_EQ(heads[i].responses.size(), 1u);
    EXPECT_EQ(heads[i].responses[0].status_line, statuses[i]);
  }
  EXPECT_EQ(heads[0].request_line, "GET " + path + " HTTP/1.1");
  EXPECT_EQ(heads[1].request_line, heads[2].request_line);
  // The credential as sent: only on the answer to the challenge.
  EXPECT_EQ(FieldOf(heads[1].fields, "Authorization"), "-");
  EXPECT_EQ(FieldOf(heads[2].fields, "Authorization"), "Basic YWw6cHc=");
  // The response heads are those the record keeps of the transfer.
  std::vector<platform::ResponseHead> responses = d.ResponseHeads();
  ASSERT_EQ(responses.size(), 3u);
  EXPECT_EQ(heads[1].responses[0].fields, responses[1].fields);

  // The next transfer's heads replace them.
  ASSERT_TRUE(Get(d, server().HttpUrl("/status/200")));
  ASSERT_EQ(d.RequestHeads().size(), 1u);
  EXPECT_EQ(d.RequestHeads()[0].request_line, "GET /status/200 HTTP/1.1");
}

TEST_F(RecordNetworkTest, SecondTransferReusesTheConnection) {
  InternetData d;
  ASSERT_TRUE(Get(d, server().HttpUrl("/bytes?n=100")));
  ASSERT_TRUE(Get(d, server().HttpUrl("/bytes?n=100")));
  EXPECT_TRUE(d.LastTransferInfo().connection_reused);
  EXPECT_EQ(d.LastTransferInfo().body_bytes_received, 100);
}

// The record's own credentials are the server's. A proxy that asks (407)
// gets none of them, even when they would be the right ones for it: its
// 407 is the response. The proxy settings' credential goes to the proxy
// and never to the server.
TEST_F(RecordNetworkTest, RecordCredentialsNeverReachTheProxy) {
  ASSERT_GT(server().auth_proxy_port(), 0) << "tinyproxy not running";
  std::string user = server().proxy_user();
  std::string password = server().proxy_password();

  // The test server as a plain http proxy: its log shows both fields.
  platform::SetProxy(server().HttpUrl(""));
  std::string key = TestServer::NewLogKey();
  InternetData d;
  Get(d, server().HttpLocalhostUrl("/proxy-auth?user=" + user +
                                   "&pass=" + password + "&log=" + key),
      user, password);
  EXPECT_EQ(d.status_code_, 407);
  std::string host = "localhost:" + std::to_string(server().http_port());
  EXPECT_EQ(server().RequestLog(key, true),
            (std::vector<std::string>{host + " /proxy-auth - -"}));

  // A tunnel through tinyproxy: the same.
  platform::SetProxy("http://127.0.0.1:" +
                     std::to_string(server().auth_proxy_port()));
  InternetData tunnel;
  Get(tunnel, server().HttpsUrl("/status/200?body=secret"), user, password);
  EXPECT_EQ(tunnel.status_code_, 407);
  EXPECT_EQ(tunnel.ResponseHeads().size(), 1u);
}

TEST_F(RecordNetworkTest, ProxyCredentialNeverReachesTheServer) {
  ASSERT_GT(server().auth_proxy_port(), 0) << "tinyproxy not running";
  platform::SetProxy("http://127.0.0.1:" +
                     std::to_string(server().auth_proxy_port()));
  platform::SetProxyCredential(platform::Credential{
      server().proxy_user(), server().proxy_password()});
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls);
    std::string key = TestServer::NewLogKey();
    std::string path = "/basic-auth?user=al&pass=pw&log=" + key;
    InternetData d;
    EXPECT_TRUE(Get(d, tls ? server().HttpsUrl(path) : server().HttpUrl(path),
                    "al", "pw"));
    EXPECT_EQ(d.status_code_, 200);
    std::string host =
        "127.0.0.1:" +
        std::to_string(tls ? server().https_port() : server().http_port());
    EXPECT_EQ(server().RequestLog(key, true),
              (std::vector<std::string>{host + " /basic-auth - -",
                                        host + " /basic-auth Basic -"}));
    EXPECT_EQ(d.LastTransferInfo().remote_port, server().auth_proxy_port());
  }
}

}  // namespace
}  // namespace internet
}  // namespace veltro
