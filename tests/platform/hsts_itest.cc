// The HSTS upgrade against the local test server: http:// to its TLS port
// works only when the transport upgrades the request.
#include <gtest/gtest.h>

#include "loomwire/platform/hsts.h"
#include "tests/platform/connection_support.h"
#include "tests/support/test_server.h"

namespace loomwire_test {
namespace {

using veltro::platform::HstsStore;

TEST(HstsItest, HttpToTheTlsPortGoesThroughTheUpgrade) {
  const TestServer& server = TestServer::Get();
  ASSERT_TRUE(server.Available()) << "test server not running";
  HstsStore::Shared().DeleteAll();
  const std::string http_to_tls =
      "http://localhost:" + std::to_string(server.https_port()) + "/bytes?n=5";

  // Without an entry: plain http to a TLS port fails.
  auto before = std::make_shared<Recorder>();
  Load(RequestFor(http_to_tls, 10), before);
  EXPECT_TRUE(before->error.has_value());

  auto set = std::make_shared<Recorder>();
  Load(RequestFor(server.HttpsLocalhostUrl(
           "/headers?Strict-Transport-Security=max-age%3D600")),
       set);
  ASSERT_TRUE(set->response);
  EXPECT_EQ(set->response->StatusCode(), 200);

  auto after = std::make_shared<Recorder>();
  Load(RequestFor(http_to_tls), after);
  ASSERT_TRUE(after->response)
      << (after->events.empty() ? "" : after->events.back());
  EXPECT_EQ(after->response->StatusCode(), 200);
  EXPECT_EQ(after->body, Pattern(5));
  EXPECT_EQ(after->response->GetUrl().AbsoluteString(),
            "https://localhost:" + std::to_string(server.https_port()) +
                "/bytes?n=5");

  // max-age=0 removes the entry: the same request fails again.
  auto clear = std::make_shared<Recorder>();
  Load(RequestFor(server.HttpsLocalhostUrl(
           "/headers?Strict-Transport-Security=max-age%3D0")),
       clear);
  auto cleared = std::make_shared<Recorder>();
  Load(RequestFor(http_to_tls, 10), cleared);
  EXPECT_TRUE(cleared->error.has_value());
}

}  // namespace
}  // namespace loomwire_test
