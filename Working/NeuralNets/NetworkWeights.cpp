// The weights of a network as one sequence, and the operations on all of
// them (count, copy out, copy in, randomize, flags), built on the walks of
// its connection sets (TBasicNetwork.h).
#include <memory>

#include "Working/NeuralNets/TBasicNetwork.h"

// ---------------------------------------------------------------------------
// Visitors

void TIterateObjGetFlags::Visit() { buffer[position++] = conn->GetFlags(fromNode, toNode); }

// Reads the flags back in the same walk order that TIterateObjGetFlags wrote them, so a buffer
// from GetAllFlags is only valid for a set whose weights have not been added or removed since.
void TIterateObjSetFlags::Visit() { conn->SetFlags(fromNode, toNode, buffer[position++]); }

void TIterateObjAllUntrainable::Visit() { conn->SetUntrainable(fromNode, toNode); }

// ---------------------------------------------------------------------------
// Connection sets: defaults built on the walking operations

int TBasicConnections::GetNumWeights(int allWeights) {
  // The count comes from a full walk, so it matches exactly what GetWeights and SetWeights will
  // visit with the same allWeights value.
  TIterateObjGetNumWeights v;
  IterateAll(v, allWeights);
  return v.count;
}

int TBasicConnections::GetWeights(double* out, int allWeights) {
  // The visitor writes through cursor as it walks, and the returned count lets the caller move its
  // own pointer on to the next set.
  TIterateObjGetWeights v;
  v.cursor = out;
  IterateAll(v, allWeights);
  return v.count;
}

int TBasicConnections::SetWeights(const double* in, int allWeights) {
  TIterateObjSetWeights v;
  v.cursor = in;
  IterateAll(v, allWeights);
  return v.count;
}

void TBasicConnections::Randomize(double min, double max) {
  TIterateObjRandomize v;
  v.min = min;
  v.max = max;
  IterateAll(v, 0);
}

// Adds into net rather than overwriting it, so several sets can feed one target layer; the caller
// must zero net first.
void TBasicConnections::AddWeightedInput(double* net) {
  TIterateObjAggregate v;
  const int targets = ToCount();
  // For each target neuron, sum is reset and only the weights into that neuron are walked.
  for (int t = 0; t < targets; ++t) {
    v.sum = 0.0;
    IterateTo(v, t, 1);
    net[t] += v.sum;
  }
}

std::unique_ptr<char[]> TBasicConnections::GetAllFlags() {
  // The buffer is sized by the same allWeights=1 walk that fills it, one char per weight; the
  // caller owns it.
  const int n = GetNumWeights(1);
  std::unique_ptr<char[]> buffer(new char[n]);
  TIterateObjGetFlags v(buffer.get());
  IterateAll(v, 1);
  return buffer;
}

void TBasicConnections::SetAllFlags(const char* flags) {
  TIterateObjSetFlags v(flags);
  IterateAll(v, 1);
}

void TBasicConnections::SetAllUntrainable() {
  TIterateObjAllUntrainable v;
  IterateAll(v, 1);
}

// ---------------------------------------------------------------------------
// The network: its sets in order, sources outer, targets inner

int TBasicNetwork::GetNumWeights(int allWeights) {
  int total = 0;
  // Sources outer, targets inner, so that GetWeights and SetWeights agree on the order and a
  // weight vector taken out can be put back unchanged.
  for (int f = 0; f < n_layers; ++f) {
    for (int t = 0; t < n_layers; ++t) total += priv_conns_index[t][f]->GetNumWeights(allWeights);
  }
  return total;
}

int TBasicNetwork::GetWeights(double* out, int allWeights) {
  int total = 0;
  for (int f = 0; f < n_layers; ++f) {
    for (int t = 0; t < n_layers; ++t) {
      // Each set writes from out on; advancing by its count packs the sets end to end.
      const int k = priv_conns_index[t][f]->GetWeights(out, allWeights);
      out += k;
      total += k;
    }
  }
  return total;
}

int TBasicNetwork::SetWeights(const double* in, int allWeights) {
  int total = 0;
  for (int f = 0; f < n_layers; ++f) {
    for (int t = 0; t < n_layers; ++t) {
      const int k = priv_conns_index[t][f]->SetWeights(in, allWeights);
      in += k;
      total += k;
    }
  }
  return total;
}

void TBasicNetwork::Randomize(double min, double max) {
  for (int f = 0; f < n_layers; ++f) {
    for (int t = 0; t < n_layers; ++t) priv_conns_index[t][f]->Randomize(min, max);
  }
}

void TBasicNetwork::IterateToNode(TIterateObj& visitor, int toLayer, int node, int allWeights) {
  // Visits every set ending in toLayer, one source layer after another.
  for (int f = 0; f < n_layers; ++f) priv_conns_index[toLayer][f]->IterateTo(visitor, node, allWeights);
}

void TBasicNetwork::IterateFromNode(TIterateObj& visitor, int fromLayer, int node,
                                    int allWeights) {
  for (int t = 0; t < n_layers; ++t) {
    priv_conns_index[t][fromLayer]->IterateFrom(visitor, node, allWeights);
  }
}
