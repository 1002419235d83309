// The run loop served through its descriptor, as a host main loop does:
// poll() for readability, then ServePending, never RunOnce. Readiness is
// level-triggered: readable while work is ready, quiet after a serve that
// leaves none.
#include <poll.h>
#include <time.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "loomwire/platform/connection.h"
#include "tests/platform/connection_support.h"

namespace loomwire_test {
namespace {

using Clock = RunLoop::Clock;
using std::chrono::milliseconds;

const TestServer& Server() {
  return TestServer::Get();
}

bool Readable(int fd, int timeout_ms = 0) {
  pollfd watched{fd, POLLIN, 0};
  return ::poll(&watched, 1, timeout_ms) == 1 && (watched.revents & POLLIN);
}

// Waits on the descriptor and serves, until `done` or the time is up.
// Returns how many serves it took.
int ServeUntil(const std::function<bool()>& done,
               milliseconds limit = milliseconds(20000)) {
  RunLoop& loop = RunLoop::Current();
  int fd = loop.FileDescriptor();
  auto deadline = Clock::now() + limit;
  int serves = 0;
  while (!done() && Clock::now() < deadline) {
    auto left =
        std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (Readable(fd, static_cast<int>(left.count()) + 1)) {
      loop.ServePending();
      ++serves;
    }
  }
  return serves;
}

TEST(RunLoopDescriptorTest, TimersMakeItReadableAtTheirDeadlineOnly) {
  RunLoop& loop = RunLoop::Current();
  int fd = loop.FileDescriptor();
  ASSERT_GE(fd, 0);
  EXPECT_EQ(loop.FileDescriptor(), fd);
  EXPECT_FALSE(Readable(fd));

  std::string fired;
  auto start = Clock::now();
  loop.AddTimer(milliseconds(40), [&] { fired += 'a'; });
  EXPECT_FALSE(Readable(fd));
  ASSERT_TRUE(Readable(fd, 2000));
  EXPECT_GE(Clock::now() - start, milliseconds(40));
  EXPECT_TRUE(Readable(fd));  // level: still readable until served
  EXPECT_TRUE(loop.ServePending());
  EXPECT_EQ(fired, "a");
  EXPECT_FALSE(Readable(fd));
  EXPECT_FALSE(loop.HasSources());

  // An earlier timer added after a later one wakes the descriptor first.
  auto far = loop.AddTimer(std::chrono::seconds(30), [&] { fired += 'x'; });
  start = Clock::now();
  loop.AddTimer(milliseconds(20), [&] { fired += 'b'; });
  ASSERT_TRUE(Readable(fd, 2000));
  EXPECT_LT(Clock::now() - start, milliseconds(1000));
  EXPECT_TRUE(loop.ServePending());
  EXPECT_EQ(fired, "ab");
  EXPECT_FALSE(Readable(fd));
  EXPECT_TRUE(loop.CancelTimer(far));

  // A cancelled timer may still wake it once; a serve then finds nothing
  // and it goes quiet.
  loop.CancelTimer(loop.AddTimer(milliseconds(10), [&] { fired += 'y'; }));
  Readable(fd, 50);
  EXPECT_FALSE(loop.ServePending());
  EXPECT_FALSE(Readable(fd));
  EXPECT_EQ(fired, "ab");
}

TEST(RunLoopDescriptorTest, WorkMadeReadyDuringAServeKeepsItReadable) {
  RunLoop& loop = RunLoop::Current();
  int fd = loop.FileDescriptor();
  std::string fired;
  // A zero-delay timer added by a timer waits for the next serve.
  loop.AddTimer(milliseconds(0), [&] {
    fired += 'a';
    loop.AddTimer(milliseconds(0), [&] { fired += 'b'; });
  });
  ASSERT_TRUE(Readable(fd, 1000));
  EXPECT_TRUE(loop.ServePending());
  EXPECT_EQ(fired, "a");
  EXPECT_TRUE(Readable(fd));
  EXPECT_TRUE(loop.ServePending());
  EXPECT_EQ(fired, "ab");
  EXPECT_FALSE(Readable(fd));

  // RunOnce on the same loop leaves the descriptor as true as a serve does.
  loop.AddTimer(milliseconds(0), [&] {
    fired += 'c';
    loop.AddTimer(milliseconds(0), [&] { fired += 'd'; });
  });
  EXPECT_TRUE(loop.RunOnce(Clock::now() + milliseconds(1000)));
  EXPECT_EQ(fired, "abc");
  EXPECT_TRUE(Readable(fd));
  EXPECT_TRUE(loop.ServePending());
  EXPECT_EQ(fired, "abcd");
  EXPECT_FALSE(Readable(fd));
}

TEST(RunLoopDescriptorTest, QueuedEventsWithoutASocketMakeItReadable) {
  ASSERT_TRUE(Server().Available());
  RunLoop& loop = RunLoop::Current();
  int fd = loop.FileDescriptor();
  EXPECT_FALSE(Readable(fd));

  // Starting queues the first event; no socket exists yet.
  auto first = std::make_shared<Recorder>();
  auto second = std::make_shared<Recorder>();
  std::shared_ptr<Connection> next;
  bool readable_after_finish = false;
  first->on_finish = [&](Connection&) {
    next =
        Connection::Start(RequestFor(Server().HttpUrl("/bytes?n=10")), second);
  };
  auto connection =
      Connection::Start(RequestFor(Server().HttpUrl("/bytes?n=5")), first);
  ASSERT_TRUE(connection);
  EXPECT_TRUE(Readable(fd));

  // The event the finish handler queued waits, with no socket ready for
  // it, and keeps the descriptor readable by itself.
  ServeUntil([&] { return first->done; });
  readable_after_finish = Readable(fd);
  EXPECT_TRUE(readable_after_finish);
  ServeUntil([&] { return second->done; });
  EXPECT_EQ(first->body, Pattern(5));
  EXPECT_EQ(second->body, Pattern(10));
  EXPECT_EQ(second->events.back(), "finish");
  EXPECT_FALSE(Readable(fd));
}

TEST(RunLoopDescriptorTest, TransfersDrivenOnlyByTheDescriptorComplete) {
  ASSERT_TRUE(Server().Available());
  RunLoop& loop = RunLoop::Current();
  int fd = loop.FileDescriptor();
  // Sizes around the empty body, one piece, and bodies that pause libcurl
  // while the queue is full; chunked and with a length.
  const std::vector<std::string> queries = {
      "n=0",       "n=1",           "n=65536&chunked=1",   "n=100000",
      "n=3000000", "n=777&chunk=7", "n=2000000&chunked=1",
  };
  struct Transfer {
    std::size_t size;
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::shared_ptr<Connection> connection;
  };
  std::vector<Transfer> transfers;
  for (int round = 0; round < 3; ++round) {
    for (const std::string& query : queries) {
      Transfer t;
      t.size = std::stoul(query.substr(2));
      t.connection = Connection::Start(
          RequestFor(Server().HttpUrl("/bytes?" + query)), t.recorder);
      ASSERT_TRUE(t.connection);
      transfers.push_back(std::move(t));
    }
  }
  ServeUntil([&] {
    for (const Transfer& t : transfers) {
      if (!t.recorder->done)
        return false;
    }
    return true;
  });
  for (const Transfer& t : transfers) {
    ASSERT_TRUE(t.recorder->done) << t.size;
    EXPECT_EQ(t.recorder->events.back(), "finish") << t.size;
    EXPECT_EQ(t.recorder->body, Pattern(t.size)) << t.size;
  }
  EXPECT_FALSE(loop.HasSources());
  EXPECT_FALSE(Readable(fd));
}

TEST(RunLoopDescriptorTest, IdleTimeOutFiresThroughTheDescriptor) {
  ASSERT_TRUE(Server().Available());
  auto recorder = std::make_shared<Recorder>();
  auto start = Clock::now();
  auto connection = Connection::Start(
      RequestFor(Server().HttpUrl("/stall?after=10&seconds=5"), 0.5), recorder);
  ServeUntil([&] { return recorder->done; }, milliseconds(4000));
  EXPECT_EQ(recorder->events.back(), "fail The request timed out.");
  EXPECT_LT(Clock::now() - start, milliseconds(2000));
  EXPECT_FALSE(Readable(RunLoop::Current().FileDescriptor()));
}

TEST(RunLoopDescriptorTest, SynchronousWaitNestedInAServedEvent) {
  ASSERT_TRUE(Server().Available());
  int fd = RunLoop::Current().FileDescriptor();
  auto outer = std::make_shared<Recorder>();
  auto inner = std::make_shared<Recorder>();
  std::shared_ptr<Connection> inner_connection;
  outer->on_response = [&](Connection&) {
    // A synchronous transfer inside a served event runs RunOnce itself.
    inner_connection =
        Load(RequestFor(Server().HttpUrl("/bytes?n=50000")), inner);
  };
  auto connection = Connection::Start(
      RequestFor(Server().HttpUrl("/bytes?n=1000000")), outer);
  ServeUntil([&] { return outer->done; });
  EXPECT_EQ(inner->events.back(), "finish");
  EXPECT_EQ(inner->body, Pattern(50000));
  EXPECT_EQ(outer->events.back(), "finish");
  EXPECT_EQ(outer->body, Pattern(1000000));
  EXPECT_FALSE(Readable(fd));
}

double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}

// The descriptor's parts may be ready for work that turns out to be gone
// (a timer or a connection cancelled outside any pass); RunOnce's waits
// on the same set must still sleep, not spin.
TEST(RunLoopDescriptorTest, RunOnceWaitsWithoutSpinningOnStaleReadiness) {
  ASSERT_TRUE(Server().Available());
  RunLoop& loop = RunLoop::Current();
  int fd = loop.FileDescriptor();
  const std::vector<std::function<void()>> make_stale = {
      [&] { loop.CancelTimer(loop.AddTimer(milliseconds(20), [] {})); },
      [&] {
        auto c = Connection::Start(RequestFor(Server().HttpUrl("/bytes?n=1")),
                                   std::make_shared<Recorder>());
        c->Cancel();
      },
  };
  for (std::size_t i = 0; i < make_stale.size(); ++i) {
    make_stale[i]();
    bool fired = false;
    loop.AddTimer(milliseconds(300), [&] { fired = true; });
    auto start = Clock::now();
    double cpu = ThreadCpuSeconds();
    EXPECT_TRUE(loop.RunOnce(Clock::now() + milliseconds(2000)));
    double wall = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_TRUE(fired) << i;
    EXPECT_GE(wall, 0.29) << i;
    EXPECT_LT(ThreadCpuSeconds() - cpu, wall / 4) << i;
    EXPECT_FALSE(Readable(fd)) << i;
  }
}

}  // namespace
}  // namespace loomwire_test
