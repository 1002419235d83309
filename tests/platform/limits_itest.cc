// The transport's limits against the local test server: the body a
// synchronous request holds, the total time limit, delegates that throw,
// and content-coded bodies (all codings, and one that expands a
// thousandfold) that must arrive whole with bounded memory.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "loomwire/platform/transport.h"
#include "tests/platform/connection_support.h"
#include "tests/support/test_server.h"

namespace loomwire_test {
namespace {

using veltro::platform::CurrentTransport;
using veltro::platform::ErrorCode;
using veltro::platform::SendSynchronousRequest;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

class LimitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server().Available()) << "test server not running";
  }
  static const TestServer& server() { return TestServer::Get(); }
};

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
      .count();
}

TEST_F(LimitsTest, SynchronousBodyLimit) {
  struct Case {
    std::string path;
    bool loads;
  } cases[] = {
      {"/bytes?n=1000000", true},
      {"/bytes?n=1048576", true},  // exactly the limit
      {"/bytes?n=1048577", false},
      {"/bytes?n=2097152&chunked=1", false},
      {"/endless", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    UrlRequest request = RequestFor(server().HttpUrl(c.path));
    request.max_body_bytes = 1 << 20;
    Error error;
    auto body = SendSynchronousRequest(request, nullptr, &error);
    if (c.loads) {
      ASSERT_TRUE(body);
      EXPECT_EQ(body->size(), std::stoul(c.path.substr(9)));
    } else {
      EXPECT_FALSE(body);
      EXPECT_EQ(error.Kind(), ErrorCode::kResponseTooLarge);
      EXPECT_EQ(error.description,
                "The response exceeds the maximum size the application "
                "holds.");
    }
  }
}

// A trickle of one byte every 0.2 s never trips the idle time-out; only the
// total limit ends it, redirect or not.
TEST_F(LimitsTest, TotalTimeLimitEndsATrickle) {
  const std::string trickle = "/slow?n=100&chunk=1&interval_ms=200";
  const std::string via_redirect =
      "/redirect?code=302&to=" + std::string(
                                     "/slow%3Fn%3D100%26chunk%3D1%26"
                                     "interval_ms%3D200");
  for (const std::string& path : {trickle, via_redirect}) {
    SCOPED_TRACE(path);
    UrlRequest request = RequestFor(server().HttpUrl(path), 5);
    request.total_timeout_seconds = 1;
    auto start = std::chrono::steady_clock::now();
    Error error;
    HttpResponsePtr response;
    EXPECT_FALSE(SendSynchronousRequest(request, &response, &error));
    double seconds = SecondsSince(start);
    EXPECT_EQ(error.Kind(), ErrorCode::kTimedOut);
    EXPECT_EQ(error.description, "The request timed out.");
    EXPECT_GE(seconds, 0.9);
    EXPECT_LT(seconds, 4.0);
    ASSERT_TRUE(response);
    EXPECT_EQ(response->StatusCode(), 200);  // the trickle had begun

    // The same through a connection on the run loop.
    auto recorder = std::make_shared<Recorder>();
    start = std::chrono::steady_clock::now();
    Load(request, recorder);
    ASSERT_TRUE(recorder->error);
    EXPECT_EQ(recorder->error->Kind(), ErrorCode::kTimedOut);
    EXPECT_LT(SecondsSince(start), 4.0);
    EXPECT_GT(recorder->body.size(), 0u);
    EXPECT_LT(recorder->body.size(), 20u);
  }
}

TEST_F(LimitsTest, WithoutTotalLimitASlowDownloadCompletes) {
  // 2 s in all, never 1 s without a byte.
  UrlRequest request =
      RequestFor(server().HttpUrl("/slow?n=10&chunk=1&interval_ms=200"), 1);
  Error error;
  auto body = SendSynchronousRequest(request, nullptr, &error);
  ASSERT_TRUE(body) << error.description;
  EXPECT_EQ(std::string(body->begin(), body->end()), Pattern(10));
}

struct DelegateError : std::runtime_error {
  DelegateError() : std::runtime_error("delegate failed") {}
};

TEST_F(LimitsTest, DelegateExceptionEndsTheConnectionAndReachesTheCaller) {
  auto recorder = std::make_shared<Recorder>();
  recorder->on_data = [](Connection&) { throw DelegateError(); };
  std::weak_ptr<Recorder> weak = recorder;
  auto connection = Connection::Start(
      RequestFor(server().HttpUrl("/bytes?n=200000")), recorder);
  ASSERT_TRUE(connection);
  recorder.reset();  // the connection keeps it while it runs
  bool thrown = false;
  for (int i = 0; i < 1000 && !thrown && RunLoop::Current().HasSources(); ++i) {
    try {
      RunLoop::Current().RunOnce(RunLoop::Clock::now() +
                                 std::chrono::seconds(5));
    } catch (const DelegateError&) {
      thrown = true;
    }
  }
  ASSERT_TRUE(thrown);
  EXPECT_TRUE(connection->IsFinished());
  EXPECT_TRUE(weak.expired());  // the delegate was released
  EXPECT_FALSE(RunLoop::Current().HasSources());
  connection.reset();

  // The loop serves the next transfer as before.
  auto next = std::make_shared<Recorder>();
  Load(RequestFor(server().HttpUrl("/bytes?n=5000")), next);
  EXPECT_EQ(next->events.back(), "finish");
  EXPECT_EQ(next->body, Pattern(5000));
}

// Every coding libcurl decodes here is offered and decoded.
TEST_F(LimitsTest, ContentCodedBodiesDecode) {
  for (const char* coding : {"gzip", "deflate", "br", "zstd"}) {
    SCOPED_TRACE(coding);
    auto recorder = std::make_shared<Recorder>();
    Load(RequestFor(server().HttpUrl(std::string("/coded?coding=") + coding +
                                     "&n=300000")),
         recorder);
    ASSERT_TRUE(recorder->response);
    if (recorder->response->StatusCode() == 501) {
      std::printf("skipped %s: the server has no tool for it\n", coding);
      continue;
    }
    EXPECT_EQ(recorder->events.back(), "finish");
    EXPECT_EQ(recorder->response->ExpectedContentLength(), -1);
    EXPECT_EQ(recorder->response->ValueForHeaderField("Content-Encoding"),
              coding);
    EXPECT_TRUE(recorder->body == Pattern(300000));
  }
  // What was offered.
  auto echo = std::make_shared<Recorder>();
  Load(RequestFor(server().HttpUrl("/echo")), echo);
  std::string offered = echo->body.substr(echo->body.find("Accept-Encoding:"));
  offered = offered.substr(0, offered.find('\n'));
  for (const char* coding : {"gzip", "deflate", "br", "zstd"})
    EXPECT_NE(offered.find(coding), std::string::npos) << offered;
}

long PeakRssKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.compare(0, 6, "VmHWM:") == 0)
      return std::stol(line.substr(6));
  return -1;
}

// Streams 1 GiB decoded from about 1 MB of gzip. Counting each byte against
// the runs pattern proves it whole and in order.
class RunsChecker : public ConnectionDelegate {
 public:
  void DidReceiveData(Connection&,
                      const unsigned char* data,
                      std::size_t length) override {
    for (std::size_t i = 0; i < length; ++i, ++received) {
      if (data[i] != 'a' + (received >> 20) % 26 && mismatch < 0)
        mismatch = received;
    }
  }
  void DidFinishLoading(Connection&) override { done = finished = true; }
  void DidFailWithError(Connection&, const Error& e) override {
    error = e.description;
    done = true;
  }
  uint64_t received = 0;
  int64_t mismatch = -1;
  bool done = false;
  bool finished = false;
  std::string error;
};

TEST_F(LimitsTest, HighlyCompressedBodyStreamsWholeInBoundedMemory) {
  // Made once by the server (a few seconds); fetched here first so that
  // the timed transfer below does not wait for it.
  auto warm = std::make_shared<Recorder>();
  Load(RequestFor(server().HttpUrl("/coded?coding=gzip&n=1048576&runs=1")),
       warm);
  ASSERT_EQ(warm->events.back(), "finish");

  std::ofstream("/proc/self/clear_refs") << "5";  // resets the peak
  long before = PeakRssKb();
  auto checker = std::make_shared<RunsChecker>();
  auto connection = Connection::Start(
      RequestFor(server().HttpUrl("/coded?coding=gzip&n=1073741824&runs=1"),
                 60),
      checker);
  ASSERT_TRUE(connection);
  auto deadline = RunLoop::Clock::now() + std::chrono::seconds(240);
  while (!checker->done && RunLoop::Clock::now() < deadline)
    RunLoop::Current().RunOnce(deadline);
  long growth_kb = PeakRssKb() - before;
  EXPECT_TRUE(checker->finished) << checker->error;
  EXPECT_EQ(checker->received, uint64_t{1} << 30);
  EXPECT_EQ(checker->mismatch, -1);
  std::printf("peak RSS growth %ld KiB\n", growth_kb);
  // One 16 KiB read of this body decodes to about 16 MiB. libcurl keeps
  // what a paused transfer decoded (growing it by realloc), and the queue
  // takes it over when the transfer resumes: two copies of one read's output
  // at the peak, about 32 MiB and more on a busy machine. Holding the whole
  // body would take 1 GiB.
  if (!kSanitized) {  // the sanitizer's own bookkeeping grows meanwhile
    EXPECT_LT(growth_kb, 64 * 1024);
  }
}

}  // namespace
}  // namespace loomwire_test
