#include "loomwire/platform/easy_pool.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace veltro {
namespace platform {
namespace {

TEST(EasyPoolBufferTest, SizeFollowsTheAnnouncedBodyInPowersOfTwo) {
  EasyPool pool(nullptr, nullptr);
  struct Case {
    std::size_t n;
    int64_t expected;
    std::size_t capacity;
  } cases[] = {
      {10, 1, 512},                         // at least the smallest size
      {10, 1024, 1024},                     // exactly a size
      {10, 1025, 2048},                     // the next one up
      {10, -1, kCoalesceBytes},             // unknown: full size
      {10, 1 << 30, kCoalesceBytes},        // more than full size to come
      {3000, 0, 4096},                      // what is in hand decides
      {kCoalesceBytes + 1, 0, kCoalesceBytes + 1},  // bigger: as asked
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.n);
    Chunk chunk = pool.TakeBuffer(c.n, c.expected);
    EXPECT_EQ(chunk.capacity, c.capacity);
    EXPECT_EQ(chunk.size, 0u);
    ASSERT_NE(chunk.bytes, nullptr);
    pool.ReturnBuffer(std::move(chunk));
  }
}

TEST(EasyPoolBufferTest, BuffersComeBackBySizeUpToABoundInAll) {
  EasyPool pool(nullptr, nullptr);
  Chunk small = pool.TakeBuffer(100, 100);
  small.size = 100;
  const unsigned char* small_bytes = small.bytes.get();
  pool.ReturnBuffer(std::move(small));
  // A larger size does not get the small buffer; its own size does, empty.
  Chunk larger = pool.TakeBuffer(100, 2000);
  EXPECT_NE(larger.bytes.get(), small_bytes);
  Chunk again = pool.TakeBuffer(100, 300);
  EXPECT_EQ(again.bytes.get(), small_bytes);
  EXPECT_EQ(again.size, 0u);

  // Given back by the hundred, full-size buffers are kept only up to a
  // bound; each one taken again leaves the kept ones.
  pool.ReturnBuffer(std::move(again));
  pool.ReturnBuffer(std::move(larger));
  std::vector<Chunk> full;
  for (int i = 0; i < 100; ++i)
    full.push_back(pool.TakeBuffer(1, -1));
  for (Chunk& chunk : full)
    pool.ReturnBuffer(std::move(chunk));
  const std::size_t kept = pool.KeptBufferBytes();
  EXPECT_GE(kept, std::size_t{2} << 20);
  EXPECT_LE(kept, std::size_t{4} << 20);
  Chunk taken = pool.TakeBuffer(1, -1);
  EXPECT_EQ(pool.KeptBufferBytes(), kept - kCoalesceBytes);
}

}  // namespace
}  // namespace platform
}  // namespace veltro
