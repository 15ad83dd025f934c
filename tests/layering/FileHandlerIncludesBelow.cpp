// Compiled as a file of the file formats: every layer below it is in
// view, so this builds.
#include "Working/DataObject/Data.h"
#include "Working/Exceptions/Exceptions.h"
#include "Working/KQmessage/KQML.h"
#include "Working/NeuralNets/TKohonenNetwork.h"
#include "Working/NumberText/NumberText.h"

bool LayeringCaseFileHandler() { return IsNumberText("1"); }
