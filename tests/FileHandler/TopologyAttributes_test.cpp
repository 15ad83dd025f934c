// The map topology in network files: every file already in the tree reads
// and writes back byte for byte, every topology round-trips, the items are
// invisible to a reader that passes over the attributes, and topologies
// that do not fit their grid are refused.
#include "Working/FileHandler/TopologyAttributes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Working/Exceptions/Exceptions.h"
#include "Working/FileHandler/NetworkFile.h"
#include "Working/FileHandler/NetworkWriter.h"
#include "Working/NeuralNets/TKohonenNetwork.h"
#include "support/TestSupport.h"

namespace {

using NetPtr = std::unique_ptr<TBasicNetwork>;

std::string Written(TBasicNetwork* net) {
  char scratch[kScratchSize];
  TextOutput out;
  WriteNetwork(scratch, out, net, nullptr);
  return out.text();
}

NetPtr Read(const std::string& text) {
  char scratch[kScratchSize];
  TextInput in(text);
  return NetPtr(ReadNetwork(scratch, in, nullptr));
}

// The message a text fails with, or "" when it reads.
std::string Failure(const std::string& text) {
  try {
    Read(text);
  } catch (const FileTools::Error& e) {
    return e.message;
  }
  return "";
}

TMapTopology Topology(TGridShape shape, std::vector<bool> wrapped) {
  TMapTopology t;
  t.shape = shape;
  t.wrapped = std::move(wrapped);
  return t;
}

// A 4x6 map (or the grid given) of 2 inputs with distinct weights.
std::unique_ptr<TKohonenNetwork> Map(const std::vector<int>& grid, const TMapTopology& topology) {
  auto net = std::make_unique<TKohonenNetwork>(2, static_cast<int>(grid.size()), grid.data());
  for (int i = 0; i < net->layers[2]->numNeurons; ++i) {
    for (int j = 0; j < 2; ++j) *net->priv_conns_index[2][1]->GetWeightPtr(j, i) = i + 0.25 * j;
  }
  net->SetTopology(topology);
  return net;
}

// Network files written before topologies existed: every file under
// tests/ and examples/ that reads as a network and is in the writer's own
// form (its first statements as the writer puts them) writes back to the
// same bytes, and every one that reads writes back to text that reads
// back and writes the same again.
TEST(TopologyAttributes, EveryNetworkFileInTheTreeWritesBackByteForByte) {
  const std::string writer_start = "[FormatVersion = 1.0]\n\n[NeuralNetwork]\n[NetworkType = ";
  int read = 0;
  int identical = 0;
  for (const char* root : {"tests", "examples"}) {
    for (const auto& entry :
         std::filesystem::recursive_directory_iterator(testsupport::SourcePath(root))) {
      if (!entry.is_regular_file() || entry.file_size() > (1 << 22)) continue;
      const std::string text = testsupport::ReadFile(entry.path().string());
      if (text.find("eural") == std::string::npos) continue;
      NetPtr net;
      try {
        net = Read(text);
      } catch (const FileTools::Error&) {
        continue;  // corrupt on purpose, or not a network
      }
      ++read;
      const std::string again = Written(net.get());
      if (text.compare(0, writer_start.size(), writer_start) == 0) {
        EXPECT_EQ(again, text) << entry.path();
        ++identical;
      }
      EXPECT_EQ(Written(Read(again).get()), again) << entry.path();
      if (auto* map = dynamic_cast<TKohonenNetwork*>(net.get())) {
        EXPECT_TRUE(map->Topology().IsFlatRectangular()) << entry.path();
      }
    }
  }
  // The walk found the writer's files (training and writer fixtures) and
  // hand-written ones (the reader's fixtures, the example).
  EXPECT_GT(identical, 0);
  EXPECT_GT(read, identical);
}

TEST(TopologyAttributes, EveryTopologyRoundTrips) {
  const TGridShape rect = TGridShape::kRectangular;
  const TGridShape hex = TGridShape::kHexagonal;
  struct TCase {
    std::vector<int> grid;
    TMapTopology topology;
    std::string items;  // what the attributes statement gains
  };
  const TCase cases[] = {
      {{4, 6}, Topology(rect, {}), ""},
      {{4, 6}, Topology(rect, {false, false}), ""},
      {{4, 6}, Topology(rect, {true}), " Topology=Rectangular Wrapped=0"},
      {{4, 6}, Topology(rect, {false, true}), " Topology=Rectangular Wrapped=1"},
      {{4, 6}, Topology(rect, {true, true}), " Topology=Rectangular Wrapped=0 Wrapped=1"},
      {{4, 6}, Topology(hex, {}), " Topology=Hexagonal"},
      {{4, 6}, Topology(hex, {false, true}), " Topology=Hexagonal Wrapped=1"},
      {{4, 6}, Topology(hex, {true, false}), " Topology=Hexagonal Wrapped=0"},
      {{4, 6}, Topology(hex, {true, true}), " Topology=Hexagonal Wrapped=0 Wrapped=1"},
      {{5, 3}, Topology(hex, {false, true}), " Topology=Hexagonal Wrapped=1"},
      {{3, 4, 2}, Topology(rect, {true, false, true}), " Topology=Rectangular Wrapped=0 Wrapped=2"},
      {{7}, Topology(rect, {true}), " Topology=Rectangular Wrapped=0"},
  };
  for (const TCase& c : cases) {
    auto net = Map(c.grid, c.topology);
    const std::string text = Written(net.get());
    const std::string flat = Written(Map(c.grid, TMapTopology()).get());
    // The same text as the flat map's but for the items, which stand in
    // the codebook's attributes statement.
    const std::string plain = "[Attributes UnPrunable UnFreezable ]";
    const std::string with = "[Attributes UnPrunable UnFreezable" + c.items + " ]";
    ASSERT_NE(text.find(with), std::string::npos) << c.items;
    std::string stripped = text;
    stripped.replace(stripped.find(with), with.size(), plain);
    EXPECT_EQ(stripped, flat) << c.items;

    NetPtr back = Read(text);
    auto* map = dynamic_cast<TKohonenNetwork*>(back.get());
    ASSERT_NE(map, nullptr);
    EXPECT_TRUE(map->Topology() == c.topology) << c.items;
    EXPECT_EQ(Written(back.get()), text) << c.items;
    // A copy of the network keeps it.
    TKohonenNetwork copy(*map);
    EXPECT_EQ(Written(&copy), text) << c.items;
  }
}

// Keywords and values in any case, other words beside them, and the same
// items where they mean nothing: in another network kind.
TEST(TopologyAttributes, ItemsInAnyCaseAmongOtherWords) {
  const std::string flat = Written(Map({4, 6}, TMapTopology()).get());
  const std::string plain = "[Attributes UnPrunable UnFreezable ]";
  std::string text = flat;
  text.replace(text.find(plain), plain.size(),
               "[attributes wrapped = 1 Frozen TOPOLOGY=hexagonal whatever=3 ]");
  NetPtr back = Read(text);
  EXPECT_TRUE(static_cast<TKohonenNetwork*>(back.get())->Topology() ==
              Topology(TGridShape::kHexagonal, {false, true}));

  const std::string basic = testsupport::ReadFile(
      testsupport::SourcePath("tests/fixtures/writer/connected.net"));
  const std::size_t at = basic.find("[Attributes UnPrunable UnFreezable ]");
  ASSERT_NE(at, std::string::npos);
  std::string odd = basic;
  odd.replace(at, plain.size(), "[Attributes UnPrunable UnFreezable Topology=Triangle Wrapped=9 ]");
  EXPECT_EQ(Failure(odd), "");
}

TEST(TopologyAttributes, TopologiesThatDoNotFitAreRefused) {
  struct TCase {
    std::vector<int> grid;
    std::string items;
    std::string message;
  };
  const TCase cases[] = {
      {{4, 6}, "Topology=Triangle", "Unknown map topology"},
      {{4, 6}, "Topology=Hexagonal Wrapped=x", "integer-expected"},
      {{4, 6}, "Wrapped=2", "Wrapped dimension out of range"},
      {{4, 6}, "Wrapped=-1", "Wrapped dimension out of range"},
      {{3, 4, 2}, "Topology=Hexagonal",
       "Map topology does not fit the grid: a hexagonal grid has 2 dimensions, not 3"},
      {{5, 4}, "Topology=Hexagonal Wrapped=0",
       "Map topology does not fit the grid: a hexagonal grid wrapped across its rows needs an "
       "even number of rows, not 5"},
      {{5, 4}, "Topology=Hexagonal Wrapped=1", ""},
      {{4, 6}, "Topology=Rectangular", ""},
  };
  const std::string plain = "[Attributes UnPrunable UnFreezable ]";
  for (const TCase& c : cases) {
    std::string text = Written(Map(c.grid, TMapTopology()).get());
    text.replace(text.find(plain), plain.size(), "[Attributes " + c.items + " ]");
    EXPECT_EQ(Failure(text), c.message) << c.items;
  }
}

}  // namespace
