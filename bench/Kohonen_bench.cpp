// The winner search of the Kohonen network against a plain loop (cells
// outer, components inner, one running sum) over the same codebook.
// Counters: cell-components per second.
//
// Every run checks its results against the plain loop's, winners and
// distances to the bit, and fails the benchmark on any difference. The
// searches run in each kernel variant the processor supports (argument 2:
// 0 plain, 1 avx2, 2 avx512); the figure that counts is the widest one,
// which is what the tools use.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Working/DataObject/Data.h"
#include "Working/NeuralNets/TKohonenNetwork.h"
#include "Working/NeuralNets/WinnerKernels.h"
#include "Working/NeuralNets/WinnerSearch.h"

namespace {

constexpr int kProbes = 256;

struct Plain {
  int winner;
  double distance;
};

// The reference: cells in order, components in order, strictly nearer wins.
Plain PlainSearch(const double* codebook, int m, int n, const double* x) {
  Plain best{-1, 1e30};
  for (int i = 0; i < m; ++i) {
    double distance = 0.0;
    for (int j = 0; j < n; ++j) {
      const double d = x[j] - codebook[static_cast<std::size_t>(i) * n + j];
      distance += d * d;
    }
    if (distance < best.distance) best = {i, distance};
  }
  return best;
}

struct Map {
  Map(int side, int inputs) : n(inputs), sizes{side, side}, net(inputs, 2, sizes) {
    std::srand(7);
    net.Randomize(0.0, 1.0);
    codebook = net.CodebookRows();
    probes.resize(static_cast<std::size_t>(kProbes) * n);
    for (double& v : probes) v = std::rand() / static_cast<double>(RAND_MAX);
    // A few probes sit exactly on a cell, so that distance 0 is checked too.
    for (int k = 0; k < kProbes; k += 16) {
      std::memcpy(probe(k), codebook.data() + static_cast<std::size_t>(k % cells()) * n, n * sizeof(double));
    }
    for (int k = 0; k < kProbes; ++k) expected.push_back(PlainSearch(codebook.data(), cells(), n, probe(k)));
  }
  int cells() const { return sizes[0] * sizes[1]; }
  double* probe(int k) { return probes.data() + static_cast<std::size_t>(k) * n; }

  int n;
  int sizes[2];
  TKohonenNetwork net;
  std::vector<double> codebook;  // row-major copy for the plain loop
  std::vector<double> probes;    // kProbes items, n values each
  std::vector<Plain> expected;
};

// Holds the variant of argument 2 for the benchmark's lifetime, or skips
// the benchmark when the processor cannot run it.
std::unique_ptr<TWinnerVariantForTesting> HoldVariant(benchmark::State& state) {
  const auto variant = static_cast<TWinnerVariant>(state.range(2));
  if (!WinnerVariantSupported(variant)) {
    state.SkipWithError("variant not supported by this processor");
    return nullptr;
  }
  auto held = std::make_unique<TWinnerVariantForTesting>(variant);
  state.SetLabel(ActiveWinnerKernel().name);
  return held;
}

void CountCellComponents(benchmark::State& state, const Map& map, int items_per_iteration) {
  state.counters["cell_components/s"] =
      benchmark::Counter(static_cast<double>(map.cells()) * map.n * items_per_iteration,
                         benchmark::Counter::kIsIterationInvariantRate);
}

// args: side, inputs
void BM_PlainLoop(benchmark::State& state) {
  Map map(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  int k = 0;
  for (auto _ : state) {
    const Plain result = PlainSearch(map.codebook.data(), map.cells(), map.n, map.probe(k));
    benchmark::DoNotOptimize(result);
    k = (k + 1) % kProbes;
  }
  CountCellComponents(state, map, 1);
}

// args: side, inputs, variant
void BM_FindWinner(benchmark::State& state) {
  Map map(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const auto held = HoldVariant(state);
  if (held == nullptr) return;
  std::vector<double> out(static_cast<std::size_t>(map.n));
  int k = 0;
  bool identical = true;
  for (auto _ : state) {
    identical &= map.net.FindWinner(map.probe(k), out.data()) == map.expected[k].winner;
    k = (k + 1) % kProbes;
  }
  for (int p = 0; p < kProbes; ++p) identical &= map.net.FindWinner(map.probe(p), out.data()) == map.expected[p].winner;
  if (!identical) state.SkipWithError("FindWinner differs from the plain loop");
  CountCellComponents(state, map, 1);
}

// args: side, inputs, variant; all kProbes items per call.
void BM_FindMany(benchmark::State& state) {
  Map map(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const auto held = HoldVariant(state);
  if (held == nullptr) return;
  const TWinnerSearch search(map.net);
  std::vector<int> winners(kProbes);
  std::vector<double> distances(kProbes);
  bool identical = true;
  for (auto _ : state) {
    search.FindMany(map.probes.data(), kProbes, static_cast<std::size_t>(map.n), winners.data(), distances.data());
    benchmark::ClobberMemory();
    for (int p = 0; p < kProbes; ++p) {
      identical &= winners[p] == map.expected[p].winner &&
                   std::memcmp(&distances[p], &map.expected[p].distance, sizeof(double)) == 0;
    }
  }
  if (!identical) state.SkipWithError("FindMany differs from the plain loop");
  CountCellComponents(state, map, kProbes);
}

// args: side, inputs, variant; a table of kProbes rows per call.
void BM_MapCoordinates(benchmark::State& state) {
  Map map(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const auto held = HoldVariant(state);
  if (held == nullptr) return;
  Data table(kProbes, map.n, 0, false);
  for (int r = 0; r < kProbes; ++r) table.AppendRow(map.probe(r), nullptr, nullptr);
  bool identical = true;
  for (auto _ : state) {
    std::unique_ptr<Data> coordinates(map.net.MapCoordinates(&table, nullptr));
    for (int r = 0; r < kProbes; ++r) {
      const int cell = static_cast<int>(coordinates->GetOutputDatum(r, 0)) * map.sizes[1] +
                       static_cast<int>(coordinates->GetOutputDatum(r, 1));
      identical &= cell == map.expected[r].winner;
    }
  }
  if (!identical) state.SkipWithError("MapCoordinates differs from the plain loop");
  CountCellComponents(state, map, kProbes);
}

void Shapes(benchmark::internal::Benchmark* b) {
  for (int variant : {0, 1, 2}) {
    b->Args({40, 16, variant});
    b->Args({100, 64, variant});
  }
}

BENCHMARK(BM_PlainLoop)->Args({40, 16})->Args({100, 64});
BENCHMARK(BM_FindWinner)->Apply(Shapes);
BENCHMARK(BM_FindMany)->Apply(Shapes);
BENCHMARK(BM_MapCoordinates)->Apply(Shapes);

}  // namespace

BENCHMARK_MAIN();
