// What the file-level jobs on a Kohonen map share: the networks they accept,
// how they open the items file, and how they report.
//
// A job reads a network (already loaded by the caller) and a DataSet file of
// items and writes one DataSet file. It behaves as loading the items with
// LoadData, running the network's table operation and saving the result
// with SaveDataSet would, with the same order of precedence among failures
// (each a TJobStatus whose message names the file at fault as the command
// line gave it):
//   1. the items file cannot be opened or has a malformed header
//      (kCannotRead, kMalformed): at once;
//   2. a syntax error anywhere in the items file: FileTools::Error, whatever
//      else went wrong before it;
//   3. the file holds no first table or a second one (kMismatch);
//   4. the items' input columns differ from the map's inputs (kMismatch;
//      a job that needs labels then checks for them, kMismatch);
//   5. an item with no winning cell (kBadData), naming its row;
//   6. the output cannot be written (kCannotWrite).
// Failures 3 to 6 are reported only once the whole items file has been
// read. The output appears at its name only after a complete run; after
// any failure an earlier file there is left intact. Whatever the outcome,
// the job says where a label list of the items first held a byte outside
// printable ASCII, which splits its label.
#ifndef MAPTAG_WORKING_MAPJOBS_MAPFILEJOB_H_
#define MAPTAG_WORKING_MAPJOBS_MAPFILEJOB_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class DataSetRowReader;
class TBasicNetwork;
class TKohonenNetwork;
struct TToolSpec;

#include "Working/MapJobs/JobStatus.h"
#include "Working/NeuralNets/KohonenMapCheck.h"

// The files of a map job as the command line names them: its messages name
// them so.
struct TMapJobFiles {
  const char* weight_file = nullptr;  // the network the map was read from
  const char* items_file = nullptr;
  const char* output_file = nullptr;
};

// Every map tool refuses a network that UsableKohonenMap refuses
// (KohonenMapCheck.h) before reading any items.

// Opens the items file of files for a job on a map with map_inputs inputs.
// True when its items can be mapped; otherwise the file has been read to
// its end as a whole-file read would (throwing its syntax errors),
// *status says why the job cannot go on and *split_label_at where a label
// was split (or -1).
bool OpenItems(DataSetRowReader& reader, const TMapJobFiles& files, int map_inputs,
               bool need_labels, TJobStatus* status, std::int64_t* split_label_at);

// The failure of an item (row counting from 0) of items_file that no cell
// wins: "ITEMS: item N is nearer to no map cell than 1e30".
TJobStatus NoWinnerStatus(const char* items_file, long long row);

// A job: reads files.items_file, writes files.output_file with the map, on
// threads threads. *split_label_at (never null) receives, whatever the
// outcome, the offset of the first byte outside printable ASCII in a label
// list of the items file (DataSetRowReader::SplitLabelOffset), or -1.
using TMapJob = TJobStatus (*)(char* scratch, TKohonenNetwork& map, const TMapJobFiles& files,
                               int threads, std::int64_t* split_label_at);

// The whole run of a map tool whose command line is
//   Tool [--threads N] WeightFile ItemsFile OutputFile
// (spec names the tool and has those three arguments and the option
// "threads"): parses it, refuses an OutputFile that is one of the inputs
// (as a failed save), loads the network, refuses one that UsableKohonenMap
// refuses ("Tool: WeightFile: problem" on standard error), runs the job and
// prints its failure (ReportFailure, standard error), after the warning of
// a split label (SplitLabelWarning) when there was one. The
// network file's failures and the items file's syntax errors are reported
// by RunReportingOneLine. Returns the exit status: 0 after a complete run,
// 1 after any failure.
int RunMapTool(const TToolSpec& spec, int argc, char** argv, TMapJob job);

// A job already bound to its files: runs on the loaded map with a scratch
// area for its files (split_label_at as for TMapJob).
using TBoundMapJob = std::function<TJobStatus(char* scratch, TKohonenNetwork& map,
                                              std::int64_t* split_label_at)>;

// What RunMapTool does once the command line is read, for a job whose
// inputs are the network file and input_files (inputs.front() is the file
// a failure of the job is described with): refuses an output_file that is
// one of them, loads the network, refuses one UsableKohonenMap refuses, runs job
// and reports as RunMapTool does. Returns the exit status.
int RunMapJob(const TToolSpec& spec, const std::string& weight_file,
              const std::vector<std::string>& input_files, const std::string& output_file,
              const TBoundMapJob& job);

#endif  // MAPTAG_WORKING_MAPJOBS_MAPFILEJOB_H_
