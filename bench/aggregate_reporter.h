// Google Benchmark's console output, plus one aggregate (such as "min" or
// "median") of each benchmark's real time per iteration, kept so that a
// program can print ratios of its benchmarks at the end.
#ifndef LOOMWIRE_BENCH_AGGREGATE_REPORTER_H_
#define LOOMWIRE_BENCH_AGGREGATE_REPORTER_H_

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace loomwire_bench {

class AggregateReporter : public benchmark::ConsoleReporter {
 public:
  explicit AggregateReporter(std::string aggregate)
      : aggregate_(std::move(aggregate)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == aggregate_)
        times_[Key(run.run_name.function_name, run.run_name.args)] =
            run.GetAdjustedRealTime();
    }
  }

  // The aggregate of `function` with the arguments `args` ("100000"; empty
  // for none), or 0 when it did not run.
  double Time(const std::string& function, const std::string& args = "") const {
    auto it = times_.find(Key(function, args));
    return it == times_.end() ? 0 : it->second;
  }

  // a / b of two benchmarks' aggregates; 0 when either is missing.
  double Ratio(const std::string& a,
               const std::string& b,
               const std::string& a_args = "",
               const std::string& b_args = "") const {
    const double x = Time(a, a_args);
    const double y = Time(b, b_args);
    return x > 0 && y > 0 ? x / y : 0;
  }

 private:
  static std::string Key(const std::string& function, const std::string& args) {
    return args.empty() ? function : function + "/" + args;
  }

  std::string aggregate_;
  std::map<std::string, double> times_;
};

// Runs the benchmarks of the program with their repetitions interleaved in
// a random order, so that a slow spell of the machine is spread over all of
// them instead of falling on one; then `after(reporter)`.
template <typename After>
int RunInterleaved(int argc,
                   char** argv,
                   AggregateReporter& reporter,
                   After after) {
  std::vector<char*> args(argv, argv + argc);
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);
  argc = static_cast<int>(args.size());
  benchmark::Initialize(&argc, args.data());
  if (benchmark::ReportUnrecognizedArguments(argc, args.data()))
    return 1;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  after(reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace loomwire_bench

#endif  // LOOMWIRE_BENCH_AGGREGATE_REPORTER_H_
