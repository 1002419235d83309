// Saving and loading a cookie jar file of 10,000 persistent cookies.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "loomwire/internet/cookies/cookie_jar.h"

namespace {

using veltro::internet::Cookie;
using veltro::internet::CookieJar;
using veltro::utils::veltro_ustring;

const int kCookies = 10000;

// Built once, on the first call, so every save, load and unlink in the process uses the same file.
// The process id keeps runs at the same time apart, and an unset or empty TMPDIR falls back to
// /tmp.
std::string JarPath() {
  static const std::string path = [] {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp && *tmp ? tmp : "/tmp") + "/loomwire-jar-bench-" +
           std::to_string(getpid()) + ".xml";
  }();
  return path;
}

void FillJar() {
  CookieJar* jar = CookieJar::Get();
  jar->ClearCookies();
  // Ten cookies share each domain, so 10,000 cookies make 1,000 domains: cookie 25 goes to
  // .site2.example.com.
  for (int i = 0; i < kCookies; ++i) {
    jar->AddCookie(new Cookie(
        veltro_ustring("session" + std::to_string(i)),
        veltro_ustring("v" + std::to_string(i * 7919) + "-token"),
        veltro_ustring(".site" + std::to_string(i / 10) + ".example.com"), u"/",
        u"Fri, 31 Dec 9999 23:59:59 GMT", i % 3 == 0));
  }
}

// Without a path the jar goes without touching the file.
void DropJarKeepingFile() {
  // The path must be empty before Terminate(), which would otherwise write the jar out; setting it
  // again afterwards lets the next Get() load the file.
  CookieJar::cookie_jar_path_.clear();
  CookieJar::Terminate();
  CookieJar::cookie_jar_path_ = veltro_ustring(JarPath());
}

void BM_SaveJar(benchmark::State& state) {
  CookieJar::Terminate();
  CookieJar::cookie_jar_path_.clear();
  for (auto _ : state) {
    state.PauseTiming();
    FillJar();
    // Set only once the jar is full, so that the Get() in FillJar() doesn't load the file left by
    // the previous iteration.
    CookieJar::cookie_jar_path_ = veltro_ustring(JarPath());
    state.ResumeTiming();
    CookieJar::Terminate();  // saves
    state.PauseTiming();
    CookieJar::cookie_jar_path_.clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kCookies);
  unlink(JarPath().c_str());
}
BENCHMARK(BM_SaveJar)->Unit(benchmark::kMillisecond);

void BM_LoadJar(benchmark::State& state) {
  CookieJar::Terminate();
  CookieJar::cookie_jar_path_.clear();
  FillJar();
  CookieJar::cookie_jar_path_ = veltro_ustring(JarPath());
  CookieJar::Terminate();  // writes the file once
  for (auto _ : state) {
    CookieJar* jar = CookieJar::Get();  // loads
    state.PauseTiming();
    if (jar->cookies().size() != static_cast<std::size_t>(kCookies))
      state.SkipWithError("cookies lost");
    // Dropped off the clock; without this the next Get() would return the live jar and time no
    // load.
    DropJarKeepingFile();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kCookies);
  DropJarKeepingFile();
  CookieJar::cookie_jar_path_.clear();
  unlink(JarPath().c_str());
}
BENCHMARK(BM_LoadJar)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
