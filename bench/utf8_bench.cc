// UTF-8 <-> UTF-16 conversion throughput over a 64 MiB mostly-ASCII text
// (one non-ASCII character every 64 bytes, like European prose or markup).
#include <benchmark/benchmark.h>

#include <string>

#include "loomwire/platform/utilities.h"

namespace {

const std::string& Text() {
  static const std::string text = [] {
    std::string t;
    const std::size_t size = 64u << 20;
    t.reserve(size + 8);
    const char* words =
        "the quick brown fox jumps over the lazy dog, 0123456789 ";
    std::size_t n = 0;
    while (t.size() < size) {
      if (++n % 16 == 0)
        t += "\xC3\xA9";  // é
      else
        t += words[n % 56];
      t += words[(n * 7) % 56];
      t += words[(n * 13) % 56];
      t += words[(n * 3) % 56];
    }
    return t;
  }();
  return text;
}

void BM_Utf8ToUtf16(benchmark::State& state) {
  const std::string& text = Text();
  for (auto _ : state) {
    veltro::utils::veltro_ustring u(text);
    benchmark::DoNotOptimize(u.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Utf8ToUtf16)->Unit(benchmark::kMillisecond)->MinTime(1.0);

void BM_Utf16ToUtf8(benchmark::State& state) {
  const veltro::utils::veltro_ustring u(Text());
  for (auto _ : state) {
    std::string back = u.utf8();
    benchmark::DoNotOptimize(back.data());
  }
  // Counted in UTF-8 bytes produced, the same size as the other direction.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(Text().size()));
}
BENCHMARK(BM_Utf16ToUtf8)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
