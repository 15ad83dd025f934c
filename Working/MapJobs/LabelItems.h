// Labelling items by the cells of a map, file to file: the job behind Maptag.
#ifndef MAPTAG_WORKING_MAPJOBS_LABELITEMS_H_
#define MAPTAG_WORKING_MAPJOBS_LABELITEMS_H_

#include <memory>

#include "Working/DataObject/Data.h"
#include "Working/MapJobs/JobStatus.h"

class TBasicNetwork;

// Labels a coordinate file against the map row by row and writes the
// labelled rows to output_file as they come, holding only the map and one
// row in memory. What a caller observes is exactly what loading the
// coordinate file with LoadData, LabelCoordinates and SaveDataSet would
// give, failures included, in the same order of precedence:
//   - the coordinate file cannot be opened (kCannotRead), has a malformed
//     header (kMalformed), holds no first table or holds a second one
//     (kMismatch), each with the message "cannot load data file FILE"
//     (after all its rows were read, as LoadData reads them);
//   - a syntax error anywhere in the coordinate file: FileTools::Error, also
//     when an earlier row could not be labelled;
//   - a labelling failure (columns that do not match the map, a grid the
//     radix scan cannot derive, a row addressing no map cell): the
//     TException, thrown only once the whole coordinate file has been read;
//   - the output cannot be written: kCannotWrite, "cannot save to data file
//     FILE".
// The output replaces output_file only when complete (ReplaceFile.h): after
// any failure no new file is in place and an earlier one is left intact.
// Refusing an output_file that is also an input is the caller's part
// (IsSameFile).
TJobStatus LabelCoordinateFile(char* scratch, const char* coordinate_file, const Data* map,
                               const char* output_file);

// The files of a Maptag run, in the order of its command line.
struct TLabelItemsFiles {
  const char* weight_file = nullptr;
  const char* map_file = nullptr;
  const char* coordinate_file = nullptr;
  const char* output_file = nullptr;
};

// Maptag's run over its four files, in the driver's steps: LoadNetwork,
// LoadMap, then Label, which labels the coordinate file with the map and
// writes the output. A failure of any step comes back as a status whose message is
// the one Maptag prints as it is ("cannot load data file FILE", "cannot
// save to data file FILE"); malformed text and misused tables throw
// FileTools::Error and TException, which Maptag reports in their own
// shapes (RunReportingFailures). The job owns what it loads and releases
// it when destroyed; the file names must outlive it.
class TLabelItemsJob {
 public:
  explicit TLabelItemsJob(const TLabelItemsFiles& files);
  ~TLabelItemsJob();
  TLabelItemsJob(const TLabelItemsJob&) = delete;
  TLabelItemsJob& operator=(const TLabelItemsJob&) = delete;

  // Refuses an output file that is one of the inputs (also through a link)
  // before anything is read: kCannotWrite, "cannot save to data file
  // OUTPUT". Then reads the network with LoadNetwork (any network kind: it
  // only has to read, the labelling does not use it); a network file that
  // does not read throws FileTools::Error.
  TJobStatus LoadNetwork();
  // After LoadNetwork: reads the map table. A map file that does not load,
  // or declares no columns and no labels and so yields no table, is
  // kCannotRead, kMalformed or kMismatch with "cannot load data file MAP".
  TJobStatus LoadMap();

  // What the steps read: null before them and after a failure.
  const TBasicNetwork* Network() const { return network_.get(); }
  const Data* Map() const { return map_.get(); }

  // After LoadMap succeeded: LabelCoordinateFile from the coordinate file
  // to the output file.
  TJobStatus Label();

 private:
  TLabelItemsFiles files_;
  std::unique_ptr<TBasicNetwork> network_;
  std::unique_ptr<Data> map_;
};

#endif  // MAPTAG_WORKING_MAPJOBS_LABELITEMS_H_
