// The protocol cache: a hit's lookup as the cache grows from 100 to
// 10,000 entries (memory, and the SQLite index with its rows; target:
// flat, 10,000 within 1.5x of 100), and 10,000 sequential GETs of a fresh
// 1 KiB response (bench/run.sh's nginx /1k-cacheable, max-age=3600)
// answered by the cache (policy 0) against the same GETs from nginx over
// loopback (policy 1), whole transfers through Connection and the run loop
// (target: the cache at least 5 times the requests per second).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/collecting_delegate.h"
#include "bench/platform_bench_support.h"
#include "loomwire/platform/cache_transfer.h"
#include "loomwire/platform/clock.h"
#include "loomwire/platform/connection.h"
#include "loomwire/platform/disk_cache_store.h"
#include "loomwire/platform/http_cache.h"
#include "loomwire/platform/memory_cache_store.h"
#include "loomwire/platform/protocol_cache.h"

namespace loomwire_bench {
namespace {

using namespace veltro::platform;

constexpr uint64_t kLimit = uint64_t{1} << 30;
constexpr int kSequential = 10000;
constexpr int kSlices = 20;

std::string TempFolder() {
  char name[] = "/tmp/loomwire-bench-XXXXXX";
  return mkdtemp(name) ? name : "/tmp";
}

std::string Key(int i) {
  return "http://bench.example/item/" + std::to_string(i) + "?x=1";
}

// `count` fresh responses of 1 KiB, stored as the transport stores them;
// made once for each kind and count.
std::shared_ptr<CacheStore> Filled(bool disk, int count) {
  static std::map<std::pair<bool, int>, std::shared_ptr<CacheStore>> made;
  std::shared_ptr<CacheStore>& store = made[{disk, count}];
  if (store)
    return store;
  if (disk)
    store = DiskCacheStore::Open(TempFolder() + "/http-cache", kLimit);
  else
    store = std::make_shared<MemoryCacheStore>(kLimit);
  const std::string body(1024, 'b');
  for (int i = 0; i < count; ++i) {
    CacheRecord r;
    r.key = Key(i);
    r.status = 200;
    r.status_line = "HTTP/1.1 200 OK";
    r.field_lines =
        "Server: nginx\nDate: Mon, 01 Jan 2024 00:00:00 GMT\n"
        "Content-Type: application/octet-stream\nContent-Length: 1024\n"
        "Cache-Control: max-age=3600\nETag: \"65a-400\"\n";
    r.expected_length = 1024;
    r.freshness.response_time = Now();
    r.freshness.lifetime = std::chrono::hours(1);
    r.freshness.has_validator = true;
    auto sink = store->NewBody(kLimit);
    sink->Append(reinterpret_cast<const unsigned char*>(body.data()),
                 body.size());
    store->Put(std::move(r), std::move(sink));
  }
  return store;
}

// One hit as the transport takes it: the request's part in the cache
// (store lookup, Vary, freshness) and its whole body read out.
void BM_CacheHit(benchmark::State& state) {
  const bool disk = state.range(0) != 0;
  const int count = static_cast<int>(state.range(1));
  ProtocolCache::Shared().UseStore(Filled(disk, count), disk);
  SetHttpCacheMaxBytes(kLimit);
  std::vector<UrlRequest> requests;
  for (int i = 0; i < 256; ++i)
    requests.push_back(
        UrlRequest::WithUrl(*Url::Parse(Key((i * 7919) % count))));
  unsigned char buffer[4096];
  std::size_t next = 0;
  for (auto _ : state) {
    std::unique_ptr<CacheTransfer> transfer =
        CacheTransfer::Begin(requests[next++ % requests.size()]);
    if (!transfer || !transfer->Fresh()) {
      state.SkipWithError("not a fresh hit");
      break;
    }
    std::size_t copied = 0;
    transfer->Response(requests[0].url);
    transfer->Body()->Read(0, buffer, sizeof buffer, &copied);
    benchmark::DoNotOptimize(copied);
  }
  state.SetLabel(disk ? "disk" : "memory");
}
BENCHMARK(BM_CacheHit)
    ->ArgNames({"disk", "entries"})
    ->ArgsProduct({{0, 1}, {100, 1000, 10000}});

// Seconds for `count` whole transfers of `request`; `failed` counts those
// without the 1 KiB body or with a response not from where it should be.
double Sequential(const UrlRequest& request, int count, int* failed) {
  const bool cached = request.cache_policy == kUseProtocolCachePolicy;
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    auto delegate = std::make_shared<CollectingDelegate>();
    std::shared_ptr<Connection> connection =
        Connection::Start(request, delegate);
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (!delegate->done && RunLoop::Current().RunOnce(deadline) &&
           Clock::now() < deadline) {
    }
    if (!delegate->ok || delegate->body.size() != 1024 ||
        connection->Info().from_cache != cached)
      ++*failed;
  }
  return Seconds(Clock::now() - start);
}

void CachedAgainstNginx(const char* where, bool disk) {
  if (disk) {
    ProtocolCache::Shared().UseStore(
        DiskCacheStore::Open(TempFolder() + "/http-cache", kLimit), true);
  } else {
    ProtocolCache::Shared().UseStore(std::make_shared<MemoryCacheStore>(kLimit),
                                     false);
  }
  UrlRequest network = UrlRequest::WithUrl(
      *Url::Parse(HttpBase() + "/1k-cacheable"), kReloadIgnoringCacheData);
  UrlRequest cached = network;
  cached.cache_policy = kUseProtocolCachePolicy;
  int failed = 0;
  // The first one stores it; it does not count.
  Sequential(network, 1, &failed);
  int warm = 0;
  Sequential(cached, 1, &warm);
  // Slices alternate so that both sides see the same machine; medians
  // leave out slices another program slowed.
  std::vector<double> n, c;
  for (int slice = 0; slice < kSlices; ++slice) {
    n.push_back(Sequential(network, kSequential / kSlices, &failed));
    c.push_back(Sequential(cached, kSequential / kSlices, &failed));
  }
  const double per_slice = kSequential / kSlices;
  std::printf(
      "10,000 sequential 1 KiB GETs, cache in %s: nginx over loopback "
      "%.0f req/s, from the cache %.0f req/s (slice medians), ratio %.2f "
      "(target >= 5)\n",
      where, per_slice / Median(n), per_slice / Median(c),
      Median(n) / Median(c));
  std::printf("  per request: nginx %.1f us, cache %.1f us\n",
              Median(n) / per_slice * 1e6, Median(c) / per_slice * 1e6);
  if (failed)
    std::printf("  %d transfers FAILED\n", failed);
  std::fflush(stdout);
}

}  // namespace
}  // namespace loomwire_bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (loomwire_bench::HttpBase().empty()) {
    std::printf("cache against nginx: skipped (run through bench/run.sh)\n");
    return 0;
  }
  loomwire_bench::CachedAgainstNginx("memory", false);
  loomwire_bench::CachedAgainstNginx("the cache folder (SQLite)", true);
  return 0;
}
