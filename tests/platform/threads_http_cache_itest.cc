// Eight threads share the protocol cache, each on its own run loop: they
// store, serve, revalidate and evict the same few responses at once while
// another thread changes the limit and reads the figures. Under the tsan
// preset any data race fails the test.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "loomwire/platform/disk_cache_store.h"
#include "loomwire/platform/http_cache.h"
#include "loomwire/platform/protocol_cache.h"
#include "tests/platform/connection_support.h"

namespace loomwire_test {
namespace {

using veltro::platform::DiskCacheStore;
using veltro::platform::ProtocolCache;

// Sends 8 times 15 loads through one shared cache, spread over four URLs that each exercise a
// different caching rule. Each load is checked for status and body, and counted as a failure or,
// if the cache answered, as a hit. The settings thread runs beside them until it is stopped or has
// made its 200 changes.
constexpr int kThreads = 8;
constexpr int kRounds = 15;

TEST(ThreadsHttpCacheTest, ThreadsShareOneCache) {
  const TestServer& server = TestServer::Get();
  ASSERT_TRUE(server.Available());
  TempDir dir;
  auto store = DiskCacheStore::Open(dir.File("http-cache"), 64 << 20);
  ASSERT_TRUE(store);
  // The shared cache takes over the store here, before any thread starts.
  ProtocolCache::Shared().UseStore(std::move(store), true);
  veltro::platform::SetHttpCacheMaxBytes(uint64_t{64} << 20);

  const std::string key = TestServer::NewLogKey();
  struct Target {
    std::string url;
    std::string expected_prefix;
  };
  // The four differ in what the cache must do: keep a small body, keep a large one, revalidate by
  // ETag because max-age is 0, and keep variants by the X-N request header.
  const std::vector<Target> targets = {
      {server.HttpUrl("/cache?key=" + key + "a&cc=max-age%3D60"), "response "},
      {server.HttpUrl("/cache?key=" + key + "b&cc=max-age%3D60&n=100000"),
       Pattern(100000)},
      {server.HttpUrl("/cache?key=" + key + "c&cc=max-age%3D0&etag=%22e%22"),
       "response "},
      {server.HttpUrl("/cache?key=" + key +
                      "d&cc=max-age%3D60&vary=X-N&echo=X-N"),
       "response "},
  };
  std::atomic<int> failures{0};
  std::atomic<int> from_cache{0};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        // Threads start at different targets and move on together: thread 3 in round 2 takes (3 +
        // 2) % 4 = 1.
        const Target& target = targets[(t + round) % targets.size()];
        UrlRequest request = RequestFor(target.url);
        // Even and odd threads send different values, so the varying target has two variants in
        // use at once.
        request.SetValue("X-N", std::to_string(t % 2));
        auto recorder = std::make_shared<Recorder>();
        Load(request, recorder);
        // The order matters: a load without a response stops here before its status or body is
        // looked at.
        if (!recorder->done || !recorder->response ||
            recorder->response->StatusCode() != 200 ||
            recorder->body.compare(0, target.expected_prefix.size(),
                                   target.expected_prefix) != 0)
          ++failures;
        else if (recorder->response->FromCache())
          ++from_cache;
      }
    });
  }
  std::thread settings([&] {
    for (int i = 0; i < 200 && !stop; ++i) {
      // The low limit of 2000000 bytes alternates with 64 MiB, so the limit shrinks and grows
      // while responses are in use.
      veltro::platform::SetHttpCacheMaxBytes(i % 2 ? (uint64_t{64} << 20)
                                                   : 2000000);
      veltro::platform::GetHttpCacheStats();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  for (auto& thread : threads)
    thread.join();
  stop = true;
  settings.join();
  EXPECT_EQ(failures, 0);
  EXPECT_GT(from_cache, 0);
}

}  // namespace
}  // namespace loomwire_test
