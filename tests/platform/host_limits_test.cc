#include "loomwire/platform/host_limits.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "loomwire/platform/transport.h"

namespace veltro {
namespace platform {
namespace {

using State = Connection::State;

// Transfers to "http://<host>/", each with its own state, in start order.
class HostLimitsTest : public ::testing::Test {
 protected:
  State& Make(const std::string& host) {
    states_.emplace_back();
    State& state = states_.back();
    state.request.url = *Url::Parse("http://" + host + "/");
    hosts_.push_back(host);
    return state;
  }
  bool Acquire(State& state) {
    return limits_.Acquire(state, hosts_[Index(state)]);
  }
  std::size_t Index(const State& state) const {
    for (std::size_t i = 0; i < states_.size(); ++i)
      if (&states_[i] == &state)
        return i;
    ADD_FAILURE() << "not a state of this test";
    return 0;
  }
  // The indexes Next hands out until it has none.
  std::vector<std::size_t> Drain() {
    std::vector<std::size_t> out;
    while (State* next = limits_.Next())
      out.push_back(Index(*next));
    return out;
  }

  HostLimits limits_;
  std::deque<State> states_;
  std::vector<std::string> hosts_;
};

// Per-host and total limits together: a freed place goes to the earliest
// start that fits, whichever host it is for.
TEST_F(HostLimitsTest, FreedPlacesGoInStartOrderToWhatFits) {
  limits_.SetLimits({2, 3});
  const char* hosts[] = {"a", "a", "a", "b", "a", "b"};
  std::vector<bool> started;
  for (const char* host : hosts)
    started.push_back(Acquire(Make(host)));
  EXPECT_EQ(started,
            (std::vector<bool>{true, true, false, true, false, false}));
  EXPECT_EQ(limits_.Waiting(), 3u);
  EXPECT_TRUE(Drain().empty());

  limits_.Release(states_[0]);  // room in all and for a
  EXPECT_EQ(Drain(), std::vector<std::size_t>{2});
  limits_.Release(states_[3]);  // a is full: b's waiter goes
  EXPECT_EQ(Drain(), std::vector<std::size_t>{5});
  limits_.Release(states_[1]);
  EXPECT_EQ(Drain(), std::vector<std::size_t>{4});
  EXPECT_EQ(limits_.Waiting(), 0u);

  // Raised limits let waiting transfers through at once.
  for (int i = 0; i < 3; ++i)
    EXPECT_FALSE(Acquire(Make("c")));
  limits_.SetLimits({0, 0});
  EXPECT_EQ(Drain(), (std::vector<std::size_t>{6, 7, 8}));
}

// Leaving a long line from anywhere keeps the order of those who stay, and
// a transfer that comes back (a redirect) keeps its place of first start.
TEST_F(HostLimitsTest, LeavingFromAnywhereKeepsTheOrder) {
  limits_.SetLimits({1, 0});
  constexpr std::size_t kCount = 300;
  for (std::size_t i = 0; i < kCount; ++i)
    Acquire(Make("a"));
  ASSERT_EQ(limits_.Waiting(), kCount - 1);
  std::vector<std::size_t> expected;
  for (std::size_t i = kCount - 1; i >= 1; --i) {
    if (i % 3 != 0)
      limits_.Release(states_[i]);  // from the back, two in three
  }
  // One leaves and comes back: the line has it where it was.
  limits_.Release(states_[150]);
  EXPECT_FALSE(Acquire(states_[150]));
  for (std::size_t i = 3; i < kCount; i += 3)
    expected.push_back(i);
  EXPECT_EQ(limits_.Waiting(), expected.size());

  std::vector<std::size_t> order;
  std::size_t running = 0;
  for (std::size_t n = 0; n < kCount && limits_.Waiting() > 0; ++n) {
    limits_.Release(states_[running]);
    std::vector<std::size_t> next = Drain();
    ASSERT_EQ(next.size(), 1u);
    running = next[0];
    order.push_back(running);
  }
  EXPECT_EQ(order, expected);
}

// A host that multiplexes takes streams beyond the per-host count of
// connections, and the total limit, which counts connections to hosts that
// do not, leaves it alone.
TEST_F(HostLimitsTest, AMultiplexingHostTakesStreamsPastTheTotal) {
  limits_.SetLimits({1, 1});
  EXPECT_TRUE(Acquire(Make("h2")));
  EXPECT_FALSE(Acquire(Make("h2")));
  EXPECT_FALSE(Acquire(Make("plain")));
  limits_.SetMultiplexing(states_[0], true);
  EXPECT_EQ(Drain(), std::vector<std::size_t>{1});  // plain: total is full
  for (long i = 2; i < kStreamsPerConnection; ++i)
    EXPECT_TRUE(Acquire(Make("h2")));
  EXPECT_FALSE(Acquire(Make("h2")));  // every stream taken
  limits_.Release(states_[0]);        // the first place counted in the total
  EXPECT_EQ(Drain(), (std::vector<std::size_t>{2, states_.size() - 1}));
}

// What idle hosts showed about multiplexing is kept for the most recently
// used of them only, so that the record does not grow with every host a
// long-lived thread has ever reached.
TEST_F(HostLimitsTest, OnlyRecentlyUsedIdleHostsStayKnownToMultiplex) {
  limits_.SetLimits({1, 0});
  auto use = [this](const std::string& host, bool multiplexes) {
    State& state = Make(host);
    ASSERT_TRUE(Acquire(state));
    if (multiplexes)
      limits_.SetMultiplexing(state, true);
    limits_.Release(state);
  };
  // With one connection per host, a second transfer at once starts only
  // where the host is known to multiplex.
  auto known = [this](const std::string& host) {
    State& first = Make(host);
    State& second = Make(host);
    EXPECT_TRUE(Acquire(first));
    bool started = Acquire(second);
    limits_.Release(second);
    limits_.Release(first);
    return started;
  };
  use("kept", true);
  for (std::size_t i = 1; i < kKeptIdleMultiplexingHosts; ++i)
    use("m" + std::to_string(i), true);
  use("kept", false);  // used again: now the most recent
  use("plain", false);  // never multiplexed: nothing kept of it
  use("last", true);    // one more than are kept: m1 is forgotten

  EXPECT_TRUE(known("kept"));
  EXPECT_TRUE(known("m2"));
  EXPECT_TRUE(known("last"));
  EXPECT_FALSE(known("m1"));
  EXPECT_FALSE(known("plain"));
  EXPECT_EQ(limits_.Waiting(), 0u);
}

}  // namespace
}  // namespace platform
}  // namespace veltro
