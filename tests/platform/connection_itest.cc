// Transfers against the local test server: bodies, methods, redirects,
// challenges, cookies, connection reuse and the order of events.
#include <gtest/gtest.h>

#include <cstdlib>

#include "loomwire/platform/request_preparer.h"
#include "loomwire/platform/transport.h"
#include "tests/platform/connection_support.h"
#include "tests/support/test_server.h"

namespace loomwire_test {
namespace {

using veltro::platform::CookieStorage;
using veltro::platform::SendSynchronousRequest;

// Base of the tests that need the server. Each starts with an empty shared cookie store, because a
// cookie left by one test would otherwise go out with the requests of the next and change what the
// server echoes.
class ConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, so a missing server gives one clear
    // message instead of a string of failed transfers.
    ASSERT_TRUE(server().Available()) << "test server not running";
    CookieStorage::Shared().DeleteAll();
  }
  const TestServer& server() { return TestServer::Get(); }
};

// One download: size counts the bytes the delegate gets after any decoding, and expected_length is
// what the response announces, -1 when the length is not known beforehand.
struct BodyCase {
  const char* name;
  bool https;
  const char* path;
  std::size_t size;
  int64_t expected_length;
};

class BodyTest : public ConnectionTest,
                 public ::testing::WithParamInterface<BodyCase> {};

TEST_P(BodyTest, DeliversBodyInOrder) {
  const BodyCase& c = GetParam();
  std::string url =
      c.https ? server().HttpsUrl(c.path) : server().HttpUrl(c.path);
  auto recorder = std::make_shared<Recorder>();
  Load(RequestFor(url), recorder);
  // The body takes up one entry in events even at 6000000 bytes, so a full transfer reads send,
  // response, data, finish. An empty body has no data entry, which leaves three.
  ASSERT_EQ(recorder->events.size(), c.size ? 4u : 3u);
  EXPECT_EQ(recorder->events[0], "send " + url);
  EXPECT_EQ(recorder->events[1], "response 200");
  EXPECT_EQ(recorder->events.back(), "finish");
  // Comparing with the generated pattern catches lost, repeated or swapped pieces, which a check
  // of the length alone would miss.
  EXPECT_EQ(recorder->body, Pattern(c.size));
  EXPECT_EQ(recorder->response->ExpectedContentLength(), c.expected_length);
  EXPECT_EQ(recorder->response->GetUrl().AbsoluteString(), url);
}

// The cases pair plain and TLS transfers with bodies of known and unknown length. Chunked
// responses carry no Content-Length, hence their -1.
INSTANTIATE_TEST_SUITE_P(
    Bodies,
    BodyTest,
    ::testing::Values(
        BodyCase{"Fixed", false, "/bytes?n=300000", 300000, 300000},
        BodyCase{"Chunked", false, "/bytes?n=70000&chunked=1&chunk=999", 70000,
                 -1},
        BodyCase{"Empty", false, "/bytes?n=0", 0, 0},
        // Far more than the transport queues before it waits for the
        // delegate: the transfer pauses and resumes many times.
        BodyCase{"Large", false, "/bytes?n=6000000&chunk=1000000", 6000000,
                 6000000},
        BodyCase{"LargeHttps", true, "/bytes?n=6000000&chunk=1000000", 6000000,
                 6000000},
        // Content-coded: decoded for the delegate, length unknown.
        BodyCase{"Gzip", false, "/gzip?n=50000", 50000, -1},
        BodyCase{"Https", true, "/bytes?n=300000", 300000, 300000},
        BodyCase{"HttpsChunked", true, "/bytes?n=5000&chunked=1&chunk=100",
                 5000, -1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ConnectionTest, NoEventFromInsideStart) {
  auto recorder = std::make_shared<Recorder>();
  auto connection =
      Connection::Start(RequestFor(server().HttpUrl("/bytes?n=1")), recorder);
  ASSERT_TRUE(connection);
  // Events come only once the loop runs, so the caller already holds the returned connection when
  // its delegate is first called.
  EXPECT_TRUE(recorder->events.empty());
  RunUntil([&] { return recorder->done; });
  EXPECT_EQ(recorder->events.back(), "finish");
}

// Either missing part makes Start return a null connection, so there is no transfer and no failure
// event to wait for.
TEST_F(ConnectionTest, StartWithoutDelegateOrUrlGivesNothing) {
  EXPECT_FALSE(Connection::Start(RequestFor(server().HttpUrl("/")), nullptr));
  EXPECT_FALSE(Connection::Start(UrlRequest(), std::make_shared<Recorder>()));
}

TEST_F(ConnectionTest, SendsMethodFieldsAndBody) {
  UrlRequest request = RequestFor(server().HttpUrl("/echo?q=1"));
  request.method = "PUT";
  request.SetValue("X-Test", "one");
  request.SetValue("x-test", "two");  // replaces, any letter case
  // An empty value is still a field to send. It needs its own check because libcurl takes a header
  // line with nothing after the colon as an order to remove that header.
  request.SetValue("X-Empty", "");
  // A line break would smuggle a second field (or request); not sent.
  request.SetValue("X-Evil", "a\r\nInjected: yes");
  std::string body = "payload\0bytes";
  request.body.assign(body.begin(), body.end());
  auto recorder = std::make_shared<Recorder>();
  Load(request, recorder);
  ASSERT_EQ(recorder->events.back(), "finish");
  const std::string& echo = recorder->body;
  // rfind with position 0 can match only at the start, so this is a prefix test; the same form is
  // used throughout these tests.
  EXPECT_EQ(echo.rfind("PUT /echo?q=1\n", 0), 0u) << echo;
  EXPECT_NE(echo.find("\nX-Test: two\n"), std::string::npos) << echo;
  EXPECT_NE(echo.find("\nX-Empty: \n"), std::string::npos) << echo;
  EXPECT_EQ(echo.find("Injected"), std::string::npos) << echo;
  EXPECT_EQ(echo.find("X-Evil"), std::string::npos) << echo;
  // Every coding libcurl decodes (see the limits tests for all four).
  EXPECT_NE(echo.find("Accept-Encoding: deflate, gzip"), std::string::npos)
      << echo;
  EXPECT_EQ(echo.substr(echo.size() - body.size()), body);
}

// The User-Agent field goes out as given, and a later request on the same
// loop (a reused handle) without one sends none; an empty one is sent
// empty.
TEST_F(ConnectionTest, UserAgentIsSentOnlyWithItsRequest) {
  struct Case {
    const char* name;
    const char* agent;  // null: no field
    const char* line;   // null: no User-Agent line expected
  } cases[] = {{"User-Agent", "Agent/1 (x)", "\nUser-Agent: Agent/1 (x)\n"},
               {"", nullptr, nullptr},
               {"User-Agent", "", "\nUser-Agent: \n"},
               {"user-agent", "agent/2", "\nUser-Agent: agent/2\n"},
               {"", nullptr, nullptr}};
  // The order of the cases matters: both cases without an agent come right after one that set it,
  // so a value left on the handle would show up in their echo.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.agent ? c.agent : "(none)");
    UrlRequest request = RequestFor(server().HttpUrl("/echo"));
    if (c.agent)
      request.SetValue(c.name, c.agent);
    auto recorder = std::make_shared<Recorder>();
    Load(request, recorder);
    ASSERT_EQ(recorder->events.back(), "finish");
    const std::string& echo = recorder->body;
    if (c.line) {
      EXPECT_NE(echo.find(c.line), std::string::npos) << echo;
    } else {
      // The leading line break ties the match to the start of a line, so the words inside another
      // field's value do not count.
      EXPECT_EQ(echo.find("\nUser-Agent:"), std::string::npos) << echo;
    }
  }
}

TEST_F(ConnectionTest, RepeatedFieldsJoinedAndInvalidUtf8Survives) {
  auto recorder = std::make_shared<Recorder>();
  Load(RequestFor(server().HttpUrl(
           "/headers?X-Twice=a&X-Twice=b&X-Bytes=%FF%FEok&X-Word=%3D%3FUTF-8%3F"
           "B%3FSGVsbG8%3D%3F%3D")),
       recorder);
  ASSERT_EQ(recorder->events.back(), "finish");
  const auto& response = *recorder->response;
  // Two fields of the same name become one value, joined by a comma and a space in the order they
  // arrived, and the lookup ignores letter case.
  EXPECT_EQ(response.ValueForHeaderField("x-twice"), "a, b");
  // Bytes that are not UTF-8 arrive read as ISO-8859-1.
  EXPECT_EQ(response.ValueForHeaderField("X-Bytes"), "\xC3\xBF\xC3\xBEok");
  // An encoded word of the kind used in mail headers is passed on as plain text, not decoded.
  EXPECT_EQ(response.ValueForHeaderField("X-Word"), "=?UTF-8?B?SGVsbG8=?=");
  // An absent field yields no value at all, which keeps it distinct from a field that is present
  // but empty.
  EXPECT_FALSE(response.ValueForHeaderField("X-Absent"));
}

TEST_F(ConnectionTest, ConnectionsAreReused) {
  for (bool https : {false, true}) {
    std::string url =
        https ? server().HttpsUrl("/conn") : server().HttpUrl("/conn");
    std::vector<std::string> ids;
    // Load returns only when the transfer has ended, so the requests follow one another.
    // Overlapping ones would need several connections and the ids could rightly differ.
    for (int i = 0; i < 4; ++i) {
      auto recorder = std::make_shared<Recorder>();
      Load(RequestFor(url), recorder);
      ids.push_back(recorder->body);
    }
    // These two fill ids[4] and ids[5], after the four run loop transfers in ids[0] to ids[3].
    for (int i = 0; i < 2; ++i) {
      auto body = SendSynchronousRequest(RequestFor(url), nullptr, nullptr);
      ASSERT_TRUE(body);
      ids.push_back(std::string(body->begin(), body->end()));
    }
    // Without this check, bodies that were all empty or all the same error text would pass as
    // equal ids.
    EXPECT_EQ(ids[0].rfind("conn=", 0), 0u);
    for (int i = 1; i < 4; ++i)
      EXPECT_EQ(ids[i], ids[0]) << "run loop transfer " << i;
    // The synchronous path has its own transport, reused in turn.
    EXPECT_EQ(ids[5], ids[4]);
  }
}

// Redirects: the method and body each status leads to.
struct RedirectCase {
  int code;
  const char* method;
  const char* expected_method;
  // Also decides whether the Content-Type field is expected to go along, since it describes the
  // body.
  bool body_kept;
};

class RedirectMethodTest : public ConnectionTest,
                           public ::testing::WithParamInterface<RedirectCase> {
};

TEST_P(RedirectMethodTest, MethodAndBodyFollowTheStatus) {
  const RedirectCase& c = GetParam();
  // The %3F keeps the question mark inside the value of "to", so the redirect leads to /echo?after
  // and the query shows that the target was followed in full.
  UrlRequest request = RequestFor(server().HttpUrl(
      "/redirect?code=" + std::to_string(c.code) + "&to=/echo%3Fafter"));
  request.method = c.method;
  request.body = {'B', 'O', 'D', 'Y'};
  request.SetValue("Content-Type", "text/x-test");
  auto recorder = std::make_shared<Recorder>();
  Load(request, recorder);
  // The five events are send, redirect, response, data and finish. The redirect response itself
  // appears only as the redirect entry.
  ASSERT_EQ(recorder->events.size(), 5u);
  EXPECT_EQ(recorder->events[1], "redirect " + std::to_string(c.code) + " " +
                                     server().HttpUrl("/echo?after"));
  // requests[0] is the original and requests[1] the one offered to the delegate for the redirect,
  // so the method has already changed when the delegate sees it.
  EXPECT_EQ(recorder->requests[1].method, c.expected_method);
  EXPECT_EQ(recorder->events[2], "response 200");
  const std::string& echo = recorder->body;
  EXPECT_EQ(echo.rfind(std::string(c.expected_method) + " /echo?after\n", 0),
            0u)
      << echo;
  // The size test comes first because size() - 4 would wrap round on a shorter echo and make
  // substr throw.
  EXPECT_EQ(echo.size() >= 4 && echo.substr(echo.size() - 4) == "BODY",
            c.body_kept)
      << echo;
  EXPECT_EQ(echo.find("text/x-test") != std::string::npos, c.body_kept);
}

// 301 and 302 turn only POST into GET, so a PUT stays a PUT with its body under 302. 303 turns PUT
// into GET as well, while 307 and 308 keep method and body.
INSTANTIATE_TEST_SUITE_P(
    Statuses,
    RedirectMethodTest,
    ::testing::Values(RedirectCase{301, "POST", "GET", false},
                      RedirectCase{302, "POST", "GET", false},
                      RedirectCase{303, "POST", "GET", false},
                      RedirectCase{303, "PUT", "GET", false},
                      RedirectCase{302, "PUT", "PUT", true},
                      RedirectCase{307, "POST", "POST", true},
                      RedirectCase{308, "POST", "POST", true}));

TEST_F(ConnectionTest, TwentyRedirectsFollowedTheNextFails) {
  auto ok = std::make_shared<Recorder>();
  Load(RequestFor(server().HttpUrl("/chain?n=20")), ok);
  // The original request plus twenty redirected ones make 21, so a chain of exactly twenty is
  // still within the limit.
  EXPECT_EQ(ok->requests.size(), 21u);
  EXPECT_EQ(ok->body, "done");
  EXPECT_EQ(ok->events.back(), "finish");

  auto loop = std::make_shared<Recorder>();
  Load(RequestFor(server().HttpUrl("/loop")), loop);
  // Also 21: the redirect after the twentieth fails the transfer before the delegate is offered
  // another request.
  EXPECT_EQ(loop->requests.size(), 21u);
  EXPECT_EQ(loop->events.back(), "fail too many HTTP redirects");
  // Bodies of followed redirects never reach the delegate, not even when the chain ends in
  // failure.
  EXPECT_EQ(loop->data_events, 0);
}

TEST_F(ConnectionTest, RedirectToFileIsRefused) {
  TempDir dir;
  WriteFileText(dir.File("secret"), "local file");
  // A redirect body too large to hold is refused while libcurl is still
  // receiving it.
  for (const char* size : {"", "&size=3000000"}) {
    std::string url = server().HttpUrl("/redirect?code=302&to=file://" +
                                       dir.File("secret") + size);
    auto recorder = std::make_shared<Recorder>();
    Load(RequestFor(url), recorder);
    // The list is compared whole: there is no redirect entry, so the target is refused without
    // asking the delegate, and no response is reported either.
    EXPECT_EQ(recorder->events,
              (std::vector<std::string>{"send " + url, "fail unsupported URL"}))
        << size;
    EXPECT_TRUE(recorder->body.empty());
    // The condition never holds, so this simply runs the loop for 50 ms and gives a stray later
    // event the chance to appear before the count is checked again.
    RunUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(recorder->events.size(), 2u) << size;
  }
}

TEST_F(ConnectionTest, RedirectToAnotherHostDropsCredentialsAndFields) {
  // 127.0.0.1 and localhost are the same server but different origins.
  std::string target =
      "http://localhost:" + std::to_string(server().http_port()) + "/echo";
  UrlRequest request = RequestFor(
      server().HttpUrl("/basic-auth?user=u&pass=p&redirect=" + target));
  request.SetValue("Authorization", "Bearer secret-token");
  request.SetValue("Cookie", "session=secret");
  request.SetValue("X-Kept", "yes");
  // The caller's Authorization field would answer nothing here; the
  // challenge credential is what the server takes.
  auto recorder = std::make_shared<Recorder>();
  // Only the first challenge is answered. If the server turned the credential down, the second
  // would stay unanswered and be cancelled, and the test would fail instead of going round for
  // ever.
  recorder->on_challenge = [](Connection&, AuthChallenge& challenge) {
    if (challenge.PreviousFailureCount() == 0)
      challenge.UseCredential({"u", "p"});
  };
  Load(request, recorder);
  ASSERT_EQ(recorder->events.back(), "finish") << recorder->events.back();
  const std::string& echo = recorder->body;
  EXPECT_EQ(echo.rfind("GET /echo\n", 0), 0u) << echo;
  EXPECT_EQ(echo.find("Authorization"), std::string::npos) << echo;
  // One search covers both the Authorization token and the cookie, since each value contains this
  // word.
  EXPECT_EQ(echo.find("secret"), std::string::npos) << echo;
  // Fields that carry no credentials do cross to the other origin, so the fields are filtered
  // rather than dropped as a whole.
  EXPECT_NE(echo.find("X-Kept: yes"), std::string::npos) << echo;
}

TEST_F(ConnectionTest, UrlCredentialIsNotSentUnasked) {
  // User name and password of the URL answer a challenge; a server that
  // asks for none never sees them.
  std::string url = server().HttpUrl("/echo");
  url.insert(url.find("//") + 2, "bob:pw@");
  auto recorder = std::make_shared<Recorder>();
  Load(RequestFor(url), recorder);
  ASSERT_EQ(recorder->events.back(), "finish");
  EXPECT_EQ(recorder->body.rfind("GET /echo\n", 0), 0u) << recorder->body;
  EXPECT_EQ(recorder->body.find("Authorization"), std::string::npos)
      << recorder->body;
}

TEST_F(ConnectionTest, RedirectSameOriginKeepsCallerFields) {
  UrlRequest request =
      RequestFor(server().HttpUrl("/redirect?code=302&to=/echo"));
  // The counterpart of the test with another host: scheme, host and port stay the same here, so
  // the field must survive the redirect.
  request.SetValue("Authorization", "Bearer token");
  auto recorder = std::make_shared<Recorder>();
  Load(request, recorder);
  EXPECT_NE(recorder->body.find("Authorization: Bearer token"),
            std::string::npos);
}

TEST_F(ConnectionTest, RefusedRedirectIsTheFinalResponse) {
  auto recorder = std::make_shared<Recorder>();
  recorder->on_will_send =
      [](Connection&, const UrlRequest& r,
         HttpResponsePtr redirect) -> std::optional<UrlRequest> {
    // The redirect response is null for the first request, which has to be let through; only the
    // request that follows the redirect is refused.
    if (redirect)
      return std::nullopt;
    return r;
  };
  Load(RequestFor(server().HttpUrl("/redirect?code=301&to=/echo&body=moved")),
       recorder);
  // Send, redirect, response, data and finish: the delegate is asked about the redirect first and
  // then gets the same 301 as an ordinary response.
  EXPECT_EQ(recorder->events.size(), 5u);
  EXPECT_EQ(recorder->events[2], "response 301");
  EXPECT_EQ(recorder->body, "moved");
  EXPECT_EQ(recorder->response->ValueForHeaderField("Location"), "/echo");
  EXPECT_EQ(recorder->events.back(), "finish");
}

// A delegate that prepares each request where it lies: the transport
// sends what it made of it, and a refusal acts as a refused
// WillSendRequest does.
class Preparer : public veltro::platform::RequestPreparer {
 public:
  bool PrepareRequest(Connection&,
                      UrlRequest& request,
                      const HttpResponsePtr& redirect) override {
    // The value is taken before the count goes up, so the first request carries 0 and the one
    // after a redirect carries 1.
    request.SetValue("X-Prepared", std::to_string(prepared++));
    // A null redirect marks the first request, so each of the two flags answers for one stage of
    // the transfer.
    return redirect ? follow : send_first;
  }
  void DidReceiveResponse(Connection&, HttpResponsePtr r) override {
    status = r->StatusCode();
  }
  void DidReceiveData(Connection&,
                      const unsigned char* data,
                      std::size_t length) override {
    body.append(reinterpret_cast<const char*>(data), length);
  }
  // Finish and failure both set done. A transfer refused at its first request calls neither, which
  // is why the waiting test also asks the connection whether it is finished.
  void DidFinishLoading(Connection&) override { done = true; }
  void DidFailWithError(Connection&, const Error&) override { done = true; }

  bool send_first = true;
  bool follow = true;
  // Counts the calls of PrepareRequest, and so also numbers the X-Prepared values.
  int prepared = 0;
  int status = 0;
  std::string body;
  bool done = false;
};

TEST_F(ConnectionTest, RequestPreparedWhereItLiesIsSent) {
  struct Case {
    bool send_first;
    bool follow;
    int prepared;
    int status;  // 0: the transfer was cancelled before any response
    const char* in_body;
  } cases[] = {
      {true, true, 2, 200, "X-Prepared: 1"},
      {true, false, 2, 301, "moved"},
      {false, true, 1, 0, ""},
  };
  // When all is allowed, two calls happen and /echo returns the second value, 1. When the redirect
  // is refused there are also two calls, but the 301 and its body arrive. When the first request
  // is refused there is one call and no response.
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.send_first << c.follow);
    auto preparer = std::make_shared<Preparer>();
    preparer->send_first = c.send_first;
    preparer->follow = c.follow;
    // The object is passed twice: as the shared delegate that gets the events, and as a plain
    // pointer to the preparer that edits the request in place. The local shared pointer outlives
    // the wait, so the plain one stays valid.
    auto connection = veltro::platform::CurrentTransport().Start(
        RequestFor(server().HttpUrl("/redirect?code=301&to=/echo&body=moved")),
        preparer, preparer.get());
    ASSERT_NE(connection, nullptr);
    RunUntil([&] { return preparer->done || connection->IsFinished(); });
    EXPECT_EQ(preparer->prepared, c.prepared);
    EXPECT_EQ(preparer->status, c.status);
    // An empty in_body is found in any string, so for the cancelled case this check holds by
    // itself and the status of 0 carries the proof.
    EXPECT_NE(preparer->body.find(c.in_body), std::string::npos)
        << preparer->body;
    if (c.status == 200) {
      // The connection's current request is the redirected one with the preparer's change in it,
      // not the request that was passed to Start.
      EXPECT_EQ(connection->CurrentRequest().Value("X-Prepared"), "1");
    }
  }
  // Asked the usual way, it prepares a copy and leaves the request as it
  // was.
  Preparer direct;
  UrlRequest offered = RequestFor(server().HttpUrl("/echo"));
  // This connection exists only to be passed as an argument. It has a Preparer of its own, so the
  // count in direct still starts at 0.
  auto connection = Connection::Start(offered, std::make_shared<Preparer>());
  std::optional<UrlRequest> copy =
      direct.WillSendRequest(*connection, offered, nullptr);
  ASSERT_TRUE(copy.has_value());
  EXPECT_EQ(copy->Value("X-Prepared"), "0");
  EXPECT_FALSE(offered.Value("X-Prepared").has_value());
  // A refusal by PrepareRequest comes out of WillSendRequest as an empty optional.
  direct.send_first = false;
  EXPECT_FALSE(direct.WillSendRequest(*connection, offered, nullptr));
  // The loop was never run for this connection, so it is cancelled here rather than left to start
  // during a later test.
  connection->Cancel();
}

// A redirect body too large to keep waits, paused, for the delegate's
// decision: refused, the whole body still arrives; followed, it is dropped.
TEST_F(ConnectionTest, LargeRedirectBodyWaitsForTheDecision) {
  const std::size_t size = 3 << 20;
  // The escapes %3F and %3D belong to the target /bytes?n=7, while the plain &size stays a
  // parameter of the redirect and sets the length of its body, 3145728 bytes.
  std::string url = server().HttpUrl(
      "/redirect?code=302&to=/bytes%3Fn%3D7&size=" + std::to_string(size));
  auto refuse = std::make_shared<Recorder>();
  refuse->on_will_send = [](Connection&, const UrlRequest& r,
                            HttpResponsePtr redirect) {
    return redirect ? std::optional<UrlRequest>()
                    : std::optional<UrlRequest>(r);
  };
  Load(RequestFor(url), refuse);
  EXPECT_EQ(refuse->events.back(), "finish");
  EXPECT_EQ(refuse->response->StatusCode(), 302);
  EXPECT_EQ(refuse->response->ExpectedContentLength(), int64_t(size));
  // Compared inside EXPECT_TRUE so that a failure prints the size that arrived and not two texts
  // of 3 MiB.
  EXPECT_TRUE(refuse->body == Pattern(size)) << refuse->body.size();

  auto follow = std::make_shared<Recorder>();
  Load(RequestFor(url), follow);
  EXPECT_EQ(follow->events.back(), "finish");
  // Exactly the seven bytes of the target: nothing of the held redirect body may leak in front of
  // them.
  EXPECT_EQ(follow->body, "abcdefg");
}

TEST_F(ConnectionTest, DelegateMayRewriteTheRequest) {
  auto recorder = std::make_shared<Recorder>();
  std::string echo = server().HttpUrl("/echo");
  recorder->on_will_send = [echo](Connection&, const UrlRequest& r,
                                  HttpResponsePtr) {
    // The delegate gets a const request, so it changes a copy and returns that; both the new URL
    // and the added field have to take effect.
    UrlRequest changed = r;
    changed.url = *Url::Parse(echo);
    changed.SetValue("X-Added", "1");
    return std::optional<UrlRequest>(changed);
  };
  auto connection = Load(RequestFor(server().HttpUrl("/status/500")), recorder);
  EXPECT_NE(recorder->body.find("X-Added: 1"), std::string::npos);
  // The request was started for /status/500, so this shows that the connection reports the URL
  // actually loaded.
  EXPECT_EQ(connection->CurrentRequest().url.AbsoluteString(), echo);
}

TEST_F(ConnectionTest, RefusingTheFirstRequestEndsQuietly) {
  auto recorder = std::make_shared<Recorder>();
  recorder->on_will_send = [](Connection&, const UrlRequest&, HttpResponsePtr) {
    return std::optional<UrlRequest>();
  };
  std::weak_ptr<Recorder> weak = recorder;
  // Moving the recorder leaves the test with only the weak pointer, so any reference that remains
  // belongs to the transport or the connection.
  auto connection = Connection::Start(
      RequestFor(server().HttpUrl("/bytes?n=10")), std::move(recorder));
  // A refused first request produces no closing event to wait for, so the loop runs for a fixed
  // time instead.
  RunUntil([] { return false; }, std::chrono::milliseconds(300));
  EXPECT_TRUE(connection->IsFinished());
  // The connection object is still alive here, which shows that it lets go of its delegate when it
  // ends and not when it is destroyed.
  EXPECT_TRUE(weak.expired());  // released with the last event
}

// Challenges.
class ChallengeTest : public ConnectionTest,
                      public ::testing::WithParamInterface<const char*> {
 protected:
  // The parameter picks the server path: "digest" gives /digest-auth? followed by the query.
  std::string Url(const std::string& query) {
    return server().HttpUrl(std::string("/") + GetParam() + "-auth?" + query);
  }
  std::string Method() {
    return std::string(GetParam()) == "basic" ? "Basic" : "Digest";
  }
};

TEST_P(ChallengeTest, RightCredentialIsAccepted) {
  UrlRequest request = RequestFor(Url("user=alice&pass=s3cret"));
  // A POST with a body makes the transfer send that body again after the challenge, which a GET
  // would not test.
  request.method = "POST";
  request.body = {'x'};
  auto recorder = std::make_shared<Recorder>();
  recorder->on_challenge = [](Connection&, AuthChallenge& c) {
    c.UseCredential({"alice", "s3cret"});
  };
  Load(request, recorder);
  // Send, challenge, response, data and finish: a 401 that gets answered is not reported as a
  // response of its own.
  ASSERT_EQ(recorder->events.size(), 5u);
  EXPECT_EQ(recorder->events[1], "challenge 0 " + Method());
  EXPECT_EQ(recorder->events[2], "response 200");
  EXPECT_EQ(recorder->body, "authenticated alice");
  // The URL holds no credential and none has been tried yet, so there is nothing to propose.
  EXPECT_FALSE(recorder->proposed[0]);
}

TEST_P(ChallengeTest, WrongPasswordRaisesTheCountThenCancelFails) {
  auto recorder = std::make_shared<Recorder>();
  recorder->on_challenge = [](Connection&, AuthChallenge& c) {
    // The count starts at 0 and is 1 after the server has rejected the first answer, which is how
    // a delegate can tell a repeat from a first question.
    if (c.PreviousFailureCount() == 0)
      c.UseCredential({"alice", "wrong"});
    else
      c.Cancel();
  };
  Load(RequestFor(Url("user=alice&pass=s3cret")), recorder);
  EXPECT_EQ(recorder->events,
            (std::vector<std::string>{
                "send " + Url("user=alice&pass=s3cret"),
                "challenge 0 " + Method(), "challenge 1 " + Method(),
                "fail The user cancelled authentication."}));
  // The second challenge proposes the credential that has just failed, so a delegate that accepts
  // proposals blindly would repeat it.
  ASSERT_TRUE(recorder->proposed[1]);
  EXPECT_EQ(recorder->proposed[1]->password, "wrong");
  EXPECT_EQ(recorder->data_events, 0);
}

TEST_P(ChallengeTest, UnansweredChallengeIsCancelledByTheLayer) {
  auto recorder = std::make_shared<Recorder>();
  // The handler returns without choosing an answer, which leaves the decision to the layer.
  recorder->on_challenge = [](Connection&, AuthChallenge&) {};
  std::string url = Url("user=a&pass=b");
  auto connection = Connection::Start(RequestFor(url), recorder);
  RunUntil([&] { return recorder->done; });
  // Nothing follows the cancellation.
  RunUntil([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(recorder->events,
            (std::vector<std::string>{"send " + url, "challenge 0 " + Method(),
                                      "cancelled-challenge"}));
}

TEST_P(ChallengeTest, UrlCredentialIsProposedAndContinueGivesThe401) {
  std::string url = Url("user=bob&pass=pw");
  // The password is escaped because a bare @ would end the user part of the URL; p%40w has to be
  // proposed as p@w.
  url.insert(url.find("//") + 2, "bob:p%40w@");
  auto recorder = std::make_shared<Recorder>();
  recorder->on_challenge = [](Connection&, AuthChallenge& c) {
    c.ContinueWithoutCredential();
  };
  Load(RequestFor(url), recorder);
  // at(0) throws when no challenge came, where plain indexing would read past the end of the
  // vector.
  ASSERT_TRUE(recorder->proposed.at(0));
  EXPECT_EQ(recorder->proposed[0]->user, "bob");
  EXPECT_EQ(recorder->proposed[0]->password, "p@w");
  // Going on without a credential makes the 401 the final response, so its body arrives and the
  // transfer finishes instead of failing.
  EXPECT_EQ(recorder->events[2], "response 401");
  EXPECT_EQ(recorder->body, "unauthorized");
  EXPECT_EQ(recorder->events.back(), "finish");
}

INSTANTIATE_TEST_SUITE_P(Schemes,
                         ChallengeTest,
                         ::testing::Values("basic", "digest"));

TEST_F(ConnectionTest, SynchronousRequestUsesTheUrlCredentialOnce) {
  std::string base = server().HttpUrl("/basic-auth?user=u&pass=p");
  std::string good = base;
  good.insert(good.find("//") + 2, "u:p@");
  std::string bad = base;
  bad.insert(bad.find("//") + 2, "u:x@");
  HttpResponsePtr response;
  auto body = SendSynchronousRequest(RequestFor(good), &response, nullptr);
  ASSERT_TRUE(body);
  EXPECT_EQ(std::string(body->begin(), body->end()), "authenticated u");
  body = SendSynchronousRequest(RequestFor(bad), &response, nullptr);
  // The wrong password is tried once and then the 401 is handed over. A body is returned because
  // an HTTP error status is not a failed transfer.
  ASSERT_TRUE(body);
  EXPECT_EQ(response->StatusCode(), 401);
}

TEST_F(ConnectionTest, SynchronousRequestReportsFailure) {
  HttpResponsePtr response;
  Error error;
  auto body = SendSynchronousRequest(
      RequestFor(
          "http://127.0.0.1:" + std::to_string(TestServer::ClosedPort()) + "/"),
      &response, &error);
  EXPECT_FALSE(body);
  // No answer ever came, so the response stays null and only the error tells what happened.
  EXPECT_FALSE(response);
  EXPECT_EQ(error.description, "Could not connect to the server.");
  // An unsupported scheme is reported through the same error object, whose earlier description is
  // replaced.
  body = SendSynchronousRequest(RequestFor("gopher://h/"), &response, &error);
  EXPECT_FALSE(body);
  EXPECT_EQ(error.description, "unsupported URL");
}

TEST_F(ConnectionTest, CertificateNameAndExtraCaAreAccepted) {
  // Verification stays on; the run's CA comes from LOOMWIRE_CA_FILE and the
  // certificate names localhost.
  Error error;
  auto body = SendSynchronousRequest(
      RequestFor(server().HttpsLocalhostUrl("/bytes?n=4")), nullptr, &error);
  ASSERT_TRUE(body) << error.description;
  EXPECT_EQ(std::string(body->begin(), body->end()), "abcd");
}

TEST_F(ConnectionTest, CookiesGoThroughTheSharedStore) {
  auto set = std::make_shared<Recorder>();
  Load(RequestFor(
           server().HttpUrl("/cookie?name=flavour&value=oat&attrs=Path%3D/")),
       set);
  ASSERT_EQ(set->events.back(), "finish");
  // Two Set-Cookie fields in one response.
  auto both = std::make_shared<Recorder>();
  // The Expires value contains a comma, the character that also joins repeated fields, so a parser
  // that split joined Set-Cookie fields at each comma would break the first cookie apart.
  Load(RequestFor(server().HttpUrl(
           "/headers?Set-Cookie=a%3D1%3B%20Expires%3DWed,%2001%20Jan%202098%20"
           "00:00:00%20GMT&Set-Cookie=b%3D2")),
       both);

  auto echo = std::make_shared<Recorder>();
  Load(RequestFor(server().HttpUrl("/echo")), echo);
  EXPECT_NE(echo->body.find("Cookie: "), std::string::npos) << echo->body;
  EXPECT_NE(echo->body.find("flavour=oat"), std::string::npos) << echo->body;
  EXPECT_NE(echo->body.find("a=1"), std::string::npos) << echo->body;
  EXPECT_NE(echo->body.find("b=2"), std::string::npos) << echo->body;

  // A request with its own Cookie field sends only that.
  UrlRequest own = RequestFor(server().HttpUrl("/echo"));
  // The store still holds three cookies for this host at this point, so their absence from the
  // echo shows that the caller's field replaces them and is not merged with them.
  own.SetValue("Cookie", "mine=1");
  auto mine = std::make_shared<Recorder>();
  Load(own, mine);
  EXPECT_NE(mine->body.find("\nCookie: mine=1\n"), std::string::npos);
  EXPECT_EQ(mine->body.find("flavour"), std::string::npos);

  // Another host gets none of them.
  auto other = std::make_shared<Recorder>();
  Load(RequestFor("http://localhost:" + std::to_string(server().http_port()) +
                  "/echo"),
       other);
  EXPECT_EQ(other->body.find("Cookie"), std::string::npos) << other->body;
}

TEST_F(ConnectionTest, FileUrlsLoad) {
  TempDir dir;
  WriteFileText(dir.File("f.txt"), "file body");
  auto recorder = std::make_shared<Recorder>();
  Load(RequestFor("file://" + dir.File("f.txt")), recorder);
  EXPECT_EQ(recorder->body, "file body");
  EXPECT_EQ(recorder->events.back(), "finish");

  auto missing = std::make_shared<Recorder>();
  Load(RequestFor("file://" + dir.File("none")), missing);
  // A missing file ends in a failure event, not in a response with an error status.
  EXPECT_EQ(missing->events.back(), "fail The requested file does not exist.");
}

// A delegate may run transfers, synchronous and on the same loop, from
// inside an event; the outer transfer carries on afterwards.
TEST_F(ConnectionTest, NestedTransfersInsideAnEvent) {
  auto outer = std::make_shared<Recorder>();
  std::string inner_body;
  std::string sync_body;
  // Capturing by reference is fine because the outer Load does not return until its transfer has
  // ended, so both strings outlive the handler.
  outer->on_response = [&](Connection&) {
    auto inner = std::make_shared<Recorder>();
    // Runs the loop again from within one of its own events, so the outer transfer must not end or
    // lose data while it waits here.
    Load(RequestFor(server().HttpUrl("/bytes?n=5")), inner);
    inner_body = inner->body;
    auto body = SendSynchronousRequest(
        RequestFor(server().HttpUrl("/bytes?n=3")), nullptr, nullptr);
    if (body)
      sync_body.assign(body->begin(), body->end());
  };
  Load(RequestFor(server().HttpUrl("/bytes?n=100000")), outer);
  EXPECT_EQ(inner_body, "abcde");
  EXPECT_EQ(sync_body, "abc");
  EXPECT_EQ(outer->body, Pattern(100000));
  EXPECT_EQ(outer->events.back(), "finish");
}

TEST_F(ConnectionTest, ManyConcurrentTransfersOnOneLoop) {
  std::vector<std::shared_ptr<Recorder>> recorders;
  for (int i = 0; i < 50; ++i) {
    recorders.push_back(std::make_shared<Recorder>());
    // The returned connection is dropped at once, so a running transfer must keep itself alive
    // without the caller's help.
    Connection::Start(
        RequestFor(server().HttpUrl("/bytes?n=" + std::to_string(1000 + i))),
        recorders.back());
  }
  RunUntil([&] {
    for (auto& r : recorders)
      if (!r->done)
        return false;
    return true;
  });
  for (int i = 0; i < 50; ++i) {
    EXPECT_EQ(recorders[i]->events.back(), "finish");
    // Each transfer has its own length, from 1000 to 1049 bytes, so data delivered to the wrong
    // recorder would show.
    EXPECT_EQ(recorders[i]->body, Pattern(1000 + i));
  }
}

// Needs no server, hence the plain TEST. http and https require a host and accept any letter case
// in the scheme, while a file URL has no host to give.
TEST(CanHandleRequest, SchemesAndHosts) {
  struct Case {
    const char* url;
    bool can;
  } cases[] = {
      {"http://h/", true},     {"HTTPS://h:1/p", true},
      {"file:///tmp/x", true}, {"http:///nohost", false},
      {"ftp://h/", false},     {"mailto:a@b", false},
      {"gopher://h/", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Connection::CanHandleRequest(RequestFor(c.url)), c.can) << c.url;
  EXPECT_FALSE(Connection::CanHandleRequest(UrlRequest()));
}

}  // namespace
}  // namespace loomwire_test
