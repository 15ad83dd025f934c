/*
 * Builds a network whose connection sets are made fully connected on request, and supplies
 * iterators over the arcs that enter one target neuron. Connect replaces the set in
 * priv_conns_index[to][from] with a TConnectedConnections. TConnInAllArcsIterator walks the
 * sources of every layer feeding the target, while TConnInLayerArcsIterator walks the sources of a
 * single layer. Both fetch the row pointer GetWeightPtr(0, target) once per layer and reach weight
 * n as row + n. The weights into a target must therefore lie consecutively by source index, as the
 * rows of TConnectedConnections do.
 */
#include "Working/NeuralNets/TConnectedNetwork.h"

#include "Working/Exceptions/FatalAssert.h"
#include "Working/NeuralNets/TConnectedConnections.h"

namespace {

constexpr const char* kConnectedNetworkFile = "Working/NeuralNets/TConnectedNetwork.cpp";

}  // namespace

// The layer at index inLayer gets an input layer and every other index gets a simple layer. sizes
// must hold numLayers counts.
TConnectedNetwork::TConnectedNetwork(int numLayers, const int* sizes) {
  Init(numLayers);
  for (int i = 0; i < numLayers; ++i) {
    if (i == inLayer) {
      layers[i] = new TSimpleInputLayer(this, i, sizes[i]);
    } else {
      layers[i] = new TSimpleLayer(this, i, sizes[i]);
    }
  }
}

TConnectedNetwork::TConnectedNetwork(int numLayers) { Init(numLayers); }

TConnectedNetwork::TConnectedNetwork() = default;

TConnectedNetwork::~TConnectedNetwork() = default;

void TConnectedNetwork::Connect(int fromLayer, int toLayer) {
  // The slot must already hold a set object. An existing connection is kept unchanged; otherwise
  // the old object is destroyed and replaced by a new set sized from the two layers.
  TBasicConnections*& slot = priv_conns_index[toLayer][fromLayer];
  if (slot->IsConnected()) return;
  slot->Destroy();
  slot = new TConnectedConnections(this, fromLayer, toLayer);
}

TArcsIterator* TConnectedNetwork::NewInAllArcsIterator() { return new TConnInAllArcsIterator(this); }

// ---------------------------------------------------------------------------

void TConnInAllArcsIterator::Init(int toLayer, int toNode) {
  FatalAssert(toLayer >= 0 && toLayer < network->n_layers, "toLayer>=0 && toLayer<n_layers",
              kConnectedNetworkFile, __LINE__);
  TBasicLayer* target = network->layers[toLayer];
  FatalAssert(toNode >= 0 && toNode < target->numNeurons, "toNode>=0 && toNode<numNeurons",
              kConnectedNetworkFile, __LINE__);
  target_layer_ = toLayer;
  target_node_ = toNode;
  target_neuron_ = target->GetNeuron(toNode);
  // Setting source_layer_, source_node_ and last_ to -1 makes the first Next move straight into
  // layer 0, while a Prev from this state returns false.
  source_layer_ = -1;
  source_node_ = -1;
  last_ = -1;
  set_ = nullptr;
  row_ = nullptr;
  source_neuron_ = nullptr;
  weight_ = nullptr;
}

void TConnInAllArcsIterator::Place(int node) {
  source_node_ = node;
  source_neuron_ = network->layers[source_layer_]->GetNeuron(node);
  weight_ = row_ + node;
}

bool TConnInAllArcsIterator::Enter(bool forward) {
  TBasicConnections* set = network->priv_conns_index[target_layer_][source_layer_];
  const int count = network->layers[source_layer_]->numNeurons;
  // Returning false here lets the callers' loops skip layers that are not connected to the target
  // or that have no neurons.
  if (!set->IsConnected() || count == 0) return false;
  set_ = set;
  last_ = count - 1;
  row_ = set->GetWeightPtr(0, target_node_);
  Place(forward ? 0 : last_);
  return true;
}

bool TConnInAllArcsIterator::Next() {
  if (source_node_ < last_) {
    Place(source_node_ + 1);
    return true;
  }
  source_node_ = -1;
  last_ = -1;
  set_ = nullptr;
  // Scans the source layers upward, so arcs come out grouped by layer and in node order within
  // each layer.
  while (source_layer_ < network->n_layers - 1) {
    ++source_layer_;
    if (Enter(true)) return true;
  }
  return false;
}

bool TConnInAllArcsIterator::Prev() {
  if (source_node_ > 0) {
    Place(source_node_ - 1);
    return true;
  }
  source_node_ = -1;
  last_ = -1;
  set_ = nullptr;
  // Mirror of Next: scans the layers downward and enters each one at its last node.
  while (source_layer_ >= 1) {
    --source_layer_;
    if (Enter(false)) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------

int TConnInLayerArcsIterator::Init(int toLayer, int toNode, int fromLayer) {
  const int n_layers = network->n_layers;
  FatalAssert(toLayer >= 0 && toLayer < n_layers, "toLayer>=0 && toLayer<n_layers",
              kConnectedNetworkFile, __LINE__);
  FatalAssert(fromLayer >= 0 && fromLayer < n_layers, "fromLayer>=0 && fromLayer<n_layers",
              kConnectedNetworkFile, __LINE__);
  TBasicLayer* target = network->layers[toLayer];
  FatalAssert(toNode >= 0 && toNode < target->numNeurons, "toNode>=0 && toNode<numNeurons",
              kConnectedNetworkFile, __LINE__);
  this->toLayer = toLayer;
  this->toNode = toNode;
  this->fromLayer = fromLayer;
  toNeuron = target->GetNeuron(toNode);
  // Setting fromNode to -1 makes the first Next place node 0. If there is no connection or the
  // source layer is empty, last_ is -1, so Next returns false at once.
  fromNode = -1;
  fromNeuron = nullptr;
  weight = nullptr;
  TBasicLayer* source = network->layers[fromLayer];
  fromValues = source->values.data();
  TBasicConnections* set = network->priv_conns_index[toLayer][fromLayer];
  if (!set->IsConnected()) {
    set_ = nullptr;
    row_ = nullptr;
    last_ = -1;
    return -1;
  }
  set_ = set;
  row_ = set->GetWeightPtr(0, toNode);
  last_ = source->numNeurons - 1;
  return fromLayer;
}

void TConnInLayerArcsIterator::Place(int node) {
  fromNode = node;
  fromNeuron = network->layers[fromLayer]->GetNeuron(node);
  weight = row_ + node;
}

bool TConnInLayerArcsIterator::Next() {
  if (fromNode >= last_) return false;
  Place(fromNode + 1);
  return true;
}

bool TConnInLayerArcsIterator::Prev() {
  if (fromNode < 1) return false;
  Place(fromNode - 1);
  return true;
}
