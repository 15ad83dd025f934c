/*
 * Checks whether a network can carry a Kohonen map: every grid size must be positive, the network
 * must have a codebook, and its cell count must equal the product of the sizes. Failures come back
 * as sentence fragments. UsableKohonenMap checks the network type first, then prefixes any grid
 * failure with "the Kohonen network ".
 */
#include "Working/NeuralNets/KohonenMapCheck.h"

#include <vector>

#include "Working/NeuralNets/TKohonenNetwork.h"

namespace {

// Messages.
constexpr char kNotKohonen[] = "not a Kohonen network (it is a ";
constexpr char kTheMap[] = "the Kohonen network ";

}  // namespace

std::string KohonenGridProblem(const TKohonenNetwork& map) {
  const std::vector<int> sizes = map.GridSizes();
  if (sizes.empty()) return "has no grid dimensions";
  long long cells = 1;
  for (const int size : sizes) {
    if (size <= 0) return "has a grid size of " + std::to_string(size);
    cells *= size;  // the reader keeps the product within 32 bits
  }
  if (!map.HasCodebook()) return "has no weights from layer 1 to layer 2";
  const int m = map.NumCells();
  // For example, a 2 by 4 grid gives cells = 8, so a map layer of 6 cells is reported.
  if (m != cells) {
    return "has " + std::to_string(m) + " map cells for a grid of " + std::to_string(cells);
  }
  return "";
}

TKohonenNetwork* UsableKohonenMap(TBasicNetwork* net, std::string* problem) {
  auto* map = dynamic_cast<TKohonenNetwork*>(net);
  if (map == nullptr) {
    *problem = std::string(kNotKohonen) + net->GetNetworkType() + " network)";
    return nullptr;
  }
  const std::string grid = KohonenGridProblem(*map);
  if (!grid.empty()) {
    *problem = kTheMap + grid;
    return nullptr;
  }
  return map;
}
