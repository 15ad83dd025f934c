/*
 * Stores one layer-to-layer weight set as targets_ rows of sources_ weights, with a parallel block
 * of mask bytes that marks each weight as existing and/or trainable. The two flat blocks hold the
 * data, and index_weights/index_masks hold the start of each row. Reindex rebuilds those row
 * pointers and must run after any step that replaces a block or changes sources_ or targets_.
 * Evaluation reads the blocks directly, while the Iterate methods hand visitors pointers into the
 * rows, selecting weights by their mask bits. Shape changes rebuild both blocks column- or
 * row-wise, update the counts, then reindex.
 */
#include "Working/NeuralNets/TPrunedConnections.h"

#include <algorithm>

#include "Working/Exceptions/FatalAssert.h"
#include "Working/NeuralNets/TConnectedConnections.h"

namespace {

constexpr const char* kPrunedConnectionsFile = "Working/NeuralNets/TPrunedConnections.cpp";
constexpr const char* kPrunedType = "Pruneable";

// True only when every bit of required is set in mask. With required FMaskExists, an existing but
// frozen weight passes; with FMaskAll, a weight lacking any of its bits is skipped.
bool Selected(char mask, char required) { return (mask & required) == required; }

}  // namespace

// Delegates with present true, so every mask starts as FMaskAll over a sources x targets block
// read from the two layers.
TPrunedConnections::TPrunedConnections(TBasicNetwork* network, int fromLayer, int toLayer)
    : TPrunedConnections(network, fromLayer, toLayer, network->layers[fromLayer]->numNeurons,
                         network->layers[toLayer]->numNeurons, true) {}

// The destructor is protected, so the set is made on the heap here and released through Destroy.
TPrunedConnections* TPrunedConnections::NewEmpty(TBasicNetwork* network, int fromLayer,
                                                 int toLayer) {
  return new TPrunedConnections(network, fromLayer, toLayer,
                                network->layers[fromLayer]->numNeurons,
                                network->layers[toLayer]->numNeurons, false);
}

TPrunedConnections::TPrunedConnections(TBasicNetwork* network, int fromLayer, int toLayer,
                                       int sources, int targets, bool present)
    : TBasicConnections(network, fromLayer, toLayer), sources_(sources), targets_(targets) {
  // Counted in size_t so large layers do not overflow int: 50000 x 50000 gives 2.5e9 cells.
  const std::size_t cells = static_cast<std::size_t>(sources) * targets;
  array_weights = WeightBlock(cells);
  if (present) {
    array_masks.assign(cells, FMaskAll);
  } else {
    // A fresh MaskBlock is zero pages, so every mask is 0 and no weight exists.
    array_masks = MaskBlock(cells);
  }
  Reindex();
  FatalAssert(index_weights.size() == static_cast<std::size_t>(targets), "index_weights != nil",
              kPrunedConnectionsFile, 24);
  FatalAssert(index_masks.size() == static_cast<std::size_t>(targets), "index_masks != nil",
              kPrunedConnectionsFile, 26);
  FatalAssert(array_weights.size() == cells, "array_weights != nil", kPrunedConnectionsFile, 32);
}

// Both blocks are indexed with the same shape, so row t of weights and row t of masks cover the
// same target.
void TPrunedConnections::Reindex() {
  weight_rows::IndexRows(array_weights, index_weights, targets_, sources_);
  weight_rows::IndexRows(array_masks, index_masks, targets_, sources_);
}

TBasicConnections* TPrunedConnections::Clone(TBasicNetwork* n) {
  // Builds an empty set of the same shape, then copies both blocks over it. The reindex afterwards
  // makes x's row pointers address its own blocks as they stand after the copy.
  auto* x = new TPrunedConnections(n, fromLayer, toLayer, sources_, targets_, false);
  FatalAssert(x != nullptr, "x!=nil", kPrunedConnectionsFile, 50);
  FatalAssert(x->index_weights.size() == index_weights.size(), "x -> index_weights != nil",
              kPrunedConnectionsFile, 57);
  FatalAssert(x->index_masks.size() == index_masks.size(), "x -> index_masks != nil",
              kPrunedConnectionsFile, 59);
  FatalAssert(x->array_weights.size() == array_weights.size(), "x -> array_weights != nil",
              kPrunedConnectionsFile, 61);
  FatalAssert(x->array_masks.size() == array_masks.size(), "x -> array_masks != nil",
              kPrunedConnectionsFile, 63);
  x->array_weights = array_weights;
  x->array_masks = array_masks;
  x->Reindex();
  return x;
}

const char* TPrunedConnections::GetConnectionsNType() { return kPrunedType; }

void TPrunedConnections::Randomize(double min, double max) {
  const std::size_t cells = array_weights.size();
  for (std::size_t i = 0; i < cells; ++i) {
    // Only the trainable bit is tested. When min equals max, the weight is set to min without
    // drawing.
    if ((array_masks[i] & FMaskTrainable) == 0) continue;
    array_weights[i] = min == max ? min : RandomWeight(min, max);
  }
}

// Evaluation's inner loop: contiguous rows of weights and masks, each row
// summed strictly in source order, four rows side by side (see the fully
// connected set).
void TPrunedConnections::AddWeightedInput(double* net) {
  const double* source = network->layers[fromLayer]->values.data();
  const int sources = sources_;
  const double* row = array_weights.data();
  const char* mask = array_masks.data();
  int t = 0;
  // Each group covers four contiguous target rows, so row k of the group starts k * sources past
  // row. With 6 targets, targets 0 to 3 go here and 4 and 5 go through the tail loop.
  for (; t + 4 <= targets_; t += 4, row += 4 * sources, mask += 4 * sources) {
    double s[4] = {0.0, 0.0, 0.0, 0.0};
    for (int f = 0; f < sources; ++f) {
      const double v = source[f];
      for (int k = 0; k < 4; ++k) {
        const std::size_t at = static_cast<std::size_t>(k) * sources + f;
        // Absent weights are skipped by their mask rather than by their stored value. Each s[k] is
        // accumulated in source order, as in the tail loop, so grouping does not change any sum.
        if (mask[at] & FMaskExists) s[k] = row[at] * v + s[k];
      }
    }
    for (int k = 0; k < 4; ++k) net[t + k] = net[t + k] + s[k];
  }
  for (; t < targets_; ++t, row += sources, mask += sources) {
    double sum = 0.0;
    for (int f = 0; f < sources; ++f) {
      if (mask[f] & FMaskExists) sum = row[f] * source[f] + sum;
    }
    net[t] = net[t] + sum;
  }
}

void TPrunedConnections::RemoveWeight(int from, int to) {
  // Clearing both the mask and the value keeps the rule that a removed weight reads 0.0.
  index_masks[to][from] = 0;
  index_weights[to][from] = 0.0;
}

void TPrunedConnections::AddWeight(int from, int to) {
  // An existing weight keeps its value and flags. Only an absent one is created at 0.0 with
  // FMaskAll.
  if (index_masks[to][from] & FMaskExists) return;
  index_masks[to][from] = FMaskAll;
  index_weights[to][from] = 0.0;
}

void TPrunedConnections::SetTrainable(int from, int to) {
  char& mask = index_masks[to][from];
  // Absent weights are left absent rather than becoming trainable. Clearing the bit in
  // SetUntrainable needs no such check.
  if (mask & FMaskExists) mask = static_cast<char>(mask | FMaskTrainable);
}

void TPrunedConnections::SetUntrainable(int from, int to) {
  char& mask = index_masks[to][from];
  mask = static_cast<char>(mask & ~FMaskTrainable);
}

void TPrunedConnections::IterateTo(TIterateObj& v, int to, int allWeights) {
  const char required = Required(allWeights);
  v.SetLayers(network->layers[fromLayer], network->layers[toLayer]);
  double* row = index_weights[to];
  const char* mask = index_masks[to];
  for (int f = 0; f < sources_; ++f) {
    if (!Selected(mask[f], required)) continue;
    v.toNode = to;
    v.fromNode = f;
    // The visitor gets a pointer into the row, so anything it writes through v.weight changes the
    // stored weight.
    v.weight = row + f;
    v.trainable = mask[f] & FMaskTrainable ? 1 : 0;
    v.Visit();
  }
}

void TPrunedConnections::IterateFrom(TIterateObj& v, int from, int allWeights) {
  const char required = Required(allWeights);
  v.SetLayers(network->layers[fromLayer], network->layers[toLayer]);
  for (int t = 0; t < targets_; ++t) {
    // Walks one column: the same source position in each target row, reached through the row
    // index.
    const char mask = index_masks[t][from];
    if (!Selected(mask, required)) continue;
    v.fromNode = from;
    v.toNode = t;
    v.weight = index_weights[t] + from;
    v.trainable = mask & FMaskTrainable ? 1 : 0;
    v.Visit();
  }
}

void TPrunedConnections::IterateAll(TIterateObj& v, int allWeights) {
  const char required = Required(allWeights);
  v.SetLayers(network->layers[fromLayer], network->layers[toLayer]);
  for (int t = 0; t < targets_; ++t) {
    double* row = index_weights[t];
    const char* mask = index_masks[t];
    for (int f = 0; f < sources_; ++f) {
      if (!Selected(mask[f], required)) continue;
      v.toNode = t;
      v.fromNode = f;
      v.weight = row + f;
      v.trainable = mask[f] & FMaskTrainable ? 1 : 0;
      v.Visit();
    }
  }
}

void TPrunedConnections::IterateAll2(TIterateObj2& v, TBasicNetwork* second, int allWeights) {
  const char required = Required(allWeights);
  v.SetLayers(network, second, fromLayer, toLayer);
  // Assumes the visitor's second set is also a pruned set. Selection uses this set's masks only,
  // and the other set's masks are not read.
  auto* other = static_cast<TPrunedConnections*>(v.conn2);
  FatalAssert(other->sources_ == sources_ && other->targets_ == targets_,
              "other -> GetNumWeights(1) == GetNumWeights(1)", kPrunedConnectionsFile, __LINE__);
  // Targets outer and sources inner, so the three sets' weights are visited in storage order.
  for (int t = 0; t < targets_; ++t) {
    for (int f = 0; f < sources_; ++f) {
      const char mask = index_masks[t][f];
      if (!Selected(mask, required)) continue;
      v.toNode = t;
      v.fromNode = f;
      v.weight1 = index_weights[t] + f;
      v.weight2 = other->index_weights[t] + f;
      v.trainable = mask & FMaskTrainable ? 1 : 0;
      v.Visit();
    }
  }
}

void TPrunedConnections::IterateAll3(TIterateObj3& v, TBasicNetwork* second, TBasicNetwork* third,
                                     int allWeights) {
  const char required = Required(allWeights);
  v.SetLayers(network, second, third, fromLayer, toLayer);
  auto* other2 = static_cast<TPrunedConnections*>(v.conn2);
  auto* other3 = static_cast<TPrunedConnections*>(v.conn3);
  FatalAssert(other2->sources_ == sources_ && other2->targets_ == targets_ &&
                  other3->sources_ == sources_ && other3->targets_ == targets_,
              "other -> GetNumWeights(1) == GetNumWeights(1)", kPrunedConnectionsFile, __LINE__);
  for (int t = 0; t < targets_; ++t) {
    for (int f = 0; f < sources_; ++f) {
      const char mask = index_masks[t][f];
      if (!Selected(mask, required)) continue;
      v.toNode = t;
      v.fromNode = f;
      v.weight1 = index_weights[t] + f;
      v.weight2 = other2->index_weights[t] + f;
      v.weight3 = other3->index_weights[t] + f;
      v.trainable = mask & FMaskTrainable ? 1 : 0;
      v.Visit();
    }
  }
}

void TPrunedConnections::RemoveFromNode(int node) {
  FatalAssert(node >= 0 && node < sources_, "node >= 0 && node < S", kPrunedConnectionsFile,
              __LINE__);
  // RemoveColumn is given the old sources_, so the count is decremented only afterwards. The
  // reindex follows because both blocks are replaced.
  array_weights = weight_rows::RemoveColumn(array_weights, targets_, sources_, node);
  array_masks = weight_rows::RemoveColumn(array_masks, targets_, sources_, node);
  --sources_;
  Reindex();
}

void TPrunedConnections::RemoveToNode(int node) {
  FatalAssert(node >= 0 && node < targets_, "node >= 0 && node < T", kPrunedConnectionsFile,
              __LINE__);
  // Dropping row node removes every weight into that target.
  array_weights = weight_rows::RemoveRow(array_weights, sources_, node);
  array_masks = weight_rows::RemoveRow(array_masks, sources_, node);
  --targets_;
  Reindex();
}

void TPrunedConnections::InsertFromNode(int node, double min, double max, bool attached) {
  // node may equal sources_, which appends the new source after the last one.
  FatalAssert(node >= 0 && node <= sources_, "node >= 0 && node <= S", kPrunedConnectionsFile,
              __LINE__);
  array_weights = weight_rows::InsertColumn(array_weights, targets_, sources_, node, [&](int, int) {
    // The lambda ignores its coordinates. When attached, it draws once for each new cell, which is
    // targets_ draws for a new column.
    return attached ? RandomWeight(min, max) : 0.0;
  });
  // An unattached source gets mask 0 and weight 0.0, matching a removed weight.
  const char mask = attached ? FMaskAll : 0;
  array_masks = weight_rows::InsertColumn(array_masks, targets_, sources_, node,
                                          [&](int, int) { return mask; });
  ++sources_;
  Reindex();
}

void TPrunedConnections::InsertToNode(int node, double min, double max, bool attached) {
  FatalAssert(node >= 0 && node <= targets_, "node >= 0 && node <= T", kPrunedConnectionsFile,
              __LINE__);
  // Inserted at node before targets_ grows, so InsertRow sees the old shape. A new row takes
  // sources_ values.
  array_weights = weight_rows::InsertRow(array_weights, targets_, sources_, node, [&](int, int) {
    return attached ? RandomWeight(min, max) : 0.0;
  });
  const char mask = attached ? FMaskAll : 0;
  array_masks = weight_rows::InsertRow(array_masks, targets_, sources_, node,
                                       [&](int, int) { return mask; });
  ++targets_;
  Reindex();
}
