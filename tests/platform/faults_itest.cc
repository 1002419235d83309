// Bad input and server faults, each against the real local server: every
// transfer ends with exactly one final event, never a hang, and a cancel
// from inside any event ends it silently.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include <chrono>

#include "tests/platform/connection_support.h"
#include "tests/support/test_server.h"

namespace loomwire_test {
namespace {

using Clock = std::chrono::steady_clock;

const TestServer& Server() {
  return TestServer::Get();
}

int FinalEvents(const Recorder& r) {
  int n = 0;
  for (const auto& e : r.events)
    if (e == "finish" || e.rfind("fail ", 0) == 0 || e == "cancelled-challenge")
      ++n;
  return n;
}

struct FaultCase {
  const char* name;
  std::string url;
  const char* final_event;
  int delivered_bytes;  // -1: do not check
  bool response;        // a response event comes before the failure
};

class FaultTest : public ::testing::TestWithParam<FaultCase> {};

TEST_P(FaultTest, EndsWithOneFailure) {
  ASSERT_TRUE(Server().Available());
  const FaultCase& c = GetParam();
  auto recorder = std::make_shared<Recorder>();
  auto connection = Load(RequestFor(c.url, 10), recorder);
  ASSERT_TRUE(connection);
  // Give a stray late event the chance to show up.
  RunUntil([] { return false; }, std::chrono::milliseconds(50));
  EXPECT_EQ(recorder->events.back(), c.final_event);
  EXPECT_EQ(FinalEvents(*recorder), 1);
  if (c.delivered_bytes >= 0) {
    EXPECT_EQ(recorder->body.size(),
              static_cast<std::size_t>(c.delivered_bytes));
  }
  EXPECT_EQ(recorder->response != nullptr, c.response);
}

std::string Http(const std::string& path) {
  return Server().HttpUrl(path);
}

INSTANTIATE_TEST_SUITE_P(
    Faults,
    FaultTest,
    ::testing::Values(
        FaultCase{"ConnectionRefused",
                  "http://127.0.0.1:" +
                      std::to_string(TestServer::ClosedPort()) + "/",
                  "fail Could not connect to the server.", 0, false},
        FaultCase{
            "UnknownHost", "http://no-such-host.invalid/",
            "fail A server with the specified hostname could not be found.", 0,
            false},
        FaultCase{"ClosedMidBody", Http("/drop?n=5000&after=2000"),
                  "fail The network connection was lost.", 2000, true},
        FaultCase{"ContentLengthLongerThanBody", Http("/drop?n=100&after=99"),
                  "fail The network connection was lost.", 99, true},
        FaultCase{"UntrustedCertificate", Server().BadTlsUrl("/bytes?n=10"),
                  "fail An SSL error has occurred and a secure connection to "
                  "the server cannot be made.",
                  0, false},
        // 100 GB announced, 1000 bytes sent: nothing is sized from the
        // announcement (ASan would report a failed huge allocation).
        FaultCase{"HugeContentLength", Http("/huge"),
                  "fail The network connection was lost.", 1000, true},
        FaultCase{"UnsupportedScheme", "ftp://127.0.0.1/x",
                  "fail unsupported URL", 0, false},
        FaultCase{"NoHost", "http:///path", "fail unsupported URL", 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A reset may reach the loop as an error alone, before the socket is shut
// down for reading; it is still the receive failure it is, with the reason.
// Repeated because that moment is short.
TEST(FaultTest, ResetMidBodyIsAReceiveFailureEveryTime) {
  ASSERT_TRUE(Server().Available());
  for (int i = 0; i < 100; ++i) {
    auto recorder = std::make_shared<Recorder>();
    Load(RequestFor(Http("/drop?n=100000&after=10&reset=1"), 10), recorder);
    ASSERT_EQ(recorder->events.back(), "fail The network connection was lost.")
        << "run " << i;
    ASSERT_TRUE(recorder->error);
    ASSERT_EQ(recorder->error->cause, CURLE_RECV_ERROR)
        << "run " << i << ": " << recorder->error->detail;
  }
}

TEST(FaultTest, HugeLengthIsReportedAsAnnounced) {
  ASSERT_TRUE(Server().Available());
  auto recorder = std::make_shared<Recorder>();
  Load(RequestFor(Http("/huge")), recorder);
  ASSERT_TRUE(recorder->response);
  EXPECT_EQ(recorder->response->ExpectedContentLength(), 107374182400LL);
}

TEST(TimeoutTest, StalledServerTimesOutWithinTheLimit) {
  ASSERT_TRUE(Server().Available());
  auto recorder = std::make_shared<Recorder>();
  auto start = Clock::now();
  Load(RequestFor(Http("/stall?after=10&seconds=8"), 1.0), recorder);
  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_EQ(recorder->events.back(), "fail The request timed out.");
  EXPECT_EQ(recorder->body, Pattern(10));
  EXPECT_GE(elapsed, 0.9);
  EXPECT_LT(elapsed, 2.0);
}

TEST(TimeoutTest, SlowSteadyServerDoesNotTimeOut) {
  ASSERT_TRUE(Server().Available());
  auto recorder = std::make_shared<Recorder>();
  auto start = Clock::now();
  // 2.25 s in all, a byte every 0.25 s, with a 1.5 s idle limit.
  Load(RequestFor(Http("/slow?n=10&chunk=1&interval_ms=250"), 1.5), recorder);
  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_EQ(recorder->events.back(), "finish");
  EXPECT_EQ(recorder->body, Pattern(10));
  EXPECT_GT(elapsed, 2.0);
}

TEST(TimeoutTest, SynchronousRequestTimesOut) {
  ASSERT_TRUE(Server().Available());
  veltro::platform::Error error;
  auto start = Clock::now();
  auto body = veltro::platform::SendSynchronousRequest(
      RequestFor(Http("/stall?after=0&seconds=5"), 0.5), nullptr, &error);
  double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  EXPECT_FALSE(body);
  EXPECT_EQ(error.description, "The request timed out.");
  EXPECT_LT(elapsed, 1.5);
}

// Cancelling from inside each kind of event: nothing follows, and the
// delegate is released (no leak, no late call).
struct CancelCase {
  const char* name;
  const char* path;
  const char* at;  // the event to cancel in
  std::vector<std::string> expected;
};

class CancelOrderTest : public ::testing::TestWithParam<CancelCase> {};

TEST_P(CancelOrderTest, EventsStopAtTheCancel) {
  ASSERT_TRUE(Server().Available());
  const CancelCase& c = GetParam();
  std::string at = c.at;
  auto recorder = std::make_shared<Recorder>();
  auto events = std::make_shared<std::vector<std::string>>();
  Recorder* r = recorder.get();
  auto cancel_if = [r, events, at](Connection& connection, const char* here) {
    if (at == here) {
      *events = r->events;
      connection.Cancel();
    }
  };
  r->on_will_send = [cancel_if](Connection& connection,
                                const UrlRequest& request,
                                HttpResponsePtr redirect) {
    cancel_if(connection, redirect ? "redirect" : "send");
    return std::optional<UrlRequest>(request);
  };
  r->on_challenge = [cancel_if](Connection& connection,
                                AuthChallenge& challenge) {
    cancel_if(connection, "challenge");
    challenge.UseCredential({"u", "p"});
  };
  r->on_response = [cancel_if](Connection& connection) {
    cancel_if(connection, "response");
  };
  r->on_data = [cancel_if](Connection& connection) {
    cancel_if(connection, "data");
  };
  std::string url = Http(c.path);
  // The recorder's own copy is kept alive here to read its events after.
  auto connection = Connection::Start(RequestFor(url), recorder);
  RunUntil([] { return false; }, std::chrono::milliseconds(3000));
  EXPECT_FALSE(RunLoop::Current().HasSources());
  std::vector<std::string> expected;
  for (const auto& e : c.expected)
    expected.push_back(e == "send" ? "send " + url : e);
  EXPECT_EQ(r->events, expected);
  EXPECT_EQ(*events, expected);
  EXPECT_EQ(recorder.use_count(), 1) << "connection still holds the delegate";
}

const CancelCase kCancelCases[] = {
    {"InFirstWillSend", "/bytes?n=100", "send", {"send"}},
    {"InRedirect",
     "/redirect?code=302&to=/bytes%3Fn%3D10",
     "redirect",
     {"send", "redirect 302 " + Server().HttpUrl("/bytes?n=10")}},
    {"InChallenge",
     "/basic-auth?user=u&pass=p",
     "challenge",
     {"send", "challenge 0 Basic"}},
    {"InResponse", "/bytes?n=100000", "response", {"send", "response 200"}},
    {"InData", "/bytes?n=3000000", "data", {"send", "response 200", "data"}},
};

INSTANTIATE_TEST_SUITE_P(Events,
                         CancelOrderTest,
                         ::testing::ValuesIn(kCancelCases),
                         [](const auto& info) {
                           return std::string(info.param.name);
                         });

TEST(CancelTest, CancelInFinishChangesNothing) {
  ASSERT_TRUE(Server().Available());
  auto recorder = std::make_shared<Recorder>();
  recorder->on_finish = [](Connection& connection) { connection.Cancel(); };
  Load(RequestFor(Http("/bytes?n=10")), recorder);
  EXPECT_EQ(recorder->events.back(), "finish");
  EXPECT_EQ(FinalEvents(*recorder), 1);
}

TEST(CancelTest, DroppingEveryReferenceInsideAnEventIsSafe) {
  ASSERT_TRUE(Server().Available());
  // The delegate owns the only reference to its connection and lets it go
  // from inside an event, as a record that ends its transfer does.
  struct Owner : Recorder {
    std::shared_ptr<Connection> connection;
  };
  auto owner = std::make_shared<Owner>();
  Owner* raw = owner.get();
  owner->on_response = [raw](Connection& c) {
    c.Cancel();
    raw->connection.reset();
  };
  std::weak_ptr<Owner> weak = owner;
  owner->connection =
      Connection::Start(RequestFor(Http("/bytes?n=50000")), owner);
  owner.reset();
  RunUntil([&] { return weak.expired(); }, std::chrono::milliseconds(3000));
  EXPECT_TRUE(weak.expired());
  EXPECT_FALSE(RunLoop::Current().HasSources());
}

}  // namespace
}  // namespace loomwire_test
