// Cookie jar growth and Cookie line cost. Run at two sizes: when adds per
// second stay level and the header time grows with the cookies it returns
// (not with the jar), nothing in the jar is quadratic.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "bench/aggregate_reporter.h"
#include "loomwire/internet/cookies/cookie_jar.h"

namespace {

using veltro::internet::CookieJar;
using veltro::internet::URL;
using veltro::utils::veltro_ustring;

// One Set-Cookie text and its origin per cookie: 100 cookies per site, or
// every cookie on one site (the line then carries all of them).
struct Input {
  std::vector<URL> urls;
  std::vector<veltro_ustring> texts;
};

Input MakeInput(int count, bool one_site) {
  Input input;
  input.urls.reserve(count);
  input.texts.reserve(count);
  for (int i = 0; i < count; ++i) {
    const std::string host =
        one_site ? "www.example.com"
                 : "site" + std::to_string(i / 100) + ".example.com";
    input.urls.emplace_back(veltro_ustring("http://" + host + "/app/page"));
    input.texts.emplace_back("Set-Cookie: c" + std::to_string(i) + "=value" +
                             std::to_string(i) + "; Path=/; Domain=" + host +
                             "; HttpOnly");
  }
  return input;
}

void Fill(const Input& input) {
  CookieJar* jar = CookieJar::Get();
  for (std::size_t i = 0; i < input.texts.size(); ++i) {
    veltro_ustring text = input.texts[i];
    jar->AddCookieToJar(input.urls[i], text);
  }
}

void BM_AddDistinctCookies(benchmark::State& state) {
  CookieJar::cookie_jar_path_.clear();
  const Input input = MakeInput(static_cast<int>(state.range(0)), false);
  for (auto _ : state) {
    CookieJar::Terminate();
    Fill(input);
    state.PauseTiming();
    if (CookieJar::Get()->cookies().size() != input.texts.size())
      state.SkipWithError("cookies lost");
    CookieJar::Terminate();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AddDistinctCookies)
    ->Arg(50000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

// One Cookie line for a site holding 100 of the jar's cookies.
void BM_HeaderAmongManySites(benchmark::State& state) {
  CookieJar::Terminate();
  CookieJar::cookie_jar_path_.clear();
  Fill(MakeInput(static_cast<int>(state.range(0)), false));
  const URL url(u"http://site42.example.com/app/page");
  for (auto _ : state) {
    veltro_ustring header = CookieJar::Get()->GetCookieHeaderForURL(url);
    if (header.empty())
      state.SkipWithError("no header");
    benchmark::DoNotOptimize(header);
  }
  CookieJar::Terminate();
}
BENCHMARK(BM_HeaderAmongManySites)
    ->Arg(50000)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond);

// One Cookie line that carries every cookie of the jar.
void BM_HeaderWithEveryCookie(benchmark::State& state) {
  CookieJar::Terminate();
  CookieJar::cookie_jar_path_.clear();
  Fill(MakeInput(static_cast<int>(state.range(0)), true));
  const URL url(u"http://www.example.com/app/page");
  for (auto _ : state) {
    veltro_ustring header = CookieJar::Get()->GetCookieHeaderForURL(url);
    if (header.empty())
      state.SkipWithError("no header");
    benchmark::DoNotOptimize(header);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  CookieJar::Terminate();
}
// Five runs of each size, interleaved with everything else in a random
// order (see main): the growth is the ratio of their medians.
BENCHMARK(BM_HeaderWithEveryCookie)
    ->Arg(50000)
    ->Arg(100000)
    ->Arg(200000)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  loomwire_bench::AggregateReporter reporter("median");
  return loomwire_bench::RunInterleaved(
      argc, argv, reporter, [](const loomwire_bench::AggregateReporter& r) {
        const char* line = "BM_HeaderWithEveryCookie";
        const double twice = r.Ratio(line, line, "200000", "100000");
        if (twice > 0)
          std::printf(
              "Cookie line with every cookie: 200k / 100k cookies = %.2f "
              "(medians of 5 interleaved runs each; target <= 2.2)\n",
              twice);
      });
}
