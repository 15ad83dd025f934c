/*
 * Exercises the network file reader (ReadNetwork, LoadNetwork, ReadConnectionBlock) and its read
 * allowance, either on fixture files or on text assembled in memory from small string builders.
 * Accepted files are checked whole by rendering the network with Describe and comparing against
 * one expected string, so any change in layers, functions, parameters or weights shows up in a
 * single diff. Refused files are checked only by the message of the FileTools::Error they throw,
 * through ReadError and ExpectRefused. Each read gets its own kScratchSize buffer, and the options
 * argument is nullptr except in the LoadNetwork test, which hands over a TKQstructure.
 */
#include "Working/FileHandler/NetworkFile.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Working/Exceptions/Exceptions.h"
#include "Working/FileHandler/ParseTools.h"
#include "Working/KQmessage/KQML.h"
#include "Working/NeuralNets/TBasicNetwork.h"
#include "Working/NeuralNets/TConnectedNetwork.h"
#include "Working/NeuralNets/TKohonenNetwork.h"
#include "tests/support/TestSupport.h"

namespace {

using testsupport::SourcePath;

// Parses text through a TextInput with no options structure; the unique_ptr takes the returned
// network so every accepted case releases it when the test scope ends.
std::unique_ptr<TBasicNetwork> Read(const std::string& text) {
  // A fresh buffer per call, so no read sees what an earlier read left in it.
  char scratch[kScratchSize];
  TextInput in(text);
  return std::unique_ptr<TBasicNetwork>(ReadNetwork(scratch, in, nullptr));
}

// Fixture names are relative to tests/fixtures/networks, and SourcePath anchors that to the source
// tree so the test does not depend on the working directory.
std::unique_ptr<TBasicNetwork> Load(const std::string& fixture) {
  char scratch[kScratchSize];
  return std::unique_ptr<TBasicNetwork>(
      LoadNetwork(scratch, SourcePath("tests/fixtures/networks/" + fixture).c_str(), nullptr));
}

// The message the reader fails with, or "accepted".
std::string ReadError(const std::string& text) {
  // Only FileTools::Error is caught; any other exception escapes and fails the whole test, and an
  // accepted network is destroyed at once because only the outcome matters here.
  try {
    Read(text);
  } catch (const FileTools::Error& e) {
    // The returned message is compared verbatim by callers, so wording and case of reader messages
    // are part of what these tests pin down.
    return e.message;
  }
  return "accepted";
}

// A network as text: kind, input and output layer (and the grid), then one
// line per layer (type, size, the common function or each neuron's, the
// neurons' parameters) and one line per weight-carrying set with its
// existing weights as from,to=value, untrainable ones marked F.
std::string Describe(TBasicNetwork& net) {
  // Every field goes into one stream so a mismatch shows the whole network, not just the first
  // differing value.
  std::ostringstream s;
  s << net.GetNetworkType() << " in=" << net.inLayer << " out=" << net.outLayer;
  // Only a Kohonen network gets the grid suffix; sizes are joined with x in dimension order, so a
  // grid of sizes 2 and 3 prints as grid=2x3.
  if (auto* kohonen = dynamic_cast<TKohonenNetwork*>(&net)) {
    s << " grid=";
    for (int d = 0; d < kohonen->numDims; ++d) s << (d > 0 ? "x" : "") << kohonen->dimensions[d];
  }
  // Function pointers are mapped back to their file names through the network's own registry, so
  // the names printed are the ones the reader resolved.
  const TFnRegistry& registry = *net.fn_registry;
  for (int i = 0; i < net.n_layers; ++i) {
    TBasicLayer* layer = net.layers[i];
    s << "\n" << i << " " << layer->GetLayerType() << " " << layer->numNeurons;
    // A layer with one common function prints its name; otherwise each neuron's function is listed
    // in brackets, for example [tanh,tanh-gain] for a two-neuron layer with mixed functions.
    if (ActivationFunction common = layer->GetActivationFunction()) {
      s << " " << registry.GetFunctionName(common);
    } else {
      s << " [";
      for (int n = 0; n < layer->numNeurons; ++n) {
        s << (n > 0 ? "," : "") << registry.GetFunctionName(layer->GetNeuron(n)->actFn);
      }
      s << "]";
    }
    // The parameters of all neurons are flattened into one comma list after a single space, so
    // three gain neurons with one parameter each give Gain=2,Gain=2,Gain=2, and neurons without
    // parameters add nothing.
    for (int n = 0; n < layer->numNeurons; ++n) {
      TBasicNeuron* neuron = layer->GetNeuron(n);
      std::vector<double> values(static_cast<std::size_t>(neuron->GetNumParameters()));
      neuron->GetParameters(values.data());
      for (std::size_t p = 0; p < values.size(); ++p) {
        s << (n == 0 && p == 0 ? " " : ",") << neuron->GetParameterName(static_cast<int>(p)) << "="
          << values[p];
      }
    }
  }
  // The outer loop runs over the source layer, so sets print ordered by source and then target,
  // such as 0->1, 0->2, 1->2.
  for (int from = 0; from < net.n_layers; ++from) {
    for (int to = 0; to < net.n_layers; ++to) {
      // The index is [to][from], the reverse of the loop order; each pair has a set object, and
      // only those reporting IsConnected are printed.
      TBasicConnections* set = net.priv_conns_index[to][from];
      if (!set->IsConnected()) continue;
      s << "\n" << from << "->" << to << " " << set->GetConnectionsNType() << ":";
      for (int i = 0; i < net.layers[from]->numNeurons; ++i) {
        for (int j = 0; j < net.layers[to]->numNeurons; ++j) {
          // Cells for which IsValid is false (pruned or never added weights) are skipped, so a
          // Pruneable set lists only existing weights while a fully connected one lists every
          // cell; F marks an untrainable weight.
          if (!set->IsValid(i, j)) continue;
          s << " " << i << "," << j << "=" << *set->GetWeightPtr(i, j)
            << (set->IsTrainable(i, j) ? "" : "F");
        }
      }
    }
  }
  return s.str();
}

// ---------------------------------------------------------------------------
// Building blocks for small files.

std::string Network(const std::string& type, const std::string& information,
                    const std::string& body) {
  // Wraps body in the outer NeuralNetwork block, with the information statements inside their own
  // block right after the type.
  return "[NeuralNetwork] [NetworkType = " + type + "]\n[NetworkInformation] " + information +
         " [~NetworkInformation]\n" + body + "\n[~NeuralNetwork]\n";
}

// Gives a layer block with index, type and size; rest carries any further statements such as the
// activation function.
std::string Layer(int index, const std::string& type, int size, const std::string& rest = "") {
  return "[Layer = " + std::to_string(index) + "] [LayerType = " + type +
         "] [NumberOfNeurons = " + std::to_string(size) + "] " + rest + " [~Layer]\n";
}

// Two layers: 0 an input layer of 2, 1 a simple sigmoid layer of 3.
std::string TwoLayers(const std::string& body) {
  // The body follows the two layers, so connection blocks passed in land after the layer blocks as
  // the reader requires.
  return Network(
      "Basic", "[NumberOfLayers = 2] [InputLayer = 0]",
      Layer(0, "Input", 2) + Layer(1, "Simple", 3, "[ActivationFunction = sigmoid]") + body);
}

// By default the set runs from layer 0 to layer 1; weights is placed after the type and can hold
// matrix, list or attribute blocks, or nothing for an empty set.
std::string Connection(const std::string& type, const std::string& weights,
                       const std::string& statements = "[LayerFrom = 0] [LayerTo = 1]") {
  return "[ConnectionLayer] " + statements + " [ConnectionType = " + type + "] " + weights +
         " [~ConnectionLayer]\n";
}

// Layer 1 of a two-layer network with the given statements.
std::string WithLayer1(const std::string& statements) {
  // Layer 1's type, size and all other statements come only from the caller, which lets cases omit
  // or reorder them to reach a specific refusal.
  return Network("Basic", "[NumberOfLayers = 2] [InputLayer = 0]",
                 Layer(0, "Input", 2) + "[Layer = 1] " + statements + " [~Layer]");
}

std::string Kohonen(const std::string& information, const std::string& dimensions,
                    const std::string& rest) {
  // Dimensions text goes before the layers; layer 0 is an empty Simple layer, layer 1 the input of
  // 2 and layer 2 a linear output of 6, which matches the 2x3 grid of kGrid.
  return Network("Kohonen", information,
                 dimensions + Layer(0, "Simple", 0) + Layer(1, "Input", 2) +
                     Layer(2, "Simple", 6, "[ActivationFunction = linear]") + rest);
}

// text cut off right after the first occurrence of end.
std::string UpTo(const std::string& text, const std::string& end) {
  // Keeps everything up to and including the first occurrence of end, giving inputs that stop
  // mid-block; for example cutting at "[LayerType = Input]" ends the text inside layer 0.
  return text.substr(0, text.find(end) + end.size());
}

// Room for the layer blocks a file declares but does not hold.
const std::string kRoom = "/*" + std::string(100, ' ') + "*/";

// An empty fully connected set from the input layer 1 to the output layer 2 of a Kohonen network.
const std::string kKohonenSet = Connection("FullyConnected", "", "[LayerFrom = 1] [LayerTo = 2]");
// Two dimensions of sizes 2 and 3, six cells in all, the size of the Kohonen output layer built by
// Kohonen.
const std::string kGrid =
    "[Dimensions = 2] [Dimension = 0 Size = 2] [Dimension = 1 Size = 3] "
    "[~Dimensions]\n";

// ---------------------------------------------------------------------------
// Whole networks

TEST(ReadNetwork, BasicNetworkWithPruneableSetsInListAndMatrixForm) {
  // A Pruneable set lists only the weights that exist, with F on the frozen ones, while the fully
  // connected 0->2 set lists all four.
  auto net = Load("basic-pruneable.net");
  ASSERT_NE(dynamic_cast<TBasicNetwork*>(net.get()), nullptr);
  EXPECT_EQ(Describe(*net),
            "Basic in=0 out=2\n"
            "0 Input 2 linear\n"
            "1 Simple 3 sigmoid\n"
            "2 Simple 2 linear\n"
            "0->1 Pruneable: 0,2=0.25F 1,0=-1.5\n"
            "0->2 FullyConnected: 0,0=1 0,1=2 1,0=3 1,1=4\n"
            "1->2 Pruneable: 0,0=0.5 1,1=2F 2,0=0.001 2,1=-0.125");
}

TEST(ReadNetwork, ConnectedNetworkEvaluatesWithTheWeightsRead) {
  auto net = Load("connected.net");
  ASSERT_NE(dynamic_cast<TConnectedNetwork*>(net.get()), nullptr);
  EXPECT_EQ(Describe(*net),
            "Connected in=0 out=2\n"
            "0 Input 2 linear\n"
            "1 Simple 2 linear\n"
            "2 Simple 1 linear\n"
            "0->1 FullyConnected: 0,0=1 0,1=2 1,0=3 1,1=4\n"
            "1->2 FullyConnected: 0,0=0.5 1,0=0.25");
  // With linear layers the hidden values are 1*1+10*3=31 and 1*2+10*4=42, and the output is
  // 31*0.5+42*0.25=26, which shows the weights are wired as from,to.
  const double inputs[2] = {1.0, 10.0};
  double output = 0.0;
  net->Evaluate(inputs, &output);
  EXPECT_DOUBLE_EQ(output, 26.0);
}

TEST(ReadNetwork, KohonenNetworkWithItsGrid) {
  auto net = Load("kohonen.net");
  auto* kohonen = dynamic_cast<TKohonenNetwork*>(net.get());
  ASSERT_NE(kohonen, nullptr);
  EXPECT_EQ(Describe(*net),
            "Kohonen in=1 out=2 grid=2x3\n"
            "0 Simple 0 error\n"
            "1 Input 2 linear\n"
            "2 Simple 6 linear\n"
            "1->2 FullyConnected: 0,0=0.1 0,1=0.5 0,2=0.9 0,3=0.1 0,4=0.5 0,5=0.9 "
            "1,0=0.2 1,1=0.2 1,2=0.2 1,3=0.8 1,4=0.8 1,5=0.8");
  // Reading each cell's codebook as weights from input 0 and input 1, cell 4 holds (0.5, 0.8),
  // 0.05 away from the item on both axes, nearer than any other cell.
  const double item[2] = {0.55, 0.75};
  double codebook[2];
  EXPECT_EQ(kohonen->FindWinner(item, codebook), 4);
  int cell[2];
  // On the 2x3 grid the last dimension varies fastest: index 4 is 1*3+1, so the coordinates are
  // (1, 1).
  kohonen->IndexToCoordinates(cell, 4);
  EXPECT_EQ(cell[0], 1);
  EXPECT_EQ(cell[1], 1);
}

TEST(ReadNetwork, GainLayersWithCommonAndPerNeuronGainsAndMixedFunctions) {
  auto net = Load("gain.net");
  // Layer 3 mixes functions, so Describe lists them per neuron in brackets; layers 1 and 2 have a
  // common function, and layer 2 shows per-neuron gains differing from the common one.
  EXPECT_EQ(Describe(*net),
            "Basic in=0 out=3\n"
            "0 Input 2 linear\n"
            "1 Gain 3 sigmoid-gain Gain=2,Gain=2,Gain=2\n"
            "2 Gain 3 linear-gain Gain=0.5,Gain=3,Gain=0.5\n"
            "3 Gain 2 [tanh,tanh-gain] Gain=1.5,Gain=-1\n"
            "0->1 Pruneable: 1,2=0.75");
}

TEST(ReadNetwork, TheExampleMapReads) {
  char scratch[kScratchSize];
  std::unique_ptr<TBasicNetwork> net(
      LoadNetwork(scratch, SourcePath("examples/fruit.net").c_str(), nullptr));
  // Only the type is checked; the point is that the shipped example file reads without error.
  EXPECT_STREQ(net->GetNetworkType(), "Kohonen");
}

// Small variations, each compared as a whole network.
TEST(ReadNetwork, AcceptedVariations) {
  // Each case is a file the reader must accept together with its full Describe output; for
  // instance in the two weight blocks case the matrix fills 0,0 to 1,2 row by row as 1 to 6, the
  // list then sets 1,0 to 0 because no weight is given and 0,1 to 9 untrainable, and the final
  // empty matrix changes nothing.
  const struct {
    const char* what;
    std::string text;
    std::string expected;
  } cases[] = {
      {"minimal file: input layer 1 and output layer 1 by default",
       Network("BASIC", "[NumberOfLayers = 2]", Layer(0, "Simple", 1) + Layer(1, "Input", 1)),
       "Basic in=1 out=1\n0 Simple 1 error\n1 Input 1 linear"},
      {"keywords in any case, comments and format versions anywhere",
       "[FormatVersion = 0.5] [neuralnetwork] [networktype = connected] /* c */"
       "[NETWORKINFORMATION][numberoflayers=1][inputlayer=0][outputlayer=-1]"
       "[~networkinformation] [FORMATVERSION=1] [layer=0][all layertype=input]"
       "[All NumberOfNeurons=1][~LAYER] [~NEURALNETWORK] /* after */ [FormatVersion = 1.0]",
       "Connected in=0 out=0\n0 Input 1 linear"},
      {"later information statements override earlier ones",
       Network("Basic", "[NumberOfLayers = 5] [NumberOfLayers = 1] [InputLayer = 0]",
               Layer(0, "Simple", 1, "[ActivationFunction = tanh]")),
       "Basic in=0 out=0\n0 Simple 1 tanh"},
      {"[Gain = 2] and [ALL Gain = 2] mean the same",
       WithLayer1("[LayerType = Gain] [NumberOfNeurons = 2] [Gain = 2] [ALL Gain = 3]"),
       "Basic in=0 out=1\n0 Input 2 linear\n1 Gain 2 error Gain=3,Gain=3"},
      {"gain neurons without a gain statement get 0.0 in a neurons block",
       WithLayer1("[LayerType = Gain] [NumberOfNeurons = 2] [ActivationFunction = tanh] "
                  "[Neurons] [Neuron = 1] [Neuron = 0 ActivationFunction = sigmoid] [~Neurons]"),
       "Basic in=0 out=1\n0 Input 2 linear\n1 Gain 2 tanh Gain=0,Gain=0"},
      {"a later layer function replaces an earlier one",
       WithLayer1("[ActivationFunction = tanh] [LayerType = Simple] [NumberOfNeurons = 1] "
                  "[ActivationFunction = bias]"),
       "Basic in=0 out=1\n0 Input 2 linear\n1 Simple 1 bias"},
      {"a second block for a layer replaces the first",
       WithLayer1("[LayerType = Simple] [NumberOfNeurons = 4] [~Layer] [Layer = 1] "
                  "[LayerType = Gain] [NumberOfNeurons = 1] [Gain = 0.5]"),
       "Basic in=0 out=1\n0 Input 2 linear\n1 Gain 1 error Gain=0.5"},
      {"two weight blocks: the later one wins where both speak",
       TwoLayers(Connection("Pruneable",
                            "[Matrix Weights] 1 2 3 4 5 6 [~Matrix] "
                            "[WeightList] [From = 1 To = 0] [From = 0 To = 1 Weight = 9 "
                            "UnTrainable] [~WeightList] [Matrix] [~Matrix]")),
       "Basic in=0 out=1\n0 Input 2 linear\n1 Simple 3 sigmoid\n"
       "0->1 Pruneable: 0,0=1 0,1=9F 0,2=3 1,0=0 1,1=5 1,2=6"},
      {"marks in a matrix of their own, repeated attributes",
       TwoLayers(Connection("Pruneable",
                            "[Matrix Weights Weights] 1 1 2 2 3 3 - - 5 5 6 6 [~Matrix] "
                            "[Matrix TrainableInfo] F T t x f T [~Matrix]")),
       "Basic in=0 out=1\n0 Input 2 linear\n1 Simple 3 sigmoid\n"
       "0->1 Pruneable: 0,0=1F 0,1=2 0,2=3 1,1=5F 1,2=6"},
      {"a mark before its weight in a cell is lost: adding a weight makes it trainable",
       TwoLayers(Connection("Pruneable",
                            "[Matrix TrainableInfo Weights] F 1 - - T 3 - - f 5 x - [~Matrix]")),
       "Basic in=0 out=1\n0 Input 2 linear\n1 Simple 3 sigmoid\n"
       "0->1 Pruneable: 0,0=1 0,2=3 1,1=5"},
      {"a block for the reverse pair is another set; attributes are ignored",
       TwoLayers(
           Connection("FullyConnected", "[Attributes] [Matrix Weights] 1 2 3 4 5 6 [~Matrix]") +
           Connection("pruneable",
                      "[Attributes Anything = 1 at all] [WeightList] "
                      "[Weight = 7 To = 1 Trainable From = 2] [~WeightList]",
                      "[LayerFrom = 1] [LayerTo = 0]")),
       "Basic in=0 out=1\n0 Input 2 linear\n1 Simple 3 sigmoid\n"
       "0->1 FullyConnected: 0,0=1 0,1=2 0,2=3 1,0=4 1,1=5 1,2=6\n1->0 Pruneable: 2,1=7"},
      {"a fully connected matrix accepts T and untouched other marks are not needed",
       TwoLayers(Connection("FULLYCONNECTED",
                            "[Matrix Weights TrainableInfo] 1 T 2 t 3 T 4 T 5 T 6 T [~Matrix] "
                            "[WeightList] [From = 1 To = 2 Weight = -6 Trainable] [~WeightList]")),
       "Basic in=0 out=1\n0 Input 2 linear\n1 Simple 3 sigmoid\n"
       "0->1 FullyConnected: 0,0=1 0,1=2 0,2=3 1,0=4 1,1=5 1,2=-6"},
      {"a Kohonen grid of one dimension, dimension end tag in any case",
       Kohonen("[NumberOfLayers = 3]", "[dimensions = 1] [DIMENSION = 0 SIZE = 6] [~DIMENSIONS]",
               Connection("Pruneable", "", "[LayerFrom = 1] [LayerTo = 2]")),
       "Kohonen in=1 out=2 grid=6\n0 Simple 0 null\n1 Input 2 linear\n2 Simple 6 linear\n"
       "1->2 Pruneable:"},
      {"a neuron's function under a layer function is looked up, not applied nor checked",
       WithLayer1("[LayerType = Simple] [NumberOfNeurons = 2] [All ActivationFunction = sigmoid] "
                  "[Neurons] [Neuron = 0 ActivationFunction = sigmoid-gain] [Neuron = 1] "
                  "[~Neurons]"),
       "Basic in=0 out=1\n0 Input 2 linear\n1 Simple 2 sigmoid"},
      {"Kohonen sizes of 0, missing and negative; no codebook set",
       Kohonen("[NumberOfLayers = 3]",
               "[Dimensions = 3] [Dimension = 0 Size = 0] [Dimension = 2 Size = -3] "
               "[~Dimensions]",
               ""),
       "Kohonen in=1 out=2 grid=0x0x-3\n0 Simple 0 null\n1 Input 2 linear\n"
       "2 Simple 6 linear"},
      {"Kohonen codebook only from layer 2 to layer 1",
       Kohonen("[NumberOfLayers = 3]", kGrid,
               Connection("FullyConnected", "", "[LayerFrom = 2] [LayerTo = 1]")),
       "Kohonen in=1 out=2 grid=2x3\n0 Simple 0 null\n1 Input 2 linear\n2 Simple 6 linear\n"
       "2->1 FullyConnected: 0,0=0 0,1=0 1,0=0 1,1=0 2,0=0 2,1=0 3,0=0 3,1=0 4,0=0 4,1=0 5,0=0 "
       "5,1=0"},
      {"Kohonen grid of more dimensions than the file gives sizes for",
       Kohonen("[NumberOfLayers = 3]", "[Dimensions = 20] [Dimension = 0 Size = 6] [~Dimensions]",
               kKohonenSet),
       "Kohonen in=1 out=2 grid=6x0x0x0x0x0x0x0x0x0x0x0x0x0x0x0x0x0x0x0\n0 Simple 0 null\n"
       "1 Input 2 linear\n2 Simple 6 linear\n1->2 FullyConnected: 0,0=0 0,1=0 0,2=0 0,3=0 "
       "0,4=0 0,5=0 1,0=0 1,1=0 1,2=0 1,3=0 1,4=0 1,5=0"},
  };
  // SCOPED_TRACE labels failures with the case description, and a refusal is reported as a failure
  // instead of ending the loop, so one bad case does not hide the others.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      auto net = Read(c.text);
      EXPECT_EQ(Describe(*net), c.expected);
    } catch (const FileTools::Error& e) {
      ADD_FAILURE() << "refused: " << e.message;
    }
  }
}

// ---------------------------------------------------------------------------
// Refused files

struct BadFile {
  // Description shown on a mismatch, the input text and the exact message expected from the
  // reader.
  const char* what;
  std::string text;
  std::string message;
};

// A file the reader accepts yields "accepted", which never equals an expected message, so
// acceptance counts as a failure here.
void ExpectRefused(const std::vector<BadFile>& cases) {
  for (const auto& c : cases) {
    // The description and the full text are printed with the mismatch so a failing case can be
    // reproduced directly.
    EXPECT_EQ(ReadError(c.text), c.message) << c.what << "\n" << c.text;
  }
}

TEST(ReadNetwork, HeaderAndInformationFailures) {
  // Input layer 0 of 2 and a Simple layer 1 of 1 with no function, a body that is valid for a
  // two-layer network.
  const std::string two = Layer(0, "Input", 2) + Layer(1, "Simple", 1);
  // Several cases check that the reader reports the first problem in reading order, for example a
  // declared third layer that is missing gives "Layer not defined" even in a short file.
  ExpectRefused({
      {"empty input", "", "[NEURALNETWORK] expected"},
      {"no type", "[NeuralNetwork] [NetworkInformation]",
       "[NETWORKTYPE = <string>] expectedNetworkInformation"},
      {"surplus items", Network("Basic", "[NumberOfLayers = 3 4]", ""),
       "Too complicated statement"},
      {"unknown keyword", Network("Basic", "[Foo = 1]", ""), "Unknown keyword"},
      {"value before keyword", Network("Basic", "[Foo = x]", ""), "integer-expected"},
      {"no layer count", Network("Basic", "[InputLayer = 0]", ""), "Must specify number of layers"},
      {"negative layer count", Network("Basic", "[NumberOfLayers = -2]", ""),
       "Must specify number of layers"},
      {"unknown type", Network("Recurrent", "[NumberOfLayers = 2]", two), "Unknown network type"},
      {"input layer 1 of 1", Network("Basic", "[NumberOfLayers = 1]", Layer(0, "Input", 1)),
       "Input layer out of range"},
      {"no layers at all", Network("Basic", "[NumberOfLayers = 0]", ""),
       "Input layer out of range"},
      {"negative input layer", Network("Basic", "[NumberOfLayers = 2] [InputLayer = -1]", two),
       "Input layer out of range"},
      {"output layer", Network("Basic", "[NumberOfLayers = 2] [OutputLayer = 2]", two),
       "Output layer out of range"},
      {"missing layer", Network("Basic", "[NumberOfLayers = 3]", two + kRoom), "Layer not defined"},
      {"trailing word", Network("Basic", "[NumberOfLayers = 2]", two) + " x", "End Tag expected"},
      {"trailing statement", Network("Basic", "[NumberOfLayers = 2]", two) + "[A = 1]",
       "End Tag expected"},
      {"layer after connections", TwoLayers(Connection("Pruneable", "") + Layer(1, "Simple", 1)),
       "End Tag expected"},
      {"huge layer count", Network("Basic", "[NumberOfLayers = 100000]", two),
       "Number of layers too large"},
      {"a thousand layers (a 1 MiB layer matrix) in a short file",
       Network("Basic", "[NumberOfLayers = 1000]", two), "Number of layers too large"},
      {"more layers than the file holds: the first failure in reading order",
       Network("Basic", "[NumberOfLayers = 3]", two), "Layer not defined"},
      {"cut off inside layer 0",
       UpTo(Network("Basic", "[NumberOfLayers = 2]", two), "[LayerType = Input]"),
       "Unexpected end of file"},
      {"unknown layer type in a short file",
       Network("Basic", "[NumberOfLayers = 3]", "[Layer = 0] [LayerType = Foo] "
                                                "[NumberOfNeurons = 1] [~Layer]"),
       "Unknown layer type"},
  });
}

// Besides a wrong layer count, these cases cover the dimensions block: a missing block, cut-off
// input, malformed dimension statements, counts out of range and grids whose cell count overflows.
TEST(ReadNetwork, KohonenFailures) {
  // In the grid overflow cases 2000*2000*2000 is 8e9 and -2000*2000*2000 is -8e9, both outside the
  // 32-bit int range, so either sign is refused with the same message.
  ExpectRefused({
      {"two layers", Network("Kohonen", "[NumberOfLayers = 2]", kGrid),
       "Kohonen network must have three layers"},
      {"no dimensions", Kohonen("[NumberOfLayers = 3]", "", kKohonenSet),
       "Missing dimensions in Kohonen"},
      {"no dimensions in a short file", Network("Kohonen", "[NumberOfLayers = 3]", ""),
       "Missing dimensions in Kohonen"},
      {"cut off inside the dimensions block",
       UpTo(Kohonen("[NumberOfLayers = 3]", kGrid, kKohonenSet), "[Dimension = 0 Size = 2]"),
       "Unexpected end of file"},
      {"twenty dimensions, a long comment and the end of the file",
       UpTo(Kohonen("[NumberOfLayers = 3]", kGrid, kKohonenSet), "[NetworkInformation]") +
           " [NumberOfLayers = 3] [~NetworkInformation] [Dimensions = 20] /*" +
           std::string(2000, '-') + "*/",
       "Unexpected end of file"},
      {"a dimension statement continued inside the block's start tag",
       Kohonen("[NumberOfLayers = 3]", "[Dimensions = 1 Dimension = 0 Size = 2] [~Dimensions]",
               kKohonenSet),
       "End Tag expected"},
      {"dimensions continued",
       Kohonen("[NumberOfLayers = 3]", "[Dimensions = 1 Dimension = 0] [~Dimensions]", ""),
       "End Tag expected"},
      {"negative count", Kohonen("[NumberOfLayers = 3]", "[Dimensions = -1] [~Dimensions]", ""),
       "Negative number of dimensions"},
      {"huge count", Kohonen("[NumberOfLayers = 3]", "[Dimensions = 2000000000] [~Dimensions]", ""),
       "Number of dimensions too large"},
      {"a hundred thousand dimensions (above 1 MiB) in a short file",
       Kohonen("[NumberOfLayers = 3]", "[Dimensions = 100000] [~Dimensions]", kKohonenSet),
       "Number of dimensions too large"},
      {"not a dimension",
       Kohonen("[NumberOfLayers = 3]", "[Dimensions = 1] [Size = 2 Dimension = 0] [~Dimensions]",
               ""),
       "invalid dimension tag"},
      {"no size", Kohonen("[NumberOfLayers = 3]", "[Dimensions = 1] [Dimension = 0 Cells = 6]", ""),
       "'Size' tag required for dimension data"},
      {"size continued",
       Kohonen("[NumberOfLayers = 3]", "[Dimensions = 1] [Dimension = 0 Size = 6 X]", ""),
       "'Size' tag required for dimension data"},
      {"dimension index",
       Kohonen("[NumberOfLayers = 3]", "[Dimensions = 1] [Dimension = 1 Size = 6]", ""),
       "Dimension index out of range"},
      {"size not an integer",
       Kohonen("[NumberOfLayers = 3]", "[Dimensions = 1] [Dimension = 0 Size = six]", ""),
       "integer-expected"},
      {"grid overflow",
       Kohonen("[NumberOfLayers = 3]",
               "[Dimensions = 3] [Dimension = 0 Size = 2000] [Dimension = 1 Size = 2000] "
               "[Dimension = 2 Size = 2000] [~Dimensions]",
               ""),
       "Kohonen grid too large"},
      {"grid overflow below zero",
       Kohonen("[NumberOfLayers = 3]",
               "[Dimensions = 3] [Dimension = 0 Size = -2000] [Dimension = 1 Size = 2000] "
               "[Dimension = 2 Size = 2000] [~Dimensions]",
               ""),
       "Kohonen grid too large"},
  });
}

// These cases cover a layer block's statements: index range, ALL forms, type and size order,
// neuron parameters, activation functions, and header counts of inputs and outputs checked against
// the layers.
TEST(ReadNetwork, LayerFailures) {
  // WithLayer1 leaves layer 1's statements to each case, so type, size and parameter order can be
  // varied freely while layer 0 stays a valid input layer of 2.
  ExpectRefused({
      {"layer index", Network("Basic", "[NumberOfLayers = 2]", Layer(2, "Simple", 1) + kRoom),
       "Layer index out of range"},
      {"negative layer index",
       Network("Basic", "[NumberOfLayers = 2]", Layer(-1, "Simple", 1) + kRoom),
       "Layer index out of range"},
      {"layer statement continued",
       Network("Basic", "[NumberOfLayers = 1] [InputLayer = 0]",
               "[Layer = 0 LayerType = Input]" + kRoom),
       "Too complicated statement"},
      {"ALL alone", WithLayer1("[ALL]"), "[ALL] is incomplete statment"},
      {"ALL with a bare word", WithLayer1("[ALL LayerType]"),
       "Required syntax is [ALL <keyword>=<val>]"},
      {"surplus items", WithLayer1("[LayerType = Simple NumberOfNeurons = 2]"),
       "Too complicated statement"},
      {"ALL with surplus items", WithLayer1("[ALL LayerType = Simple x]"),
       "Too complicated statement"},
      {"wrong inputs",
       Network("Basic", "[NumberOfLayers = 2] [NumberOfInputs = 3]",
               Layer(0, "Simple", 1) + Layer(1, "Input", 2)),
       "wrong number inputs in header"},
      {"wrong outputs",
       Network("Basic", "[NumberOfLayers = 2] [InputLayer = 0] [NumberOfOutputs = 3]",
               Layer(0, "Input", 1) + Layer(1, "Simple", 2)),
       "wrong number outputs in header"},
      {"unknown layer type", WithLayer1("[LayerType = Hidden] [NumberOfNeurons = 2]"),
       "Unknown layer type"},
      {"neither type nor size", WithLayer1(""), "Layer needs LayerType and NumberOfNeurons"},
      {"no size before neurons", WithLayer1("[LayerType = Gain] [Neurons] [Neuron = 0] [~Neurons]"),
       "Layer needs LayerType and NumberOfNeurons"},
      {"negative size", WithLayer1("[LayerType = Simple] [NumberOfNeurons = -1]"),
       "Negative number of neurons"},
      {"huge size", WithLayer1("[LayerType = Simple] [NumberOfNeurons = 2000000000]"),
       "Number of neurons too large"},
      {"type after build",
       WithLayer1("[LayerType = Simple] [NumberOfNeurons = 2] [LayerType = Gain]"),
       "LayerType after the layer was built"},
      {"size after build",
       WithLayer1("[LayerType = Simple] [NumberOfNeurons = 2] [NumberOfNeurons = 2]"),
       "NumberOfNeurons after the layer was built"},
      {"parameter before the layer",
       WithLayer1("[Gain = 2] [LayerType = Gain] [NumberOfNeurons = 2]"),
       "Neuron parameter before LayerType and NumberOfNeurons"},
      {"parameter plain neurons lack",
       WithLayer1("[LayerType = Simple] [NumberOfNeurons = 2] [Gain = 2]"),
       "Unknown neuron parameter"},
      {"unknown parameter", WithLayer1("[LayerType = Gain] [NumberOfNeurons = 2] [Bias = 2]"),
       "Unknown neuron parameter"},
      {"parameter of a layer without neurons",
       WithLayer1("[LayerType = Gain] [NumberOfNeurons = 0] [Gain = 2]"),
       "Unknown neuron parameter"},
      {"parameter value", WithLayer1("[LayerType = Gain] [NumberOfNeurons = 2] [Gain = big]"),
       "number-expected"},
      {"gain left unset", WithLayer1("[LayerType = Gain] [NumberOfNeurons = 2]"),
       "Incomplete Layer information"},
      {"unknown function",
       WithLayer1("[LayerType = Simple] [NumberOfNeurons = 2] [ActivationFunction = relu]"),
       "Unknown activation function"},
      {"gain function on plain neurons",
       WithLayer1("[ActivationFunction = sigmoid-gain] [LayerType = Simple] [NumberOfNeurons = 2]"),
       "Gain function on a layer without gain neurons"},
      {"gain function on an input layer",
       WithLayer1("[LayerType = Input] [NumberOfNeurons = 2] [All ActivationFunction = tanh-gain]"),
       "Gain function on a layer without gain neurons"},
  });
}

TEST(ReadNetwork, NeuronsBlockFailures) {
  // A Simple layer of 2 has no parameters, so a neuron needs its own function unless the layer has
  // one.
  const std::string plain = "[LayerType = Simple] [NumberOfNeurons = 2] ";
  // A Gain layer of 2 that already has a common linear function, so neurons in its block may omit
  // a function.
  const std::string gain =
      "[LayerType = Gain] [NumberOfNeurons = 2] [ActivationFunction = linear] ";
  ExpectRefused({
      {"repeated neuron",
       WithLayer1(plain + "[Neurons] [Neuron = 0 ActivationFunction = tanh] "
                          "[Neuron = 0 ActivationFunction = tanh] [~Neurons]"),
       "repeated neuron"},
      {"missing neuron",
       WithLayer1(plain + "[Neurons] [Neuron = 1 ActivationFunction = tanh] [~Neurons]"),
       "Neuron not defined"},
      {"missing neuron, the file ending after the neurons block: the next tag comes first",
       UpTo(WithLayer1(plain + "[Neurons] [Neuron = 1 ActivationFunction = tanh] [~Neurons]"),
            "[~Neurons]"),
       "Unexpected end of file"},
      {"neuron index", WithLayer1(gain + "[Neurons] [Neuron = 2] [~Neurons]"),
       "Neuron index out of range"},
      {"negative neuron index", WithLayer1(gain + "[Neurons] [Neuron = -1] [~Neurons]"),
       "Neuron index out of range"},
      {"bare word", WithLayer1(gain + "[Neurons] [Neuron = 0 Frozen] [~Neurons]"),
       "Equals clause expected in neuron parameter"},
      {"no function", WithLayer1(plain + "[Neurons] [Neuron = 0] [Neuron = 1] [~Neurons]"),
       "No activation function defined"},
      {"unknown function in a neuron",
       WithLayer1(gain + "[Neurons] [Neuron = 0 ActivationFunction = softmax] [~Neurons]"),
       "Unknown activation function"},
      {"gain function on a plain neuron",
       WithLayer1(plain + "[Neurons] [Neuron = 0 ActivationFunction = linear-gain] [~Neurons]"),
       "Gain function on a neuron without gain"},
      {"unknown neuron parameter", WithLayer1(gain + "[Neurons] [Neuron = 0 Slope = 2] [~Neurons]"),
       "Unknown neuron parameter"},
      {"statement after the neurons block",
       WithLayer1(gain + "[Neurons] [Neuron = 0] [Neuron = 1] [~Neurons] [Gain = 1]"),
       "End Tag expected"},
      {"neurons block end", WithLayer1(gain + "[Neurons] [Neuron = 0] [Neuron = 1] x"),
       "End Tag expected"},
  });
}

// Default connection statements link layer 0 of 2 to layer 1 of 3; cases vary the statements, the
// type and how many sets a pair gets.
TEST(ReadNetwork, ConnectionBlockFailures) {
  ExpectRefused({
      {"surplus items", TwoLayers("[ConnectionLayer] [LayerFrom = 0 LayerTo = 1]"),
       "Too complicated statement"},
      {"unknown keyword", TwoLayers(Connection("Pruneable", "", "[LayerFrom = 0] [Layer = 1]")),
       "Unknown keyword in connections"},
      {"no target", TwoLayers(Connection("Pruneable", "", "[LayerFrom = 0]")),
       "Insufficient information to construct layer"},
      {"negative source", TwoLayers(Connection("Pruneable", "", "[LayerFrom = -1] [LayerTo = 1]")),
       "Insufficient information to construct layer"},
      {"no type", TwoLayers("[ConnectionLayer] [LayerFrom = 0] [LayerTo = 1] [~ConnectionLayer]"),
       "Insufficient information to construct layer"},
      {"unknown type", TwoLayers(Connection("Sparse", "")),
       "Insufficient information to construct layer"},
      {"layer beyond the network",
       TwoLayers(Connection("Pruneable", "", "[LayerFrom = 0] [LayerTo = 2]")),
       "Connection layer out of range"},
      {"second set for a pair",
       TwoLayers(Connection("Pruneable", "") + Connection("FullyConnected", "")),
       "Connections already defined"},
      {"huge set: more than 16 GiB of address space",
       Network("Basic", "[NumberOfLayers = 2] [InputLayer = 0]",
               Layer(0, "Input", 45000) + Layer(1, "Simple", 45000) + Connection("Pruneable", "")),
       "Connection set too large"},
      {"weight block of another kind", TwoLayers(Connection("Pruneable", "[Weights]")),
       "End Tag expected"},
  });
}

// TwoLayers gives a 2 by 3 set, so a one-attribute matrix needs exactly six cells: five runs into
// the end tag and seven leaves a token where the end tag should be.
TEST(ReadNetwork, MatrixFailures) {
  ExpectRefused({
      {"attribute with a value",
       TwoLayers(Connection("Pruneable", "[Matrix Weights = 1] [~Matrix]")),
       "Keyword expected in matrix parameter"},
      {"unknown attribute", TwoLayers(Connection("Pruneable", "[Matrix Weights Masks] [~Matrix]")),
       "Unknown matrix attribute"},
      {"tenth attribute",
       TwoLayers(Connection("Pruneable",
                            "[Matrix Weights Weights Weights Weights Weights Weights "
                            "Weights Weights Weights Weights] [~Matrix]")),
       "Too many matrix attributes"},
      {"one token too few",
       TwoLayers(Connection("Pruneable", "[Matrix Weights] 1 2 3 4 5 [~Matrix]")),
       "Token Expected"},
      {"one token too many",
       TwoLayers(Connection("Pruneable", "[Matrix Weights] 1 2 3 4 5 6 7 [~Matrix]")),
       "End Tag expected"},
      {"statement among the cells",
       TwoLayers(Connection("Pruneable", "[Matrix Weights] 1 2 3 [X = 1] 5 6 [~Matrix]")),
       "Token Expected"},
      {"input ends in the matrix",
       UpTo(TwoLayers(Connection("Pruneable", "[Matrix Weights] 1 2")), "1 2"),
       "Unexpected end of file"},
      {"weight not a number",
       TwoLayers(Connection("Pruneable", "[Matrix Weights] 1 2 x 4 5 6 [~Matrix]")),
       "number-expected"},
      {"wrong end tag", TwoLayers(Connection("Pruneable", "[Matrix Weights] 1 2 3 4 5 6 [~Matrx]")),
       "Unexpected End Tag"},
      {"bad mark for an existing weight",
       TwoLayers(Connection("Pruneable",
                            "[Matrix Weights TrainableInfo] 1 T 2 T 3 - 4 T 5 T 6 T [~Matrix]")),
       "Trainable mark must be T or F"},
      {"removed fully connected weight",
       TwoLayers(Connection("FullyConnected", "[Matrix Weights] 1 2 - 4 5 6 [~Matrix]")),
       "Cannot remove a weight of a fully connected set"},
      {"frozen fully connected weight",
       TwoLayers(Connection("FullyConnected", "[Matrix TrainableInfo] T T T T F T [~Matrix]")),
       "Cannot make a weight of a fully connected set untrainable"},
      {"other mark in a fully connected set",
       TwoLayers(Connection("FullyConnected", "[Matrix TrainableInfo] T T - T T T [~Matrix]")),
       "Trainable mark must be T or F"},
  });
}

// Source neurons are 0 and 1 of layer 0 and targets 0 to 2 of layer 1, so From = 2 and To = 3 are
// each one past the end.
TEST(ReadNetwork, WeightListFailures) {
  ExpectRefused({
      {"unknown value item",
       TwoLayers(Connection("Pruneable", "[WeightList] [From = 0 To = 1 Value = 2] [~WeightList]")),
       "Unknown keyword in weights list"},
      {"no source",
       TwoLayers(Connection("Pruneable", "[WeightList] [To = 1 Weight = 2] [~WeightList]")),
       "Insufficient information in weights list"},
      {"a mark alone", TwoLayers(Connection("Pruneable", "[WeightList] [Trainable] [~WeightList]")),
       "Insufficient information in weights list"},
      {"source beyond its layer",
       TwoLayers(Connection("Pruneable", "[WeightList] [From = 2 To = 0] [~WeightList]")),
       "Weight list neuron out of range"},
      {"target beyond its layer",
       TwoLayers(Connection("Pruneable", "[WeightList] [From = 0 To = 3] [~WeightList]")),
       "Weight list neuron out of range"},
      {"untrainable fully connected weight",
       TwoLayers(Connection("FullyConnected",
                            "[WeightList] [From = 0 To = 0 UnTrainable] [~WeightList]")),
       "Cannot make a weight of a fully connected set untrainable"},
      {"weight not a number",
       TwoLayers(
           Connection("Pruneable", "[WeightList] [From = 0 To = 0 Weight = w] [~WeightList]")),
       "number-expected"},
      {"bare word between entries",
       TwoLayers(Connection("Pruneable", "[WeightList] [From = 0 To = 0] x [~WeightList]")),
       "End Tag expected"},
  });
}

TEST(ReadNetwork, UnknownWordInAWeightListIsPrintedFirst) {
  // The reader writes the unknown word to stdout before throwing, so stdout is captured around the
  // read and compared after it.
  testing::internal::CaptureStdout();
  const std::string message = ReadError(
      TwoLayers(Connection("Pruneable", "[WeightList] [From = 0 To = 2 Frozen] [~WeightList]")));
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Frozen\n");
  EXPECT_EQ(message, "Unknown keyword in weights list");
}

// Many structures each within bounds still add up: the allowance covers the
// whole file, not one structure at a time. A weight set's blocks are booked
// page by page as the reader writes them, so an empty set between large
// layers costs little, and a list that writes a fresh page of weights and
// one of flags with every short entry is refused once the pages outgrow the
// file.
TEST(ReadNetwork, AllowanceCoversTheWholeFile) {
  // Builds count layer blocks of equal size, with layer 0 as the input layer.
  auto layers = [](int count, int neurons) {
    std::string text;
    for (int i = 0; i < count; ++i) text += Layer(i, i == 0 ? "Input" : "Simple", neurons);
    return text;
  };
  const std::string two = "[NumberOfLayers = 2] [InputLayer = 0]";
  // Two layers of 300000 neurons fit, while six of the same size exceed the allowance because it
  // is shared across the file, not reset per layer.
  EXPECT_EQ(ReadError(Network("Basic", two, layers(2, 300000))), "accepted");
  EXPECT_EQ(ReadError(Network("Basic", "[NumberOfLayers = 6] [InputLayer = 0]",
                              layers(6, 300000))),
            "Number of neurons too large");

  // Two empty sets, one each way between the layers; with 8000 neurons a layer each they book
  // almost nothing because no weights are written.
  const std::string sets = Connection("Pruneable", "", "[LayerFrom = 0] [LayerTo = 1]") +
                           Connection("FullyConnected", "", "[LayerFrom = 1] [LayerTo = 0]");
  EXPECT_EQ(ReadError(Network("Basic", two, layers(2, 8000) + sets)), "accepted");

  // Rows of 12288 sources: weights 96 KiB and flags 12 KiB apart per row,
  // entries 4096 sources apart, so every entry writes two fresh pages.
  auto spread = [&](int rows) {
    std::string list = "[WeightList]";
    for (int t = 0; t < rows; ++t) {
      // Three entries per row at sources 0, 4096 and 8192, so 2048 rows give 6144 entries and
      // 12288 fresh pages, and 8192 rows give 24576 entries and 49152 pages.
      for (int from = 0; from < 12288; from += 4096) {
        list += "[From=" + std::to_string(from) + " To=" + std::to_string(t) + "] ";
      }
    }
    return Network("Basic", two,
                   Layer(0, "Input", 12288) + Layer(1, "Simple", 8192) +
                       Connection("Pruneable", list + "[~WeightList]"));
  };
  // The smaller list stays within the allowance for its file length; the four-times-longer one is
  // refused even though its text also grows.
  EXPECT_EQ(ReadError(spread(2048)), "accepted");
  EXPECT_EQ(ReadError(spread(8192)), "Connection set too large");

  // An allowance built from 1000 has a limit of kBase plus 168 per unit, 168000 here.
  TReadAllowance allowance(1000);
  TextInput in;
  EXPECT_DOUBLE_EQ(allowance.Limit(), TReadAllowance::kBase + 168000.0);
  // Booking up to 10 short of the limit, giving back 100 and taking 100 again leaves 10 free, so
  // the next booking of 11 is one over.
  allowance.Take(allowance.Limit() - 10, "full", in);
  allowance.Give(100);
  allowance.Take(100, "full", in);
  try {
    allowance.Take(11, "full", in);
    ADD_FAILURE() << "booked beyond the limit";
  } catch (const FileTools::Error& e) {
    // A refused booking throws with the message passed to Take.
    EXPECT_EQ(e.message, "full");
  }
  // The refused Take left the total unchanged, still 10 below the limit.
  EXPECT_DOUBLE_EQ(allowance.Used(), allowance.Limit() - 10);
}

// The connection block step on its own: the set replaces the empty one of
// its pair, and the tag after the block comes back.
TEST(ReadConnectionBlock, StoresTheSetAndReturnsTheNextTag) {
  char scratch[kScratchSize];
  // A two-layer network with only layer 0 built, so the first block names a target layer that does
  // not exist yet.
  TBasicNetwork net(2);
  net.layers[0] = new TSimpleInputLayer(&net, 0, 2);
  // The allowance passed in is the one the block books its weights against, checked at the end
  // through Used.
  TReadAllowance allowance(-1);
  TextInput missing(
      "[LayerFrom = 0] [LayerTo = 1] [ConnectionType = Pruneable] [~ConnectionLayer]");
  try {
    ReadConnectionBlock(scratch, missing, &net, "ConnectionLayer", "NeuralNetwork", allowance);
    ADD_FAILURE() << "a set for a missing layer was built";
  } catch (const FileTools::Error& e) {
    EXPECT_EQ(e.message, "Connection layer not defined");
  }

  // Layer 1 of one neuron makes the pair complete; the end tag below is in lower case to show it
  // matches in any case.
  net.layers[1] = new TSimpleLayer(&net, 1, 1);
  TextInput in(
      "[LayerFrom = 0] [LayerTo = 1] [ConnectionType = Pruneable]"
      " [WeightList] [From = 1 To = 0 Weight = 2] [~WeightList] [~connectionlayer]"
      " [Layer = 3]");
  // The reader consumes the block through its end tag and hands back the tag after it, here [Layer
  // = 3] read as a keyword with a value.
  const TTag next =
      ReadConnectionBlock(scratch, in, &net, "ConnectionLayer", "NeuralNetwork", allowance);
  EXPECT_EQ(next.kind, TagValue);
  EXPECT_EQ(next.name, "Layer");
  EXPECT_EQ(next.value, "3");
  // The set sits at [to][from], so 0->1 is index [1][0]; only the listed cell 1,0 exists, with
  // weight 2.
  TBasicConnections* set = net.priv_conns_index[1][0];
  EXPECT_STREQ(set->GetConnectionsNType(), "Pruneable");
  EXPECT_FALSE(set->IsValid(0, 0));
  EXPECT_TRUE(set->IsValid(1, 0));
  EXPECT_EQ(*set->GetWeightPtr(1, 0), 2.0);
  // Writing the weight booked space, so the allowance is no longer empty.
  EXPECT_GT(allowance.Used(), 0.0);
}

TEST(LoadNetwork, MissingFileAndOptions) {
  char scratch[kScratchSize];
  try {
    // A path that does not exist makes LoadNetwork throw with the open error while still being
    // handed an options structure.
    LoadNetwork(scratch, SourcePath("tests/fixtures/networks/missing.net").c_str(),
                new TKQstructure("tell"));
    ADD_FAILURE() << "a missing file was read";
  } catch (const FileTools::Error& e) {
    EXPECT_EQ(e.message, "Error on File Open");
  }
  // The options structure is taken over and released in every case.
  std::unique_ptr<TBasicNetwork> net(LoadNetwork(
      scratch, SourcePath("tests/fixtures/networks/connected.net").c_str(), new TKQstructure("x")));
  // The fixture read in the earlier connected-network test has three layers, so the same file
  // reads again with an options structure given.
  EXPECT_EQ(net->n_layers, 3);
}

}  // namespace
