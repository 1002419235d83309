// A fixture for tests against the local test server that start and end
// with both cookie stores empty: the library's jar and the platform store.
#ifndef LOOMWIRE_TESTS_SUPPORT_COOKIE_SERVER_TEST_H_
#define LOOMWIRE_TESTS_SUPPORT_COOKIE_SERVER_TEST_H_

#include <gtest/gtest.h>

#include "loomwire/internet/cookies/cookie_jar.h"
#include "loomwire/platform/http_cookie.h"
#include "tests/support/test_server.h"

namespace loomwire_test {

class CookieServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server().Available()) << "test server not running";
    Clear();
  }
  void TearDown() override { Clear(); }
  static void Clear() {
    veltro::internet::CookieJar::Get()->ClearCookies();
    veltro::platform::CookieStorage::Shared().DeleteAll();
  }
  static const TestServer& server() { return TestServer::Get(); }
};

}  // namespace loomwire_test

#endif  // LOOMWIRE_TESTS_SUPPORT_COOKIE_SERVER_TEST_H_
