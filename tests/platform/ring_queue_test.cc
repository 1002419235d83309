#include "loomwire/platform/ring_queue.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace veltro {
namespace platform {
namespace {

// Values go out in the order they came in while the ring wraps around and
// grows with elements on both sides of its end.
TEST(RingQueueTest, KeepsOrderAcrossWrapAndGrowth) {
  RingQueue<int> queue;
  int next_in = 0;
  int next_out = 0;
  // Uneven bursts: each adds more than it takes, so the head moves round
  // the ring before every growth.
  for (int burst = 0; burst < 40; ++burst) {
    for (int i = 0; i < burst % 7 + 3; ++i)
      queue.emplace_back() = next_in++;
    for (int i = 0; i < burst % 5 + 1 && !queue.empty(); ++i)
      ASSERT_EQ(queue.PopFront(), next_out++);
    ASSERT_EQ(queue.size(), static_cast<std::size_t>(next_in - next_out));
    if (!queue.empty()) {
      EXPECT_EQ(queue.front(), next_out);
      EXPECT_EQ(queue.back(), next_in - 1);
    }
  }
  while (!queue.empty())
    ASSERT_EQ(queue.PopFront(), next_out++);
  EXPECT_EQ(next_out, next_in);
}

// What a taken or removed element held is let go at once, and a slot used
// again starts empty.
TEST(RingQueueTest, TakenSlotsHoldNothing) {
  auto held = std::make_shared<int>(7);
  RingQueue<std::shared_ptr<int>> queue;
  queue.emplace_back() = held;
  queue.emplace_back() = held;
  EXPECT_EQ(held.use_count(), 3);
  std::shared_ptr<int> out = queue.PopFront();
  EXPECT_EQ(held.use_count(), 3);  // one in the queue, one in `out`
  out.reset();
  queue.clear();
  EXPECT_EQ(held.use_count(), 1);
  EXPECT_TRUE(queue.empty());
  for (int i = 0; i < 40; ++i)
    EXPECT_EQ(queue.emplace_back(), nullptr);
}

TEST(RingQueueTest, RemoveIfKeepsTheOthersInOrder) {
  RingQueue<int> queue;
  for (int i = 0; i < 5; ++i)
    queue.emplace_back() = -1;
  for (int i = 0; i < 5; ++i)
    queue.PopFront();  // the head is now inside the ring
  for (int i = 0; i < 30; ++i)
    queue.emplace_back() = i;
  queue.RemoveIf([](int v) { return v % 3 == 0; });
  std::vector<int> left;
  while (!queue.empty())
    left.push_back(queue.PopFront());
  std::vector<int> expected;
  for (int i = 0; i < 30; ++i)
    if (i % 3 != 0)
      expected.push_back(i);
  EXPECT_EQ(left, expected);
}

// A ring grown for a burst past the kept size shrinks back once it runs
// empty, and works as before afterwards.
TEST(RingQueueTest, LargeBurstThenReuse) {
  RingQueue<std::vector<int>> queue;
  const int n = static_cast<int>(RingQueue<int>::kKeptSlots) * 3;
  for (int i = 0; i < n; ++i)
    queue.emplace_back().push_back(i);
  for (int i = 0; i < n; ++i)
    ASSERT_EQ(queue.PopFront(), std::vector<int>{i});
  EXPECT_TRUE(queue.empty());
  queue.emplace_back().push_back(1);
  queue.emplace_back().push_back(2);
  EXPECT_EQ(queue.PopFront(), std::vector<int>{1});
  EXPECT_EQ(queue.PopFront(), std::vector<int>{2});
}

}  // namespace
}  // namespace platform
}  // namespace veltro
