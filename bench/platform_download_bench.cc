// A 1 GiB download into a buffer reserved from the expected length: the
// URL loading layer beside a raw libcurl loop, over HTTP and HTTPS, in one
// run. Target: the layer reaches at least 0.9 of raw libcurl's throughput.
#include <cstdio>
#include <memory>

#include "bench/platform_bench_support.h"
#include "loomwire/platform/connection.h"

namespace loomwire_bench {
namespace {

using namespace veltro::platform;

constexpr std::size_t kSize = std::size_t{1} << 30;
constexpr int kRounds = 5;

// CPU time of this thread in the last download: steadier than the wall
// clock on a machine that other work shares.
double last_cpu = 0;

// Returns GB/s, or 0 when the transfer did not deliver the whole body.
double RawDownload(RawCurl& raw, const std::string& url, long buffer_size) {
  Sink sink;
  CURL* easy = nullptr;
  bool reserved = false;
  RawCurl::WriteFn write = [&](const char* p, std::size_t n) {
    if (!reserved) {
      curl_off_t length = -1;
      curl_easy_getinfo(easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
      sink.Reserve(length > 0 ? static_cast<std::size_t>(length) : kSize);
      reserved = true;
    }
    sink.Append(p, n);
  };
  double cpu = ThreadCpuSeconds();
  auto start = Clock::now();
  easy = raw.Get(url, &write);
  if (buffer_size)
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, buffer_size);
  CURLcode result = CURLE_OK;
  raw.Run([&](CURL*, CURLcode r) { result = r; });
  double seconds = Seconds(Clock::now() - start);
  last_cpu = ThreadCpuSeconds() - cpu;
  if (result != CURLE_OK || sink.size() != kSize || sink.overflow())
    return 0;
  return kSize / seconds / 1e9;
}

class SinkDelegate : public ConnectionDelegate {
 public:
  void DidReceiveResponse(Connection&, HttpResponsePtr response) override {
    int64_t length = response->ExpectedContentLength();
    sink.Reserve(length > 0 ? static_cast<std::size_t>(length) : kSize);
  }
  void DidReceiveData(Connection&,
                      const unsigned char* p,
                      std::size_t n) override {
    sink.Append(p, n);
  }
  void DidFinishLoading(Connection&) override { done = finished = true; }
  void DidFailWithError(Connection&, const Error& e) override {
    std::fprintf(stderr, "download failed: %s\n", e.description.c_str());
    done = true;
  }
  Sink sink;
  bool done = false;
  bool finished = false;
};

double LayerDownload(const std::string& url) {
  auto delegate = std::make_shared<SinkDelegate>();
  UrlRequest request;
  request.url = *Url::Parse(url);
  // From the network each time: the cache would answer a repeated GET.
  request.cache_policy = veltro::platform::kReloadIgnoringCacheData;
  double cpu = ThreadCpuSeconds();
  auto start = Clock::now();
  auto connection = Connection::Start(request, delegate);
  auto deadline = Clock::now() + std::chrono::minutes(2);
  while (!delegate->done && RunLoop::Current().RunOnce(deadline) &&
         Clock::now() < deadline) {
  }
  double seconds = Seconds(Clock::now() - start);
  last_cpu = ThreadCpuSeconds() - cpu;
  if (!delegate->finished || delegate->sink.size() != kSize)
    return 0;
  return kSize / seconds / 1e9;
}

// The layer reads with a 64 KiB buffer; raw libcurl runs with its default
// (16 KiB) and, for reference, with the same 64 KiB.
void Compare(const char* name, const std::string& base) {
  RawCurl raw;
  std::vector<double> raw_rates, raw64_rates, layer_rates;
  std::vector<double> raw_cpu, raw64_cpu, layer_cpu;
  // One untimed transfer each first (connections, page cache), then
  // alternate so that all see the same machine state.
  RawDownload(raw, base + "/1g", 0);
  LayerDownload(base + "/1g");
  for (int i = 0; i < kRounds; ++i) {
    raw_rates.push_back(RawDownload(raw, base + "/1g", 0));
    raw_cpu.push_back(last_cpu);
    raw64_rates.push_back(RawDownload(raw, base + "/1g", 64 * 1024));
    raw64_cpu.push_back(last_cpu);
    layer_rates.push_back(LayerDownload(base + "/1g"));
    layer_cpu.push_back(last_cpu);
  }
  double r = Median(raw_rates), r64 = Median(raw64_rates);
  double l = Median(layer_rates);
  PrintRatio(name, "GB/s", r, l, r > 0 ? l / r : 0, "target >= 0.9");
  // Other work on a shared machine only ever slows a run down, so the best
  // round of each is the steadier comparison.
  double rb = *std::max_element(raw_rates.begin(), raw_rates.end());
  double lb = *std::max_element(layer_rates.begin(), layer_rates.end());
  PrintRatio("  best round of each", "GB/s", rb, lb, rb > 0 ? lb / rb : 0,
             "target >= 0.9");
  PrintRatio("  median, raw with a 64 KiB buffer too", "GB/s", r64, l,
             r64 > 0 ? l / r64 : 0, "reference");
  double rc = Median(raw_cpu), lc = Median(layer_cpu);
  PrintRatio("  CPU seconds per GiB (median)", "s", rc, lc,
             rc > 0 ? lc / rc : 0, "lower is better");
  // With the CPU seconds of each round: a slow round that costs more CPU
  // for the same bytes was slowed by the machine (memory), not by waiting.
  std::printf("  every round, GB/s (CPU s):");
  for (int i = 0; i < kRounds; ++i)
    std::printf(" raw %.2f (%.2f) / raw64 %.2f (%.2f) / loomwire %.2f (%.2f);",
                raw_rates[i], raw_cpu[i], raw64_rates[i], raw64_cpu[i],
                layer_rates[i], layer_cpu[i]);
  std::printf("\n");
}

}  // namespace
}  // namespace loomwire_bench

int main() {
  using namespace loomwire_bench;
  if (HttpBase().empty()) {
    std::fprintf(stderr, "run through bench/run.sh (needs its nginx)\n");
    return 1;
  }
  std::printf("1 GiB download, median of %d rounds each\n", kRounds);
  Compare("download 1 GiB over HTTP/1.1", HttpBase());
  if (!HttpsBase().empty())
    Compare("download 1 GiB over HTTPS (HTTP/2)", HttpsBase());
  return 0;
}
