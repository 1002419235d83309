// The record's credentials against the local test server: they answer only
// the origin of the URL the record was given. 127.0.0.1 and localhost are
// the same server under two origins; the server's request log shows which
// requests carried an Authorization field.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "loomwire/internet/http/internet_data.h"
#include "loomwire/platform/connection.h"
#include "tests/support/recording_delegate.h"
#include "tests/support/test_server.h"

namespace veltro {
namespace internet {
namespace {

using loomwire_test::Body;
using loomwire_test::QueryValue;
using loomwire_test::TestServer;
using utils::veltro_ustring;

// Waits for an asynchronous transfer's end: at most ten seconds.
class CompletionDelegate : public InternetDataDelegate {
 public:
  void ConnectionDidComplete(InternetData*, void*) override { done = true; }
  bool done = false;
};

class RecordCredentialTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server().Available()) << "test server not running";
  }
  const TestServer& server() { return TestServer::Get(); }
  // A redirect from 127.0.0.1 to alice's challenge on 127.0.0.1 or on
  // localhost. The record unescapes its URL before loading it, so the
  // Location holds no '&': the challenge takes its user and password from
  // the path.
  std::string RedirectToChallenge(bool same_origin, const std::string& key) {
    std::string path =
        std::string("/auth/") + GetParam() + "/alice/s3cret?log=" + key;
    std::string target =
        same_origin ? server().HttpUrl(path) : server().HttpLocalhostUrl(path);
    return server().HttpUrl("/redirect?to=" + QueryValue(target) +
                            "&log=" + key);
  }
  // How many requests logged under `key` carried an Authorization field.
  int Credentialed(const std::string& key) {
    int n = 0;
    for (const std::string& line : server().RequestLog(key))
      if (line.size() < 2 || line.compare(line.size() - 2, 2, " -") != 0)
        ++n;
    return n;
  }
};

// SendAndRead and SendRequest with alice's password: her own origin gets
// it after a redirect, another origin's challenge comes back as the 401.
TEST_P(RecordCredentialTest, CredentialsStayWithTheirOrigin) {
  for (bool async : {false, true}) {
    for (bool same_origin : {true, false}) {
      SCOPED_TRACE(std::string(async ? "async" : "sync") +
                   (same_origin ? ", same origin" : ", other origin"));
      std::string key = TestServer::NewLogKey();
      veltro_ustring url(RedirectToChallenge(same_origin, key));
      InternetData d;
      if (async) {
        CompletionDelegate delegate;
        d.url_ = url;
        d.delegate_ = &delegate;
        d.SendRequest(false, false, false, veltro_ustring("alice"),
                      veltro_ustring("s3cret"));
        auto deadline =
            std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!delegate.done && std::chrono::steady_clock::now() < deadline)
          platform::RunLoop::Current().RunOnce(deadline);
        ASSERT_TRUE(delegate.done);
      } else {
        EXPECT_TRUE(d.SendAndRead(url, nullptr, nullptr, nullptr, nullptr,
                                  false, false, false, veltro_ustring("alice"),
                                  veltro_ustring("s3cret"), nullptr));
      }
      if (same_origin) {
        EXPECT_EQ(d.status_code_, 200);
        EXPECT_EQ(Body(d), "authenticated alice");
        EXPECT_EQ(Credentialed(key), 1);
      } else {
        EXPECT_EQ(d.status_code_, 401);
        EXPECT_EQ(Body(d), "unauthorized");
        EXPECT_EQ(Credentialed(key), 0);
      }
    }
  }
}

// Download offers "anonymous" and the empty password, and the URL's own
// user name and password are the platform's to propose: neither reaches
// another origin.
TEST_P(RecordCredentialTest, DownloadSendsNothingToAnotherOrigin) {
  std::string key = TestServer::NewLogKey();
  std::string url = RedirectToChallenge(false, key);
  url.insert(url.find("//") + 2, "alice:s3cret@");
  InternetData d{veltro_ustring(url)};
  EXPECT_TRUE(d.Download());
  EXPECT_EQ(d.status_code_, 401);
  EXPECT_EQ(Body(d), "unauthorized");
  EXPECT_EQ(
      server().RequestLog(key),
      (std::vector<std::string>{
          "127.0.0.1:" + std::to_string(server().http_port()) + " /redirect -",
          "localhost:" + std::to_string(server().http_port()) + " /auth/" +
              GetParam() + "/alice/s3cret -"}));
}

INSTANTIATE_TEST_SUITE_P(Schemes,
                         RecordCredentialTest,
                         ::testing::Values("basic", "digest"));

}  // namespace
}  // namespace internet
}  // namespace veltro
