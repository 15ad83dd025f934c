// The winner search of a Kohonen network over a frozen copy of its codebook.
#ifndef MAPTAG_WORKING_NEURALNETS_WINNERSEARCH_H_
#define MAPTAG_WORKING_NEURALNETS_WINNERSEARCH_H_

#include <atomic>
#include <cstddef>
#include <memory>
#include <vector>

class TKohonenNetwork;

// Finds the cell nearest to an item: the squared Euclidean distance between
// the item and cell i's codebook vector, summed in the order of the
// components; a cell wins only when strictly nearer than the best so far
// (which starts at 1e30), so ties go to the lowest index. Every result is
// bit-identical to that plain loop.
//
// The constructor copies the codebook (the weights from layer 1 into layer
// 2) into a layout made for the search; later changes to the network are
// not seen. The search holds no reference to the network, and the const
// operations may run from any number of threads at once.
class TWinnerSearch {
 public:
  // net must hold its layers 1 and 2 and the set from 1 to 2.
  explicit TWinnerSearch(TKohonenNetwork& net);
  TWinnerSearch(const TWinnerSearch&) = delete;
  TWinnerSearch& operator=(const TWinnerSearch&) = delete;
  ~TWinnerSearch();

  int NumInputs() const { return n_; }
  int NumCells() const { return m_; }
  // Whether FindMany may skip cells on this map: at least 64 cells, 2 to
  // 128 inputs and finite weights.
  bool Bounded() const { return pruned_ != nullptr; }

  // The winner for the NumInputs() values at input, or -1 when no cell is
  // nearer than 1e30 (an empty map, or distances that overflow or are NaN).
  int Find(const double* input) const;

  // The winners of count items, item k's NumInputs() values starting at
  // items + k * stride: winners[k] as Find would give it. When distances is
  // not null, distances[k] receives the winner's distance (1e30 where there
  // is no winner). Items are searched several per pass over the codebook,
  // so one call with many items is much faster than many calls of Find.
  // guesses, when not null, gives a cell for each item where its search
  // starts (its winner over an earlier codebook, say): it changes only how
  // fast the winners are found, never which.
  void FindMany(const double* items, int count, std::size_t stride, int* winners,
                double* distances, const int* guesses = nullptr) const;

 private:
  // The codebook in blocks of 8 cells stored component-major, NaN past the
  // last cell; the first block 64-byte aligned.
  const double* Blocks() const { return storage_.data() + offset_; }

  // Prepares the pruned search (pruned_ stays null where it does not apply).
  void MakeBounds();

  int n_;
  int m_;
  std::vector<double> storage_;
  std::size_t offset_ = 0;

  // The pruned search's bounds and the storage they point into (defined
  // with the search, so that the kernels' header stays internal).
  struct Pruned;
  std::unique_ptr<Pruned> pruned_;
  // Chunks still to search whole before pruning is tried again: only the
  // speed depends on it, never a result, so threads share it loosely.
  mutable std::atomic<int> pause_{0};
};

#endif  // MAPTAG_WORKING_NEURALNETS_WINNERSEARCH_H_
