// The waiting line of the connection limits at scale, without a network:
// N transfers to one host that all wait and then leave the line from its
// back (a caller cancelling in reverse), and N transfers to N hosts under
// the total limit, each end handing its place to the next. Both should
// grow linearly (Complexity oN, or oNLogN for the ordered hosts).
#include <benchmark/benchmark.h>

#include <deque>
#include <string>

#include "loomwire/platform/host_limits.h"
#include "loomwire/platform/transport.h"

namespace {

using veltro::platform::ConnectionLimits;
using veltro::platform::HostLimits;
using State = veltro::platform::Connection::State;

// N transfers to "http://a.example/" and a fresh line with the layer's
// default limits.
struct Transfers {
  explicit Transfers(int n) {
    const auto url = *veltro::platform::Url::Parse("http://a.example/");
    for (int i = 0; i < n; ++i) {
      states.emplace_back();
      states.back().request.url = url;
    }
    limits.SetLimits(ConnectionLimits{6, 256});
  }
  std::deque<State> states;
  HostLimits limits;
};

void Sizes(benchmark::internal::Benchmark* b) {
  b->RangeMultiplier(2)->Range(10000, 80000)->Unit(benchmark::kMillisecond);
}

void BM_LeaveALongLineFromItsBack(benchmark::State& bench) {
  const int n = static_cast<int>(bench.range(0));
  for (auto _ : bench) {
    bench.PauseTiming();
    Transfers t(n);
    for (State& state : t.states)
      t.limits.Acquire(state, "http://a.example");
    bench.ResumeTiming();
    for (int i = n - 1; i >= 0; --i)
      t.limits.Release(t.states[static_cast<std::size_t>(i)]);
    benchmark::DoNotOptimize(t.limits.Waiting());
  }
  bench.SetComplexityN(n);
}
BENCHMARK(BM_LeaveALongLineFromItsBack)
    ->Apply(Sizes)
    ->Complexity(benchmark::oN);

void BM_OneTransferToEachOfManyHosts(benchmark::State& bench) {
  const int n = static_cast<int>(bench.range(0));
  std::deque<std::string> origins;
  for (int i = 0; i < n; ++i)
    origins.push_back("http://h" + std::to_string(i) + ".example");
  for (auto _ : bench) {
    bench.PauseTiming();
    Transfers t(n);
    bench.ResumeTiming();
    std::deque<State*> running;
    for (int i = 0; i < n; ++i) {
      State& state = t.states[static_cast<std::size_t>(i)];
      if (t.limits.Acquire(state, origins[static_cast<std::size_t>(i)]))
        running.push_back(&state);
    }
    // Each transfer that ends lets the next in line start.
    while (!running.empty()) {
      t.limits.Release(*running.front());
      running.pop_front();
      while (State* next = t.limits.Next())
        running.push_back(next);
    }
    benchmark::DoNotOptimize(t.limits.Waiting());
  }
  bench.SetComplexityN(n);
}
BENCHMARK(BM_OneTransferToEachOfManyHosts)
    ->Apply(Sizes)
    ->Complexity(benchmark::oNLogN);

}  // namespace

BENCHMARK_MAIN();
