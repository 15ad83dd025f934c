// The distance kernels of the Kohonen winner search, compiled for several
// instruction sets and chosen when the program starts.
//
// Internal to the library: TWinnerSearch and TKohonenNetwork::FindWinner
// call ActiveWinnerKernel(). Nothing in the tools chooses a variant; tests
// and benchmarks may hold one with TWinnerVariantForTesting to check that
// every compiled variant gives the same winners.
#ifndef MAPTAG_WORKING_NEURALNETS_WINNERKERNELS_H_
#define MAPTAG_WORKING_NEURALNETS_WINNERKERNELS_H_

#include <cstddef>

// Cells per block of the search layout: block b holds cells 8b .. 8b+7
// component-major, component j of its cells at block + 8j. Cells past the
// map in the last block hold NaN weights.
constexpr int kWinnerBlock = 8;

// The nearest cell so far. A cell wins only when strictly nearer than the
// best so far, which starts at 1e30: ties go to the cell considered first,
// and a distance of 1e30 or more, or NaN, never wins.
struct TWinnerBest {
  double distance = 1e30;
  int cell = -1;
  void Consider(int i, double d) {
    if (d < distance) {
      distance = d;
      cell = i;
    }
  }
};

enum class TWinnerVariant { kPlain, kAvx2, kAvx512 };

// The pruned search serves maps of at most this many inputs.
constexpr int kWinnerBoundInputs = 128;
// Features of an item at most (see TWinnerBounds).
constexpr int kWinnerMaxFeatures = 8;
// Margins of the pruned search's bounds (see WinnerKernels.cpp): a relative
// widening far above the rounding it covers, and an absolute one above any
// underflow.
constexpr double kWinnerBoundSlack = 1.0 + 0x1p-40;
constexpr double kWinnerBoundTiny = 0x1p-1000;

// A count rounded up to whole blocks of kWinnerBlock.
constexpr int WinnerPadded(int count) { return (count + kWinnerBlock - 1) / kWinnerBlock * kWinnerBlock; }

// What the pruned search needs besides the codebook blocks; made by
// TWinnerSearch (see WinnerSearch.cpp for what the numbers are and why the
// bound they give is safe). All arrays are borrowed.
struct TWinnerBounds {
  int features = 0;  // k + 1: k leading rotated components and one residual norm
  // The codebook again in blocks (layout as above), the cells grouped by
  // nearness; the cell numbers of block b's lanes at cells + 8b, as doubles
  // (m for the lanes past the map, whose weights are NaN).
  const double* blocks = nullptr;
  const double* cells = nullptr;
  // The codebook in its own order (the blocks search_blocks takes), for
  // the items searched whole.
  const double* whole = nullptr;
  const double* mean = nullptr;  // n values
  // The rotation R, leading rows first, stored column by column: column j
  // (what input j contributes to each rotated component) at rotation + j *
  // WinnerPadded(n), zero past row n - 1.
  const double* rotation = nullptr;
  // Per block of that layout: features x kWinnerBlock values,
  // component-major; lanes past the map hold +infinity.
  const double* cell_features = nullptr;
  // Feature t of block b's centre at centres[t * WinnerPadded(num_blocks)
  // + b]; +infinity past the last block.
  const double* centres = nullptr;
  const double* radii = nullptr;  // per block (WinnerPadded(num_blocks)), rounded up
  // The centres of groups of 8 consecutive blocks (group s: blocks 8s to
  // 8s + 7) in the same way, over WinnerPadded(number of groups), and
  // their radii (every cell feature of the group's blocks lies within it,
  // rounded up; 0 past the last group).
  const double* group_centres = nullptr;
  const double* group_radii = nullptr;
  const int* cell_blocks = nullptr;  // per cell: its block in this layout
  double norm_bound = 0;          // sigma: at least the spectral norm of rotation
  double error_factor = 0;        // an item's feature error per unit of its length
  double cell_error = 0;          // the largest feature error of a cell
};

// The cell search_pruned gives an item it left to the whole search.
constexpr int kWinnerLeft = -2;

// Work done by pruned searches, in block visits, to tell whether pruning
// pays.
struct TWinnerWork {
  long long items = 0;
  long long feature_blocks = 0;  // blocks whose cells' features were compared
  long long exact_blocks = 0;    // blocks whose distances were computed
};

// Every kernel gives exactly the result of the plain loop: for each cell in
// order, its squared distance summed component by component in double
// precision (no fused multiply-add), then TWinnerBest::Consider.
struct TWinnerKernel {
  TWinnerVariant variant;
  const char* name;
  // best[k] := the winner of item k (items[k] holds n values) over the cells
  // 0 .. m-1 stored in blocks as described above (enough blocks for m cells).
  void (*search_blocks)(const double* const* items, int count, const double* blocks, int m, int n,
                        TWinnerBest* best);
  // The winner of one item over m cells stored row-major: cell i's n
  // weights at rows + i * stride.
  TWinnerBest (*search_rows)(const double* input, const double* rows, std::size_t stride, int m,
                             int n);
  // As search_blocks, skipping the blocks that the bounds prove cannot
  // hold the winner or a cell tied with it. scratch holds count *
  // (bounds.features + 1) + WinnerPadded(blocks) values, which 2 * count +
  // 2 * blocks + 1. When pruning does not pay, it may leave items: their
  // cell is kWinnerLeft, for search_blocks to find.
  // Adds what it did to work.
  // guesses (or null): a cell for each item, likely its winner or near it,
  // where the search starts; only the speed depends on them.
  void (*search_pruned)(const double* const* items, int count, const int* guesses, int m, int n,
                        const TWinnerBounds& bounds, double* scratch, int* which,
                        TWinnerBest* best, TWinnerWork* work);
};

// The variant in use: the one a test holds, else the widest the processor
// supports.
const TWinnerKernel& ActiveWinnerKernel();

// Whether this build has the variant and the processor can run it.
bool WinnerVariantSupported(TWinnerVariant variant);

// For tests and benchmarks only: while an object lives, every search of
// the process uses its variant (which must be supported: see
// WinnerVariantSupported). Not to be created while searches run.
class TWinnerVariantForTesting {
 public:
  explicit TWinnerVariantForTesting(TWinnerVariant variant);
  ~TWinnerVariantForTesting();
  TWinnerVariantForTesting(const TWinnerVariantForTesting&) = delete;
  TWinnerVariantForTesting& operator=(const TWinnerVariantForTesting&) = delete;

 private:
  const TWinnerKernel* previous_;
};

#endif  // MAPTAG_WORKING_NEURALNETS_WINNERKERNELS_H_
