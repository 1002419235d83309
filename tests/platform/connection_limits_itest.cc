// The run loop's connection limits against the local test server (HTTP/1.1
// only): concurrent transfers to one host share a few connections, the
// ones beyond the limit wait in order, and waiting is no idle time.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "loomwire/platform/transport.h"
#include "tests/platform/connection_support.h"
#include "tests/support/test_server.h"

namespace loomwire_test {
namespace {

using veltro::platform::ConnectionLimits;
using veltro::platform::CurrentTransport;

class ConnectionLimitsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server().Available()) << "test server not running";
    saved_ = RunLoop::Current().GetConnectionLimits();
  }
  void TearDown() override { RunLoop::Current().SetConnectionLimits(saved_); }
  static const TestServer& server() { return TestServer::Get(); }

  // Starts every request at once and runs the loop until all have ended.
  static std::vector<std::shared_ptr<Recorder>> LoadAll(
      const std::vector<UrlRequest>& requests) {
    std::vector<std::shared_ptr<Recorder>> recorders;
    std::vector<std::shared_ptr<Connection>> connections;
    for (const UrlRequest& request : requests) {
      recorders.push_back(std::make_shared<Recorder>());
      connections.push_back(Connection::Start(request, recorders.back()));
    }
    RunUntil([&recorders] {
      for (const auto& r : recorders) {
        if (!r->done)
          return false;
      }
      return true;
    });
    return recorders;
  }

 private:
  ConnectionLimits saved_;
};

TEST_F(ConnectionLimitsTest, DefaultsAreSixPerHostAndTwoHundredFiftySix) {
  ConnectionLimits limits = RunLoop::Current().GetConnectionLimits();
  EXPECT_EQ(limits.per_host, 6);
  EXPECT_EQ(limits.total, 256);
}

// Twenty transfers started at once: no more connections are opened than
// the limit that binds. Each case runs on a thread of its own, so its run
// loop starts without connections and with the default limits.
TEST_F(ConnectionLimitsTest, ConcurrentTransfersShareTheLimitedConnections) {
  struct Case {
    ConnectionLimits limits;
    std::size_t most;
  };
  const Case cases[] = {
      {{6, 256}, 6}, {{3, 256}, 3}, {{6, 2}, 2}, {{0, 0}, 20}};
  for (const Case& c : cases) {
    std::set<std::string> ids;
    long opened = -1;
    std::vector<std::string> ends;
    std::thread worker([&] {
      RunLoop::Current().SetConnectionLimits(c.limits);
      std::vector<UrlRequest> requests(20,
                                       RequestFor(server().HttpUrl("/conn")));
      for (const auto& r : LoadAll(requests)) {
        ends.push_back(r->events.back());
        ids.insert(r->body);
      }
      opened = CurrentTransport().ConnectionsOpened();
    });
    worker.join();
    SCOPED_TRACE("limits " + std::to_string(c.limits.per_host) + "/" +
                 std::to_string(c.limits.total));
    EXPECT_EQ(ends, std::vector<std::string>(20, "finish"));
    EXPECT_LE(ids.size(), c.most);
    EXPECT_GE(opened, 1);
    EXPECT_LE(opened, static_cast<long>(c.most));
  }
}

// With one connection per host, transfers run one after the other in the
// order they were started.
TEST_F(ConnectionLimitsTest, WaitingTransfersStartInOrder) {
  RunLoop::Current().SetConnectionLimits({1, 256});
  std::vector<UrlRequest> requests;
  for (int i = 0; i < 8; ++i)
    requests.push_back(
        RequestFor(server().HttpUrl("/echo?i=" + std::to_string(i))));
  std::vector<int> finished;
  std::vector<std::shared_ptr<Recorder>> recorders;
  std::vector<std::shared_ptr<Connection>> connections;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    recorders.push_back(std::make_shared<Recorder>());
    recorders.back()->on_finish = [&finished, i](Connection&) {
      finished.push_back(static_cast<int>(i));
    };
    connections.push_back(Connection::Start(requests[i], recorders.back()));
  }
  // One cancelled while it waits leaves the line without holding it up.
  connections[3]->Cancel();
  RunUntil([&] { return finished.size() == requests.size() - 1; });
  EXPECT_EQ(finished, (std::vector<int>{0, 1, 2, 4, 5, 6, 7}));
  EXPECT_TRUE(recorders[3]->events.size() <= 1);
}

// A transfer with a short idle time-out waits behind slow ones longer than
// that time-out, then loads; a stalled transfer still times out.
TEST_F(ConnectionLimitsTest, WaitingForAConnectionIsNoIdleTime) {
  RunLoop::Current().SetConnectionLimits({1, 256});
  // About 1.2 s each, with steady progress.
  UrlRequest slow =
      RequestFor(server().HttpUrl("/slow?n=1200&chunk=100&interval_ms=100"));
  UrlRequest quick = RequestFor(server().HttpUrl("/bytes?n=10"), 0.5);
  UrlRequest stalled =
      RequestFor(server().HttpUrl("/stall?after=10&seconds=5"), 0.5);
  auto recorders = LoadAll({slow, slow, quick, stalled});
  EXPECT_EQ(recorders[0]->events.back(), "finish");
  EXPECT_EQ(recorders[1]->events.back(), "finish");
  EXPECT_EQ(recorders[2]->events.back(), "finish");
  EXPECT_EQ(recorders[2]->body, "abcdefghij");
  EXPECT_EQ(recorders[3]->events.back(), "fail The request timed out.");
}

}  // namespace
}  // namespace loomwire_test
