/*
 * Stores and serves the weights of a fully connected set between two layers of a TBasicNetwork.
 * The constructor sizes a T×S block and Reindex builds one pointer per target row. The other
 * methods reach the weights through those pointers or through the block itself, and so do outside
 * callers that use GetWeightPtr. Any step that replaces array_weights must be followed by Reindex.
 * sources_ and targets_ must describe the block at all times, because every loop takes its bounds
 * from them.
 */
#include "Working/NeuralNets/TConnectedConnections.h"

#include "Working/Exceptions/FatalAssert.h"

namespace {

constexpr const char* kConnectedConnectionsFile = "Working/NeuralNets/TConnectedConnections.cpp";
constexpr const char* kConnectedType = "FullyConnected";

}  // namespace

// Delegates with S and T taken from the two layers' current neuron counts, so both layers must
// already exist in network->layers.
TConnectedConnections::TConnectedConnections(TBasicNetwork* network, int fromLayer, int toLayer)
    : TConnectedConnections(network, fromLayer, toLayer,
                            network->layers[fromLayer]->numNeurons,
                            network->layers[toLayer]->numNeurons) {}

TConnectedConnections::TConnectedConnections(TBasicNetwork* network, int fromLayer, int toLayer,
                                             int sources, int targets)
    : TBasicConnections(network, fromLayer, toLayer), sources_(sources), targets_(targets) {
  // The S*T product is computed in size_t, not int. With S=3 and T=2 the block has six weights,
  // and the rows start at offsets 0 and 3.
  array_weights = WeightBlock(static_cast<std::size_t>(sources) * targets);
  // Row pointers point into the block's storage, so they can only be built once the block is in
  // place.
  Reindex();
  FatalAssert(index_weights.size() == static_cast<std::size_t>(targets), "index_weights != nil",
              kConnectedConnectionsFile, 20);
  FatalAssert(array_weights.size() == static_cast<std::size_t>(sources) * targets,
              "array_weights != nil", kConnectedConnectionsFile, 25);
}

void TConnectedConnections::Reindex() {
  weight_rows::IndexRows(array_weights, index_weights, targets_, sources_);
}

// Builds a set of the same shape on network n and then copies the weights in. The row pointers are
// rebuilt after the assignment so that they point into the copied block.
TBasicConnections* TConnectedConnections::Clone(TBasicNetwork* n) {
  auto* x = new TConnectedConnections(n, fromLayer, toLayer, sources_, targets_);
  FatalAssert(x != nullptr, "x!=nil", kConnectedConnectionsFile, 42);
  FatalAssert(x->index_weights.size() == index_weights.size(), "x -> index_weights != nil",
              kConnectedConnectionsFile, 49);
  FatalAssert(x->array_weights.size() == array_weights.size(), "x -> array_weights != nil",
              kConnectedConnectionsFile, 51);
  x->array_weights = array_weights;
  x->Reindex();
  return x;
}

const char* TConnectedConnections::GetConnectionsNType() { return kConnectedType; }

// The allWeights argument is ignored: every (source, target) pair has a weight, so the count is
// always S*T.
int TConnectedConnections::GetNumWeights(int) { return sources_ * targets_; }

// Transposes the stored target-major rows into source-major output. With S=2 and T=3 the output is
// w(f0→t0), w(f0→t1), w(f0→t2), w(f1→t0), and so on.
int TConnectedConnections::GetWeights(double* out, int) {
  for (int f = 0; f < sources_; ++f) {
    for (int t = 0; t < targets_; ++t) *out++ = index_weights[t][f];
  }
  return sources_ * targets_;
}

// Reads the same source-major order that GetWeights writes, so in must hold S*T values, and a Get
// followed by a Set of the same buffer leaves the weights unchanged.
int TConnectedConnections::SetWeights(const double* in, int) {
  for (int f = 0; f < sources_; ++f) {
    for (int t = 0; t < targets_; ++t) index_weights[t][f] = *in++;
  }
  return sources_ * targets_;
}

void TConnectedConnections::Randomize(double min, double max) {
  // When the bounds are equal, every weight becomes min and RandomWeight is never called.
  // Otherwise each weight gets its own draw, in storage (target-major) order.
  if (min == max) {
    std::fill(array_weights.begin(), array_weights.end(), min);
    return;
  }
  for (double& w : array_weights) w = RandomWeight(min, max);
}

// Evaluation's inner loop: one contiguous row per target neuron. Each row is
// summed strictly in source order (the result must not depend on the
// machine); four rows go side by side so that their additions overlap.
void TConnectedConnections::AddWeightedInput(double* net) {
  // Each sum is added to net rather than stored, so the caller must have set net beforehand.
  const double* source = network->layers[fromLayer]->values.data();
  const int sources = sources_;
  const double* row = array_weights.data();
  int t = 0;
  // Handles rows in groups of four, and row advances by 4*S per step. With T=6 this loop covers
  // targets 0..3 and the tail loop covers targets 4 and 5.
  for (; t + 4 <= targets_; t += 4, row += 4 * sources) {
    const double* r1 = row + sources;
    const double* r2 = r1 + sources;
    const double* r3 = r2 + sources;
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    for (int f = 0; f < sources; ++f) {
      const double v = source[f];
      // Every accumulator adds its terms from f=0 upward, in the same order as the tail loop. A
      // target's sum is therefore the same whether or not it fell in a group of four.
      s0 = row[f] * v + s0;
      s1 = r1[f] * v + s1;
      s2 = r2[f] * v + s2;
      s3 = r3[f] * v + s3;
    }
    net[t] = net[t] + s0;
    net[t + 1] = net[t + 1] + s1;
    net[t + 2] = net[t + 2] + s2;
    net[t + 3] = net[t + 3] + s3;
  }
  for (; t < targets_; ++t, row += sources) {
    double sum = 0.0;
    for (int f = 0; f < sources; ++f) sum = row[f] * source[f] + sum;
    net[t] = net[t] + sum;
  }
}

// Visits each source f into target to, in source order. v.weight points into the live block, so
// the visitor's writes change this set. trainable is always 1 and allWeights is ignored.
void TConnectedConnections::IterateTo(TIterateObj& v, int to, int) {
  v.SetLayers(network->layers[fromLayer], network->layers[toLayer]);
  v.toNode = to;
  double* row = index_weights[to];
  for (int f = 0; f < sources_; ++f) {
    v.fromNode = f;
    v.weight = row + f;
    v.trainable = 1;
    v.Visit();
  }
}

// Walks one column: the weight from from to each target, stepping across the rows in target order.
void TConnectedConnections::IterateFrom(TIterateObj& v, int from, int) {
  v.SetLayers(network->layers[fromLayer], network->layers[toLayer]);
  v.fromNode = from;
  for (int t = 0; t < targets_; ++t) {
    v.toNode = t;
    v.weight = index_weights[t] + from;
    v.trainable = 1;
    v.Visit();
  }
}

void TConnectedConnections::IterateAll(TIterateObj& v, int) {
  v.SetLayers(network->layers[fromLayer], network->layers[toLayer]);
  for (int t = 0; t < targets_; ++t) {
    double* row = index_weights[t];
    for (int f = 0; f < sources_; ++f) {
      v.toNode = t;
      v.fromNode = f;
      v.weight = row + f;
      v.trainable = 1;
      v.Visit();
    }
  }
}

void TConnectedConnections::IterateAll2(TIterateObj2& v, TBasicNetwork* second, int) {
  v.SetLayers(network, second, fromLayer, toLayer);
  // SetLayers must have filled v.conn2. It is cast to this type without a check, and the assertion
  // only requires its S and T to match this set's.
  auto* other = static_cast<TConnectedConnections*>(v.conn2);
  FatalAssert(other->sources_ == sources_ && other->targets_ == targets_,
              "other -> GetNumWeights(1) == GetNumWeights(1)", kConnectedConnectionsFile, __LINE__);
  for (int t = 0; t < targets_; ++t) {
    for (int f = 0; f < sources_; ++f) {
      v.toNode = t;
      v.fromNode = f;
      v.weight1 = index_weights[t] + f;
      v.weight2 = other->index_weights[t] + f;
      v.trainable = 1;
      v.Visit();
    }
  }
}

void TConnectedConnections::IterateAll3(TIterateObj3& v, TBasicNetwork* second,
                                        TBasicNetwork* third, int) {
  v.SetLayers(network, second, third, fromLayer, toLayer);
  auto* other2 = static_cast<TConnectedConnections*>(v.conn2);
  // Same contract as IterateAll2, with a third set whose shape must also match.
  auto* other3 = static_cast<TConnectedConnections*>(v.conn3);
  FatalAssert(other2->sources_ == sources_ && other2->targets_ == targets_ &&
                  other3->sources_ == sources_ && other3->targets_ == targets_,
              "other -> GetNumWeights(1) == GetNumWeights(1)", kConnectedConnectionsFile, __LINE__);
  for (int t = 0; t < targets_; ++t) {
    for (int f = 0; f < sources_; ++f) {
      v.toNode = t;
      v.fromNode = f;
      v.weight1 = index_weights[t] + f;
      v.weight2 = other2->index_weights[t] + f;
      v.weight3 = other3->index_weights[t] + f;
      v.trainable = 1;
      v.Visit();
    }
  }
}

// The resize operations follow a change of a layer's neuron count; the
// stored block knows its own shape, so a set from a layer to itself can be
// resized one side at a time.
void TConnectedConnections::RemoveFromNode(int node) {
  FatalAssert(node >= 0 && node < sources_, "node >= 0 && node < S", kConnectedConnectionsFile,
              __LINE__);
  // RemoveColumn must see the old S, so sources_ is only decremented afterwards. With S=3, T=2 and
  // node 1, the rows [a0 a1 a2][b0 b1 b2] become [a0 a2][b0 b2].
  array_weights = weight_rows::RemoveColumn(array_weights, targets_, sources_, node);
  --sources_;
  Reindex();
}

void TConnectedConnections::RemoveToNode(int node) {
  FatalAssert(node >= 0 && node < targets_, "node >= 0 && node < T", kConnectedConnectionsFile,
              __LINE__);
  array_weights = weight_rows::RemoveRow(array_weights, sources_, node);
  --targets_;
  Reindex();
}

void TConnectedConnections::InsertFromNode(int node, double min, double max, bool attached) {
  FatalAssert(attached, "attached", kConnectedConnectionsFile, 82);
  // node may equal S, which appends a column at the end of every row.
  FatalAssert(node >= 0 && node <= sources_, "node >= 0 && node <= S", kConnectedConnectionsFile,
              __LINE__);
  // Each target row's new cell gets its own RandomWeight(min, max) draw.
  array_weights = weight_rows::InsertColumn(array_weights, targets_, sources_, node,
                                            [&](int, int) { return RandomWeight(min, max); });
  ++sources_;
  Reindex();
}

void TConnectedConnections::InsertToNode(int node, double min, double max, bool attached) {
  FatalAssert(attached, "attached", kConnectedConnectionsFile, 127);
  // node may equal T, which appends a row; the new row's S cells each get their own draw.
  FatalAssert(node >= 0 && node <= targets_, "node >= 0 && node <= T", kConnectedConnectionsFile,
              __LINE__);
  array_weights = weight_rows::InsertRow(array_weights, targets_, sources_, node,
                                         [&](int, int) { return RandomWeight(min, max); });
  ++targets_;
  Reindex();
}
