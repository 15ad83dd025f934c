// The options of the training tools (Maptrain, and Maptrain-mpi which
// takes the same): their description and how they fill TTrainMapSettings.
#ifndef MAPTAG_WORKING_MAPJOBS_TRAINOPTIONS_H_
#define MAPTAG_WORKING_MAPJOBS_TRAINOPTIONS_H_

#include <string>
#include <vector>

#include "Working/MapJobs/ToolOptions.h"
#include "Working/MapJobs/TrainMap.h"

// The command line of a training tool of that name and usage line:
// the options, the help text, and one or more data files and a weight
// file.
TToolSpec TrainToolSpec(const std::string& name, const std::string& usage);

// Fills settings from the options of line; returns 0 or, after the
// message "tool: ...", 1.
int ReadTrainSettings(const std::string& tool, const TCommandLine& line,
                      TTrainMapSettings* settings, bool* quiet);

// What a training tool's command line asks for.
struct TTrainCommand {
  TTrainMapSettings settings;
  bool quiet = false;
  std::vector<std::string> data_files;
  std::string weight_file;
};

// Reads a training tool's whole command line: the options, the data files
// and the weight file, which must not be one of the data files. Returns
// true when the tool should run; otherwise the help, the version or a
// failure has been written and *status holds the exit status.
bool ReadTrainCommand(const TToolSpec& spec, int argc, char** argv, TTrainCommand* command,
                      int* status);

#endif  // MAPTAG_WORKING_MAPJOBS_TRAINOPTIONS_H_
