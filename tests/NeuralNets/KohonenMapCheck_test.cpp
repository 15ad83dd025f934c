/*
 * Checks that UsableKohonenMap accepts the example map and refuses each unusable network with its
 * own message. Each case's text is parsed by ReadNetwork into an owned network, then checked. A
 * usable map comes back as the same pointer and leaves the problem string alone. A refused one
 * comes back null with the reason written.
 */
#include "Working/NeuralNets/KohonenMapCheck.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "Working/FileHandler/NetworkFile.h"
#include "Working/FileHandler/ParseTools.h"
#include "Working/NeuralNets/TBasicNetwork.h"
#include "Working/NeuralNets/TKohonenNetwork.h"
#include "tests/support/TestSupport.h"

namespace {

// The example map (a 2 x 3 grid of 6 cells) with one piece of its text
// replaced.
std::string FruitWith(const std::string& from, const std::string& to) {
  std::string text = testsupport::ReadFile(testsupport::SourcePath("examples/fruit.net"));
  const std::size_t at = text.find(from);
  // Throwing when the text is absent makes an edited fixture fail loudly instead of quietly
  // testing the unchanged map.
  if (at == std::string::npos) throw std::runtime_error("not in fruit.net: " + from);
  return text.replace(at, from.size(), to);
}

// Every network the tools may be given, and what the check says of it.
TEST(KohonenMapCheck, RefusesWhatCannotCarryAMap) {
  struct Case {
    const char* name;
    std::string network;
    const char* problem;  // "" for a usable map
  };
  // This is the side of 3 in the 2 x 3 grid. Making it 2 gives a grid of 2 x 2 = 4, and making it
  // 4 gives 2 x 4 = 8, against 6 cells.
  const std::string side = "[Dimension = 1 Size = 3]";
  const Case cases[] = {
      {"the example", FruitWith("", ""), ""},
      {"not a map",
       testsupport::ReadFile(testsupport::SourcePath("tests/fixtures/networks/connected.net")),
       "not a Kohonen network (it is a Connected network)"},
      {"more cells than the grid", FruitWith(side, "[Dimension = 1 Size = 2]"),
       "the Kohonen network has 6 map cells for a grid of 4"},
      {"fewer cells than the grid", FruitWith(side, "[Dimension = 1 Size = 4]"),
       "the Kohonen network has 6 map cells for a grid of 8"},
      {"a side of 0", FruitWith(side, "[Dimension = 1 Size = 0]"),
       "the Kohonen network has a grid size of 0"},
      {"a dimension without a size", FruitWith("[Dimensions = 2]", "[Dimensions = 3]"),
       "the Kohonen network has a grid size of 0"},
      {"no codebook",
       FruitWith("[LayerFrom = 1]\n  [LayerTo = 2]", "[LayerFrom = 2]\n  [LayerTo = 1]"),
       "the Kohonen network has no weights from layer 1 to layer 2"},
  };
  for (const Case& c : cases) {
    char scratch[kScratchSize];
    TextInput in(c.network);
    std::unique_ptr<TBasicNetwork> net(ReadNetwork(scratch, in, nullptr));
    // A parse failure stops this test here, since the lines after it dereference the network.
    ASSERT_NE(net, nullptr) << c.name;
    // The preset value shows whether the check wrote to the string on success.
    std::string problem = "untouched";
    TKohonenNetwork* map = UsableKohonenMap(net.get(), &problem);
    if (*c.problem == '\0') {
      EXPECT_EQ(map, net.get()) << c.name;
      EXPECT_EQ(problem, "untouched") << c.name;
      EXPECT_EQ(KohonenGridProblem(*map), "") << c.name;
    } else {
      EXPECT_EQ(map, nullptr) << c.name;
      EXPECT_EQ(problem, c.problem) << c.name;
    }
  }
}

}  // namespace
