// Side by side with raw libcurl: 1,000 concurrent DownloadWithDelegate
// transfers of 1 KiB served by one run loop, against one libcurl multi
// handle driven by curl_multi_perform / curl_multi_poll with 1,000 easy
// handles, and against the epoll-driven raw loop of the transport
// benchmarks, which asks for the same content codings as the library. Both
// sides reuse their connections across rounds; the first round of each
// warms up and is not counted. The sides take turns at running first.
//
// Needs a server with the file /1k: LOOMWIRE_BENCH_HTTP (for example
// "http://127.0.0.1:8080"); without it the program says so and exits.
// LOOMWIRE_BENCH_ROUNDS sets the number of counted rounds (default 5).
// LOOMWIRE_BENCH_ONLY=raw|epoll|library|transport runs that side alone, for
// a profiler; the ratios it prints then mean nothing.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/platform_bench_support.h"
#include "loomwire/internet/http/internet_data.h"
#include "loomwire/internet/http/user_agent.h"
#include "loomwire/platform/connection.h"
#include "loomwire/platform/transport.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kTransfers = 1000;
constexpr char kUserAgent[] = "loomwire-bench/1.0";

double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// --- raw libcurl multi loop

size_t Write(char* data, size_t size, size_t count, void* user) {
  auto* body = static_cast<std::vector<char>*>(user);
  body->insert(body->end(), data, data + size * count);
  return size * count;
}

class RawMulti {
 public:
  explicit RawMulti(const std::string& url)
      : multi_(curl_multi_init()), bodies_(kTransfers) {
    // The layer's default limits, so that neither side gains from opening
    // more connections.
    curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, 6L);
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, 256L);
    for (int i = 0; i < kTransfers; ++i) {
      CURL* easy = curl_easy_init();
      curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
      curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, Write);
      curl_easy_setopt(easy, CURLOPT_WRITEDATA, &bodies_[i]);
      curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
      curl_easy_setopt(easy, CURLOPT_USERAGENT, kUserAgent);
      if (url.compare(0, 8, "https://") == 0) {
        curl_easy_setopt(easy, CURLOPT_PIPEWAIT, 1L);
        curl_easy_setopt(easy, CURLOPT_CAINFO, std::getenv("LOOMWIRE_CA_FILE"));
      } else {
        curl_easy_setopt(easy, CURLOPT_HTTP_VERSION,
                         long{CURL_HTTP_VERSION_1_1});
      }
      easies_.push_back(easy);
    }
  }
  ~RawMulti() {
    for (CURL* easy : easies_)
      curl_easy_cleanup(easy);
    curl_multi_cleanup(multi_);
  }
  // Seconds for all transfers, or -1 when one failed.
  double Round() {
    auto start = Clock::now();
    for (int i = 0; i < kTransfers; ++i) {
      bodies_[i].clear();
      curl_multi_add_handle(multi_, easies_[i]);
    }
    int running = 0;
    int ok = 0;
    auto deadline = start + std::chrono::seconds(60);
    do {
      curl_multi_perform(multi_, &running);
      int queued = 0;
      while (CURLMsg* m = curl_multi_info_read(multi_, &queued)) {
        if (m->msg == CURLMSG_DONE) {
          if (m->data.result == CURLE_OK)
            ++ok;
          curl_multi_remove_handle(multi_, m->easy_handle);
        }
      }
      if (running)
        curl_multi_poll(multi_, nullptr, 0, 100, nullptr);
    } while (running && Clock::now() < deadline);
    double seconds = Since(start);
    for (const auto& body : bodies_)
      if (body.size() != 1024)
        return -1;
    return ok == kTransfers ? seconds : -1;
  }

 private:
  CURLM* multi_;
  std::vector<CURL*> easies_;
  std::vector<std::vector<char>> bodies_;
};

// The epoll-driven raw loop of the transport benchmarks
// (curl_multi_socket_action, one long-lived multi handle, gzip and deflate
// asked for as the layer does): the like-for-like comparison.
__attribute__((noinline)) double EpollRound(loomwire_bench::RawCurl& raw,
                                            const std::string& url) {
  // Each body is kept, as the library and the multi loop keep theirs.
  std::vector<std::string> bodies(kTransfers);
  std::vector<loomwire_bench::RawCurl::WriteFn> writes;
  writes.reserve(kTransfers);
  for (int i = 0; i < kTransfers; ++i)
    writes.push_back(
        [&bodies, i](const char* p, std::size_t n) { bodies[i].append(p, n); });
  int failed = 0;
  auto start = Clock::now();
  for (int i = 0; i < kTransfers; ++i)
    raw.Get(url, &writes[i]);
  raw.Run([&](CURL*, CURLcode r) {
    if (r != CURLE_OK)
      ++failed;
  });
  double seconds = Since(start);
  for (const std::string& body : bodies)
    if (body.size() != 1024)
      ++failed;
  return failed == 0 ? seconds : -1;
}

// --- the library

class CountingDelegate : public veltro::internet::InternetDataDelegate {
 public:
  void ConnectionDidFinishLoading(veltro::internet::InternetData* data,
                                  void* context) override {
    if (data->data_length_ == 1024)
      ++ok;
  }
  void ConnectionDidComplete(veltro::internet::InternetData* data,
                             void* context) override {
    ++completed;
  }
  int ok = 0;
  int completed = 0;
};

// The transport alone, with a delegate that only counts body bytes: what
// the library's own layer costs is the difference to LibraryRound.
class BareDelegate : public veltro::platform::ConnectionDelegate {
 public:
  explicit BareDelegate(int* ok, int* done) : ok_(ok), done_(done) {}
  void DidReceiveData(veltro::platform::Connection&,
                      const unsigned char*,
                      std::size_t length) override {
    received_ += length;
  }
  void DidFinishLoading(veltro::platform::Connection&) override {
    if (received_ == 1024)
      ++*ok_;
    ++*done_;
  }
  void DidFailWithError(veltro::platform::Connection&,
                        const veltro::platform::Error&) override {
    ++*done_;
  }

 private:
  std::size_t received_ = 0;
  int* ok_;
  int* done_;
};

__attribute__((noinline)) double TransportRound(const std::string& url) {
  int ok = 0;
  int done = 0;
  auto start = Clock::now();
  // From the network each time, as DownloadWithDelegate asks.
  veltro::platform::UrlRequest request = veltro::platform::UrlRequest::WithUrl(
      *veltro::platform::Url::Parse(url),
      veltro::platform::kReloadIgnoringCacheData);
  request.SetValue("User-Agent", kUserAgent);
  std::vector<std::shared_ptr<veltro::platform::Connection>> connections;
  for (int i = 0; i < kTransfers; ++i)
    connections.push_back(veltro::platform::Connection::Start(
        request, std::make_shared<BareDelegate>(&ok, &done)));
  auto deadline = start + std::chrono::seconds(60);
  veltro::platform::RunLoop& loop = veltro::platform::RunLoop::Current();
  while (done < kTransfers && Clock::now() < deadline)
    loop.RunOnce(deadline);
  double seconds = Since(start);
  return ok == kTransfers ? seconds : -1;
}

__attribute__((noinline)) double LibraryRound(
    std::vector<std::unique_ptr<veltro::internet::InternetData>>& records) {
  CountingDelegate delegate;
  auto start = Clock::now();
  for (auto& record : records)
    record->DownloadWithDelegate(&delegate, nullptr);
  auto deadline = start + std::chrono::seconds(60);
  veltro::platform::RunLoop& loop = veltro::platform::RunLoop::Current();
  while (delegate.completed < kTransfers && Clock::now() < deadline)
    loop.RunOnce(deadline);
  double seconds = Since(start);
  return delegate.ok == kTransfers ? seconds : -1;
}

// One server: interleaved rounds of every side, the first not counted.
int RunServer(const char* name, const std::string& base, int rounds, int only) {
  const std::string url = base + "/1k";
  RawMulti raw(url);
  loomwire_bench::RawCurl epoll_raw;
  epoll_raw.set_user_agent(kUserAgent);
  std::vector<std::unique_ptr<veltro::internet::InternetData>> records;
  for (int i = 0; i < kTransfers; ++i)
    records.push_back(std::make_unique<veltro::internet::InternetData>(
        veltro::utils::veltro_ustring(url)));

  veltro::platform::Transport& transport = veltro::platform::CurrentTransport();
  std::vector<double> raw_times, epoll_times, lib_times, transport_times;
  long raw_connections = 0, lib_connections = 0;
  for (int i = 0; i <= rounds; ++i) {
    double r = 0, e = 0, l = 0, t = 0;
    long raw_before = 0, raw_after = 0, lib_before = 0, lib_after = 0;
    // Each round starts with the next side, so that no side always runs
    // in the same place of the sequence.
    for (int k = 0; k < 4; ++k) {
      const int side = (k + i) % 4;
      if (only >= 0 && side != only)
        continue;
      switch (side) {
        case 0:
          r = raw.Round();
          break;
        case 1:
          raw_before = epoll_raw.connections_opened();
          e = EpollRound(epoll_raw, url);
          raw_after = epoll_raw.connections_opened();
          break;
        case 2:
          lib_before = transport.ConnectionsOpened();
          l = LibraryRound(records);
          lib_after = transport.ConnectionsOpened();
          break;
        default:
          t = TransportRound(url);
          break;
      }
    }
    if (r < 0 || e < 0 || l < 0 || t < 0) {
      std::printf(
          "%s: a round failed (raw %.3f s, epoll %.3f s, library %.3f s, "
          "transport %.3f s)\n",
          name, r, e, l, t);
      return 1;
    }
    if (i == 0) {
      // Connections are opened here: what each side needs for 1,000.
      raw_connections = raw_after - raw_before;
      lib_connections = lib_after - lib_before;
      continue;
    }
    raw_times.push_back(r);
    epoll_times.push_back(e);
    lib_times.push_back(l);
    transport_times.push_back(t);
  }
  std::printf(
      "%s 1000 concurrent x 1 KiB: raw libcurl multi %.1f ms, "
      "DownloadWithDelegate %.1f ms, ratio %.2f; transport alone %.1f ms "
      "(median of %d)\n",
      name, Median(raw_times) * 1e3, Median(lib_times) * 1e3,
      Median(lib_times) / Median(raw_times), Median(transport_times) * 1e3,
      rounds);
  std::printf(
      "%s 1000 concurrent x 1 KiB: raw libcurl socket_action on epoll %.1f "
      "ms, DownloadWithDelegate %.1f ms, ratio %.2f (target <= 1.10); "
      "connections opened for the first 1000: raw %ld, library %ld\n",
      name, Median(epoll_times) * 1e3, Median(lib_times) * 1e3,
      Median(lib_times) / Median(epoll_times), raw_connections,
      lib_connections);
  return 0;
}

}  // namespace

int main() {
  const char* base = std::getenv("LOOMWIRE_BENCH_HTTP");
  if (!base || !*base) {
    std::printf("skipped: LOOMWIRE_BENCH_HTTP is not set\n");
    return 0;
  }
  int rounds = 5;
  if (const char* r = std::getenv("LOOMWIRE_BENCH_ROUNDS"))
    rounds = std::max(1, std::min(50, std::atoi(r)));
  int only = -1;
  if (const char* o = std::getenv("LOOMWIRE_BENCH_ONLY")) {
    const char* sides[] = {"raw", "epoll", "library", "transport"};
    for (int k = 0; k < 4; ++k)
      if (std::string(o) == sides[k])
        only = k;
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  veltro::internet::UserAgent::additional_user_agent_ =
      veltro::utils::veltro_ustring(kUserAgent);
  int status = 0;
  struct Server {
    const char* name;
    const char* variable;
  };
  const Server servers[] = {{"HTTP/1.1", "LOOMWIRE_BENCH_HTTP"},
                            {"HTTPS+HTTP/1.1", "LOOMWIRE_BENCH_HTTPS1"},
                            {"HTTPS+HTTP/2", "LOOMWIRE_BENCH_HTTPS"}};
  for (const Server& server : servers) {
    const char* value = std::getenv(server.variable);
    if (value && *value)
      status |= RunServer(server.name, value, rounds, only);
  }
  curl_global_cleanup();
  return status;
}
