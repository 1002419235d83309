// The record's limits against the local test server: the body it holds,
// the total time limit, and a delegate that throws.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "loomwire/internet/http/internet_data.h"
#include "loomwire/internet/http/request_delegate.h"
#include "loomwire/platform/connection.h"
#include "tests/support/test_server.h"

namespace veltro {
namespace internet {
namespace {

using loomwire_test::BytesPattern;
using loomwire_test::TestServer;
using utils::veltro_ustring;

const char kTooLarge[] =
    "Internet request failed: The response exceeds the maximum size the "
    "application holds.";
const char kTimedOut[] = "Internet request failed: The request timed out.";

// Remembers how a transfer ended; `on_data` may act inside the data event.
class Outcome : public InternetDataDelegate {
 public:
  bool ConnectionDidReceiveData(InternetData* data,
                                long long received,
                                long long expected,
                                bool first,
                                void* context) override {
    if (on_data)
      on_data();
    return InternetDataDelegate::ConnectionDidReceiveData(
        data, received, expected, first, context);
  }
  void ConnectionDidFinishLoading(InternetData*, void*) override {
    finished = true;
  }
  void ConnectionDidFail(InternetData*,
                         const veltro_ustring& text,
                         void*) override {
    message = text.utf8();
  }
  void ConnectionDidComplete(InternetData*, void*) override { done = true; }

  std::function<void()> on_data;
  bool finished = false;
  bool done = false;
  std::string message;
};

// A record that hands each piece on and keeps none, as a streaming client
// does.
class StreamingRecord : public InternetData {
 public:
  using InternetData::InternetData;
  void ConnectionDidReceiveData(void* sender,
                                long long received,
                                long long expected,
                                bool first) override {
    BodyBuffer& body =
        static_cast<InternetRequestDelegate*>(sender)->LoadedData();
    streamed += body.size();
    body.Clear();
    InternetData::ConnectionDidReceiveData(sender, received, expected, first);
  }
  std::size_t streamed = 0;
};

class TransferLimitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server().Available()) << "test server not running";
  }
  static const TestServer& server() { return TestServer::Get(); }

  // Runs the loop until the record's transfer has completed (30 s at most).
  static void RunUntilDone(const Outcome& outcome) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    platform::RunLoop& loop = platform::RunLoop::Current();
    while (!outcome.done && std::chrono::steady_clock::now() < deadline)
      loop.RunOnce(deadline);
  }
};

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start)
      .count();
}

TEST_F(TransferLimitsTest, HeldBodyLimit) {
  struct Case {
    std::string path;
    bool loads;
  } cases[] = {
      {"/bytes?n=1048576", true},
      {"/bytes?n=2097152", false},
      {"/bytes?n=2097152&chunked=1", false},
      {"/endless", false},
  };
  for (const Case& c : cases) {
    for (bool async : {false, true}) {
      SCOPED_TRACE(c.path + (async ? " async" : " sync"));
      InternetData d(veltro_ustring(server().HttpUrl(c.path)));
      d.max_body_bytes_ = 1 << 20;
      Outcome outcome;
      if (async) {
        d.DownloadWithDelegate(&outcome, nullptr);
        RunUntilDone(outcome);
      } else {
        d.delegate_ = &outcome;  // synchronous transfers report to it too
        EXPECT_EQ(d.Download(), c.loads);
      }
      EXPECT_EQ(outcome.finished, c.loads);
      if (c.loads) {
        ASSERT_EQ(d.data_length_, 1u << 20);
        EXPECT_TRUE(std::string(reinterpret_cast<char*>(d.data_),
                                d.data_length_) == BytesPattern(1 << 20));
      } else {
        EXPECT_EQ(outcome.message, kTooLarge);
        EXPECT_EQ(d.data_, nullptr);
      }
    }
  }
}

// A body still held counts: the appended one must fit beside it.
TEST_F(TransferLimitsTest, HeldBodyLimitCountsAnOlderBody) {
  InternetData d(veltro_ustring(server().HttpUrl("/bytes?n=600000")));
  d.max_body_bytes_ = 1 << 20;
  unsigned long length = 0;
  auto again = [&] {
    return d.SendAndRead(d.url_, nullptr, &length, nullptr, nullptr, false,
                         false, false, veltro_ustring("anonymous"),
                         veltro_ustring(), nullptr);
  };
  ASSERT_TRUE(again());
  EXPECT_EQ(length, 600000u);
  Outcome outcome;
  d.delegate_ = &outcome;
  EXPECT_TRUE(again());  // the older body is still held
  EXPECT_EQ(outcome.message, kTooLarge);
  EXPECT_EQ(length, 600000u);
}

TEST_F(TransferLimitsTest, StreamingRecordIsNotLimited) {
  StreamingRecord d(veltro_ustring(server().HttpUrl("/bytes?n=3000000")));
  d.max_body_bytes_ = 1 << 20;
  Outcome outcome;
  d.DownloadWithDelegate(&outcome, nullptr);
  RunUntilDone(outcome);
  EXPECT_TRUE(outcome.finished) << outcome.message;
  EXPECT_EQ(d.streamed, 3000000u);
}

// One byte every 0.2 s: the idle time-out (5 s) never trips, the total
// limit of 1 s does, also when a redirect comes first.
TEST_F(TransferLimitsTest, TotalTimeLimit) {
  const std::string trickle = "/slow?n=100&chunk=1&interval_ms=200";
  const std::string redirect =
      "/redirect?code=302&to=/slow%3Fn%3D100%26chunk%3D1%26interval_ms%3D200";
  for (const std::string& path : {trickle, redirect}) {
    for (bool async : {false, true}) {
      SCOPED_TRACE(path + (async ? " async" : " sync"));
      InternetData d(veltro_ustring(server().HttpUrl(path)), 5.0f);
      d.total_timeout_ = 1.0f;
      Outcome outcome;
      auto start = std::chrono::steady_clock::now();
      if (async) {
        d.DownloadWithDelegate(&outcome, nullptr);
        RunUntilDone(outcome);
      } else {
        d.delegate_ = &outcome;
        EXPECT_FALSE(d.Download());
      }
      double seconds = SecondsSince(start);
      EXPECT_EQ(outcome.message, kTimedOut);
      EXPECT_GE(seconds, 0.9);
      EXPECT_LT(seconds, 4.0);
      EXPECT_EQ(d.status_code_, 200);
    }
  }
  // Off by default: a slow but moving download (2 s, a byte every 0.2 s,
  // idle time-out 1 s) completes.
  InternetData slow(
      veltro_ustring(server().HttpUrl("/slow?n=10&chunk=1&interval_ms=200")),
      1.0f);
  ASSERT_TRUE(slow.Download());
  EXPECT_EQ(slow.data_length_, 10u);
}

// A loopback listener that accepts nothing and whose backlog is full, so
// that a further connect hangs; the connect limit ends it, not the idle
// time-out.
TEST_F(TransferLimitsTest, ConnectTimeLimit) {
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), size), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  ASSERT_EQ(
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(s, 0);
    ::connect(s, reinterpret_cast<sockaddr*>(&address), size);
    fillers.push_back(s);
  }
  const std::string url =
      "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
  InternetData d(veltro_ustring(url), 20.0f);
  d.connect_timeout_ = 0.5f;
  Outcome outcome;
  d.delegate_ = &outcome;
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(d.Download());
  double seconds = SecondsSince(start);
  EXPECT_EQ(outcome.message, kTimedOut);
  EXPECT_LT(seconds, 5.0);
  for (int s : fillers)
    ::close(s);
  ::close(listener);

  // The limit stays with its record: the next transfer has none.
  InternetData next(veltro_ustring(server().HttpUrl("/bytes?n=10")));
  ASSERT_TRUE(next.Download());
  EXPECT_EQ(next.data_length_, 10u);
}

struct DelegateError : std::runtime_error {
  DelegateError() : std::runtime_error("delegate failed") {}
};

TEST_F(TransferLimitsTest, DelegateExceptionReachesTheCaller) {
  platform::RunLoop& loop = platform::RunLoop::Current();
  {
    // Asynchronous: out of RunOnce.
    InternetData d(veltro_ustring(server().HttpUrl("/bytes?n=300000")));
    Outcome outcome;
    outcome.on_data = [] { throw DelegateError(); };
    d.DownloadWithDelegate(&outcome, nullptr);
    bool thrown = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!thrown && std::chrono::steady_clock::now() < deadline &&
           loop.HasSources()) {
      try {
        loop.RunOnce(deadline);
      } catch (const DelegateError&) {
        thrown = true;
      }
    }
    EXPECT_TRUE(thrown);
    ASSERT_TRUE(d.connection_);
    EXPECT_TRUE(d.connection_->IsFinished());
    EXPECT_FALSE(loop.HasSources());

    // The same record and loop serve the next transfer.
    Outcome next;
    d.DownloadWithDelegate(&next, nullptr);
    RunUntilDone(next);
    EXPECT_TRUE(next.finished);
    EXPECT_EQ(d.data_length_, 300000u);
  }
  {
    // Synchronous: out of Download.
    InternetData d(veltro_ustring(server().HttpUrl("/bytes?n=300000")));
    Outcome outcome;
    outcome.on_data = [] { throw DelegateError(); };
    d.delegate_ = &outcome;
    EXPECT_THROW(d.Download(), DelegateError);
    EXPECT_FALSE(loop.HasSources());
    d.delegate_ = nullptr;
    ASSERT_TRUE(d.Download());
    EXPECT_EQ(d.data_length_, 300000u);
  }
}

}  // namespace
}  // namespace internet
}  // namespace veltro
