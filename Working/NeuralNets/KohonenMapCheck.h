// Whether a network can carry a map: the check every tool that works on a
// trained map makes before it reads anything else.
#ifndef MAPTAG_WORKING_NEURALNETS_KOHONENMAPCHECK_H_
#define MAPTAG_WORKING_NEURALNETS_KOHONENMAPCHECK_H_

#include <string>

class TBasicNetwork;
class TKohonenNetwork;

// Why the grid of a Kohonen network cannot carry its map, as the rest of a
// sentence about the network: "has no grid dimensions", "has a grid size of
// 0" (also a dimension the file declares without a size), "has no weights
// from layer 1 to layer 2", "has 6 map cells for a grid of 8". Empty when
// every size is positive and the map layer has one cell per grid point.
std::string KohonenGridProblem(const TKohonenNetwork& map);

// The Kohonen network in net, when items can be mapped on it: one whose
// grid KohonenGridProblem accepts. Otherwise null, and *problem says why in
// a few words: "not a Kohonen network (it is a Basic network)", "the
// Kohonen network has a grid size of 0".
TKohonenNetwork* UsableKohonenMap(TBasicNetwork* net, std::string* problem);

#endif  // MAPTAG_WORKING_NEURALNETS_KOHONENMAPCHECK_H_
