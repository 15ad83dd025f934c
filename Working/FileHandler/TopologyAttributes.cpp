/*
 * Collects the topology and wrapped-dimension value items of a network block as they are read, and
 * later turns them into a map topology checked against the map's grid. It also writes those items
 * back for any map whose topology is not flat rectangular. Take only buffers items, so Apply must
 * run after the network and its dimensions exist. Both reading and writing act only on the
 * input-to-map layer pair of a Kohonen network; for anything else they do nothing.
 */
#include "Working/FileHandler/TopologyAttributes.h"

#include "Working/Exceptions/Exceptions.h"
#include "Working/NeuralNets/MapTopology.h"
#include "Working/NeuralNets/TKohonenNetwork.h"

namespace {

// Keywords and values as the writer writes them; the reader compares
// without regard to case.
constexpr char kTopology[] = "Topology";
constexpr char kWrapped[] = "Wrapped";
constexpr char kRectangular[] = "Rectangular";
constexpr char kHexagonal[] = "Hexagonal";

constexpr char kUnknownTopology[] = "Unknown map topology";
constexpr char kWrappedRange[] = "Wrapped dimension out of range";
constexpr char kDoesNotFit[] = "Map topology does not fit the grid: ";

// The codebook's layers: the inputs and the map.
constexpr int kInputLayer = 1;
constexpr int kMapLayer = 2;

// Keywords and values are matched without regard to case, so "hexagonal" and "HEXAGONAL" both
// match.
bool Is(const std::string& text, const char* keyword) {
  return FileTools::strcasecmp(text.c_str(), keyword) == 0;
}

// Only the link from layer 1 to layer 2 of a network whose dynamic type is TKohonenNetwork yields
// a map; any other pair or type gives nullptr.
TKohonenNetwork* Codebook(TBasicNetwork* network, int from, int to) {
  if (from != kInputLayer || to != kMapLayer) return nullptr;
  return dynamic_cast<TKohonenNetwork*>(network);
}

}  // namespace

// Items with other names are ignored. Repeated items are all kept, in reading order.
void TTopologyAttributes::Take(const TTag& item) {
  if (item.kind == TagValue && (Is(item.name, kTopology) || Is(item.name, kWrapped))) {
    items_.emplace_back(item.name, item.value);
  }
}

void TTopologyAttributes::Apply(char* scratch, TextInput& in, TBasicNetwork* network, int from,
                                int to) const {
  TKohonenNetwork* map = Codebook(network, from, to);
  // With no items, the map keeps the topology it already has.
  if (map == nullptr || items_.empty()) return;
  const std::vector<int> grid(map->dimensions.get(), map->dimensions.get() + map->numDims);
  TMapTopology topology;
  // Items apply in reading order, so a later Topology value overrides an earlier one, and naming
  // the same wrapped dimension twice is harmless.
  for (const auto& [keyword, value] : items_) {
    if (Is(keyword, kTopology)) {
      if (Is(value, kHexagonal)) {
        topology.shape = TGridShape::kHexagonal;
      } else if (Is(value, kRectangular)) {
        topology.shape = TGridShape::kRectangular;
      } else {
        ThrowReadError(kUnknownTopology, in);
      }
    } else {
      // With numDims 2, "Wrapped = 1" sets wrapped[1] and "Wrapped = 2" throws. Dimensions that
      // are never named stay false.
      const int dimension = ParseInteger(scratch, in, value);
      if (dimension < 0 || dimension >= map->numDims) ThrowReadError(kWrappedRange, in);
      if (topology.wrapped.size() <= static_cast<std::size_t>(dimension)) {
        topology.wrapped.resize(static_cast<std::size_t>(dimension) + 1, false);
      }
      topology.wrapped[static_cast<std::size_t>(dimension)] = true;
    }
  }
  // An empty string means the topology fits the grid; otherwise the problem text is appended to
  // the message.
  const std::string problem = TopologyProblem(topology, grid);
  if (!problem.empty()) ThrowReadError(kDoesNotFit + problem, in);
  map->SetTopology(topology);
}

void WriteTopologyAttributes(char* scratch, TextOutput& out, TBasicNetwork* network, int from,
                             int to) {
  const TKohonenNetwork* map = Codebook(network, from, to);
  // For a flat rectangular map nothing is written, so a later read finds no items and Apply
  // returns early.
  if (map == nullptr || map->Topology().IsFlatRectangular()) return;
  const TMapTopology& topology = map->Topology();
  WriteItem(scratch, TagValue, kTopology,
            topology.shape == TGridShape::kHexagonal ? kHexagonal : kRectangular, out, false);
  // One Wrapped item is written per wrapping dimension, in ascending order, matching what Apply
  // accepts.
  for (int k = 0; k < map->numDims; ++k) {
    if (topology.Wraps(k)) WriteIntegerValue(scratch, out, kWrapped, k, false);
  }
}
