// Compiled as a file of the network model: the file formats lie above it
// (they read and write networks), so this must not build.
#include "Working/FileHandler/NetworkFile.h"

int LayeringCaseNeuralNets() { return 0; }
