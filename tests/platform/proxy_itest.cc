// Transfers through real forward proxies (tinyproxy, started by the server
// fixture): one open, one that asks for Basic credentials. Plain http goes
// to the proxy as it is, https through a CONNECT tunnel; the server's
// request log shows what reached the server, TransferInfo where the
// request was sent.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "loomwire/platform/proxy.h"
#include "tests/platform/connection_support.h"

namespace loomwire_test {
namespace {

using veltro::platform::ErrorCode;
using veltro::platform::SetProxy;
using veltro::platform::SetProxyCredential;

class ProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server().Available()) << "test server not running";
    ASSERT_GT(server().proxy_port(), 0) << "tinyproxy not running";
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY",
                             "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"})
      ::unsetenv(name);
  }
  void TearDown() override {
    SetProxy(std::nullopt);
    SetProxyCredential(std::nullopt);
  }
  const TestServer& server() { return TestServer::Get(); }
  std::string ProxyUrl(int port, const std::string& userinfo = "") {
    return "http://" + userinfo + "127.0.0.1:" + std::to_string(port);
  }
  std::string AuthProxyUserInfo() {
    return server().proxy_user() + ":" + server().proxy_password() + "@";
  }
  Credential ProxyCredential() {
    return Credential{server().proxy_user(), server().proxy_password()};
  }
  // The URL of /status/200 on the plain or the TLS port, logged under key.
  std::string Target(bool tls, const std::string& key) {
    std::string path = "/status/200?body=through&log=" + key;
    return tls ? server().HttpsUrl(path) : server().HttpUrl(path);
  }
  std::shared_ptr<Recorder> Get(const std::string& url) {
    auto recorder = std::make_shared<Recorder>();
    last_ = Load(RequestFor(url), recorder);
    return recorder;
  }
  std::shared_ptr<Connection> last_;
};

// Over plain http and over a tunnel alike.
class ProxySchemeTest : public ProxyTest,
                        public ::testing::WithParamInterface<bool> {};

TEST_P(ProxySchemeTest, OpenProxyCarriesTheTransfer) {
  SetProxy(ProxyUrl(server().proxy_port()));
  std::string key = TestServer::NewLogKey();
  auto r = Get(Target(GetParam(), key));
  EXPECT_EQ(r->events.back(), "finish");
  EXPECT_EQ(r->body, "through");
  EXPECT_EQ(last_->Info().remote_port, server().proxy_port());
  EXPECT_EQ(server().RequestLog(key).size(), 1u);
}

TEST_P(ProxySchemeTest, ProxyWithoutCredentialRaisesItsChallenge) {
  SetProxy(ProxyUrl(server().auth_proxy_port()));
  std::string key = TestServer::NewLogKey();
  auto recorder = std::make_shared<Recorder>();
  recorder->on_challenge = [](Connection&, AuthChallenge& challenge) {
    challenge.ContinueWithoutCredential();
  };
  last_ = Load(RequestFor(Target(GetParam(), key)), recorder);
  // The proxy's page comes with a plain 407; libcurl drops a tunnel's.
  std::vector<std::string> expected{"send " + Target(GetParam(), key),
                                    "challenge 0 Basic", "response 407",
                                    "finish"};
  if (!GetParam())
    expected.insert(expected.end() - 1, "data");
  EXPECT_EQ(recorder->events, expected)
      << ::testing::PrintToString(recorder->events);
  ASSERT_EQ(recorder->proposed.size(), 1u);
  EXPECT_FALSE(recorder->proposed[0]);
  EXPECT_TRUE(recorder->response->ValueForHeaderField("Proxy-Authenticate"));
  EXPECT_TRUE(server().RequestLog(key).empty());
}

TEST_P(ProxySchemeTest, ProxyCredentialFromEachSourceIsAccepted) {
  // The proxy URL's user info, the credential setting (over a URL without
  // one), and a credential the delegate gives for the 407.
  for (int source = 0; source < 3; ++source) {
    SCOPED_TRACE(source);
    SetProxyCredential(std::nullopt);
    SetProxy(ProxyUrl(server().auth_proxy_port(),
                      source == 0 ? AuthProxyUserInfo() : ""));
    if (source == 1)
      SetProxyCredential(ProxyCredential());
    std::string key = TestServer::NewLogKey();
    auto recorder = std::make_shared<Recorder>();
    recorder->on_challenge = [this](Connection&, AuthChallenge& challenge) {
      challenge.UseCredential(ProxyCredential());
    };
    last_ = Load(RequestFor(Target(GetParam(), key)), recorder);
    EXPECT_EQ(recorder->events.back(), "finish");
    EXPECT_EQ(recorder->body, "through");
    EXPECT_EQ(recorder->proposed.size(), source == 2 ? 1u : 0u);
    // The server never sees the proxy's credential, nor one of its own.
    EXPECT_EQ(server().RequestLog(key, true),
              (std::vector<std::string>{
                  "127.0.0.1:" +
                  std::to_string(GetParam() ? server().https_port()
                                            : server().http_port()) +
                  " /status/200 - -"}));
  }
}

TEST_P(ProxySchemeTest, OriginChallengeThroughProxyGetsNoProxyCredential) {
  SetProxy(ProxyUrl(server().auth_proxy_port(), AuthProxyUserInfo()));
  std::string key = TestServer::NewLogKey();
  std::string path = "/basic-auth?user=alice&pass=pw&log=" + key;
  auto recorder = std::make_shared<Recorder>();
  recorder->on_challenge = [](Connection&, AuthChallenge& challenge) {
    challenge.UseCredential(Credential{"alice", "pw"});
  };
  last_ = Load(
      RequestFor(GetParam() ? server().HttpsUrl(path) : server().HttpUrl(path)),
      recorder);
  EXPECT_EQ(recorder->body, "authenticated alice");
  ASSERT_EQ(recorder->proposed.size(), 1u);
  EXPECT_FALSE(recorder->proposed[0]);  // not the proxy's
  std::vector<std::string> log = server().RequestLog(key, true);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_NE(log[0].find(" - -"), std::string::npos) << log[0];
  EXPECT_NE(log[1].find(" Basic -"), std::string::npos) << log[1];
}

INSTANTIATE_TEST_SUITE_P(Schemes,
                         ProxySchemeTest,
                         ::testing::Bool(),
                         [](const auto& info) {
                           return info.param ? "Https" : "Http";
                         });

TEST_F(ProxyTest, RefusedProxyCredentialIsProposedOnce) {
  // tinyproxy answers a wrong credential with a 401 of its own; the test
  // server, used as a plain http proxy here, refuses with a 407.
  SetProxy(server().HttpUrl(""));
  SetProxyCredential(Credential{"pat", "wrong"});
  std::string key = TestServer::NewLogKey();
  auto recorder = std::make_shared<Recorder>();
  recorder->on_challenge = [](Connection&, AuthChallenge& challenge) {
    if (challenge.PreviousFailureCount() == 1)
      challenge.UseCredential(Credential{"pat", "right"});
    else
      challenge.ContinueWithoutCredential();
  };
  last_ = Load(RequestFor(server().HttpLocalhostUrl(
                   "/proxy-auth?user=pat&pass=right&log=" + key)),
               recorder);
  EXPECT_EQ(recorder->body, "proxied");
  ASSERT_EQ(recorder->proposed.size(), 1u);
  ASSERT_TRUE(recorder->proposed[0]);
  EXPECT_EQ(recorder->proposed[0]->password, "wrong");
  // Both requests carried a proxy credential, neither a server's.
  std::string host = "localhost:" + std::to_string(server().http_port());
  EXPECT_EQ(server().RequestLog(key, true),
            (std::vector<std::string>{host + " /proxy-auth - Basic",
                                      host + " /proxy-auth - Basic"}));
}

TEST_F(ProxyTest, RedirectToAnotherOriginStaysOnTheProxy) {
  SetProxy(ProxyUrl(server().auth_proxy_port(), AuthProxyUserInfo()));
  std::string key = TestServer::NewLogKey();
  std::string target = server().HttpLocalhostUrl("/chain?n=0&log=" + key);
  auto r = Get(
      server().HttpUrl("/redirect?to=" + QueryValue(target) + "&log=" + key));
  EXPECT_EQ(r->body, "done");
  EXPECT_EQ(last_->Info().redirects, 1);
  EXPECT_EQ(last_->Info().remote_port, server().auth_proxy_port());
  std::string port = std::to_string(server().http_port());
  EXPECT_EQ(server().RequestLog(key, true),
            (std::vector<std::string>{"127.0.0.1:" + port + " /redirect - -",
                                      "localhost:" + port + " /chain - -"}));
}

TEST_F(ProxyTest, EnvironmentNamesTheProxyAndItsExceptions) {
  // libcurl reads the environment itself; handles from the pool keep
  // reading it, reset or not.
  ::setenv("http_proxy", ProxyUrl(server().proxy_port()).c_str(), 1);
  ::setenv("HTTPS_PROXY", ProxyUrl(server().proxy_port()).c_str(), 1);
  for (int round = 0; round < 2; ++round) {
    for (bool tls : {false, true}) {
      auto r = Get(Target(tls, TestServer::NewLogKey()));
      EXPECT_EQ(r->body, "through");
      EXPECT_EQ(last_->Info().remote_port, server().proxy_port()) << tls;
    }
  }
  ::setenv("no_proxy", "127.0.0.1", 1);
  auto direct = Get(Target(false, TestServer::NewLogKey()));
  EXPECT_EQ(direct->body, "through");
  EXPECT_EQ(last_->Info().remote_port, server().http_port());
  // The setting overrides the environment: an empty one turns proxies off.
  ::unsetenv("no_proxy");
  SetProxy(std::string());
  Get(Target(false, TestServer::NewLogKey()));
  EXPECT_EQ(last_->Info().remote_port, server().http_port());
}

// A proxy on loopback that reads one request head, keeps it and refuses
// with 403; at most five seconds.
class HeadCatcher {
 public:
  HeadCatcher() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    if (listener_ < 0 ||
        ::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listener_, 1) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address),
                      &size) != 0)
      return;
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~HeadCatcher() {
    if (thread_.joinable())
      thread_.join();
    if (listener_ >= 0)
      ::close(listener_);
  }
  int port() const { return port_; }
  // The head received; call after the transfer ended.
  const std::string& Head() {
    if (thread_.joinable())
      thread_.join();
    return head_;
  }

 private:
  void Serve() {
    pollfd wait{listener_, POLLIN, 0};
    if (::poll(&wait, 1, 5000) != 1)
      return;
    int client = ::accept(listener_, nullptr, nullptr);
    if (client < 0)
      return;
    char buffer[4096];
    pollfd readable{client, POLLIN, 0};
    while (head_.find("\r\n\r\n") == std::string::npos &&
           head_.size() < 65536 && ::poll(&readable, 1, 5000) == 1) {
      ssize_t n = ::recv(client, buffer, sizeof(buffer), 0);
      if (n <= 0)
        break;
      head_.append(buffer, static_cast<std::size_t>(n));
    }
    const char refusal[] =
        "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n";
    ::send(client, refusal, sizeof(refusal) - 1, MSG_NOSIGNAL);
    ::close(client);
  }

  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::string head_;
};

// The request's User-Agent is the server's to see: a tunnel's CONNECT does
// not carry it, as it carries none of the request's fields.
TEST_F(ProxyTest, TunnelRequestCarriesNoUserAgent) {
  HeadCatcher proxy;
  ASSERT_GT(proxy.port(), 0);
  SetProxy(ProxyUrl(proxy.port()));
  UrlRequest request = RequestFor(server().HttpsUrl("/status/200"));
  request.SetValue("User-Agent", "Agent/1");
  request.SetValue("X-Field", "x");
  auto recorder = std::make_shared<Recorder>();
  Load(request, recorder);
  ASSERT_TRUE(recorder->error);
  const std::string& head = proxy.Head();
  EXPECT_EQ(head.rfind("CONNECT ", 0), 0u) << head;
  EXPECT_EQ(head.find("Agent/1"), std::string::npos) << head;
  EXPECT_EQ(head.find("X-Field"), std::string::npos) << head;
}

TEST_F(ProxyTest, TunnelRefusedIsAFailureToConnect) {
  // The proxy allows tunnels to the server's TLS ports only.
  SetProxy(ProxyUrl(server().proxy_port()));
  auto r = Get("https://127.0.0.1:" + std::to_string(TestServer::ClosedPort()) +
               "/");
  ASSERT_TRUE(r->error);
  EXPECT_EQ(r->error->Kind(), ErrorCode::kCannotConnectToHost);
  EXPECT_EQ(r->error->cause, CURLE_RECV_ERROR);
  EXPECT_NE(r->error->detail.find("CONNECT tunnel failed"), std::string::npos)
      << r->error->detail;
}

TEST_F(ProxyTest, ProxyPasswordNeverShowsInTheDetail) {
  SetProxy("http://someone:pw-never-shown@127.0.0.1:" +
           std::to_string(TestServer::ClosedPort()));
  SetProxyCredential(Credential{"someone", "other-never-shown"});
  for (bool tls : {false, true}) {
    auto r = Get(Target(tls, TestServer::NewLogKey()));
    ASSERT_TRUE(r->error);
    EXPECT_EQ(r->error->Kind(), ErrorCode::kCannotConnectToHost);
    EXPECT_FALSE(r->error->detail.empty());
    EXPECT_EQ(r->error->detail.find("never-shown"), std::string::npos)
        << r->error->detail;
  }
}

}  // namespace
}  // namespace loomwire_test
