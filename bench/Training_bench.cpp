// The batch training's epoch on large grids and the statistics behind the
// linear start, on uniform items in [0, 1).
//
// BM_Epoch/case/threads: one BatchEpoch (winner search and neighbourhood
// sums) of 1,000 items of 16 inputs on a map whose cells copy items
// (random start); the cases (kCases): 0 40x40 radius 20, 1 1024x1024
// radius 20, 2 a line of 131,072 cells radius 65,536 (the default, half
// the side), 3 the same line radius 20, 4 40x40 radius 0.5, 5 1024x1024
// radius 512 (the default). Counter "per_cell": wall seconds per cell;
// the aim is at most twice the 1,600-cell figure on the line and the
// 1024 x 1024 grid. BM_Smooth: the neighbourhood sums alone, over the sums
// of 1,000 items dropped on random cells. BM_SmoothShape/case: the same
// sums on other grid shapes and kernels (kShapeCases): 40x40 radius 20 and
// 1024x1024 radius 20, flat rectangular, hexagonal, rectangular torus and
// hexagonal torus with the Gaussian, then 40x40 radius 20 with the bubble
// and the Epanechnikov kernel, rectangular and hexagonal.
//
// BM_ItemStatistics/items/inputs: ComputeItemStatistics with two
// directions. Counter "heap_bytes": the most heap the call held at once,
// beyond what was held before it (counted by the replaced operator new).
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "Working/NeuralNets/KohonenTraining.h"
#include "Working/NeuralNets/TKohonenNetwork.h"

namespace {

std::atomic<long long> g_heap{0};
std::atomic<long long> g_peak{0};

void* Take(std::size_t size) {
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  const long long now = g_heap += static_cast<long long>(malloc_usable_size(p));
  long long peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
  return p;
}

void Give(void* p) {
  if (p == nullptr) return;
  g_heap -= static_cast<long long>(malloc_usable_size(p));
  std::free(p);
}

std::vector<double> UniformItems(long long items, int inputs) {
  std::vector<double> values(static_cast<std::size_t>(items) * inputs);
  TSeededDraws draws(5);
  for (double& v : values) v = static_cast<double>(draws.Next() >> 11) * 0x1p-53;
  return values;
}

struct TEpochCase {
  std::vector<int> grid;
  long long items;
  double radius;
  TMapTopology topology = TMapTopology();
  TNeighbourhood kernel = TNeighbourhood::kGaussian;
};

// One epoch per iteration; the map goes on training from where it was.
void RunEpochs(benchmark::State& state, const TEpochCase& shape, bool smooth_only) {
  const int threads = static_cast<int>(state.range(1));
  const int inputs = 16;
  const std::vector<double> values = UniformItems(shape.items, inputs);
  TItemsInMemory items(values.data(), shape.items, inputs);
  std::vector<int> grid = shape.grid;
  TKohonenNetwork net(inputs, static_cast<int>(grid.size()), grid.data());
  InitializeRandom(net, items, 1);
  long long cells = 1;
  for (int side : grid) cells *= side;
  // Sums as an epoch forms them: every item added to its winner's row.
  std::vector<double> sums;
  if (smooth_only) {
    sums.assign(static_cast<std::size_t>(cells) * (inputs + 1), 0.0);
    TSeededDraws draws(9);
    for (long long r = 0; r < shape.items; ++r) {
      double* s = sums.data() + draws.Below(cells) * (inputs + 1);
      for (int j = 0; j < inputs; ++j) s[j] += values[r * inputs + j];
      s[inputs] += 1.0;
    }
  }
  for (auto _ : state) {
    if (smooth_only) {
      state.PauseTiming();
      std::vector<double> copy = sums;
      state.ResumeTiming();
      SmoothOverGrid(copy, inputs + 1, grid, shape.topology, shape.kernel, shape.radius,
                     threads);
      benchmark::DoNotOptimize(copy.data());
    } else {
      benchmark::DoNotOptimize(BatchEpoch(net, items, shape.radius, threads));
    }
  }
  state.counters["per_cell"] = benchmark::Counter(
      static_cast<double>(cells), benchmark::Counter::kIsIterationInvariantRate |
                                      benchmark::Counter::kInvert);
}

const TEpochCase kCases[] = {
    {{40, 40}, 1000, 20},     {{1024, 1024}, 1000, 20},   {{131072}, 1000, 65536},
    {{131072}, 1000, 20},     {{40, 40}, 1000, 0.5},      {{1024, 1024}, 1000, 512},
};

TMapTopology Shape(TGridShape shape, bool wrapped) {
  TMapTopology topology;
  topology.shape = shape;
  if (wrapped) topology.wrapped = {true, true};
  return topology;
}

const TGridShape kRect = TGridShape::kRectangular;
const TGridShape kHex = TGridShape::kHexagonal;
const TEpochCase kShapeCases[] = {
    {{40, 40}, 1000, 20, Shape(kRect, false)},
    {{40, 40}, 1000, 20, Shape(kHex, false)},
    {{40, 40}, 1000, 20, Shape(kRect, true)},
    {{40, 40}, 1000, 20, Shape(kHex, true)},
    {{1024, 1024}, 1000, 20, Shape(kRect, false)},
    {{1024, 1024}, 1000, 20, Shape(kHex, false)},
    {{1024, 1024}, 1000, 20, Shape(kRect, true)},
    {{1024, 1024}, 1000, 20, Shape(kHex, true)},
    {{40, 40}, 1000, 20, Shape(kRect, false), TNeighbourhood::kBubble},
    {{40, 40}, 1000, 20, Shape(kHex, false), TNeighbourhood::kBubble},
    {{40, 40}, 1000, 20, Shape(kRect, false), TNeighbourhood::kEpanechnikov},
    {{40, 40}, 1000, 20, Shape(kHex, false), TNeighbourhood::kEpanechnikov},
};

void BM_Epoch(benchmark::State& state) { RunEpochs(state, kCases[state.range(0)], false); }
void BM_Smooth(benchmark::State& state) { RunEpochs(state, kCases[state.range(0)], true); }
void BM_SmoothShape(benchmark::State& state) {
  RunEpochs(state, kShapeCases[state.range(0)], true);
}

void CaseNames(benchmark::internal::Benchmark* b) {
  for (int k = 0; k < static_cast<int>(std::size(kCases)); ++k) {
    for (int threads : {1, 2}) b->Args({k, threads});
  }
}

void ShapeCaseNames(benchmark::internal::Benchmark* b) {
  for (int k = 0; k < static_cast<int>(std::size(kShapeCases)); ++k) b->Args({k, 1});
}

void BM_ItemStatistics(benchmark::State& state) {
  const long long n_items = state.range(0);
  const int inputs = static_cast<int>(state.range(1));
  const std::vector<double> values = UniformItems(n_items, inputs);
  TItemsInMemory items(values.data(), n_items, inputs);
  long long most = 0;
  for (auto _ : state) {
    const long long before = g_heap.load();
    g_peak = before;
    const TItemStatistics stats = ComputeItemStatistics(items, 2);
    benchmark::DoNotOptimize(stats.deviations.data());
    most = std::max(most, g_peak.load() - before);
  }
  state.counters["heap_bytes"] = static_cast<double>(most);
  state.counters["heap_bytes_per_input"] = static_cast<double>(most) / inputs;
}

}  // namespace

void* operator new(std::size_t size) { return Take(size); }
void* operator new[](std::size_t size) { return Take(size); }
void operator delete(void* p) noexcept { Give(p); }
void operator delete[](void* p) noexcept { Give(p); }
void operator delete(void* p, std::size_t) noexcept { Give(p); }
void operator delete[](void* p, std::size_t) noexcept { Give(p); }

BENCHMARK(BM_Epoch)->Apply(CaseNames)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SmoothShape)
    ->Apply(ShapeCaseNames)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Smooth)->Apply(CaseNames)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ItemStatistics)
    ->Args({100000, 16})
    ->Args({10, 8000})
    ->Args({2, 30000})
    ->Args({1000, 1000})
    ->Args({1000, 2000})
    ->Args({1000, 4000})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
