// The connection blocks of the network file (NetworkFile.h): a set's
// layers and kind, then its weights as a matrix or as a list, each page of
// the set booked against the reader's allowance as it is first written.
#include <algorithm>
#include <cstdint>
#include <iostream>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "Working/Exceptions/Exceptions.h"
#include "Working/FileHandler/NetworkFile.h"
#include "Working/FileHandler/NetworkFileInternals.h"
#include "Working/FileHandler/TopologyAttributes.h"
#include "Working/NeuralNets/TBasicNetwork.h"
#include "Working/NeuralNets/TConnectedConnections.h"
#include "Working/NeuralNets/TPrunedConnections.h"

using network_file::Fail;
using network_file::Is;
using network_file::IsOpen;
using network_file::kBlockOverhead;
using network_file::kTooComplicated;

namespace {

// Keywords, in the case the reader compares them in (any case matches).
constexpr char kLayerFrom[] = "LAYERFROM";
constexpr char kLayerTo[] = "LAYERTO";
constexpr char kConnectionType[] = "CONNECTIONTYPE";
constexpr char kAttributes[] = "ATTRIBUTES";
constexpr char kFullyConnected[] = "FULLYCONNECTED";
constexpr char kPruneable[] = "PRUNEABLE";
constexpr char kMatrix[] = "MATRIX";
constexpr char kWeights[] = "WEIGHTS";
constexpr char kTrainableInfo[] = "TRAINABLEINFO";
constexpr char kWeightList[] = "WEIGHTLIST";
constexpr char kFrom[] = "FROM";
constexpr char kTo[] = "TO";
constexpr char kWeight[] = "WEIGHT";
constexpr char kTrainable[] = "TRAINABLE";
constexpr char kUntrainable[] = "UNTRAINABLE";

// Messages of the format.
constexpr char kUnknownKeywordInConnections[] = "Unknown keyword in connections";
constexpr char kInsufficientLayer[] = "Insufficient information to construct layer";
constexpr char kConnectionsDefined[] = "Connections already defined";
constexpr char kKeywordExpectedInMatrix[] = "Keyword expected in matrix parameter";
constexpr char kUnknownMatrixAttribute[] = "Unknown matrix attribute";
constexpr char kTokenExpected[] = "Token Expected";
constexpr char kUnknownKeywordInWeights[] = "Unknown keyword in weights list";
constexpr char kInsufficientWeights[] = "Insufficient information in weights list";

// Messages for files the format leaves undefined.
constexpr char kConnectionLayerRange[] = "Connection layer out of range";
constexpr char kConnectionLayerMissing[] = "Connection layer not defined";
constexpr char kTooManyAttributes[] = "Too many matrix attributes";
constexpr char kBadTrainableMark[] = "Trainable mark must be T or F";
constexpr char kWeightIndexRange[] = "Weight list neuron out of range";
constexpr char kRemoveFullyConnected[] = "Cannot remove a weight of a fully connected set";
constexpr char kFreezeFullyConnected[] =
    "Cannot make a weight of a fully connected set untrainable";
constexpr char kSetTooLarge[] = "Connection set too large";

constexpr int kMaxMatrixAttributes = 9;

// The weight and mask blocks of a set are zero pages (ZeroPages.h): they
// cost address space at once and memory only page by page as the reader
// writes them. The address space a set may reserve is bounded on its own.
constexpr double kPageSize = 4096.0;
constexpr double kMaxSetReserve = 16.0 * 1024 * 1024 * 1024;

// The address space of a set's weight and mask blocks.
double SetReserve(int sources, int targets, bool pruneable) {
  const double cells = static_cast<double>(sources) * targets;
  return cells * (sizeof(double) + (pruneable ? sizeof(char) : 0));
}

// What a new set costs at once: its row index (and the reader's record of
// the pages it has written, one bit per page).
double SetCost(int targets, double reserve, bool pruneable) {
  return static_cast<double>(targets) * (sizeof(double*) + (pruneable ? sizeof(char*) : 0)) +
         std::max(sizeof(TPrunedConnections), sizeof(TConnectedConnections)) + kBlockOverhead +
         reserve / kPageSize / 8 + 2 * kBlockOverhead;
}

bool IsFullyConnectedSet(TBasicConnections* set) {
  return FileTools::strcasecmp(set->GetConnectionsNType(), "FullyConnected") == 0;
}

// The next cell token of a matrix, which must be a bare word, as a view into
// scratch. Cells are the bulk of a large file, so plain words are taken
// straight from the tokenizer without building a tag; anything bracketed
// (or the end of the input) goes through ReadTag, which reports it or, for
// a format-version statement, skips it.
std::string_view ReadCellToken(char* scratch, const char* block, TextInput& in) {
  const int c = SkipSpaceAndGet(scratch, in);
  if (c != TextInput::kEof && c != '[' && c != ']') {
    in.Unget();
    return ReadTokenView(scratch, in);
  }
  if (c != TextInput::kEof) in.Unget();
  const TTag tag = ReadTag(scratch, block, in, false);
  if (tag.kind != TagWord) Fail(kTokenExpected, in);
  const std::size_t n = tag.name.copy(scratch, kScratchSize - 1);
  scratch[n] = '\0';
  return std::string_view(scratch, n);
}

bool IsWord(std::string_view token, char upper) {
  return token.size() == 1 && (token[0] == upper || token[0] == upper - 'A' + 'a');
}

// The pages of a new set's weight and mask blocks that the reader has
// written into. Each page is booked against the allowance the first time:
// the blocks are zero pages (ZeroPages.h), which take memory only as they
// are written, so a large set that the file fills sparsely costs little.
class PageBook {
 public:
  PageBook(TReadAllowance& allowance, TextInput& in) : allowance_(allowance), in_(in) {}

  // A block the reader will write into: bytes bytes from start.
  void AddBlock(const void* start, std::size_t bytes) {
    if (bytes == 0) return;
    const std::uintptr_t first = reinterpret_cast<std::uintptr_t>(start) / kPage;
    const std::uintptr_t last = (reinterpret_cast<std::uintptr_t>(start) + bytes - 1) / kPage;
    blocks_.push_back({first, std::vector<bool>(last - first + 1, false)});
  }

  // Books the page of byte p of block k, unless it is booked already.
  void Written(std::size_t k, const void* p) {
    Block& block = blocks_[k];
    const std::size_t page = reinterpret_cast<std::uintptr_t>(p) / kPage - block.first_page;
    if (block.booked[page]) return;
    allowance_.Take(kPageSize, kSetTooLarge, in_);
    block.booked[page] = true;
  }

 private:
  static constexpr std::uintptr_t kPage = static_cast<std::uintptr_t>(kPageSize);
  struct Block {
    std::uintptr_t first_page;
    std::vector<bool> booked;
  };
  TReadAllowance& allowance_;
  TextInput& in_;
  std::vector<Block> blocks_;
};

// A set the reader fills: the set and the pages written into it.
struct NewSet {
  TBasicConnections* set;
  TPrunedConnections* pruned;  // the same set when it is pruneable, else null
  bool fully_connected;
  PageBook pages;

  // Books the pages of weight (i, j) and, for a pruneable set, its mask.
  void Written(int i, int j) {
    pages.Written(0, set->GetWeightPtr(i, j));
    if (pruned != nullptr) pages.Written(1, pruned->index_masks[static_cast<std::size_t>(j)] + i);
  }
};

enum class MatrixAttribute { kWeights, kTrainableInfo };

void ReadMatrix(char* scratch, TextInput& in, NewSet& target, const TTag& start) {
  TBasicConnections* set = target.set;
  const bool fully_connected = target.fully_connected;
  const std::string block = start.name;
  MatrixAttribute attributes[kMaxMatrixAttributes];
  int count = 0;
  for (bool more = start.continued; more;) {
    const TTag item = ReadTag(scratch, block.c_str(), in, true);
    if (item.kind != TagOpen) Fail(kKeywordExpectedInMatrix, in);
    MatrixAttribute attribute;
    if (Is(item.name, kWeights)) {
      attribute = MatrixAttribute::kWeights;
    } else if (Is(item.name, kTrainableInfo)) {
      attribute = MatrixAttribute::kTrainableInfo;
    } else {
      Fail(kUnknownMatrixAttribute, in);
    }
    if (count == kMaxMatrixAttributes) Fail(kTooManyAttributes, in);
    attributes[count++] = attribute;
    more = item.continued;
  }

  if (count > 0) {
    const int sources = set->network->layers[static_cast<std::size_t>(set->fromLayer)]->numNeurons;
    const int targets = set->network->layers[static_cast<std::size_t>(set->toLayer)]->numNeurons;
    for (int i = 0; i < sources; ++i) {
      for (int j = 0; j < targets; ++j) {
        for (int a = 0; a < count; ++a) {
          const std::string_view token = ReadCellToken(scratch, block.c_str(), in);
          if (attributes[a] == MatrixAttribute::kWeights) {
            if (token == "-") {
              if (fully_connected) Fail(kRemoveFullyConnected, in);
              set->RemoveWeight(i, j);
            } else {
              set->AddWeight(i, j);
              *set->GetWeightPtr(i, j) = ParseNumber(scratch, in, token);
            }
          } else if (IsWord(token, 'T')) {
            set->SetTrainable(i, j);
          } else if (IsWord(token, 'F')) {
            if (fully_connected) Fail(kFreezeFullyConnected, in);
            set->SetUntrainable(i, j);
          } else if (set->IsValid(i, j)) {
            Fail(kBadTrainableMark, in);
          }
        }
        target.Written(i, j);
      }
    }
  }
  ExpectBlockEnd(scratch, ReadTag(scratch, block.c_str(), in, false), in);
}

void ReadWeightList(char* scratch, TextInput& in, NewSet& target, const TTag& start) {
  TBasicConnections* set = target.set;
  const bool fully_connected = target.fully_connected;
  const std::string block = start.name;
  const int sources = set->network->layers[static_cast<std::size_t>(set->fromLayer)]->numNeurons;
  const int targets = set->network->layers[static_cast<std::size_t>(set->toLayer)]->numNeurons;
  TTag tag;
  for (tag = ReadTag(scratch, block.c_str(), in, false);
       tag.kind == TagValue || tag.kind == TagOpen;
       tag = ReadTag(scratch, block.c_str(), in, false)) {
    int from = -1;
    int to = -1;
    double weight = 0.0;
    bool trainable = true;
    for (TTag item = tag;; item = ReadTag(scratch, block.c_str(), in, true)) {
      if (item.kind == TagValue) {
        if (Is(item.name, kFrom)) {
          from = ParseInteger(scratch, in, item.value);
        } else if (Is(item.name, kTo)) {
          to = ParseInteger(scratch, in, item.value);
        } else if (Is(item.name, kWeight)) {
          weight = ParseNumber(scratch, in, item.value);
        } else {
          Fail(kUnknownKeywordInWeights, in);
        }
      } else if (Is(item.name, kTrainable)) {
        trainable = true;
      } else if (Is(item.name, kUntrainable)) {
        trainable = false;
      } else {
        std::cout << item.name << std::endl;
        Fail(kUnknownKeywordInWeights, in);
      }
      if (!item.continued) break;
    }
    if (from < 0 || to < 0) Fail(kInsufficientWeights, in);
    if (from >= sources || to >= targets) Fail(kWeightIndexRange, in);
    if (!trainable && fully_connected) Fail(kFreezeFullyConnected, in);
    set->AddWeight(from, to);
    if (trainable) {
      set->SetTrainable(from, to);
    } else {
      set->SetUntrainable(from, to);
    }
    *set->GetWeightPtr(from, to) = weight;
    target.Written(from, to);
  }
  ExpectBlockEnd(scratch, tag, in);
}

}  // namespace

TTag ReadConnectionBlock(char* scratch, TextInput& in, TBasicNetwork* network,
                         const char* block_name, const char* network_block,
                         TReadAllowance& allowance) {
  int from = -1;
  int to = -1;
  bool has_type = false;
  std::string type;
  TTopologyAttributes topology;
  TTag tag = ReadTag(scratch, block_name, in, false);
  while (tag.kind == TagValue || IsOpen(tag, kAttributes)) {
    if (tag.kind == TagOpen) {
      while (tag.continued) {
        tag = ReadTag(scratch, block_name, in, true);
        topology.Take(tag);
      }
    } else {
      if (tag.continued) Fail(kTooComplicated, in);
      if (Is(tag.name, kLayerFrom)) {
        from = ParseInteger(scratch, in, tag.value);
      } else if (Is(tag.name, kLayerTo)) {
        to = ParseInteger(scratch, in, tag.value);
      } else if (Is(tag.name, kConnectionType)) {
        type = tag.value;
        has_type = true;
      } else {
        Fail(kUnknownKeywordInConnections, in);
      }
    }
    tag = ReadTag(scratch, block_name, in, false);
  }
  if (from < 0 || to < 0 || !has_type) Fail(kInsufficientLayer, in);
  const bool pruneable = Is(type, kPruneable);
  if (!pruneable && !Is(type, kFullyConnected)) Fail(kInsufficientLayer, in);
  if (from >= network->n_layers || to >= network->n_layers) Fail(kConnectionLayerRange, in);
  TBasicLayer* source = network->layers[static_cast<std::size_t>(from)];
  TBasicLayer* target = network->layers[static_cast<std::size_t>(to)];
  if (source == nullptr || target == nullptr) Fail(kConnectionLayerMissing, in);
  topology.Apply(scratch, in, network, from, to);

  TBasicConnections*& slot = network->priv_conns_index[static_cast<std::size_t>(to)][from];
  if (slot->IsConnected()) Fail(kConnectionsDefined, in);
  // The set's blocks cost address space now and memory as they are
  // written; only the row index is booked here, the pages as they fill.
  const double reserve = SetReserve(source->numNeurons, target->numNeurons, pruneable);
  if (reserve > kMaxSetReserve) Fail(kSetTooLarge, in);
  allowance.Take(SetCost(target->numNeurons, reserve, pruneable), kSetTooLarge, in);
  NewSet fill{nullptr, nullptr, false, PageBook(allowance, in)};
  try {
    if (pruneable) {
      // Only the weights the file lists exist.
      fill.pruned = TPrunedConnections::NewEmpty(network, from, to);
      fill.set = fill.pruned;
    } else {
      fill.set = new TConnectedConnections(network, from, to);
    }
  } catch (const std::bad_alloc&) {
    Fail(kSetTooLarge, in);  // the system has not the address space
  }
  slot->Destroy();
  slot = fill.set;
  fill.fully_connected = IsFullyConnectedSet(fill.set);
  if (fill.pruned != nullptr) {
    const TPrunedConnections* pruned = fill.pruned;
    fill.pages.AddBlock(pruned->array_weights.data(), pruned->array_weights.size() * sizeof(double));
    fill.pages.AddBlock(pruned->array_masks.data(), pruned->array_masks.size());
  } else {
    const auto* full = static_cast<TConnectedConnections*>(fill.set);
    fill.pages.AddBlock(full->array_weights.data(), full->array_weights.size() * sizeof(double));
  }

  for (;;) {
    if (IsOpen(tag, kMatrix)) {
      ReadMatrix(scratch, in, fill, tag);
    } else if (IsOpen(tag, kWeightList)) {
      ReadWeightList(scratch, in, fill, tag);
    } else {
      break;
    }
    tag = ReadTag(scratch, block_name, in, false);
  }
  ExpectBlockEnd(scratch, tag, in);
  return ReadTag(scratch, network_block, in, false);
}
