// show_map NetworkFile: reads a Kohonen network and prints its grid and the
// cell nearest to the point (0.85, 0.75).
#include <iostream>
#include <memory>
#include <vector>

#include "Working/Exceptions/Exceptions.h"
#include "Working/FileHandler/NetworkFile.h"
#include "Working/NeuralNets/TKohonenNetwork.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "Usage: show_map NetworkFile\n";
    return 1;
  }
  char scratch[kScratchSize];
  std::unique_ptr<TBasicNetwork> network;
  try {
    network.reset(LoadNetwork(scratch, argv[1], nullptr));
  } catch (const FileTools::Error& error) {
    std::cerr << argv[1] << ": " << error.message << "\n";
    return 1;
  }
  auto* map = dynamic_cast<TKohonenNetwork*>(network.get());
  if (map == nullptr) {
    std::cerr << argv[1] << ": a " << network->GetNetworkType() << " network, not a map\n";
    return 1;
  }
  if (map->layers[map->inLayer]->numNeurons != 2) {
    std::cerr << argv[1] << ": the map does not take two inputs\n";
    return 1;
  }
  std::cout << "grid:";
  for (int k = 0; k < map->numDims; ++k) std::cout << (k == 0 ? " " : " x ") << map->dimensions[k];
  std::cout << "\n";

  const double point[2] = {0.85, 0.75};
  std::vector<double> codebook(map->layers[map->inLayer]->numNeurons);
  std::vector<int> cell(map->numDims);
  map->IndexToCoordinates(cell.data(), map->FindWinner(point, codebook.data()));
  std::cout << "nearest cell to (0.85, 0.75):";
  for (int c : cell) std::cout << " " << c;
  std::cout << "\n";
  return 0;
}
