// Ours and its peer called a given number of times, so that an instruction
// counter under qemu sees the same work on every run (Google Benchmark picks
// its iteration count by time). scripts/arm_insn_bench.sh runs them:
//
//   PROG --pairs                                 the pairs' names, one a line
//   PROG --pair=NAME --side=ours|peer --repeat=N N calls of one side
//
// Any other command line goes to Google Benchmark. A program registers its
// pairs with BENCH_REPEATED_PAIR and ends with BENCH_MAIN_WITH_REPEATED_PAIRS.
// Setting up both sides' operands happens once, before the first call, and
// is the same for every N: counts of two values of N differ by the calls
// alone.
#ifndef BENCH_REPEATED_PAIRS_H_
#define BENCH_REPEATED_PAIRS_H_

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "benchmark/benchmark.h"

namespace bench {

struct RepeatedPair {
  std::function<void()> ours, peer;
};

struct RepeatedPairEntry {
  std::string name;
  std::function<RepeatedPair()> make;
};

inline std::vector<RepeatedPairEntry>& RepeatedPairs() {
  static auto* pairs = new std::vector<RepeatedPairEntry>;
  return *pairs;
}

// `make` prepares the operands and returns both sides; it runs only when its
// pair is asked for.
inline int RegisterRepeatedPair(const char* name, std::function<RepeatedPair()> make) {
  RepeatedPairs().push_back({name, std::move(make)});
  return 0;
}

inline const char* ArgumentValue(const char* arg, const char* key) {
  const size_t n = std::strlen(key);
  return std::strncmp(arg, key, n) == 0 ? arg + n : nullptr;
}

inline int RunRepeatedPairsOrBenchmarks(int argc, char** argv) {
  const char* pair = nullptr;
  const char* side = nullptr;
  const char* repeat = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--pairs") == 0) {
      for (const RepeatedPairEntry& e : RepeatedPairs()) std::printf("%s\n", e.name.c_str());
      return 0;
    }
    if (const char* v = ArgumentValue(argv[i], "--pair=")) pair = v;
    if (const char* v = ArgumentValue(argv[i], "--side=")) side = v;
    if (const char* v = ArgumentValue(argv[i], "--repeat=")) repeat = v;
  }
  if (pair == nullptr) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
  }
  char* end = nullptr;
  const long n = repeat != nullptr ? std::strtol(repeat, &end, 10) : -1;
  const bool ours = side != nullptr && std::strcmp(side, "ours") == 0;
  if (n < 0 || end == repeat || *end != '\0' ||
      (!ours && (side == nullptr || std::strcmp(side, "peer") != 0))) {
    std::fprintf(stderr, "usage: %s --pair=NAME --side=ours|peer --repeat=N\n", argv[0]);
    return 2;
  }
  for (const RepeatedPairEntry& e : RepeatedPairs()) {
    if (e.name != pair) continue;
    const RepeatedPair p = e.make();
    const std::function<void()>& call = ours ? p.ours : p.peer;
    for (long i = 0; i < n; ++i) call();
    return 0;
  }
  std::fprintf(stderr, "%s: no pair %s (--pairs lists them)\n", argv[0], pair);
  return 2;
}

}  // namespace bench

#define BENCH_REPEATED_PAIR_CAT2(a, b) a##b
#define BENCH_REPEATED_PAIR_CAT(a, b) BENCH_REPEATED_PAIR_CAT2(a, b)
// BENCH_REPEATED_PAIR(name, make): `make` may hold commas (a lambda's).
#define BENCH_REPEATED_PAIR(name, ...)                                 \
  static const int BENCH_REPEATED_PAIR_CAT(repeated_pair_, __LINE__) = \
      ::bench::RegisterRepeatedPair(name, __VA_ARGS__)
#define BENCH_MAIN_WITH_REPEATED_PAIRS() \
  int main(int argc, char** argv) { return ::bench::RunRepeatedPairsOrBenchmarks(argc, argv); }

#endif  // BENCH_REPEATED_PAIRS_H_
