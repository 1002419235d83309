// Side by side with raw libcurl: InternetData::Download() of a 1 GiB body
// (throughput and peak resident memory) and 10,000 sequential Download()s
// of 1 KiB on one record (requests per second). Then the same 1 GiB
// streamed (stream_body_ with a delegate that only counts the pieces),
// whose peak resident memory must stay under 64 MiB.
//
// The raw side is a libcurl easy handle writing into a vector reserved
// from the Content-Length, the handle reused across requests. Each 1 GiB
// run happens in a child process of its own so that peak memory is that
// run's alone.
//
// Needs a server with the files /1k and /1g: LOOMWIRE_BENCH_HTTP (for
// example "http://127.0.0.1:8080"); without it the program says so and
// exits. LOOMWIRE_BENCH_ROUNDS sets the number of rounds (default 3).
#include <curl/curl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/collecting_delegate.h"
#include "loomwire/internet/http/internet_data.h"
#include "loomwire/platform/connection.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Result {
  double seconds = 0;
  long max_rss_kb = 0;
  unsigned long long bytes = 0;
  int ok = 0;
};

double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

long MaxRssKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// --- raw libcurl

struct Sink {
  CURL* easy = nullptr;
  std::vector<unsigned char> body;
  bool reserved = false;
};

size_t Write(char* data, size_t size, size_t count, void* user) {
  Sink* sink = static_cast<Sink*>(user);
  if (!sink->reserved) {
    curl_off_t length = -1;
    curl_easy_getinfo(sink->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length > 0)
      sink->body.reserve(static_cast<size_t>(length));
    sink->reserved = true;
  }
  sink->body.insert(sink->body.end(), data, data + size * count);
  return size * count;
}

class RawClient {
 public:
  RawClient() {
    sink_.easy = curl_easy_init();
    curl_easy_setopt(sink_.easy, CURLOPT_WRITEFUNCTION, Write);
    curl_easy_setopt(sink_.easy, CURLOPT_WRITEDATA, &sink_);
  }
  ~RawClient() { curl_easy_cleanup(sink_.easy); }
  // The body length, or -1 on failure.
  long long Get(const std::string& url) {
    sink_.body = std::vector<unsigned char>();
    sink_.reserved = false;
    curl_easy_setopt(sink_.easy, CURLOPT_URL, url.c_str());
    if (curl_easy_perform(sink_.easy) != CURLE_OK)
      return -1;
    return static_cast<long long>(sink_.body.size());
  }

 private:
  Sink sink_;
};

Result RawBig(const std::string& url) {
  Result r;
  RawClient client;
  auto start = Clock::now();
  long long n = client.Get(url);
  r.seconds = Since(start);
  r.ok = n > 0;
  r.bytes = n > 0 ? static_cast<unsigned long long>(n) : 0;
  r.max_rss_kb = MaxRssKb();
  return r;
}

Result LibraryBig(const std::string& url) {
  Result r;
  veltro::internet::InternetData record{veltro::utils::veltro_ustring(url)};
  auto start = Clock::now();
  r.ok = record.Download() && record.status_code_ == 200;
  r.seconds = Since(start);
  r.bytes = record.data_length_;
  r.max_rss_kb = MaxRssKb();
  return r;
}

// A streamed body: the pieces are counted and dropped, so nothing of the
// body stays in the process.
class PieceCounter : public veltro::internet::InternetDataDelegate {
 public:
  void OnBodyPiece(veltro::internet::InternetData*,
                   void*,
                   const unsigned char*,
                   std::size_t length,
                   long long,
                   long long) override {
    bytes += length;
  }
  void ConnectionDidFinishLoading(veltro::internet::InternetData*,
                                  void*) override {
    finished = true;
  }
  unsigned long long bytes = 0;
  bool finished = false;
};

Result LibraryStreamed(const std::string& url) {
  Result r;
  veltro::internet::InternetData record{veltro::utils::veltro_ustring(url)};
  PieceCounter counter;
  record.stream_body_ = true;
  record.delegate_ = &counter;
  auto start = Clock::now();
  r.ok = record.Download() && counter.finished && record.status_code_ == 200 &&
         record.data_length_ == 0;
  r.seconds = Since(start);
  r.bytes = counter.bytes;
  r.max_rss_kb = MaxRssKb();
  return r;
}

// --- the transport alone: a connection with a delegate that only collects
// the body, waited for on the run loop. What the library's own layer costs
// is the difference to Download().

using loomwire_bench::CollectingDelegate;

long long TransportGet(const std::string& url) {
  auto delegate = std::make_shared<CollectingDelegate>();
  auto connection = veltro::platform::Connection::Start(
      veltro::platform::UrlRequest::WithUrl(
          *veltro::platform::Url::Parse(url),
          veltro::platform::kReloadIgnoringCacheData),
      delegate);
  veltro::platform::RunLoop& loop = veltro::platform::RunLoop::Current();
  while (!delegate->done && loop.RunOnce()) {
  }
  return delegate->ok ? static_cast<long long>(delegate->body.size()) : -1;
}

// Runs one transfer in a child process and brings back its figures.
Result InChild(Result (*run)(const std::string&), const std::string& url) {
  int fds[2];
  if (pipe(fds) != 0)
    return Result();
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    Result r = run(url);
    ssize_t written = write(fds[1], &r, sizeof r);
    _exit(written == sizeof r ? 0 : 1);
  }
  close(fds[1]);
  Result r;
  if (pid < 0 || read(fds[0], &r, sizeof r) != sizeof r)
    r = Result();
  close(fds[0]);
  if (pid > 0)
    waitpid(pid, nullptr, 0);
  return r;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main() {
  const char* base = std::getenv("LOOMWIRE_BENCH_HTTP");
  if (!base || !*base) {
    std::printf("skipped: LOOMWIRE_BENCH_HTTP is not set\n");
    return 0;
  }
  int rounds = 3;
  if (const char* r = std::getenv("LOOMWIRE_BENCH_ROUNDS"))
    rounds = std::max(1, std::min(20, std::atoi(r)));
  curl_global_init(CURL_GLOBAL_DEFAULT);
  const std::string big = std::string(base) + "/1g";
  const std::string small = std::string(base) + "/1k";
  int status = 0;

  // 1 GiB, rounds alternating between the two sides.
  std::vector<double> raw_rate, lib_rate, raw_rss, lib_rss;
  for (int i = 0; i < rounds; ++i) {
    Result raw = InChild(RawBig, big);
    Result lib = InChild(LibraryBig, big);
    if (!raw.ok || !lib.ok || raw.bytes != lib.bytes) {
      std::printf("1 GiB transfer failed (raw %d, library %d)\n", raw.ok,
                  lib.ok);
      return 1;
    }
    double mib = raw.bytes / 1048576.0;
    raw_rate.push_back(mib / raw.seconds);
    lib_rate.push_back(mib / lib.seconds);
    raw_rss.push_back(raw.max_rss_kb * 1024.0 / raw.bytes);
    lib_rss.push_back(lib.max_rss_kb * 1024.0 / lib.bytes);
  }
  double rate_ratio = Median(lib_rate) / Median(raw_rate);
  std::printf(
      "download 1 GiB: raw libcurl %.0f MiB/s, Download() %.0f MiB/s, "
      "ratio %.2f (median of %d)\n",
      Median(raw_rate), Median(lib_rate), rate_ratio, rounds);
  std::printf("peak RSS / body size: raw libcurl %.3f, Download() %.3f\n",
              *std::max_element(raw_rss.begin(), raw_rss.end()),
              *std::max_element(lib_rss.begin(), lib_rss.end()));

  // 1 GiB streamed: the process stays small whatever the body's size.
  const long kStreamedRssLimitKb = 64 * 1024;
  std::vector<double> streamed_rate;
  long streamed_rss_kb = 0;
  for (int i = 0; i < rounds; ++i) {
    Result streamed = InChild(LibraryStreamed, big);
    if (!streamed.ok || streamed.bytes != (1ull << 30)) {
      std::printf("streamed 1 GiB transfer failed\n");
      return 1;
    }
    streamed_rate.push_back(streamed.bytes / 1048576.0 / streamed.seconds);
    streamed_rss_kb = std::max(streamed_rss_kb, streamed.max_rss_kb);
  }
  std::printf(
      "stream 1 GiB (stream_body_, OnBodyPiece): %.0f MiB/s (median of %d), "
      "peak RSS %.1f MiB (limit %ld MiB)\n",
      Median(streamed_rate), rounds, streamed_rss_kb / 1024.0,
      kStreamedRssLimitKb / 1024);
  if (streamed_rss_kb >= kStreamedRssLimitKb) {
    std::printf("streamed transfer exceeded the resident memory limit\n");
    status = 1;
  }

  // 10,000 sequential 1 KiB requests, on one handle and on one record.
  const int kRequests = 10000;
  std::vector<double> raw_rps, lib_rps, transport_rps;
  RawClient raw_client;
  veltro::internet::InternetData record{veltro::utils::veltro_ustring(small)};
  for (int i = 0; i < rounds; ++i) {
    auto start = Clock::now();
    for (int k = 0; k < kRequests; ++k) {
      if (raw_client.Get(small) != 1024) {
        std::printf("raw 1 KiB request failed\n");
        return 1;
      }
    }
    raw_rps.push_back(kRequests / Since(start));
    start = Clock::now();
    for (int k = 0; k < kRequests; ++k) {
      if (!record.Download() || record.data_length_ != 1024) {
        std::printf("Download() of 1 KiB failed\n");
        return 1;
      }
    }
    lib_rps.push_back(kRequests / Since(start));
    start = Clock::now();
    for (int k = 0; k < kRequests; ++k) {
      if (TransportGet(small) != 1024) {
        std::printf("transport 1 KiB request failed\n");
        return 1;
      }
    }
    transport_rps.push_back(kRequests / Since(start));
  }
  std::printf(
      "10000 x 1 KiB: raw libcurl %.0f req/s, Download() %.0f req/s, "
      "ratio %.2f; transport alone %.0f req/s (median of %d)\n",
      Median(raw_rps), Median(lib_rps), Median(lib_rps) / Median(raw_rps),
      Median(transport_rps), rounds);
  curl_global_cleanup();
  return status;
}
