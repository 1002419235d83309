// The run loop's own logic: sources, timers, nesting. No network.
#include "loomwire/platform/connection.h"

#include <sys/epoll.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "loomwire/platform/event_loop.h"

namespace veltro {
namespace platform {
namespace {

using Clock = RunLoop::Clock;
using std::chrono::milliseconds;

// What epoll reports becomes what libcurl is told; an error or hang-up
// alone leaves libcurl to look at the socket itself.
TEST(RunLoopTest, EpollReadinessBecomesLibcurlBits) {
  // Each case pairs an epoll mask with the exact libcurl mask expected. EPOLLIN | EPOLLERR |
  // EPOLLHUP must give IN and ERR, while EPOLLERR without a readiness bit must give 0: the error
  // bit counts only beside readiness.
  struct Case {
    uint32_t epoll;
    int curl;
  } cases[] = {
      {EPOLLIN, CURL_CSELECT_IN},
      {EPOLLOUT, CURL_CSELECT_OUT},
      {EPOLLIN | EPOLLOUT, CURL_CSELECT_IN | CURL_CSELECT_OUT},
      {EPOLLIN | EPOLLERR | EPOLLHUP, CURL_CSELECT_IN | CURL_CSELECT_ERR},
      {EPOLLOUT | EPOLLERR, CURL_CSELECT_OUT | CURL_CSELECT_ERR},
      {EPOLLERR, 0},
      {EPOLLHUP, 0},
      {EPOLLERR | EPOLLHUP, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CurlSelectBits(c.epoll), c.curl) << std::hex << c.epoll;
}

TEST(RunLoopTest, WithoutSourcesReturnsFalseAtOnce) {
  auto start = Clock::now();
  // With nothing to wait for, the five-second deadline must not be waited out; the 100 ms limit
  // below catches a loop that sleeps until it.
  EXPECT_FALSE(
      RunLoop::Current().RunOnce(Clock::now() + std::chrono::seconds(5)));
  EXPECT_FALSE(RunLoop::Current().RunOnce());  // even with no deadline
  EXPECT_LT(Clock::now() - start, milliseconds(100));
}

TEST(RunLoopTest, TimersFireInDeadlineOrderOncePerTimer) {
  RunLoop& loop = RunLoop::Current();
  std::string order;
  loop.AddTimer(milliseconds(30), [&] { order += 'c'; });
  loop.AddTimer(milliseconds(10), [&] { order += 'a'; });
  loop.AddTimer(milliseconds(20), [&] { order += 'b'; });
  auto start = Clock::now();
  // RunOnce returns false once no source is left, so this drains the loop. The deadline is taken
  // anew on each pass and bounds a single wait, not the whole drain.
  while (loop.RunOnce(Clock::now() + std::chrono::seconds(2))) {
  }
  EXPECT_EQ(order, "abc");
  EXPECT_GE(Clock::now() - start, milliseconds(30));
  EXPECT_FALSE(loop.HasSources());
}

TEST(RunLoopTest, CancelledTimerNeverFires) {
  RunLoop& loop = RunLoop::Current();
  bool fired = false;
  auto id = loop.AddTimer(milliseconds(5), [&] { fired = true; });
  EXPECT_TRUE(loop.HasSources());
  EXPECT_TRUE(loop.CancelTimer(id));
  // The first cancel removed the timer, so a second one with the same id finds nothing and returns
  // false.
  EXPECT_FALSE(loop.CancelTimer(id));
  EXPECT_FALSE(loop.HasSources());
  EXPECT_FALSE(loop.RunOnce(Clock::now() + milliseconds(50)));
  EXPECT_FALSE(fired);
}

TEST(RunLoopTest, DeadlineBeforeTheTimerReturnsWithoutFiring) {
  RunLoop& loop = RunLoop::Current();
  bool fired = false;
  auto id = loop.AddTimer(std::chrono::seconds(10), [&] { fired = true; });
  auto start = Clock::now();
  // True does not mean that something fired: the ten-second timer is still pending when the
  // deadline ends the wait.
  EXPECT_TRUE(loop.RunOnce(Clock::now() + milliseconds(20)));
  auto waited = Clock::now() - start;
  EXPECT_FALSE(fired);
  EXPECT_GE(waited, milliseconds(20));
  EXPECT_LT(waited, milliseconds(500));
  // The loop belongs to the thread, and other tests use it too. A timer left behind would count as
  // a source there, and its callback refers to a local of this test.
  loop.CancelTimer(id);
}

TEST(RunLoopTest, OneRunDeliversAtLeastOneTimerThenReturns) {
  RunLoop& loop = RunLoop::Current();
  int fired = 0;
  loop.AddTimer(milliseconds(1), [&] { ++fired; });
  auto far = loop.AddTimer(std::chrono::hours(1), [&] { ++fired; });
  // No deadline is given, so the 1 ms timer has to end this call; a loop that ran until it was
  // empty would wait an hour.
  EXPECT_TRUE(loop.RunOnce());
  EXPECT_EQ(fired, 1);
  EXPECT_TRUE(loop.HasSources());  // the far timer is still there
  loop.CancelTimer(far);
}

TEST(RunLoopTest, TimerCallbacksMayNestAndAddTimers) {
  RunLoop& loop = RunLoop::Current();
  std::vector<std::string> log;
  loop.AddTimer(milliseconds(1), [&] {
    log.push_back("outer");
    // A zero-delay timer added here fires in the nested run, not in the
    // pass that is running.
    loop.AddTimer(milliseconds(0), [&] { log.push_back("inner"); });
    // This runs the loop from inside one of its own callbacks. "inner" is logged before the call
    // returns, which puts "outer done" last.
    loop.RunOnce(Clock::now() + std::chrono::seconds(1));
    log.push_back("outer done");
  });
  while (loop.RunOnce(Clock::now() + std::chrono::seconds(2))) {
  }
  EXPECT_EQ(log, (std::vector<std::string>{"outer", "inner", "outer done"}));
}

TEST(RunLoopTest, EachThreadHasItsOwnLoop) {
  RunLoop* main_loop = &RunLoop::Current();
  RunLoop* other = nullptr;
  bool other_had_sources = true;
  // A source in this thread's loop would reveal a shared loop: the other thread would then find
  // HasSources true.
  auto id = main_loop->AddTimer(std::chrono::hours(1), [] {});
  std::thread([&] {
    other = &RunLoop::Current();
    other_had_sources = other->HasSources();
  }).join();
  main_loop->CancelTimer(id);
  EXPECT_NE(other, main_loop);
  EXPECT_FALSE(other_had_sources);
}

TEST(RunLoopTest, ErrorDescriptionsAreFixed) {
  EXPECT_EQ(Error::FromCode(ErrorCode::kTimedOut).description,
            "The request timed out.");
  EXPECT_EQ(Error::FromCode(ErrorCode::kCannotFindHost).description,
            "A server with the specified hostname could not be found.");
  EXPECT_EQ(Error::FromCode(ErrorCode::kSecureConnectionFailed).description,
            "An SSL error has occurred and a secure connection to the server "
            "cannot be made.");
}

}  // namespace
}  // namespace platform
}  // namespace veltro
