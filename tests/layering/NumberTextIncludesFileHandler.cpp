// Compiled as a file of the number text, the lowest layer: the text
// toolkit of the file formats lies above it, so this must not build.
#include "Working/FileHandler/ParseTools.h"

int LayeringCaseNumberText() { return kScratchSize; }
