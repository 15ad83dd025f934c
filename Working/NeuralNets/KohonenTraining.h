// Training a Kohonen network by the batch rule.
//
// One epoch: every item's winning cell is found by the exact winner search
// (TWinnerSearch) over the codebook as it stood at the start of the epoch;
// then every cell's new codebook vector is the neighbourhood-weighted mean
// of all items,
//
//   m(i) = sum over items x of h(i, w(x)) * x  /  sum over items x of h(i, w(x)),
//
// h(i, j) = exp(-d(i, j)^2 / (2 r^2)) being a Gaussian (or one of the other
// kernels below) of the distance d between cells i and j on the grid
// (GridDistanceSquared of the network's topology) and r the epoch's radius (for r = 0, or an r so small that 2 r^2 is 0 in doubles:
// 1 when i = j, else 0). A cell whose weight sum is 0 (no item reaches it)
// keeps its vector. The radius goes linearly from the start value in the
// first epoch to the end value in the last.
//
// The Gaussian of a squared Euclidean distance is a product of one Gaussian
// per grid dimension, so the weighted sums are formed one dimension after
// the other (SmoothOverGrid), for any number of dimensions, leaving out
// what adds exactly nothing.
//
// Reproducibility: the winners do not depend on how the items are split
// among threads, and the per-cell sums of the items are formed exactly
// (TExactSums) and rounded once, so they do not depend on the order of the
// items or on how they are split into partial sums: the trained codebook is
// the same bits for every thread count, for every way the items are
// delivered (in memory or read again from a file in blocks of any size),
// and for every split of the items among processes whose partial sums are
// joined (TWinnerSums::Merge) before the update.
#ifndef MAPTAG_WORKING_NEURALNETS_KOHONENTRAINING_H_
#define MAPTAG_WORKING_NEURALNETS_KOHONENTRAINING_H_

#include <cstdint>
#include <functional>
#include <vector>

#include "Working/NeuralNets/ExactSums.h"
#include "Working/NeuralNets/MapTopology.h"

class TKohonenNetwork;

// The items a map is trained on, delivered in passes. Every pass must
// deliver the same items, with the same values, in the same order.
class TTrainingItems {
 public:
  virtual ~TTrainingItems() = default;
  virtual int NumInputs() const = 0;
  virtual long long NumItems() const = 0;
  // Starts a pass at the first item.
  virtual void Rewind() = 0;
  // The next items of the pass: *count items (at least 1 unless the pass is
  // over, then 0) of NumInputs() values each, one item after the other. The
  // pointer stays valid until the next call of Next or Rewind.
  virtual const double* Next(int* count) = 0;
  // Where the items' last winners are kept, item by item, as a starting
  // point for later searches over the same items (which give the same
  // results whatever it holds); null where the items are not kept, so
  // that streamed items take no memory per item.
  virtual std::vector<int>* LastWinners() { return nullptr; }
};

// Items held in memory as one row-major block (borrowed; must outlive the
// object).
class TItemsInMemory : public TTrainingItems {
 public:
  TItemsInMemory(const double* values, long long items, int inputs)
      : values_(values), items_(items), inputs_(inputs) {}
  int NumInputs() const override { return inputs_; }
  long long NumItems() const override { return items_; }
  void Rewind() override { done_ = false; }
  const double* Next(int* count) override;
  std::vector<int>* LastWinners() override { return &last_winners_; }

 private:
  const double* values_;
  long long items_;
  int inputs_;
  bool done_ = false;
  long long at_ = 0;
  std::vector<int> last_winners_;
};

// The largest magnitude an item's value may have for a map of that many
// inputs: with every value within it, every squared distance the training
// forms (also to a linear initialisation of up to 24 spread dimensions)
// stays below the winner search's limit of 1e30. Sources should refuse
// items beyond it, and values that are not finite.
double LargestItemMagnitude(int inputs);

// Mean and leading principal directions of the items.
struct TItemStatistics {
  long long items = 0;
  int inputs = 0;
  std::vector<double> mean;        // inputs values
  // Leading principal directions, largest variance first: directions[k] is
  // a unit vector of inputs values (its largest component positive), and
  // deviations[k] the standard deviation of the items along it.
  std::vector<std::vector<double>> directions;
  std::vector<double> deviations;
};

// The items' mean and the count leading principal directions of their
// covariance (sample covariance, divided by items - 1; by 1 for a single
// item). count is cut to the number of inputs. Up to 64 inputs: one pass
// that forms the covariance. Beyond: the covariance is never formed; a
// block of up to 64 directions (one more than the items, when fewer) is
// iterated over the items, one pass each, until the leading directions
// hold to about 1e-11 of the largest variance (items that span fewer
// dimensions than the block: two passes), in memory linear in the inputs
// (ItemStatisticsBytes).
TItemStatistics ComputeItemStatistics(TTrainingItems& items, int count);

// The most memory in bytes ComputeItemStatistics takes besides the items.
long long ItemStatisticsBytes(int inputs, long long items, int count);

// The default grid for the items: two dimensions with about 5 * sqrt(items)
// cells, sides in the ratio of the two leading standard deviations (the
// larger side first), each at least 1. Needs statistics with two directions
// (one for a single input, which gives a grid of one column).
std::vector<int> DefaultGridSizes(const TItemStatistics& statistics);

// Linear initialisation: the codebook spans the plane (or space) of the
// leading principal directions around the mean. Grid dimension k (largest
// side first; equal sides in dimension order) is laid along direction k:
// coordinate c of a side s > 1 stands at (2c / (s - 1) - 1) standard
// deviations from the mean, a side of 1 at the mean. Dimensions beyond the
// directions available stay at the mean.
void InitializeLinear(TKohonenNetwork& net, const TItemStatistics& statistics);

// Random initialisation: every cell's vector is a copy of an item drawn by
// a generator seeded with seed; distinct items as long as there are at
// least as many items as cells. One pass over the items. The same seed
// gives the same map on every platform.
void InitializeRandom(TKohonenNetwork& net, TTrainingItems& items, std::uint64_t seed);

// The Gaussian neighbourhood weight of two cells at squared grid distance
// d2 for the radius (see the top of this file).
double NeighbourhoodWeight(double d2, double radius);

// The neighbourhood kernels h(d) of a grid distance d for a radius r:
//   kGaussian      exp(-d^2 / (2 r^2))
//   kBubble        1 for d <= r, else 0
//   kCutGaussian   exp(-d^2 / (2 r^2)) for d <= r, else 0
//   kEpanechnikov  max(0, 1 - d^2 / r^2)
// For r = 0 (or an r whose square is 0 in doubles) every kernel is 1 at
// d = 0 and 0 elsewhere: each cell takes only its own items.
enum class TNeighbourhood { kGaussian, kBubble, kCutGaussian, kEpanechnikov };
double NeighbourhoodWeight(TNeighbourhood kernel, double d2, double radius);

// Replaces the width values of every cell in sums (cells in row-major grid
// order, width values each) by their sum over all cells weighted by the
// NeighbourhoodWeight of the grid distance, formed one grid dimension after
// the other, last dimension first. Within a dimension each value is 0 plus
// the products weight * value in ascending grid position, each rounded and
// then added; products that are 0 (beyond the Gaussian's reach in double
// precision, or of cells whose values are all 0) are skipped, which leaves
// every bit as it is, so the cost follows the reach of the radius and the
// cells the items reach, not the size of the grid. The same bits for every
// thread count (up to threads threads).
void SmoothOverGrid(std::vector<double>& sums, int width, const std::vector<int>& grid,
                    double radius, int threads);

// The same sums for any topology and kernel, the weight of two cells being
// the kernel of their GridDistanceSquared. On a flat rectangular grid with
// the Gaussian this is the call above, to the bit. A wrapped dimension of
// a rectangular grid is summed as above around its ring. On a hexagonal
// grid the Gaussian is the product of one along the rows and one along the
// columns (whose distance depends on the parities of the two rows), summed
// one dimension after the other. The other kernels are not products: each
// cell sums the cells within the radius, in a fixed order. Every way, the
// same bits for every thread count. The topology must fit the grid
// (TopologyProblem).
void SmoothOverGrid(std::vector<double>& sums, int width, const std::vector<int>& grid,
                    const TMapTopology& topology, TNeighbourhood kernel, double radius,
                    int threads);

// The radius of epoch e (0-based) of epochs: start in the first, end in the
// last, linear in between.
double EpochRadius(double start, double end, int e, int epochs);

// One epoch of the batch rule with the given radius and kernel over the
// network's topology, searching winners on up to threads threads. Returns
// the mean squared distance of the items to their winners before the
// update (the quantization error of the map the epoch started from).
double BatchEpoch(TKohonenNetwork& net, TTrainingItems& items, double radius, int threads,
                  TNeighbourhood kernel = TNeighbourhood::kGaussian);

// BatchEpoch in two steps, for items split among processes: each adds the
// winner sums of its items, the sums are joined, and the update follows.
struct TWinnerSums {
  TWinnerSums(int cells, int inputs);
  void Clear();
  // Adds other's sums to these (and normalises both).
  void Merge(TWinnerSums& other);

  TExactSums sums;                // cells x inputs: the items of each winner
  std::vector<long long> counts;  // cells: their number
  TExactSums distance;            // one: the squared distances to the winners
  long long items = 0;
  // AddWinnerSums' room for a block's winners and distances, kept from one
  // call to the next (no part of the sums).
  std::vector<int> block_winners;
  std::vector<double> block_distances;
};
// Adds the items' winners (over the codebook as it stands), searched on up
// to threads threads, to *sums.
void AddWinnerSums(TKohonenNetwork& net, TTrainingItems& items, int threads, TWinnerSums* sums);
// The update of the batch rule from the winner sums of all items; returns
// what BatchEpoch returns.
double UpdateFromWinnerSums(TKohonenNetwork& net, const TWinnerSums& sums, double radius,
                            int threads, TNeighbourhood kernel = TNeighbourhood::kGaussian);
// BatchEpoch with the sums' storage (cleared first) kept by the caller
// from one epoch to the next.
double BatchEpoch(TKohonenNetwork& net, TTrainingItems& items, double radius, int threads,
                  TWinnerSums* sums, TNeighbourhood kernel = TNeighbourhood::kGaussian);

// The most memory in bytes that training a map of that grid over that many
// inputs takes on up to threads threads (the network, BatchEpoch,
// MeasureMap), besides the items.
long long TrainingBytes(const std::vector<int>& grid, int inputs, int threads);
// The same for a topology and kernel other than the flat rectangular
// Gaussian, whose sums take a second copy.
long long TrainingBytes(const std::vector<int>& grid, int inputs, int threads,
                        const TMapTopology& topology, TNeighbourhood kernel);

// How well a map fits the items.
struct TMapQuality {
  // Mean squared distance of the items to their winning cells.
  double quantization_error = 0;
  // Share of items whose nearest and second nearest cells are not grid
  // neighbours (GridNeighbours of the network's topology: on a flat
  // rectangular grid, coordinates differing by one in exactly one
  // dimension; 6 around a cell of a hexagonal grid; across wrapped edges
  // too). 0 on a map of one cell. With ties, an item counts only
  // when no cell at the second-smallest distance is a neighbour of its
  // nearest cell, and, when several cells share the smallest distance,
  // only when no two of those are neighbours.
  double topographic_error = 0;
};
TMapQuality MeasureMap(TKohonenNetwork& net, TTrainingItems& items, int threads);

// MeasureMap in two steps, for items split among processes: the parts of
// each, joined by Merge, then the measures.
struct TMapQualitySums {
  TExactSums distance{1};  // the squared distances to the winning cells
  long long apart = 0;     // items counted in the topographic error
  long long items = 0;
  void Merge(TMapQualitySums& other);
  TMapQuality Quality() const;
};
TMapQualitySums MeasureMapSums(TKohonenNetwork& net, TTrainingItems& items, int threads);

struct TEpochReport {
  int epoch = 0;   // 1-based
  int epochs = 0;
  double radius = 0;
  double quantization_error = 0;  // as BatchEpoch returns it
};

struct TTrainingSchedule {
  int epochs = 10;
  double radius_start = 1;
  double radius_end = 1;
  int threads = 1;
  TNeighbourhood neighbourhood = TNeighbourhood::kGaussian;
  // Called after every epoch when set.
  std::function<void(const TEpochReport&)> progress;
};

// Runs the schedule's epochs on an initialised network.
void TrainBatch(TKohonenNetwork& net, TTrainingItems& items, const TTrainingSchedule& schedule);

// A small generator for reproducible draws (splitmix64): the same sequence
// on every platform for a seed.
class TSeededDraws {
 public:
  explicit TSeededDraws(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next();
  // Uniform in [0, bound), bound > 0.
  std::uint64_t Below(std::uint64_t bound);

 private:
  std::uint64_t state_;
};

#endif  // MAPTAG_WORKING_NEURALNETS_KOHONENTRAINING_H_
