// The connection test and the online check against the local test server.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "loomwire/internet/http/internet_data.h"
#include "loomwire/internet/http/online.h"
#include "tests/support/test_server.h"

namespace veltro {
namespace internet {
namespace {

using loomwire_test::TestServer;
using utils::veltro_ustring;

TEST(ConnectionTest, TellsLoadableFromUnloadable) {
  struct Case {
    const char* url;
    bool loadable;
    const char* error;
  } cases[] = {
      {"http://127.0.0.1:1/x", true, "untouched"},
      {"https://127.0.0.1:1/x", true, "untouched"},
      {"gopher://127.0.0.1/x", false,
       "Cannot connect to URL gopher://127.0.0.1/x"},
      {"not a url", false, "Cannot connect to URL "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    InternetData d{veltro_ustring(c.url)};
    // Seeded with a marker so that a write to the text on success would show, since the loadable
    // rows expect the marker back.
    veltro_ustring error("untouched");
    EXPECT_EQ(d.TestConnection(false, &error), c.loadable);
    EXPECT_EQ(error.utf8(), c.error);
    // The error pointer is optional: null must give the same verdict, here with the first argument
    // true as well.
    EXPECT_EQ(d.TestConnection(true, nullptr), c.loadable);
    // Nothing is left behind.
    EXPECT_EQ(d.status_code_, 0);
    EXPECT_EQ(d.data_, nullptr);
    EXPECT_TRUE(d.response_headers_.empty());
  }
}

TEST(OnlineTest, TestUrlIsSettable) {
  // The test URL outlives a single test, and this one expects the default, so whoever changes it
  // has to put the old value back.
  veltro_ustring before = GetIsOnlineTestURL();
  EXPECT_EQ(before.utf8(), "http://example.com/");
  // The space must come back as it went in, so the setter neither escapes nor rejects the text.
  SetIsOnlineTestUrl(veltro_ustring("http://127.0.0.1:9/some path?q"));
  EXPECT_EQ(GetIsOnlineTestURL().utf8(), "http://127.0.0.1:9/some path?q");
  SetIsOnlineTestUrl(before);
}

TEST(OnlineTest, AnswersFromTheTestUrl) {
  const TestServer& server = TestServer::Get();
  ASSERT_TRUE(server.Available()) << "test server not running";
  veltro_ustring before = GetIsOnlineTestURL();
  struct Case {
    std::string url;
    bool online;
  } cases[] = {
      {server.HttpUrl("/bytes?n=10"), true},
      // The status is not examined: a response with a body is enough.
      {server.HttpUrl("/status/500?body=down"), true},
      {"http://127.0.0.1:" + std::to_string(TestServer::ClosedPort()) + "/",
       false},
      // A server that answers nothing within the two seconds.
      {server.HttpUrl("/stall?after=0&seconds=6"), false},
      {"not a url", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    SetIsOnlineTestUrl(veltro_ustring(c.url));
    // A steady clock keeps wall-clock changes out of the measurement. The stalled row waits for 6
    // seconds, so staying under 3500 ms shows that the check gave up by itself, with 1.5 seconds
    // of slack over its two.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(IsOnline(), c.online);
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(3500));
  }
  SetIsOnlineTestUrl(before);
}

}  // namespace
}  // namespace internet
}  // namespace veltro
