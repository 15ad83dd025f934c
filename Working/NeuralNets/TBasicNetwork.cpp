/*
 * Implements the network's layers, neurons, visitors and structure editing. The network owns a
 * square matrix of connection sets, flat in priv_conns and addressed as priv_conns_index[to][from]
 * through row pointers into it. Every cell always holds a set, an empty placeholder until Connect.
 * Evaluation runs the layers in index order: each layer starts from zero, or from the inputs if it
 * is the input layer, adds the weighted outputs of lower-numbered layers and then applies its
 * activation function. Inserting or removing layers or neurons keeps the matrix, the layer
 * numbers, the neuron indices and the value pointers consistent.
 */
#include "Working/NeuralNets/TBasicNetwork.h"

#include <algorithm>
#include <iostream>
#include <type_traits>

#include "Working/Exceptions/FatalAssert.h"
#include "Working/NeuralNets/TPrunedConnections.h"

namespace {

constexpr const char* kBasicNetworkFile = "Working/NeuralNets/TBasicNetwork.cpp";
constexpr const char* kHeader = "Working/NeuralNets/TBasicNetwork.h";

constexpr const char* kSimpleLayerWarning = "!Warning: changed input layer (TSimpleLayer)";
constexpr const char* kInputLayerWarning = "!Warning: changed input layer (TSimpleInputLayer)";

constexpr const char* kEmptyType = "Empty";

}  // namespace

// ---------------------------------------------------------------------------
// Neurons

void TBasicNeuron::Activate(double net) { actFn(*this, net); }

// The base neuron has no parameters, so any call stops on the assertion.
const char* TBasicNeuron::GetParameterName(int) {
  FatalAssert(false, "false", kHeader, 109);
  return nullptr;
}

// Whether a neuron carries a gain depends only on its dynamic type.
bool TBasicNeuron::CarriesGain() const { return dynamic_cast<const TGainNeuron*>(this) != nullptr; }

bool TBasicNeuron::AcceptsActivationFunction(ActivationFunction f) const {
  // A null function is refused, and a function that needs a gain is accepted only by a neuron that
  // carries one.
  return f != nullptr && (CarriesGain() || !ActivationNeedsGain(f));
}

void TBasicNeuron::SetActivationFunction(ActivationFunction f) {
  FatalAssert(AcceptsActivationFunction(f), "AcceptsActivationFunction(f)", kBasicNetworkFile, 39);
  actFn = f;
  // The layer's shared function is cleared because the layer may no longer be uniform;
  // GetActivationFunction works it out again when asked.
  if (layer != nullptr) layer->actFn = nullptr;
}

const char* TGainNeuron::GetParameterName(int i) {
  FatalAssert(i == 0, "i==0", kHeader, 159);
  return "Gain";
}

// ---------------------------------------------------------------------------
// Layers

TBasicLayer::TBasicLayer(TBasicNetwork* network, int layerNum, int numNeurons)
    : network(network), numNeurons(numNeurons), layerNum(layerNum) {
  FatalAssert(numNeurons >= 0, "numNeurons >= 0", kBasicNetworkFile, 54);
  // Neurons point into values, so values must keep one slot per neuron and must be rebound after
  // any reallocation.
  values.assign(numNeurons, 0.0);
}

void TBasicLayer::Activate(const double* net) {
  for (int i = 0; i < numNeurons; ++i) {
    TBasicNeuron* neuron = GetNeuron(i);
    (actFn != nullptr ? actFn : neuron->actFn)(*neuron, net[i]);
  }
}

void TBasicLayer::Evaluate(const double* inputs) {
  const int n = numNeurons;
  // The input layer starts from the inputs and still gets weighted inputs added on top; every
  // other layer starts from zero.
  if (network->inLayer == layerNum) {
    std::cerr << kSimpleLayerWarning << std::endl;
    std::copy(inputs, inputs + n, values.begin());
  } else {
    std::fill(values.begin(), values.begin() + n, 0.0);
  }
  TBasicConnections** row = network->priv_conns_index[layerNum];
  // Only sets from lower-numbered layers feed this layer here, so sets from itself or from higher
  // layers play no part in evaluation.
  for (int f = 0; f < layerNum; ++f) row[f]->AddWeightedInput(values.data());
  Activate(values.data());
}

void TBasicLayer::InsertNeuron(int) { FatalAssert(false, "false", kHeader, 268); }

bool TBasicLayer::CarriesGain() const { return dynamic_cast<const TGainLayer*>(this) != nullptr; }

bool TBasicLayer::AcceptsActivationFunction(ActivationFunction f) const {
  return f != nullptr && (CarriesGain() || !ActivationNeedsGain(f));
}

void TBasicLayer::SetActivationFunction(ActivationFunction f) {
  FatalAssert(AcceptsActivationFunction(f), "AcceptsActivationFunction(f)", kBasicNetworkFile, 87);
  actFn = f;
  // Each neuron gets the function as well, so the neurons still agree if the layer's shared
  // function is cleared later.
  for (int i = 0; i < numNeurons; ++i) GetNeuron(i)->actFn = f;
}

ActivationFunction TBasicLayer::GetActivationFunction() {
  // The shared function is cached in actFn; for example, three neurons that all use one function
  // make that function the cached answer, while any mismatch returns null and caches nothing.
  if (actFn != nullptr) return actFn;
  if (numNeurons == 0) {
    // A layer with no neurons reports ActFnNull.
    actFn = &ActFnNull;
    return actFn;
  }
  const ActivationFunction first = GetNeuron(0)->actFn;
  for (int i = 1; i < numNeurons; ++i) {
    if (GetNeuron(i)->actFn != first) return nullptr;
  }
  actFn = first;
  return actFn;
}

void TBasicLayer::GetDimensions(int* parameters) const {
  // With no dimensions the method returns before the checks, so parameters may then be null.
  if (numDims == 0) return;
  FatalAssert(parameters != nullptr, "parameters != NULL", kBasicNetworkFile, 254);
  FatalAssert(!dimensions.empty(), "dimensions != NULL", kBasicNetworkFile, 255);
  std::copy(dimensions.begin(), dimensions.begin() + numDims, parameters);
}

void TBasicLayer::SetDimensions(int count, const int* parameters) {
  numDims = count;
  dimensions.clear();
  if (count != 0) {
    FatalAssert(parameters != nullptr, "parameters != NULL", kBasicNetworkFile, 270);
    dimensions.assign(parameters, parameters + count);
  }
}

void TBasicLayer::CopyLayerBase(const TBasicLayer& source, TBasicLayer& target) {
  // Values are sized to the source's count but zeroed, not copied; numNeurons is set by the
  // constructor that Clone calls with the same count.
  target.values.assign(source.numNeurons, 0.0);
  target.numDims = source.numDims;
  target.dimensions = source.dimensions;
  target.actFn = source.actFn;
}

template <class N>
TNeuronArrayLayer<N>::TNeuronArrayLayer(TBasicNetwork* network, int layerNum, int numNeurons)
    : TBasicLayer(network, layerNum, numNeurons), nodes(numNeurons) {
  for (int i = 0; i < numNeurons; ++i) {
    // Each neuron record carries its layer number and its index inside the layer, which
    // NumberLayer and the insert and remove methods keep current.
    nodes[i].layerNum = layerNum;
    nodes[i].index = i;
  }
  RebindNeurons();
}

template <class N>
void TNeuronArrayLayer<N>::RebindNeurons() {
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    nodes[i].layer = this;
    // Binds each neuron to this layer and to its own slot in values; this has to run again
    // whenever nodes or values may have moved.
    nodes[i].value = &values[i];
  }
}

template <class N>
void TNeuronArrayLayer<N>::CopyFromLayer(const TNeuronArrayLayer& source) {
  CopyLayerBase(source, *this);
  // Assigning copies the records, and CopyFrom then copies each neuron's own data; the copies
  // still point at the source layer until RebindNeurons runs.
  nodes = source.nodes;
  for (std::size_t i = 0; i < nodes.size(); ++i) nodes[i].CopyFrom(source.nodes[i]);
  RebindNeurons();
}

// Evaluation's inner loop: function pointers only, no virtual call per neuron.
template <class N>
void TNeuronArrayLayer<N>::Activate(const double* net) {
  N* node = nodes.data();
  const int n = numNeurons;
  // One check per call decides between the shared function and each neuron's own.
  if (actFn != nullptr) {
    const ActivationFunction f = actFn;
    for (int i = 0; i < n; ++i) f(node[i], net[i]);
  } else {
    for (int i = 0; i < n; ++i) node[i].actFn(node[i], net[i]);
  }
}

// The neuron records keep their layer number and index current; values keeps
// its length, neuron i lives in slot i.
template <class N>
void TNeuronArrayLayer<N>::RemoveNeuron(int k) {
  FatalAssert(k >= 0 && k < static_cast<int>(nodes.size()), "k >= 0 && k < numNeurons",
              kBasicNetworkFile, 173);
  // values is not shrunk here, and numNeurons is lowered by the network afterwards.
  nodes.erase(nodes.begin() + k);
  for (std::size_t i = 0; i < nodes.size(); ++i) nodes[i].index = static_cast<int>(i);
  RebindNeurons();
}

template <class N>
void TNeuronArrayLayer<N>::InsertNeuron(int k) {
  FatalAssert(k >= 0 && k <= static_cast<int>(nodes.size()), "k >= 0 && k <= numNeurons",
              kBasicNetworkFile, 182);
  // A new gain neuron takes the gain of neuron 0, or keeps its default when the layer is empty.
  N fresh;
  if constexpr (std::is_same_v<N, TGainNeuron>) {
    if (!nodes.empty()) fresh.gain = nodes[0].gain;
  }
  // It uses the layer's shared function when there is one; otherwise it gets ActFnError.
  fresh.actFn = actFn != nullptr ? actFn : &ActFnError;
  fresh.layerNum = layerNum;
  // Every value is reset to zero and values reallocated, so the rebinding below is required for
  // all neurons, not just the new one.
  values.assign(nodes.size() + 1, 0.0);
  nodes.insert(nodes.begin() + k, fresh);
  for (std::size_t i = 0; i < nodes.size(); ++i) nodes[i].index = static_cast<int>(i);
  RebindNeurons();
}

// The template is defined in this file, so only these two neuron types can be used with it.
template class TNeuronArrayLayer<TBasicNeuron>;
template class TNeuronArrayLayer<TGainNeuron>;

TSimpleLayer::TSimpleLayer(TBasicNetwork* network, int layerNum, int numNeurons)
    : TNeuronArrayLayer<TBasicNeuron>(network, layerNum, numNeurons) {}

TBasicLayer* TSimpleLayer::Clone(TBasicNetwork* n) {
  auto* copy = new TSimpleLayer(n, layerNum, numNeurons);
  copy->CopyFromLayer(*this);
  return copy;
}

TGainLayer::TGainLayer(TBasicNetwork* network, int layerNum, int numNeurons, double gain)
    : TNeuronArrayLayer<TGainNeuron>(network, layerNum, numNeurons) {
  // Every neuron starts with the same gain.
  SetGain(gain);
}

void TGainLayer::SetGain(double g) {
  for (TGainNeuron& neuron : nodes) neuron.gain = g;
}

TBasicLayer* TGainLayer::Clone(TBasicNetwork* n) {
  // The gain of 1.0 is replaced when CopyFromLayer copies the source's neuron records.
  auto* copy = new TGainLayer(n, layerNum, numNeurons, 1.0);
  copy->CopyFromLayer(*this);
  return copy;
}

TSimpleInputLayer::TSimpleInputLayer(TBasicNetwork* network, int layerNum, int numNeurons)
    : TSimpleLayer(network, layerNum, numNeurons) {
  // Input neurons pass their value through linearly.
  SetActivationFunction(&ActFnLinear);
}

void TSimpleInputLayer::Evaluate(const double* inputs) {
  const int n = numNeurons;
  // Only the input layer copies inputs; no weighted inputs are added here, so sets into this layer
  // have no effect on its values.
  if (network->inLayer == layerNum) {
    std::copy(inputs, inputs + n, values.begin());
  } else {
    std::cerr << kInputLayerWarning << std::endl;
    std::fill(values.begin(), values.begin() + n, 0.0);
  }
}

TBasicLayer* TSimpleInputLayer::Clone(TBasicNetwork* n) {
  auto* copy = new TSimpleInputLayer(n, layerNum, numNeurons);
  copy->CopyFromLayer(*this);
  return copy;
}

// ---------------------------------------------------------------------------
// Visitors

void TIterateObj::SetLayers(TBasicLayer* from, TBasicLayer* to) {
  // The cached value pointers stay valid only while neither layer's values vector is reallocated,
  // so SetLayers must run again after a neuron is inserted.
  fromLayer = from->layerNum;
  toLayer = to->layerNum;
  fromLayerPtr = from;
  toLayerPtr = to;
  fromValues = from->values.data();
  toValues = to->values.data();
  // Reaches the set through the source layer's network, so both layers must belong to the same
  // network.
  conn = from->network->priv_conns_index[to->layerNum][from->layerNum];
}

void TIterateObj::SetLayers(TBasicNetwork* n, int from, int to) {
  SetLayers(n->layers[from], n->layers[to]);
  conn = n->priv_conns_index[to][from];
}

TIterateObj2::TIterateObj2(TBasicNetwork* n1, TBasicNetwork* n2, int from, int to, int fromNode,
                           int toNode) {
  SetLayers(n1, n2, from, to);
  this->fromNode = fromNode;
  this->toNode = toNode;
}

void TIterateObj2::SetLayers(TBasicNetwork* n1, TBasicNetwork* n2, int from, int to) {
  // The same pair of layer indices is looked up in both networks, so both must have those layers.
  fromLayer = from;
  toLayer = to;
  fromLayerPtr1 = n1->layers[from];
  toLayerPtr1 = n1->layers[to];
  fromLayerPtr2 = n2->layers[from];
  toLayerPtr2 = n2->layers[to];
  fromValues1 = fromLayerPtr1->values.data();
  toValues1 = toLayerPtr1->values.data();
  fromValues2 = fromLayerPtr2->values.data();
  toValues2 = toLayerPtr2->values.data();
  conn1 = n1->priv_conns_index[to][from];
  conn2 = n2->priv_conns_index[to][from];
  // Both sets must be of the same type so that their walks visit matching weights in step.
  FatalAssert(conn1->GetConnectionsNType() == conn2->GetConnectionsNType(),
              "conn1 -> GetConnectionsNType() == conn2 -> GetConnectionsNType()", kBasicNetworkFile,
              679);
}

TIterateObj3::TIterateObj3(TBasicNetwork* n1, TBasicNetwork* n2, TBasicNetwork* n3, int from,
                           int to, int fromNode, int toNode) {
  SetLayers(n1, n2, n3, from, to);
  this->fromNode = fromNode;
  this->toNode = toNode;
}

void TIterateObj3::SetLayers(TBasicNetwork* n1, TBasicNetwork* n2, TBasicNetwork* n3, int from,
                             int to) {
  fromLayer = from;
  toLayer = to;
  fromLayerPtr1 = n1->layers[from];
  toLayerPtr1 = n1->layers[to];
  fromLayerPtr2 = n2->layers[from];
  toLayerPtr2 = n2->layers[to];
  fromLayerPtr3 = n3->layers[from];
  toLayerPtr3 = n3->layers[to];
  fromValues1 = fromLayerPtr1->values.data();
  toValues1 = toLayerPtr1->values.data();
  fromValues2 = fromLayerPtr2->values.data();
  toValues2 = toLayerPtr2->values.data();
  fromValues3 = fromLayerPtr3->values.data();
  toValues3 = toLayerPtr3->values.data();
  conn1 = n1->priv_conns_index[to][from];
  conn2 = n2->priv_conns_index[to][from];
  conn3 = n3->priv_conns_index[to][from];
  FatalAssert(conn1->GetConnectionsNType() == conn2->GetConnectionsNType(),
              "conn1 -> GetConnectionsNType() == conn2 -> GetConnectionsNType()", kBasicNetworkFile,
              711);
  // The third network's set must match the first's type as well.
  FatalAssert(conn1->GetConnectionsNType() == conn3->GetConnectionsNType(),
              "conn1 -> GetConnectionsNType() == conn3 -> GetConnectionsNType()", kBasicNetworkFile,
              713);
}

// ---------------------------------------------------------------------------
// Connection sets: defaults built on the walking operations (those on the
// weights: NetworkWeights.cpp)

int TBasicConnections::FromCount() const { return network->layers[fromLayer]->numNeurons; }

int TBasicConnections::ToCount() const { return network->layers[toLayer]->numNeurons; }

// The base set cannot change its weights; every such call stops on its assertion.
void TBasicConnections::RemoveWeight(int, int) {
  FatalAssert(false, "false", kBasicNetworkFile, 871);
}

void TBasicConnections::AddWeight(int, int) { FatalAssert(false, "false", kBasicNetworkFile, 876); }

void TBasicConnections::SetTrainable(int, int) {
  FatalAssert(false, "false", kBasicNetworkFile, 881);
}

void TBasicConnections::SetUntrainable(int, int) {
  FatalAssert(false, "false", kBasicNetworkFile, 886);
}

void TBasicConnections::SetFlags(int, int, char val) {
  // The base set accepts only the two flag values that describe an existing weight and stores
  // nothing.
  FatalAssert((val == FMaskAll) || (val == FMaskExists), "(val==FMaskAll) || (val==FMaskExists)",
              kHeader, 715);
}

void TBasicConnections::InsertFromNode(int, double, double, bool) {
  FatalAssert(false, "false", kHeader, 740);
}

void TBasicConnections::InsertToNode(int, double, double, bool) {
  FatalAssert(false, "false", kHeader, 741);
}

// An empty set has no weights; the dummy is only returned if the assertion lets execution
// continue.
double* TEmptyConnections::GetWeightPtr(int, int) {
  FatalAssert(false, "false", kHeader, 1188);
  return &dummyWeight;
}

const char* TEmptyConnections::GetConnectionsNType() { return kEmptyType; }

TBasicConnections* TEmptyConnections::Clone(TBasicNetwork* n) {
  auto* x = new TEmptyConnections(n, fromLayer, toLayer);
  FatalAssert(x != nullptr, "x!=NULL", kBasicNetworkFile, 1023);
  return x;
}

// ---------------------------------------------------------------------------
// The network

TBasicNetwork::TBasicNetwork() = default;

TBasicNetwork::TBasicNetwork(int numLayers) { Init(numLayers); }

void TBasicNetwork::IndexRows() {
  // Row t points at priv_conns[t * n_layers]; with three layers, priv_conns_index[2][1] is
  // priv_conns[7]. The row pointers must be rebuilt whenever priv_conns is replaced.
  priv_conns_index.resize(n_layers);
  for (int t = 0; t < n_layers; ++t) priv_conns_index[t] = &priv_conns[t * n_layers];
}

void TBasicNetwork::Init(int numLayers) {
  FatalAssert(numLayers >= 0, "numLayers >= 0", kBasicNetworkFile, 432);
  n_layers = numLayers;
  // Layer 1 is the input layer by default and the last layer the output layer; with zero layers
  // outLayer becomes -1.
  inLayer = 1;
  outLayer = numLayers - 1;
  priv_conns.assign(static_cast<std::size_t>(numLayers) * numLayers, nullptr);
  FatalAssert(priv_conns.size() == static_cast<std::size_t>(numLayers) * numLayers,
              "priv_conns != NULL", kBasicNetworkFile, 1082);
  priv_conns_index.assign(numLayers, nullptr);
  FatalAssert(priv_conns_index.size() == static_cast<std::size_t>(numLayers),
              "priv_conns_index != NULL", kBasicNetworkFile, 1085);
  layers.assign(numLayers, nullptr);
  FatalAssert(layers.size() == static_cast<std::size_t>(numLayers), "layers != NULL",
              kBasicNetworkFile, 1088);
  IndexRows();
  for (int to = 0; to < n_layers; ++to) {
    for (int from = 0; from < n_layers; ++from) {
      // Every cell, the diagonal included, starts with an empty set, which keeps the rule that no
      // cell is null.
      priv_conns[to * n_layers + from] = new TEmptyConnections(this, from, to);
      FatalAssert(priv_conns[to * n_layers + from] != nullptr,
                  "priv_conns[to*n_layers+from] != NULL", kBasicNetworkFile, 1099);
    }
  }
  fn_registry = std::make_unique<TFnRegistry>();
  // Each network builds its own registry with the default entries.
  fn_registry->RegisterDefaults();
}

// Sets first, then layers, then the registry. Layer entries may still be null
// when a creator gives up half way (the file reader on a bad file), so null
// layers are passed over; every set exists from Init on.
void TBasicNetwork::ReleaseAll() {
  for (std::size_t i = 0; i < priv_conns.size(); ++i) {
    FatalAssert(priv_conns[i] != nullptr, "priv_conns[i] != NULL", kBasicNetworkFile, 1115);
    // Sets and layers are released through Destroy, not delete.
    priv_conns[i]->Destroy();
  }
  priv_conns.clear();
  priv_conns_index.clear();
  for (TBasicLayer* layer : layers) {
    if (layer != nullptr) layer->Destroy();
  }
  layers.clear();
  fn_registry.reset();
}

TBasicNetwork::~TBasicNetwork() { ReleaseAll(); }

TBasicNetwork::TBasicNetwork(const TBasicNetwork& x)
    : n_layers(x.n_layers), inLayer(x.inLayer), outLayer(x.outLayer) {
  layers.assign(n_layers, nullptr);
  FatalAssert(layers.size() == static_cast<std::size_t>(n_layers), "layers != NULL",
              kBasicNetworkFile, 1147);
  for (int i = 0; i < n_layers; ++i) {
    FatalAssert(x.layers[i] != nullptr, "x.layers[i] != NULL", kBasicNetworkFile, 1151);
    layers[i] = x.layers[i]->Clone(this);
  }
  const std::size_t cells = static_cast<std::size_t>(n_layers) * n_layers;
  priv_conns.assign(cells, nullptr);
  FatalAssert(priv_conns.size() == cells, "priv_conns != NULL", kBasicNetworkFile, 1157);
  for (std::size_t i = 0; i < cells; ++i) {
    FatalAssert(x.priv_conns[i] != nullptr, "x.priv_conns[i] != NULL", kBasicNetworkFile, 1161);
    priv_conns[i] = x.priv_conns[i]->Clone(this);
  }
  IndexRows();
  FatalAssert(priv_conns_index.size() == static_cast<std::size_t>(n_layers),
              "priv_conns_index != NULL", kBasicNetworkFile, 1166);
  fn_registry = std::make_unique<TFnRegistry>();
  fn_registry->RegisterDefaults();
}

TBasicNetwork& TBasicNetwork::operator=(const TBasicNetwork& x) {
  if (&x == this) return *this;
  // The old layers are released first, but the old sets only after the new layers exist.
  for (TBasicLayer* layer : layers) {
    if (layer != nullptr) layer->Destroy();
  }
  layers.clear();
  // The old cell count is taken before n_layers changes, so every old set is released even when
  // the size changes.
  const std::size_t old_cells = priv_conns.size();
  n_layers = x.n_layers;
  inLayer = x.inLayer;
  outLayer = x.outLayer;
  layers.assign(n_layers, nullptr);
  FatalAssert(layers.size() == static_cast<std::size_t>(n_layers), "layers != NULL",
              kBasicNetworkFile, 1192);
  for (int i = 0; i < n_layers; ++i) {
    FatalAssert(x.layers[i] != nullptr, "x.layers[i] != NULL", kBasicNetworkFile, 1196);
    layers[i] = x.layers[i]->Clone(this);
  }
  for (std::size_t i = 0; i < old_cells; ++i) {
    FatalAssert(priv_conns[i] != nullptr, "priv_conns[i] != NULL", kBasicNetworkFile, 1204);
    priv_conns[i]->Destroy();
  }
  const std::size_t cells = static_cast<std::size_t>(n_layers) * n_layers;
  priv_conns.assign(cells, nullptr);
  FatalAssert(priv_conns.size() == cells, "priv_conns != NULL", kBasicNetworkFile, 1211);
  for (std::size_t i = 0; i < cells; ++i) {
    FatalAssert(x.priv_conns[i] != nullptr, "x.priv_conns[i] != NULL", kBasicNetworkFile, 1215);
    priv_conns[i] = x.priv_conns[i]->Clone(this);
  }
  // The row pointers must be rebuilt because priv_conns was reassigned.
  priv_conns_index.clear();
  IndexRows();
  FatalAssert(priv_conns_index.size() == static_cast<std::size_t>(n_layers),
              "priv_conns_index != NULL", kBasicNetworkFile, 1222);
  for (int i = 0; i < n_layers; ++i) {
    FatalAssert(layers[i] != nullptr, "layers[i] != NULL", kBasicNetworkFile, 1227);
  }
  fn_registry = std::make_unique<TFnRegistry>();
  fn_registry->RegisterDefaults();
  return *this;
}

void TBasicNetwork::Connect(int fromLayer, int toLayer) {
  TBasicConnections*& slot = priv_conns_index[toLayer][fromLayer];
  // A pair that is already connected keeps its set and weights; otherwise the empty set is
  // replaced by a TPrunedConnections.
  if (slot->IsConnected()) return;
  slot->Destroy();
  slot = new TPrunedConnections(this, fromLayer, toLayer);
}

void TBasicNetwork::Disconnect(int fromLayer, int toLayer) {
  TBasicConnections*& slot = priv_conns_index[toLayer][fromLayer];
  slot->Destroy();
  // Disconnecting always replaces the set, dropping any weights it held.
  slot = new TEmptyConnections(this, fromLayer, toLayer);
  FatalAssert(priv_conns_index[toLayer][fromLayer] != nullptr,
              "priv_conns_index[toLayer][fromLayer] != NULL", kBasicNetworkFile, 1327);
}

void TBasicNetwork::Evaluate(const double* inputs, double* outputs) {
  // Layers run in index order, so each layer reads values already computed in this pass for lower
  // layers; every layer receives inputs, but only the input layer reads them.
  for (int L = 0; L < n_layers; ++L) layers[L]->Evaluate(inputs);
  const TBasicLayer* out = layers[outLayer];
  // outputs must have room for the output layer's neuron count.
  std::copy(out->values.begin(), out->values.begin() + out->numNeurons, outputs);
}

TArcsIterator* TBasicNetwork::NewInAllArcsIterator() {
  FatalAssert(false, "false", kBasicNetworkFile, 1590);
  return nullptr;
}

int TBasicNetwork::GetNumNeurons() {
  int total = 0;
  for (int L = 0; L < n_layers; ++L) total += layers[L]->numNeurons;
  return total;
}

TBasicNeuron* TBasicNetwork::GetNeuron(int index) {
  // The index counts neurons across the layers in order; with layer sizes 2, 3 and 4, index 6
  // skips 2 and then 3, giving neuron 1 of layer 2.
  FatalAssert(index >= 0, "index>=0", kBasicNetworkFile, 1354);
  FatalAssert(index < GetNumNeurons(), "index<GetNumNeurons()", kBasicNetworkFile, 1355);
  int L = 0;
  while (index >= layers[L]->numNeurons) {
    index -= layers[L]->numNeurons;
    ++L;
  }
  return layers[L]->GetNeuron(index);
}

// ---------------------------------------------------------------------------
// Structure editing
//
// Inserting or removing a layer rebuilds the square matrix: every set moves
// to the row and column of its layers' new positions and is told its new
// pair, and the layer table follows. The new arrays and the empty sets for a
// new layer are made before anything is changed, so an allocation failure
// leaves the network as it was.
//
// A neuron count changes in two steps: the layer's neuron array first (the
// layer leaves numNeurons to us), then every set in the layer's row and
// column is told of the inserted or removed neuron, from-side before
// to-side, so the set from the layer to itself changes one side at a time.

void TBasicNetwork::NumberLayer(int pos) {
  // The layer and each of its neurons take the new position.
  TBasicLayer* layer = layers[pos];
  layer->layerNum = pos;
  for (int i = 0; i < layer->numNeurons; ++i) layer->GetNeuron(i)->layerNum = pos;
}

void TBasicNetwork::InsertLayer(int LayerNum, TBasicLayer* layer) {
  const int numLayers = n_layers;
  FatalAssert(LayerNum >= 0, "LayerNum>=0", kBasicNetworkFile, 1452);
  FatalAssert(LayerNum <= numLayers, "LayerNum<=numLayers", kBasicNetworkFile, 1453);
  FatalAssert(layer != nullptr && layer->network == this, "layer != NULL && layer->network == this",
              kBasicNetworkFile, 653);
  const int L = LayerNum;
  const int n = numLayers + 1;
  // Maps an old layer index to its new one; with L = 1, old 0, 1 and 2 become 0, 2 and 3.
  auto moved = [L](int i) { return i + (i >= L ? 1 : 0); };

  std::vector<TBasicConnections*> conns(static_cast<std::size_t>(n) * n, nullptr);
  FatalAssert(conns.size() == static_cast<std::size_t>(n) * n, "priv_conns != NULL",
              kBasicNetworkFile, 1462);
  std::vector<TBasicConnections**> index(n, nullptr);
  FatalAssert(index.size() == static_cast<std::size_t>(n), "priv_conns_index != NULL",
              kBasicNetworkFile, 1465);
  std::vector<TBasicLayer*> table(n, nullptr);
  try {
    for (int i = 0; i < n; ++i) {
      // Builds the new row and column L of empty sets; the cell [L][L] is made once.
      conns[i * n + L] = new TEmptyConnections(this, L, i);
      if (i != L) conns[L * n + i] = new TEmptyConnections(this, i, L);
    }
  } catch (...) {
    for (TBasicConnections* set : conns) {
      if (set != nullptr) set->Destroy();
    }
    throw;
  }

  for (int t = 0; t < numLayers; ++t) {
    // moved never yields L, so the old sets fill every cell except the new row and column.
    for (int f = 0; f < numLayers; ++f) conns[moved(t) * n + moved(f)] = priv_conns_index[t][f];
  }
  for (int t = 0; t < n; ++t) {
    for (int f = 0; f < n; ++f) {
      // Every set, old or new, is told its position in the new matrix.
      conns[t * n + f]->toLayer = t;
      conns[t * n + f]->fromLayer = f;
    }
  }
  for (int i = 0; i < numLayers; ++i) table[moved(i)] = layers[i];
  table[L] = layer;

  n_layers = n;
  priv_conns.swap(conns);
  priv_conns_index.swap(index);
  IndexRows();
  layers.swap(table);
  for (int i = 0; i < n; ++i) NumberLayer(i);
  // An input or output layer at or after L moves up, so a layer inserted at the input layer's
  // index lands in front of it.
  if (inLayer >= L) ++inLayer;
  if (outLayer >= L) ++outLayer;
}

void TBasicNetwork::RemoveLayer(int LayerNum) {
  const int numLayers = n_layers;
  FatalAssert(LayerNum >= 0, "LayerNum>=0", kBasicNetworkFile, 1517);
  FatalAssert(LayerNum < numLayers, "LayerNum<numLayers", kBasicNetworkFile, 1518);
  FatalAssert(LayerNum != inLayer, "LayerNum!=inLayer", kBasicNetworkFile, 1519);
  FatalAssert(LayerNum != outLayer, "LayerNum!=outLayer", kBasicNetworkFile, 1520);
  const int L = LayerNum;
  const int n = numLayers - 1;
  // Maps a new layer index to the old one; with L = 1, new 0 and 1 come from old 0 and 2.
  auto kept = [L](int i) { return i + (i >= L ? 1 : 0); };

  std::vector<TBasicConnections*> conns(static_cast<std::size_t>(n) * n, nullptr);
  FatalAssert(conns.size() == static_cast<std::size_t>(n) * n, "priv_conns != NULL",
              kBasicNetworkFile, 1537);
  std::vector<TBasicConnections**> index(n, nullptr);
  FatalAssert(index.size() == static_cast<std::size_t>(n), "priv_conns_index != NULL",
              kBasicNetworkFile, 1540);
  std::vector<TBasicLayer*> table(n, nullptr);

  for (int i = 0; i < numLayers; ++i) {
    // Releases row and column L; the diagonal cell is released once.
    priv_conns_index[i][L]->Destroy();
    if (i != L) priv_conns_index[L][i]->Destroy();
  }
  for (int t = 0; t < n; ++t) {
    for (int f = 0; f < n; ++f) {
      TBasicConnections* set = priv_conns_index[kept(t)][kept(f)];
      set->toLayer = t;
      set->fromLayer = f;
      conns[t * n + f] = set;
    }
  }
  // The removed layer is released before the table is rebuilt without it.
  layers[L]->Destroy();
  for (int i = 0; i < n; ++i) table[i] = layers[kept(i)];

  n_layers = n;
  priv_conns.swap(conns);
  priv_conns_index.swap(index);
  IndexRows();
  layers.swap(table);
  for (int i = 0; i < n; ++i) NumberLayer(i);
  // Only indices above L shift down; the checks above rule out L being the input or output layer.
  if (inLayer > L) --inLayer;
  if (outLayer > L) --outLayer;
}

void TBasicNetwork::InsertNode(int LayerNum, int node, double min, double max, bool attached) {
  const int numLayers = n_layers;
  FatalAssert(LayerNum >= 0, "LayerNum>=0", kBasicNetworkFile, 1368);
  FatalAssert(LayerNum < numLayers, "LayerNum<numLayers", kBasicNetworkFile, 1369);
  FatalAssert(LayerNum != inLayer, "LayerNum!=inLayer", kBasicNetworkFile, 1370);
  FatalAssert(LayerNum != outLayer, "LayerNum!=outLayer", kBasicNetworkFile, 1371);
  FatalAssert(node >= 0, "node>=0", kBasicNetworkFile, 1373);
  // This bound uses the whole network's neuron count; the layer's InsertNeuron checks node against
  // the layer's own count.
  FatalAssert(node <= GetNumNeurons(), "node<=GetNumNeurons()", kBasicNetworkFile, 1374);
  TBasicLayer* layer = layers[LayerNum];
  layer->InsertNeuron(node);
  ++layer->numNeurons;
  for (int i = 0; i < n_layers; ++i) {
    // min, max and attached are passed to every set touching the layer; for the layer's own set,
    // both calls apply, from-side first.
    priv_conns_index[i][LayerNum]->InsertFromNode(node, min, max, attached);
    priv_conns_index[LayerNum][i]->InsertToNode(node, min, max, attached);
  }
}

void TBasicNetwork::RemoveNode(int LayerNum, int node) {
  const int numLayers = n_layers;
  FatalAssert(LayerNum >= 0, "LayerNum>=0", kBasicNetworkFile, 1387);
  FatalAssert(LayerNum < numLayers, "LayerNum<numLayers", kBasicNetworkFile, 1388);
  FatalAssert(LayerNum != inLayer, "LayerNum!=inLayer", kBasicNetworkFile, 1389);
  FatalAssert(LayerNum != outLayer, "LayerNum!=outLayer", kBasicNetworkFile, 1390);
  FatalAssert(node >= 0, "node>=0", kBasicNetworkFile, 1392);
  FatalAssert(node < GetNumNeurons(), "node<GetNumNeurons()", kBasicNetworkFile, 1393);
  TBasicLayer* layer = layers[LayerNum];
  layer->RemoveNeuron(node);
  // The layer leaves numNeurons unchanged, so the count is lowered here before the sets are
  // updated.
  --layer->numNeurons;
  for (int i = 0; i < n_layers; ++i) {
    // Each set from the layer drops the neuron on its from-side and each set into it on its
    // to-side.
    priv_conns_index[i][LayerNum]->RemoveFromNode(node);
    priv_conns_index[LayerNum][i]->RemoveToNode(node);
  }
}

// Higher layers first and neurons downwards: a removal never moves a neuron
// still to be examined, and a neuron whose only outgoing weights led to a
// neuron removed earlier in the pass has lost them by the time it is judged.
int TBasicNetwork::PruneNodes() {
  int removed = 0;
  TIterateObjPruneNode v;
  // The pass starts below the output layer, so layers above it are never examined; the input layer
  // is skipped.
  for (int L = outLayer - 1; L >= 0; --L) {
    if (L == inLayer || L == outLayer) continue;
    for (int k = layers[L]->numNeurons - 1; k >= 0; --k) {
      v.count = 0;
      // Counts this neuron's outgoing weights in every set leaving layer L.
      IterateFromNode(v, L, k, 1);
      // A neuron with no outgoing weight is removed, along with its incoming weights.
      if (v.count == 0) {
        RemoveNode(L, k);
        ++removed;
      }
    }
  }
  return removed;
}
