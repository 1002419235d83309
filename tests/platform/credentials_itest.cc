// Where credentials go, as the server sees it: only to the origin of the
// request the caller made, and a refused one only once. 127.0.0.1 and
// localhost are the same test server under two origins.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/platform/connection_support.h"
#include "tests/support/test_server.h"

namespace loomwire_test {
namespace {

using veltro::platform::SendSynchronousRequest;
using Lines = std::vector<std::string>;

std::string WithUserInfo(std::string url, const std::string& userinfo) {
  url.insert(url.find("//") + 2, userinfo + "@");
  return url;
}

class CredentialTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server().Available()) << "test server not running";
    key_ = TestServer::NewLogKey();
  }
  const TestServer& server() { return TestServer::Get(); }
  // "/basic-auth?..." or "/digest-auth?..." for alice's password, logged.
  std::string AuthPath() {
    return std::string("/") + GetParam() +
           "-auth?user=alice&pass=s3cret&log=" + key_;
  }
  std::string Scheme() {
    return std::string(GetParam()) == "basic" ? "Basic" : "Digest";
  }
  std::string Local() {
    return "localhost:" + std::to_string(server().http_port());
  }
  std::string Ip() {
    return "127.0.0.1:" + std::to_string(server().http_port());
  }
  Lines Log() { return server().RequestLog(key_); }

  std::string key_;
};

// A redirect to another origin that asks for a password gets none: not
// the first URL's, not one in the Location, and the 401 arrives with its
// body, through a connection's delegate and SendSynchronousRequest alike.
TEST_P(CredentialTest, AnotherOriginGetsNoCredential) {
  for (bool in_location : {false, true}) {
    SCOPED_TRACE(in_location ? "user info in the Location"
                             : "user info of the first URL");
    key_ = TestServer::NewLogKey();
    std::string foreign = server().HttpLocalhostUrl(AuthPath());
    if (in_location)
      foreign = WithUserInfo(foreign, "alice:s3cret");
    std::string url = server().HttpUrl("/redirect?to=" + QueryValue(foreign) +
                                       "&log=" + key_);
    if (!in_location)
      url = WithUserInfo(url, "alice:s3cret");

    // A delegate that takes whatever credential the layer proposes.
    auto recorder = std::make_shared<Recorder>();
    recorder->on_challenge = [](Connection&, AuthChallenge& challenge) {
      if (challenge.ProposedCredential())
        challenge.UseCredential(*challenge.ProposedCredential());
      else
        challenge.ContinueWithoutCredential();
    };
    Load(RequestFor(url), recorder);
    ASSERT_EQ(recorder->proposed.size(), 1u);
    EXPECT_FALSE(recorder->proposed[0]);
    ASSERT_TRUE(recorder->response);
    EXPECT_EQ(recorder->response->StatusCode(), 401);
    EXPECT_EQ(recorder->body, "unauthorized");
    EXPECT_EQ(recorder->events.back(), "finish");

    HttpResponsePtr response;
    auto body = SendSynchronousRequest(RequestFor(url), &response, nullptr);
    ASSERT_TRUE(body);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->StatusCode(), 401);
    EXPECT_EQ(std::string(body->begin(), body->end()), "unauthorized");

    Lines once = {Ip() + " /redirect -",
                  Local() + " /" + GetParam() + "-auth -"};
    Lines twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(Log(), twice);
  }
}

// Back on the first origin after a detour, the URL's credential answers
// again.
TEST_P(CredentialTest, FirstOriginAgainGetsTheUrlCredential) {
  std::string back = server().HttpUrl(AuthPath());
  std::string detour = server().HttpLocalhostUrl(
      "/redirect?to=" + QueryValue(back) + "&log=" + key_);
  std::string url = WithUserInfo(
      server().HttpUrl("/redirect?to=" + QueryValue(detour) + "&log=" + key_),
      "alice:s3cret");
  HttpResponsePtr response;
  auto body = SendSynchronousRequest(RequestFor(url), &response, nullptr);
  ASSERT_TRUE(body);
  EXPECT_EQ(response->StatusCode(), 200);
  EXPECT_EQ(std::string(body->begin(), body->end()), "authenticated alice");
  Lines log = Log();
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(log[0], Ip() + " /redirect -");
  EXPECT_EQ(log[1], Local() + " /redirect -");
  EXPECT_EQ(log.back(), Ip() + " /" + GetParam() + "-auth " + Scheme());
}

// A refused password is sent once; a right one still gets in, a POST
// included (its body goes again with the credential).
TEST_P(CredentialTest, CredentialIsSentOncePerChallenge) {
  struct Case {
    const char* password;
    const char* method;
    int status;
    const char* body;
  } cases[] = {
      {"wrong", "GET", 401, "unauthorized"},
      {"wrong", "POST", 401, "unauthorized"},
      {"s3cret", "GET", 200, "authenticated alice"},
      {"s3cret", "POST", 200, "authenticated alice"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.password);
    key_ = TestServer::NewLogKey();
    UrlRequest request = RequestFor(server().HttpUrl(AuthPath()));
    request.method = c.method;
    if (request.method == "POST")
      request.body = {'x', '=', '1'};
    auto recorder = std::make_shared<Recorder>();
    std::string password = c.password;
    recorder->on_challenge = [password](Connection&, AuthChallenge& ch) {
      if (ch.PreviousFailureCount() == 0)
        ch.UseCredential({"alice", password});
      else
        ch.ContinueWithoutCredential();
    };
    Load(request, recorder);
    ASSERT_TRUE(recorder->response);
    EXPECT_EQ(recorder->response->StatusCode(), c.status);
    EXPECT_EQ(recorder->body, c.body);
    EXPECT_EQ(recorder->events.back(), "finish");
    int credentialed = 0;
    for (const std::string& line : Log()) {
      if (line.compare(line.size() - 2, 2, " -") != 0) {
        EXPECT_EQ(line, Ip() + " /" + GetParam() + "-auth " + Scheme());
        ++credentialed;
      }
    }
    EXPECT_EQ(credentialed, 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Schemes,
                         CredentialTest,
                         ::testing::Values("basic", "digest"));

}  // namespace
}  // namespace loomwire_test
