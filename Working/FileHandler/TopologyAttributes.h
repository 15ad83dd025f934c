// The topology of a Kohonen map (MapTopology.h) in its network file.
//
// A flat rectangular map is written as it always was. Any other topology
// rides on the attributes statement of the codebook's connection block,
// the set from layer 1 to layer 2, a statement whose items readers of the
// plain format pass over unread, so that they read the same network:
//
//   [Attributes UnPrunable UnFreezable Topology=Hexagonal Wrapped=0 Wrapped=1 ]
//
// "Topology" is Rectangular or Hexagonal (rectangular when absent), each
// "Wrapped" names a grid dimension (0 the first) whose two edges are joined;
// dimensions not named are flat. Keywords and values in any case; other
// items of the statement are passed over. The items mean nothing in other
// connection blocks or in networks other than Kohonen.
#ifndef MAPTAG_WORKING_FILEHANDLER_TOPOLOGYATTRIBUTES_H_
#define MAPTAG_WORKING_FILEHANDLER_TOPOLOGYATTRIBUTES_H_

#include <string>
#include <utility>
#include <vector>

#include "Working/FileHandler/ParseTools.h"

class TBasicNetwork;

// Collects the topology items of one connection block's attributes while
// the block's statements are read, and gives them to the network once the
// block's layers are known.
class TTopologyAttributes {
 public:
  // One item of an attributes statement (any item; those that are not
  // topology items are passed over).
  void Take(const TTag& item);

  // When network is a Kohonen network, whose grid is set, and from and to
  // are its codebook's layers (1 and 2): sets the network's topology from
  // the items taken. Throws FileTools::Error for an unknown topology
  // ("Unknown map topology"), a wrapped dimension that is not a dimension
  // index ("integer-expected", "Wrapped dimension out of range") and a
  // topology that does not fit the grid ("Map topology does not fit the
  // grid: " and why, TopologyProblem).
  void Apply(char* scratch, TextInput& in, TBasicNetwork* network, int from, int to) const;

 private:
  std::vector<std::pair<std::string, std::string>> items_;  // keyword, value
};

// Writes the topology items of the connection block from layer from to
// layer to, inline, into its open attributes statement: nothing unless the
// network is a Kohonen network whose topology is not flat rectangular and
// the block is its codebook's.
void WriteTopologyAttributes(char* scratch, TextOutput& out, TBasicNetwork* network, int from,
                             int to);

#endif  // MAPTAG_WORKING_FILEHANDLER_TOPOLOGYATTRIBUTES_H_
