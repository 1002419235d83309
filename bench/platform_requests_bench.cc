// Many small GETs of a 1 KiB file: 10,000 one after the other, and 1,000
// at once on one run loop, the URL loading layer beside a raw libcurl loop
// in the same run, over HTTP and HTTPS.
// Targets: sequential at least 0.9 of raw libcurl's requests per second
// with exactly one connection opened; concurrent at most 1.2 times raw
// libcurl's time.
#include <cstdio>
#include <memory>

#include "bench/platform_bench_support.h"
#include "loomwire/platform/connection.h"
#include "loomwire/platform/transport.h"

namespace loomwire_bench {
namespace {

using namespace veltro::platform;

// Needs to be a multiple of kSlices: a slice sends kSequential / kSlices = 500 requests per side,
// while the printed rates divide by kSequential itself, so a remainder would be counted without
// being sent.
constexpr int kSequential = 10000;
// The sequential runs alternate in slices so that both sides see the same
// machine (other work on it drifts over seconds).
constexpr int kSlices = 20;
constexpr int kConcurrent = 1000;
constexpr int kRounds = 9;

// The counter belongs to the caller, which waits on it through RunLayer, and it must outlive the
// callbacks. Both end callbacks lower it, so a failed transfer ends the wait just as a finished
// one does.
class CountingDelegate : public ConnectionDelegate {
 public:
  explicit CountingDelegate(int* pending) : pending_(pending) {}
  void DidReceiveData(Connection&,
                      const unsigned char*,
                      std::size_t n) override {
    // A body may arrive in several pieces, so the size is summed here and judged only at the end.
    bytes += n;
  }
  void DidFinishLoading(Connection&) override {
    // Stays false after an error, a wrong length or a transfer that never ended, so the callers
    // need to check only this flag.
    ok = bytes == 1024;
    --*pending_;
  }
  void DidFailWithError(Connection&, const Error&) override { --*pending_; }
  std::size_t bytes = 0;
  bool ok = false;

 private:
  int* pending_;
};

// Returns when the counter reaches zero, when RunOnce returns false, or after two minutes. It
// doesn't say which, so callers learn of unfinished transfers from the delegates' ok flags.
void RunLayer(int* pending) {
  auto deadline = Clock::now() + std::chrono::minutes(2);
  while (*pending > 0 && RunLoop::Current().RunOnce(deadline) &&
         Clock::now() < deadline) {
  }
}

// Seconds for `count` requests; `failed` counts transfers without the
// whole body.
double LayerSequential(const UrlRequest& request, int count, int* failed) {
  auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    // A fresh count of one makes RunLayer wait for this request before the next one starts, which
    // is what keeps the run sequential.
    int pending = 1;
    auto delegate = std::make_shared<CountingDelegate>(&pending);
    Connection::Start(request, delegate);
    RunLayer(&pending);
    if (!delegate->ok)
      ++*failed;
  }
  return Seconds(Clock::now() - start);
}

double RawSequential(RawCurl& raw,
                     const std::string& url,
                     int count,
                     int* failed) {
  std::size_t bytes = 0;
  RawCurl::WriteFn write = [&](const char*, std::size_t n) { bytes += n; };
  auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    // The write function holds this variable by reference and is reused for each request, so
    // without the reset the second body would add up to 2048 and count as failed.
    bytes = 0;
    raw.Get(url, &write);
    raw.Run([&](CURL*, CURLcode r) {
      if (r != CURLE_OK || bytes != 1024)
        ++*failed;
    });
  }
  return Seconds(Clock::now() - start);
}

// Seconds for all of them.
double LayerConcurrent(const UrlRequest& request, int* failed) {
  // One counter serves all the delegates, so RunLayer returns once the last of them has ended.
  int pending = kConcurrent;
  std::vector<std::shared_ptr<CountingDelegate>> delegates;
  delegates.reserve(kConcurrent);
  auto start = Clock::now();
  for (int i = 0; i < kConcurrent; ++i) {
    // Kept in the vector so that the ok flags can be read after the clock has stopped.
    delegates.push_back(std::make_shared<CountingDelegate>(&pending));
    Connection::Start(request, delegates.back());
  }
  RunLayer(&pending);
  double seconds = Seconds(Clock::now() - start);
  for (auto& d : delegates)
    if (!d->ok)
      ++*failed;
  return seconds;
}

double RawConcurrent(RawCurl& raw, const std::string& url, int* failed) {
  std::vector<std::size_t> bytes(kConcurrent, 0);
  std::vector<RawCurl::WriteFn> writes;
  writes.reserve(kConcurrent);
  for (int i = 0; i < kConcurrent; ++i)
    writes.push_back(
        [&bytes, i](const char*, std::size_t n) { bytes[i] += n; });
  auto start = Clock::now();
  // The addresses are taken only after the vector is filled, because growing it could move the
  // functions that libcurl's callbacks use.
  for (int i = 0; i < kConcurrent; ++i)
    raw.Get(url, &writes[i]);
  raw.Run([&](CURL*, CURLcode r) {
    if (r != CURLE_OK)
      ++*failed;
  });
  double seconds = Seconds(Clock::now() - start);
  for (std::size_t b : bytes)
    if (b != 1024)
      ++*failed;
  return seconds;
}

void Compare(const char* protocol, const std::string& base) {
  std::string url = base + "/1k";
  UrlRequest request;
  request.url = *Url::Parse(url);
  // From the network each time: the cache would answer a repeated GET.
  request.cache_policy = veltro::platform::kReloadIgnoringCacheData;
  int failed = 0;
  char name[96];

  {
    RawCurl raw;
    // The raw side starts with a new RawCurl, but the transport may have opened connections before
    // this block, so only the difference of two readings counts.
    long layer_before = CurrentTransport().ConnectionsOpened();
    double r = 0, l = 0, rc = 0, lc = 0;
    for (int i = 0; i < kSlices; ++i) {
      double cpu = ThreadCpuSeconds();
      r += RawSequential(raw, url, kSequential / kSlices, &failed);
      // This reading closes the raw side's CPU time and opens the layer's, so each slice adds to
      // both sums without a gap.
      double mid = ThreadCpuSeconds();
      l += LayerSequential(request, kSequential / kSlices, &failed);
      rc += mid - cpu;
      lc += ThreadCpuSeconds() - mid;
    }
    long layer_opened = CurrentTransport().ConnectionsOpened() - layer_before;
    std::snprintf(name, sizeof name, "10,000 sequential 1 KiB GETs, %s",
                  protocol);
    // The ratio of the rates is the inverse of the ratio of the times: with r = 2 s and l = 2.5 s
    // the rates are 5,000 and 4,000 requests per second, and r / l = 0.8 misses the target.
    PrintRatio(name, "req/s", kSequential / r, kSequential / l, r / l,
               "target >= 0.9");
    std::printf(
        "  connections opened for %d requests: raw libcurl %ld, "
        "loomwire %ld (target 1)\n",
        kSequential, raw.connections_opened(), layer_opened);
    // Differences are spread over the requests: 0.5 s more in total is 0.5 / 10,000 * 1e6 = 50 us
    // each.
    std::printf(
        "  added per request: %.2f us wall, %.2f us CPU (raw %.2f us "
        "CPU per request)\n",
        (l - r) / kSequential * 1e6, (lc - rc) / kSequential * 1e6,
        rc / kSequential * 1e6);
  }
  {
    RawCurl raw;
    std::vector<double> r, l;
    for (int i = 0; i < kRounds; ++i) {
      r.push_back(RawConcurrent(raw, url, &failed));
      l.push_back(LayerConcurrent(request, &failed));
    }
    std::snprintf(name, sizeof name, "1,000 concurrent 1 KiB GETs, %s",
                  protocol);
    // These are times, not rates, so the layer goes on top and lower is better: 36 ms against 30
    // ms gives 1.2, just within the target.
    PrintRatio(name, "ms", Median(r) * 1e3, Median(l) * 1e3,
               Median(l) / Median(r), "target <= 1.2");
    double rb = *std::min_element(r.begin(), r.end());
    double lb = *std::min_element(l.begin(), l.end());
    PrintRatio("  best round of each", "ms", rb * 1e3, lb * 1e3, lb / rb,
               "target <= 1.2");
  }
  if (failed)
    std::printf("  %d transfers FAILED\n", failed);
}

}  // namespace
}  // namespace loomwire_bench

int main() {
  using namespace loomwire_bench;
  if (HttpBase().empty()) {
    std::fprintf(stderr, "run through bench/run.sh (needs its nginx)\n");
    return 1;
  }
  std::printf(
      "small GETs: sequential in %d alternating slices, concurrent "
      "median of %d rounds\n",
      kSlices, kRounds);
  Compare("HTTP/1.1", HttpBase());
  Compare("HTTPS (HTTP/2)", HttpsBase());
  return 0;
}
