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

void MakeStates(std::deque<State>& states, int n) {
  const auto url = *veltro::platform::Url::Parse("http://a.example/");
  for (int i = 0; i < n; ++i) {
    states.emplace_back();
    states.back().request.url = url;
  }
}

void BM_LeaveALongLineFromItsBack(benchmark::State& bench) {
  const int n = static_cast<int>(bench.range(0));
  for (auto _ : bench) {
    bench.PauseTiming();
    std::deque<State> states;
    MakeStates(states, n);
    HostLimits limits;
    limits.SetLimits(ConnectionLimits{6, 256});
    for (State& state : states)
      limits.Acquire(state, "http://a.example");
    bench.ResumeTiming();
    for (int i = n - 1; i >= 0; --i)
      limits.Release(states[static_cast<std::size_t>(i)]);
    benchmark::DoNotOptimize(limits.Waiting());
  }
  bench.SetComplexityN(n);
}
BENCHMARK(BM_LeaveALongLineFromItsBack)
    ->RangeMultiplier(2)
    ->Range(10000, 80000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

void BM_OneTransferToEachOfManyHosts(benchmark::State& bench) {
  const int n = static_cast<int>(bench.range(0));
  std::deque<std::string> origins;
  for (int i = 0; i < n; ++i)
    origins.push_back("http://h" + std::to_string(i) + ".example");
  for (auto _ : bench) {
    bench.PauseTiming();
    std::deque<State> states;
    MakeStates(states, n);
    HostLimits limits;
    limits.SetLimits(ConnectionLimits{6, 256});
    bench.ResumeTiming();
    std::deque<State*> running;
    for (int i = 0; i < n; ++i) {
      State& state = states[static_cast<std::size_t>(i)];
      if (limits.Acquire(state, origins[static_cast<std::size_t>(i)]))
        running.push_back(&state);
    }
    // Each transfer that ends lets the next in line start.
    while (!running.empty()) {
      limits.Release(*running.front());
      running.pop_front();
      while (State* next = limits.Next())
        running.push_back(next);
    }
    benchmark::DoNotOptimize(limits.Waiting());
  }
  bench.SetComplexityN(n);
}
BENCHMARK(BM_OneTransferToEachOfManyHosts)
    ->RangeMultiplier(2)
    ->Range(10000, 80000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNLogN);

}  // namespace

BENCHMARK_MAIN();
