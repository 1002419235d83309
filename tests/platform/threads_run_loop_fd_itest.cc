// Each thread's run loop has a descriptor of its own: threads serving their
// loops through poll() and ServePending at the same time neither see nor
// serve each other's work. Under the tsan preset any data race fails.
#include <poll.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "loomwire/platform/connection.h"
#include "tests/platform/connection_support.h"

namespace loomwire_test {
namespace {

using Clock = RunLoop::Clock;

constexpr int kThreads = 4;
constexpr int kTransfersPerThread = 6;

struct Outcome {
  int fd = -1;
  int finished = 0;
  bool quiet_at_end = false;
};

void ServeOwnLoop(const std::string& base,
                  int index,
                  std::atomic<int>* ready,
                  Outcome* outcome) {
  RunLoop& loop = RunLoop::Current();
  outcome->fd = loop.FileDescriptor();
  // Every loop is alive before any starts work, so no descriptor number is
  // closed and reused meanwhile.
  ++*ready;
  for (int i = 0; i < 10000 && *ready < kThreads; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::vector<std::shared_ptr<Recorder>> recorders;
  std::vector<std::shared_ptr<Connection>> connections;
  for (int i = 0; i < kTransfersPerThread; ++i) {
    auto recorder = std::make_shared<Recorder>();
    std::size_t size = static_cast<std::size_t>(index * 100000 + i * 7919);
    connections.push_back(Connection::Start(
        RequestFor(base + "/bytes?n=" + std::to_string(size)), recorder));
    recorders.push_back(recorder);
  }
  auto deadline = Clock::now() + std::chrono::seconds(30);
  auto all_done = [&] {
    for (const auto& r : recorders) {
      if (!r->done)
        return false;
    }
    return true;
  };
  while (!all_done() && Clock::now() < deadline) {
    pollfd watched{outcome->fd, POLLIN, 0};
    if (::poll(&watched, 1, 1000) == 1)
      loop.ServePending();
  }
  for (int i = 0; i < kTransfersPerThread; ++i) {
    std::size_t size = static_cast<std::size_t>(index * 100000 + i * 7919);
    if (recorders[i]->done && recorders[i]->events.back() == "finish" &&
        recorders[i]->body == Pattern(size))
      ++outcome->finished;
  }
  pollfd watched{outcome->fd, POLLIN, 0};
  outcome->quiet_at_end = ::poll(&watched, 1, 0) == 0;
}

TEST(RunLoopDescriptorThreadsTest, EachThreadServesItsOwnLoop) {
  ASSERT_TRUE(TestServer::Get().Available());
  std::string base = TestServer::Get().HttpUrl("");
  std::vector<Outcome> outcomes(kThreads);
  std::vector<std::thread> threads;
  std::atomic<int> ready{0};
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back(ServeOwnLoop, base, t, &ready, &outcomes[t]);
  for (std::thread& thread : threads)
    thread.join();
  std::set<int> descriptors;
  for (const Outcome& outcome : outcomes) {
    EXPECT_GE(outcome.fd, 0);
    descriptors.insert(outcome.fd);
    EXPECT_EQ(outcome.finished, kTransfersPerThread);
    EXPECT_TRUE(outcome.quiet_at_end);
  }
  EXPECT_EQ(descriptors.size(), static_cast<std::size_t>(kThreads));
}

}  // namespace
}  // namespace loomwire_test
