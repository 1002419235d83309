// The platform cookie store with 100,000 persistent cookies across 1,000
// sites: loading them from SQLite, the Cookie lookup for one site (100
// cookies) as the store grows from 100 to 1,000 such sites (10,000 against
// 100,000 cookies: within 1.5x), and what a
// transfer pays for the store: 10,000 sequential GETs of bench/run.sh's
// nginx /1k-cookie (a 1 KiB body and a persistent Set-Cookie) with the
// store on SQLite against the store in memory (target: at least 0.95 of
// the requests per second).
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench/platform_bench_support.h"
#include "loomwire/platform/clock.h"
#include "loomwire/platform/connection.h"
#include "loomwire/platform/http_cookie.h"
#include "loomwire/platform/sqlite_cookie_store.h"

namespace loomwire_bench {
namespace {

using namespace veltro::platform;

constexpr int kPerSite = 100;
constexpr int kSequential = 10000;
constexpr int kSlices = 20;

std::string Site(int i) {
  return "https://www" + std::to_string(i) + ".site" + std::to_string(i) +
         ".example/";
}

// `total` persistent cookies, kPerSite for each of total / kPerSite sites.
void Fill(CookieStorage& store, int total) {
  store.SetMaxCookies(total + 1);
  const int per_site = kPerSite;
  for (int s = 0; s < total / kPerSite; ++s) {
    const Url url = *Url::Parse(Site(s));
    std::vector<HttpCookie> cookies;
    for (int i = 0; i < per_site; ++i) {
      HttpCookie c;
      c.name = "c" + std::to_string(i);
      c.value = "value-" + std::to_string(i);
      c.domain = url.CanonicalHost();
      c.path = "/";
      c.expires = Now() + std::chrono::hours(24);
      cookies.push_back(std::move(c));
    }
    store.SetCookies(cookies, url);
  }
}

std::string TempFolder() {
  char name[] = "/tmp/loomwire-bench-XXXXXX";
  return mkdtemp(name) ? name : "/tmp";
}

const std::string& FilledDatabase() {
  static const std::string path = [] {
    std::string db = TempFolder() + "/cookies.sqlite";
    CookieStorage store(SqliteCookieStore::Open(db));
    Fill(store, 100000);
    store.Flush();
    return db;
  }();
  return path;
}

void BM_LoadStore(benchmark::State& state) {
  const std::string& db = FilledDatabase();
  for (auto _ : state) {
    CookieStorage store(SqliteCookieStore::Open(db));
    benchmark::DoNotOptimize(store.Size());
    if (store.Size() != 100000)
      state.SkipWithError("not every cookie loaded");
  }
}
BENCHMARK(BM_LoadStore)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_CookieLookup(benchmark::State& state) {
  CookieStorage store;
  Fill(store, static_cast<int>(state.range(0)));
  const Url url = *Url::Parse(Site(7) + "page");
  for (auto _ : state)
    benchmark::DoNotOptimize(store.CookieHeaderForUrl(url));
}
BENCHMARK(BM_CookieLookup)->Arg(10000)->Arg(100000);

// Seconds for `count` GETs in a child process, with the shared store kept
// in `data_folder` (empty: in memory); negative on failure.
double ChildRun(const std::string& url,
                int count,
                const std::string& data_folder) {
  int out[2];
  if (pipe(out) != 0)
    return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    close(out[0]);
    if (!data_folder.empty())
      setenv("LOOMWIRE_DATA_DIR", data_folder.c_str(), 1);
    CookieStorage::Shared().SetMaxCookies(200000);
    CookieStorage::Shared().Size();  // loads before the clock starts
    UrlRequest request = UrlRequest::WithUrl(
        *Url::Parse(url), veltro::platform::kReloadIgnoringCacheData);
    int failed = 0;
    const auto start = Clock::now();
    for (int i = 0; i < count; ++i) {
      HttpResponsePtr response;
      auto body = SendSynchronousRequest(request, &response, nullptr);
      if (!body || body->size() != 1024 || response->StatusCode() != 200)
        ++failed;
    }
    double seconds = failed ? -1 : Seconds(Clock::now() - start);
    CookieStorage::Shared().Flush();
    if (write(out[1], &seconds, sizeof(seconds)) != sizeof(seconds))
      _exit(1);
    std::exit(0);
  }
  close(out[1]);
  double seconds = -1;
  if (read(out[0], &seconds, sizeof(seconds)) != sizeof(seconds))
    seconds = -1;
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return seconds;
}

void TransferCost() {
  if (HttpBase().empty()) {
    std::printf("transfer cost: skipped (run through bench/run.sh)\n");
    return;
  }
  const std::string url = HttpBase() + "/1k-cookie";
  // The persistent side starts from the 100,000 cookies.
  const std::string folder = TempFolder();
  const std::string copy = "cp " + FilledDatabase() + "* " + folder + "/";
  if (std::system(copy.c_str()) != 0)
    return;
  // Slices alternate so that both sides see the same machine; medians
  // leave out slices another program slowed.
  std::vector<double> on, off;
  for (int slice = 0; slice < kSlices; ++slice) {
    const double a = ChildRun(url, kSequential / kSlices, folder);
    const double b = ChildRun(url, kSequential / kSlices, "");
    if (a < 0 || b < 0) {
      std::printf("transfer cost: requests failed\n");
      return;
    }
    on.push_back(a);
    off.push_back(b);
  }
  const double per_slice = kSequential / kSlices;
  std::printf(
      "transfer cost: %d GETs, store on SQLite %.0f/s, in memory %.0f/s "
      "(slice medians), ratio %.3f (target >= 0.95)\n",
      kSequential, per_slice / Median(on), per_slice / Median(off),
      Median(off) / Median(on));
}

}  // namespace
}  // namespace loomwire_bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  loomwire_bench::TransferCost();
  return 0;
}
