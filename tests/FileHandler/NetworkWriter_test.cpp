// The network writer: exact text for small networks of every kind (golden
// files under tests/fixtures/writer), the list-or-matrix choice, the bias
// check, and SaveNetwork's handling of files.
#include "Working/FileHandler/NetworkWriter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Working/Exceptions/Exceptions.h"
#include "Working/FileHandler/NetworkFile.h"
#include "Working/FileHandler/ParseTools.h"
#include "Working/KQmessage/KQML.h"
#include "Working/NeuralNets/TConnectedConnections.h"
#include "Working/NeuralNets/TConnectedNetwork.h"
#include "Working/NeuralNets/TKohonenNetwork.h"
#include "Working/NeuralNets/TPrunedConnections.h"
#include "support/TestSupport.h"

namespace {

using NetPtr = std::unique_ptr<TBasicNetwork>;

// Looks the name up in the network's own function registry; the result is what
// SetActivationFunction takes on a layer or on a single neuron.
ActivationFunction Fn(TBasicNetwork* net, const char* name) {
  return net->fn_registry->GetFunction(name);
}

// The index is kept as [to][from], so this swaps the arguments and lets every test name a set in
// from->to order.
TBasicConnections* Set(TBasicNetwork* net, int from, int to) {
  return net->priv_conns_index[to][from];
}

// A pruneable set for the pair with no weight at all.
TBasicConnections* EmptyPruneable(TBasicNetwork* net, int from, int to) {
  // Connect creates the set for the pair. Removing each from x to weight then leaves it holding
  // none, ready for AddWeight to place single entries.
  net->Connect(from, to);
  TBasicConnections* set = Set(net, from, to);
  for (int f = 0; f < net->layers[from]->numNeurons; ++f) {
    for (int t = 0; t < net->layers[to]->numNeurons; ++t) set->RemoveWeight(f, t);
  }
  return set;
}

// The weight has to exist before its pointer is written. Weights stay trainable unless the flag is
// false, in which case only this entry is frozen.
void AddWeight(TBasicConnections* set, int from, int to, double value, bool trainable = true) {
  set->AddWeight(from, to);
  *set->GetWeightPtr(from, to) = value;
  if (!trainable) set->SetUntrainable(from, to);
}

// Gain i becomes the parameter of neuron i, so the vector must not be longer than the layer.
void SetGains(TBasicLayer* layer, const std::vector<double>& gains) {
  for (std::size_t i = 0; i < gains.size(); ++i) {
    layer->GetNeuron(static_cast<int>(i))->SetParameters(&gains[i]);
  }
}

// Bias layer 0, input layer 1 (3), gain layer 2 (3 neurons sharing function
// and gain), output layer 3 with a different function per neuron. Pruneable
// sets: 0->2 and 2->3 sparse enough for the list form, 1->2 dense enough for
// the matrix form (with absent and frozen weights), 2->2 onto itself.
NetPtr MakeBasic() {
  // Four layers. Input and output layer indices are set by hand, because this base network gets
  // neither from its constructor.
  auto net = std::make_unique<TBasicNetwork>(4);
  TBasicNetwork* n = net.get();
  n->inLayer = 1;
  n->outLayer = 3;
  n->layers[0] = new TSimpleLayer(n, 0, 1);
  n->layers[0]->SetActivationFunction(Fn(n, "bias"));
  n->layers[1] = new TSimpleInputLayer(n, 1, 3);
  n->layers[2] = new TGainLayer(n, 2, 3, 1.5);
  n->layers[2]->SetActivationFunction(Fn(n, "sigmoid-gain"));
  n->layers[3] = new TSimpleLayer(n, 3, 2);
  n->layers[3]->GetNeuron(0)->SetActivationFunction(Fn(n, "linear"));
  n->layers[3]->GetNeuron(1)->SetActivationFunction(Fn(n, "tanh"));

  // Set 0->2 holds one frozen weight, from the bias neuron to gain neuron 1: 1 of 3 entries.
  AddWeight(EmptyPruneable(n, 0, 2), 0, 1, 0.5, false);
  n->Connect(1, 2);
  TBasicConnections* dense = Set(n, 1, 2);
  // The values mix small, large and repeating fractions (3e-05, 1e21, 2/3), so the matrix text has
  // to use more than one notation.
  const double values[3][3] = {{0.25, -1.5, 3e-05}, {1234.5678, -0.1, 2.0 / 3.0},
                               {1e21, -7.0, 0.0}};
  for (int f = 0; f < 3; ++f) {
    for (int t = 0; t < 3; ++t) *dense->GetWeightPtr(f, t) = values[f][t];
  }
  // Removing (0,0) and (2,1) leaves 7 of 9 weights. Freezing (1,2) gives the trainable flags
  // something to record.
  dense->RemoveWeight(0, 0);
  dense->RemoveWeight(2, 1);
  dense->SetUntrainable(1, 2);
  // The self-connection 2->2 holds 2 of 9 entries, and the one at (0,2) is a frozen zero.
  TBasicConnections* self = EmptyPruneable(n, 2, 2);
  AddWeight(self, 2, 0, -0.125);
  AddWeight(self, 0, 2, 0.0, false);
  // Set 2->3 holds 2 of 6 entries; 1/7 needs every listed decimal.
  TBasicConnections* out = EmptyPruneable(n, 2, 3);
  AddWeight(out, 1, 0, 1.0 / 7.0);
  AddWeight(out, 2, 1, -2.0);
  return net;
}

// Input layer 0 (2); gain layer 1 with one function and a gain per neuron;
// layer 2 without neurons; gain layer 3 with mixed functions and gains.
NetPtr MakeGains() {
  // Unlike MakeBasic, this network has no bias layer, and layer 0 is the input.
  auto net = std::make_unique<TBasicNetwork>(4);
  TBasicNetwork* n = net.get();
  n->inLayer = 0;
  n->outLayer = 3;
  n->layers[0] = new TSimpleInputLayer(n, 0, 2);
  n->layers[1] = new TGainLayer(n, 1, 3, 1.0);
  n->layers[1]->SetActivationFunction(Fn(n, "linear-gain"));
  // Layer 1 shares one function but has three different gains, one of them negative.
  SetGains(n->layers[1], {0.5, 1.0, -2.25});
  // A layer of zero neurons, so the writer has to handle a layer with nothing in it.
  n->layers[2] = new TSimpleLayer(n, 2, 0);
  n->layers[3] = new TGainLayer(n, 3, 3, 2.0);
  n->layers[3]->GetNeuron(0)->SetActivationFunction(Fn(n, "sigmoid-gain"));
  n->layers[3]->GetNeuron(1)->SetActivationFunction(Fn(n, "tanh-gain"));
  n->layers[3]->GetNeuron(2)->SetActivationFunction(Fn(n, "sigmoid-gain"));
  SetGains(n->layers[3], {2.0, 2.0, 3.0});
  // Full set 0->1 with weight 0.5*f - 0.25*t, e.g. f=1, t=2 gives 0.0 and f=0, t=1 gives -0.25.
  n->Connect(0, 1);
  TBasicConnections* in = Set(n, 0, 1);
  for (int f = 0; f < 2; ++f) {
    for (int t = 0; t < 3; ++t) *in->GetWeightPtr(f, t) = 0.5 * f - 0.25 * t;
  }
  n->Connect(1, 3);
  TBasicConnections* out = Set(n, 1, 3);
  for (int f = 0; f < 3; ++f) {
    // Set 1->3 has 1.0 on the diagonal and -0.5 everywhere else; only (2,0) is then frozen.
    for (int t = 0; t < 3; ++t) *out->GetWeightPtr(f, t) = f == t ? 1.0 : -0.5;
  }
  out->SetUntrainable(2, 0);
  return net;
}

// Bias layer 0 (1), input layer 1 (2), sigmoid layer 2 (3); fully connected
// sets 0->2 and 1->2 with numbers that need both notations.
NetPtr MakeConnected() {
  const int sizes[] = {1, 2, 3};
  // The constructor builds the three layers from sizes, so only their functions and weights are
  // set here.
  auto net = std::make_unique<TConnectedNetwork>(3, sizes);
  TBasicNetwork* n = net.get();
  n->layers[0]->SetActivationFunction(Fn(n, "bias"));
  n->layers[2]->SetActivationFunction(Fn(n, "sigmoid"));
  n->Connect(0, 2);
  n->Connect(1, 2);
  const double bias[3] = {1.0, -1.0, 0.5};
  // One bias weight for each of the three sigmoid neurons.
  for (int t = 0; t < 3; ++t) *Set(n, 0, 2)->GetWeightPtr(0, t) = bias[t];
  const double values[2][3] = {{0.1, -2.5e-07, 123456.789012345},
                               {1e20, 1.0 / 3.0, -0.0001234}};
  for (int f = 0; f < 2; ++f) {
    for (int t = 0; t < 3; ++t) *Set(n, 1, 2)->GetWeightPtr(f, t) = values[f][t];
  }
  return net;
}

// Two inputs on a 2 x 3 grid.
NetPtr MakeKohonen() {
  const int sizes[] = {2, 3};
  // The codebook is the set from layer 1 to layer 2, with one column per cell of the 2 x 3 grid.
  auto net = std::make_unique<TKohonenNetwork>(2, 2, sizes);
  TBasicConnections* codebook = Set(net.get(), 1, 2);
  // Cell c gets (0.1c, 1 - 0.25c), e.g. cell 4 gets (0.4, 0.0).
  for (int cell = 0; cell < 6; ++cell) {
    *codebook->GetWeightPtr(0, cell) = 0.1 * cell;
    *codebook->GetWeightPtr(1, cell) = 1.0 - 0.25 * cell;
  }
  return net;
}

// One network kind: the builder that makes it and the golden file its text must match.
struct Kind {
  const char* golden;  // file under tests/fixtures/writer
  NetPtr (*make)();
};

// Every golden and round-trip test loops over this table, so a new kind added here is checked by
// all of them.
const Kind kKinds[] = {
    {"basic.net", MakeBasic},
    {"gains.net", MakeGains},
    {"connected.net", MakeConnected},
    {"kohonen.net", MakeKohonen},
};

// Writes into an in-memory TextOutput with no options structure and returns the whole text.
std::string Written(TBasicNetwork* net) {
  char scratch[kScratchSize];
  TextOutput out;
  WriteNetwork(scratch, out, net, nullptr);
  return out.text();
}

// The fixture is found relative to the source tree, not the working directory.
std::string Golden(const char* name) {
  const std::string path = std::string("tests/fixtures/writer/") + name;
  return testsupport::ReadFile(testsupport::SourcePath(path));
}

TEST(NetworkWriter, WritesTheGoldenText) {
  for (const Kind& kind : kKinds) {
    NetPtr net = kind.make();
    EXPECT_EQ(Written(net.get()), Golden(kind.golden)) << kind.golden;
  }
}

// Weight i goes from neuron i % 10 to neuron i / 10, so 34 weights fill three full columns and
// four entries of a fourth. Exactly one of the two headers must appear for each count.
TEST(NetworkWriter, ListOrMatrixAtThirtyFivePercent) {
  // A pruneable 10 x 10 set: 34 weights are a list, 35 a matrix.
  for (int count : {34, 35}) {
    TBasicNetwork net(2);
    net.inLayer = 0;
    net.layers[0] = new TSimpleInputLayer(&net, 0, 10);
    net.layers[1] = new TSimpleLayer(&net, 1, 10);
    net.layers[1]->SetActivationFunction(Fn(&net, "linear"));
    TBasicConnections* set = EmptyPruneable(&net, 0, 1);
    for (int i = 0; i < count; ++i) AddWeight(set, i % 10, i / 10, 1.0);
    const std::string text = Written(&net);
    EXPECT_EQ(text.find("[WeightList]\n") != std::string::npos, count == 34) << count;
    EXPECT_EQ(text.find("[Matrix Weights TrainableInfo ]\n") != std::string::npos, count == 35)
        << count;
  }
}

// The inserted neuron gets no function of its own, so the layer still has one common function and
// only the neuron count is wrong.
TEST(NetworkWriter, TwoBiasNeuronsAreRefusedAfterTheHeader) {
  NetPtr net = MakeBasic();
  net->layers[0]->InsertNeuron(1);  // still one common "bias" function
  // InsertNeuron alone does not raise numNeurons, so it is raised here by hand.
  ++net->layers[0]->numNeurons;
  char scratch[kScratchSize];
  TextOutput out;
  try {
    WriteNetwork(scratch, out, net.get(), new TKQstructure("options"));
    FAIL() << "no error";
  } catch (const FileTools::Error& error) {
    // The error names the output stream being written and no input stream.
    EXPECT_EQ(error.message, "Illegal number of bias nodes");
    EXPECT_EQ(error.outStream, &out);
    EXPECT_EQ(error.stream, nullptr);
  }
  // The text written before the check ends with the counts of MakeBasic's input layer (3) and
  // output layer (2). So the bias check comes after the header.
  EXPECT_TRUE(out.text().ends_with("[NumberOfInputs = 3]\n[NumberOfOutputs = 2]\n")) << out.text();
}

TEST(NetworkWriter, SaveNetworkWritesTheSameBytes) {
  testsupport::TempDir dir;
  const std::string path = dir.File("net.txt");
  char scratch[kScratchSize];
  NetPtr net = MakeGains();
  SaveNetwork(scratch, path.c_str(), net.get(), new TKQstructure("options"));
  EXPECT_EQ(testsupport::ReadFile(path), Golden("gains.net"));
  // The directory holds only net.txt, so saving leaves no other file beside the target.
  EXPECT_EQ(testsupport::DirectoryNames(dir.path()), std::set<std::string>{"net.txt"});

  // Overwrites an earlier file.
  NetPtr other = MakeConnected();
  // A second save to the same path with a null options pointer replaces the whole earlier content.
  SaveNetwork(scratch, path.c_str(), other.get(), nullptr);
  EXPECT_EQ(testsupport::ReadFile(path), Golden("connected.net"));
}

TEST(NetworkWriter, SaveNetworkFailuresLeaveTheEarlierFile) {
  testsupport::TempDir dir;
  char scratch[kScratchSize];
  struct Case {
    std::string path;
    const char* message;
  };
  // Its content must survive a save that fails part-way through.
  const std::string kept = dir.Write("kept.txt", "earlier\n");
  const std::string folder = dir.File("folder");
  ASSERT_TRUE(std::filesystem::create_directory(folder));
  // The first two paths cannot be opened as files. The third opens but fails the bias check.
  const Case cases[] = {
      {dir.File("missing/net.txt"), "Error on File Create"},
      {folder, "Error on File Create"},  // cannot be replaced by a file
      {kept, "Illegal number of bias nodes"},
  };
  std::vector<Case> all(std::begin(cases), std::end(cases));
  struct stat info {};
  // Added only where /dev/full exists as a character device, since the write failure depends on
  // it.
  if (stat("/dev/full", &info) == 0 && S_ISCHR(info.st_mode)) {
    all.push_back({"/dev/full", "Error on File Write"});  // written directly, refuses the bytes
  }
  for (const Case& c : all) {
    NetPtr net = MakeBasic();
    // Only the save to the kept file gets a second bias neuron. So that one fails after the file
    // is opened, while the others fail before.
    if (c.path == kept) {
      net->layers[0]->InsertNeuron(0);
      ++net->layers[0]->numNeurons;
    }
    try {
      SaveNetwork(scratch, c.path.c_str(), net.get(), nullptr);
      ADD_FAILURE() << c.path << ": no error";
    } catch (const FileTools::Error& error) {
      EXPECT_EQ(error.message, c.message);
      EXPECT_EQ(error.stream, nullptr);
      // Unlike WriteNetwork's error, SaveNetwork's carries no stream at all.
      EXPECT_EQ(error.outStream, nullptr);
    }
  }
  // The failed save left the earlier content unchanged, and the listing below shows nothing else
  // was created.
  EXPECT_EQ(testsupport::ReadFile(kept), "earlier\n");
  // Nothing is left beside the files.
  EXPECT_EQ(testsupport::DirectoryNames(dir.path()), (std::set<std::string>{"kept.txt", "folder"}));
  EXPECT_FALSE(testsupport::FileExists(dir.File("missing/net.txt")));
  EXPECT_TRUE(std::filesystem::is_directory(folder));
}

// ---------------------------------------------------------------------------
// Round trips through the reader

// Listed weights and parameters carry 15 decimals, matrix weights 15
// significant digits: either way the value read back lies within this of
// the one written.
double Tolerance(double value) { return 1e-15 + 1e-14 * std::fabs(value); }

// Compared by registered name, so two networks whose functions come from different registries can
// still be matched. An unset function compares as "(none)".
const char* FunctionName(TBasicNetwork* net, ActivationFunction f) {
  return f == nullptr ? "(none)" : net->fn_registry->GetFunctionName(f);
}

// Compares the network type, the layer layout and any Kohonen grid dimensions. Then, per layer and
// neuron, it compares types, functions and parameters within Tolerance. Then, for every pair of
// layers, it compares the set's type, which entries are valid or trainable, and each weight.
void ExpectSameNetwork(TBasicNetwork* a, TBasicNetwork* b) {
  ASSERT_STREQ(a->GetNetworkType(), b->GetNetworkType());
  ASSERT_EQ(a->n_layers, b->n_layers);
  EXPECT_EQ(a->inLayer, b->inLayer);
  EXPECT_EQ(a->outLayer, b->outLayer);
  // Only a Kohonen network has grid dimensions, and the copy must be one too.
  if (auto* ka = dynamic_cast<TKohonenNetwork*>(a)) {
    auto* kb = dynamic_cast<TKohonenNetwork*>(b);
    ASSERT_NE(kb, nullptr);
    ASSERT_EQ(ka->numDims, kb->numDims);
    std::vector<int> da(ka->numDims), db(kb->numDims);
    ka->GetDimensions(da.data());
    kb->GetDimensions(db.data());
    EXPECT_EQ(da, db);
  }
  for (int L = 0; L < a->n_layers; ++L) {
    SCOPED_TRACE("layer " + std::to_string(L));
    TBasicLayer* la = a->layers[L];
    TBasicLayer* lb = b->layers[L];
    EXPECT_STREQ(la->GetLayerType(), lb->GetLayerType());
    ASSERT_EQ(la->numNeurons, lb->numNeurons);
    EXPECT_STREQ(FunctionName(a, la->GetActivationFunction()),
                 FunctionName(b, lb->GetActivationFunction()));
    for (int i = 0; i < la->numNeurons; ++i) {
      TBasicNeuron* na = la->GetNeuron(i);
      TBasicNeuron* nb = lb->GetNeuron(i);
      EXPECT_STREQ(FunctionName(a, na->GetActivationFunction()),
                   FunctionName(b, nb->GetActivationFunction()));
      ASSERT_EQ(na->GetNumParameters(), nb->GetNumParameters());
      std::vector<double> pa(na->GetNumParameters()), pb(nb->GetNumParameters());
      na->GetParameters(pa.data());
      nb->GetParameters(pb.data());
      for (std::size_t j = 0; j < pa.size(); ++j) EXPECT_NEAR(pa[j], pb[j], Tolerance(pa[j]));
    }
  }
  for (int t = 0; t < a->n_layers; ++t) {
    for (int f = 0; f < a->n_layers; ++f) {
      SCOPED_TRACE("set " + std::to_string(f) + "->" + std::to_string(t));
      TBasicConnections* sa = Set(a, f, t);
      TBasicConnections* sb = Set(b, f, t);
      ASSERT_STREQ(sa->GetConnectionsNType(), sb->GetConnectionsNType());
      // An unconnected set only has its type compared; it has no weights to visit.
      if (!sa->IsConnected()) continue;
      for (int i = 0; i < a->layers[f]->numNeurons; ++i) {
        for (int j = 0; j < a->layers[t]->numNeurons; ++j) {
          ASSERT_EQ(sa->IsValid(i, j), sb->IsValid(i, j)) << i << "," << j;
          if (!sa->IsValid(i, j)) continue;
          EXPECT_EQ(sa->IsTrainable(i, j), sb->IsTrainable(i, j)) << i << "," << j;
          const double wa = *sa->GetWeightPtr(i, j);
          EXPECT_NEAR(wa, *sb->GetWeightPtr(i, j), Tolerance(wa)) << i << "," << j;
        }
      }
    }
  }
}

// Reads with no options structure. The caller owns the returned network.
NetPtr ReadBack(const std::string& text) {
  char scratch[kScratchSize];
  TextInput in(text);
  return NetPtr(ReadNetwork(scratch, in, nullptr));
}

TEST(NetworkRoundTrip, EveryKindReadsBackEqualAndWritesTheSameBytes) {
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.golden);
    NetPtr net = kind.make();
    const std::string text = Written(net.get());
    NetPtr back = ReadBack(text);
    ASSERT_NE(back, nullptr);
    ExpectSameNetwork(net.get(), back.get());
    // Writing the read-back network must give the same text byte for byte, so text that is read
    // and then written again does not change.
    EXPECT_EQ(Written(back.get()), text);
  }
}

// Both networks are evaluated on the same three inputs, and their outputs must agree within 1e-12.
TEST(NetworkRoundTrip, ReadBackNetworksEvaluateAlike) {
  for (const Kind& kind : kKinds) {
    SCOPED_TRACE(kind.golden);
    NetPtr net = kind.make();
    NetPtr back = ReadBack(Written(net.get()));
    const std::vector<double> inputs = {0.75, -0.5, 0.125};
    const int width = net->layers[net->outLayer]->numNeurons;
    std::vector<double> expected(width), actual(width);
    net->Evaluate(inputs.data(), expected.data());
    back->Evaluate(inputs.data(), actual.data());
    for (int i = 0; i < width; ++i) EXPECT_NEAR(expected[i], actual[i], 1e-12) << i;
  }
}

// Weight i goes from i / 3 to i % 3, and even indices stay trainable. Two entries give the list
// form and all nine the matrix form, so each extreme value passes through both notations.
TEST(NetworkRoundTrip, ExtremeWeightsSurviveBothForms) {
  // One pruneable set per form: 2 of 9 weights make a list, 9 of 9 a matrix.
  const double values[] = {1e-300, -1e300, 4.9e-324, -0.0, 123456789.123456789,
                           0.1 + 0.2, -1.0 / 3.0, 1e15 + 0.5, 7.0};
  for (int count : {2, 9}) {
    SCOPED_TRACE(count);
    TBasicNetwork net(2);
    net.inLayer = 0;
    net.layers[0] = new TSimpleInputLayer(&net, 0, 3);
    net.layers[1] = new TSimpleLayer(&net, 1, 3);
    net.layers[1]->SetActivationFunction(Fn(&net, "saturated-linear"));
    TBasicConnections* set = EmptyPruneable(&net, 0, 1);
    for (int i = 0; i < count; ++i) AddWeight(set, i / 3, i % 3, values[i], i % 2 == 0);
    const std::string text = Written(&net);
    NetPtr back = ReadBack(text);
    ExpectSameNetwork(&net, back.get());
    EXPECT_EQ(Written(back.get()), text);
  }
}

TEST(NetworkRoundTrip, SavedFileLoadsBack) {
  testsupport::TempDir dir;
  const std::string path = dir.File("kohonen.net");
  char scratch[kScratchSize];
  NetPtr net = MakeKohonen();
  SaveNetwork(scratch, path.c_str(), net.get(), nullptr);
  // Loading gets an options structure while saving did not, and the network must still compare
  // equal.
  NetPtr back(LoadNetwork(scratch, path.c_str(), new TKQstructure("options")));
  ExpectSameNetwork(net.get(), back.get());
}

// Resident memory of this process from /proc/self/status ("VmRSS" or the
// peak "VmHWM"), in kB; -1 where there is no such file.
long ResidentKb(const std::string& field) {
  // Lines look like "VmRSS:   1234 kB". The prefix test matches only at the start of a line, and
  // stol skips the blanks and stops before "kB".
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
  }
  return -1;
}

// Starts a new peak: afterwards VmHWM counts from the current resident size.
bool ResetPeakResident() {
  // Writing 5 to this Linux file resets the process's peak resident size. Any failure to open or
  // write shows up as false.
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  clear.flush();
  return clear.good();
}

// Two layers of 3000 neurons each, and no set connected yet.
NetPtr TwoLayersOf3000(bool connected) {
  NetPtr net = connected ? NetPtr(new TConnectedNetwork(2)) : NetPtr(new TBasicNetwork(2));
  net->inLayer = 0;
  net->outLayer = 1;
  net->layers[0] = new TSimpleInputLayer(net.get(), 0, 3000);
  net->layers[1] = new TSimpleLayer(net.get(), 1, 3000);
  net->layers[1]->SetActivationFunction(Fn(net.get(), "linear"));
  return net;
}

// Every set the writer writes reads back, whatever its size. A pruneable
// set of 3000 x 3000 holding one weight is a file of a few hundred bytes;
// its weight and flag blocks (81 MB) are zero pages on both sides, written
// only where the weight is, so the round trip stays far below them in
// resident memory.
TEST(NetworkRoundTrip, LargeSetsReadBack) {
  {
    NetPtr net = TwoLayersOf3000(false);
    // A reference into the index, so the new set replaces the old one in its slot. The old set is
    // destroyed first so it is not leaked.
    TBasicConnections*& slot = net->priv_conns_index[1][0];
    slot->Destroy();
    slot = TPrunedConnections::NewEmpty(net.get(), 0, 1);
    // The single weight lies deep in the set, at neuron 1234 to neuron 2999, and is frozen.
    AddWeight(slot, 1234, 2999, -0.375, false);

    // Without a reset there is no peak to measure, and the memory check below is skipped.
    const bool measured = ResetPeakResident();
    const long before_kb = ResidentKb("VmRSS");
    const std::string text = Written(net.get());
    NetPtr back = ReadBack(text);
    const long peak_kb = ResidentKb("VmHWM");

    // A single listed weight keeps the whole text under 1000 bytes.
    EXPECT_LT(text.size(), 1000u);
    TBasicConnections* set = Set(back.get(), 0, 1);
    ASSERT_STREQ(set->GetConnectionsNType(), "Pruneable");
    EXPECT_EQ(set->GetNumWeights(1), 1);
    EXPECT_TRUE(set->IsValid(1234, 2999));
    EXPECT_FALSE(set->IsTrainable(1234, 2999));
    EXPECT_EQ(*set->GetWeightPtr(1234, 2999), -0.375);
    EXPECT_EQ(Written(back.get()), text);
    if (measured && peak_kb > 0) {
      std::cout << "[ memory  ] sparse 3000 x 3000 round trip: peak resident " << peak_kb / 1024
                << " MB, " << (peak_kb - before_kb) / 1024 << " MB above the start\n";
      // A rise of less than 64 MB means the 81 MB of blocks were not filled in while writing and
      // reading.
      EXPECT_LT(peak_kb - before_kb, 64 * 1024);
    }
  }
  {
    NetPtr net = TwoLayersOf3000(true);
    net->Connect(0, 1);
    TBasicConnections* set = Set(net.get(), 0, 1);
    // Values with few digits come back exactly from the matrix form.
    auto value = [](int i, int j) { return ((i * 7 + j * 13) % 2001 - 1000) / 16.0; };
    for (int i = 0; i < 3000; ++i) {
      for (int j = 0; j < 3000; ++j) *set->GetWeightPtr(i, j) = value(i, j);
    }
    testsupport::TempDir dir;
    const std::string path = dir.File("full.net");
    char scratch[kScratchSize];
    SaveNetwork(scratch, path.c_str(), net.get(), nullptr);
    // The original is freed before loading, so the two 3000 x 3000 sets are never held in memory
    // at once.
    net.reset();
    NetPtr back(LoadNetwork(scratch, path.c_str(), nullptr));
    TBasicConnections* read = Set(back.get(), 0, 1);
    ASSERT_STREQ(read->GetConnectionsNType(), "FullyConnected");
    long wrong = 0;
    for (int i = 0; i < 3000; ++i) {
      // Counts mismatches instead of asserting each one, so a failure does not print nine million
      // messages.
      for (int j = 0; j < 3000; ++j) wrong += *read->GetWeightPtr(i, j) != value(i, j);
    }
    EXPECT_EQ(wrong, 0);
  }
}

}  // namespace
