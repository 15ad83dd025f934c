/*
 * Activation functions write a neuron's output, computed from its net input, into *neuron.value;
 * the gain variants first multiply net by the neuron's gain. TFnRegistry maps names, compared
 * without regard to letter case, to these function pointers and back. RegisterDefaults fills it,
 * Register refuses a name already present, and FunctionSlot adds a name with a null function for
 * the caller to fill in through the returned reference.
 */
#include "Working/NeuralNets/ActFunctions.h"

#include <cmath>

#include "Working/Exceptions/Exceptions.h"
#include "Working/Exceptions/FatalAssert.h"
#include "Working/NeuralNets/TBasicNetwork.h"

namespace {

constexpr const char* kActFunctionsFile = "Working/NeuralNets/ActFunctions.cpp";
constexpr int kInitialCapacity = 16;

double Gain(const TBasicNeuron& neuron) {
  // Only gain neurons ever hold a gain function (see SetActivationFunction).
  return static_cast<const TGainNeuron&>(neuron).gain;
}

}  // namespace

void ActFnError(TBasicNeuron&, double) { FatalAssert(false, "false", kActFunctionsFile, 37); }

void ActFnNull(TBasicNeuron&, double) { FatalAssert(false, "false", kActFunctionsFile, 45); }

void ActFnBias(TBasicNeuron& neuron, double) { *neuron.value = 1.0; }

void ActFnLinear(TBasicNeuron& neuron, double net) { *neuron.value = net; }

// Clamps net to [0, 1]: net -2 gives 0, 0.4 gives 0.4 and 3 gives 1.
void ActFnSaturatedLinear(TBasicNeuron& neuron, double net) {
  if (net <= 0.0) {
    *neuron.value = 0.0;
  } else if (net < 1.0) {
    *neuron.value = net;
  } else {
    *neuron.value = 1.0;
  }
}

// For net below -500 the output is pinned at 1e-300 rather than computed from exp; net -600 gives
// 1e-300.
void ActFnSigmoid(TBasicNeuron& neuron, double net) {
  *neuron.value = net < -500.0 ? 1e-300 : 1.0 / (std::exp(-net) + 1.0);
}

void ActFnTanh(TBasicNeuron& neuron, double net) { *neuron.value = std::tanh(net); }

void ActFnLinearGain(TBasicNeuron& neuron, double net) { *neuron.value = Gain(neuron) * net; }

void ActFnSigmoidGain(TBasicNeuron& neuron, double net) {
  *neuron.value = 1.0 / (std::exp(-Gain(neuron) * net) + 1.0);
}

void ActFnTanhGain(TBasicNeuron& neuron, double net) {
  *neuron.value = std::tanh(Gain(neuron) * net);
}

// Matches by address, so only these three pointers count as needing a gain.
bool ActivationNeedsGain(ActivationFunction function) {
  return function == &ActFnLinearGain || function == &ActFnSigmoidGain ||
         function == &ActFnTanhGain;
}

TFnRegistry::TFnRegistry() : capacity_(kInitialCapacity) { entries_.reserve(kInitialCapacity); }

TFnRegistry::~TFnRegistry() = default;

void TFnRegistry::RegisterDefaults() {
  Register(&ActFnError, "error");
  Register(&ActFnNull, "null");
  Register(&ActFnBias, "bias");
  Register(&ActFnLinear, "linear");
  Register(&ActFnSaturatedLinear, "saturated-linear");
  Register(&ActFnSigmoid, "sigmoid");
  Register(&ActFnTanh, "tanh");
  Register(&ActFnLinearGain, "linear-gain");
  Register(&ActFnSigmoidGain, "sigmoid-gain");
  Register(&ActFnTanhGain, "tanh-gain");
}

// Returns the entry's index, or -1 when no entry has the name.
int TFnRegistry::Find(const char* name) const {
  for (int i = GetCount() - 1; i >= 0; --i) {
    if (FileTools::strcasecmp(name, entries_[i].name.c_str()) == 0) return i;
  }
  return -1;
}

// Capacity doubles from 16 to 32, 64 and so on, and entries_ reserves that much only when the
// count reaches it.
void TFnRegistry::Append(ActivationFunction function, const char* name) {
  if (GetCount() == capacity_) {
    capacity_ *= 2;
    entries_.reserve(capacity_);
  }
  entries_.push_back(Entry{name, function});
}

void TFnRegistry::Register(ActivationFunction function, const char* name) {
  FatalAssert(Find(name) < 0, "strcasecmp(p,pp->name)!=0", kActFunctionsFile, 236);
  Append(function, name);
}

ActivationFunction TFnRegistry::GetFunction(const char* name) const {
  const int i = Find(name);
  FatalAssert(i >= 0, "false", kActFunctionsFile, 207);
  return entries_[i].function;
}

ActivationFunction TFnRegistry::FindFunction(const char* name) const {
  const int i = Find(name);
  return i >= 0 ? entries_[i].function : nullptr;
}

// Searches from the newest entry, so a function held under two names yields the later one; an
// unknown function is fatal.
const char* TFnRegistry::GetFunctionName(ActivationFunction function) const {
  for (int i = GetCount() - 1; i >= 0; --i) {
    if (entries_[i].function == function) return entries_[i].name.c_str();
  }
  FatalAssert(false, "false", kActFunctionsFile, 223);
  return nullptr;
}

// The returned reference points into entries_ and holds only until an Append grows it.
ActivationFunction& TFnRegistry::FunctionSlot(const char* name) {
  int i = Find(name);
  if (i < 0) {
    Append(nullptr, name);
    i = GetCount() - 1;
  }
  return entries_[i].function;
}
