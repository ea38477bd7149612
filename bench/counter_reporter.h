#pragma once

// The console report of Google Benchmark that also keeps each benchmark's counters, so a
// benchmark program can print ratios against its peers in the same run after the table.

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace wn6::bench {

class CounterReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.run_type != Run::RT_Iteration) continue;
      for (const auto& [name, counter] : run.counters) {
        counters_[{run.run_name.function_name, name}] = counter;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // The counter of the named benchmark function ("bytes_per_second", ...); 0 when it did not
  // run or has no such counter.
  double Counter(const std::string& function, const std::string& counter) const {
    const auto it = counters_.find({function, counter});
    return it == counters_.end() ? 0.0 : static_cast<double>(it->second);
  }
  double Throughput(const std::string& function) const {
    return Counter(function, "bytes_per_second");
  }

 private:
  std::map<std::pair<std::string, std::string>, double> counters_;
};

}  // namespace wn6::bench
