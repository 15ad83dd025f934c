// Where the training job's items come from: the rows of one or more
// DataSet files taken as one file of their rows in order, or a run of
// those rows (the share of one process among several), read again from the
// files on every pass or held in memory.
#ifndef MAPTAG_WORKING_MAPJOBS_TRAINITEMS_H_
#define MAPTAG_WORKING_MAPJOBS_TRAINITEMS_H_

#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Working/DataObject/LargeBlocks.h"
#include "Working/MapJobs/TrainFailure.h"
#include "Working/MapJobs/TrainMap.h"
#include "Working/NeuralNets/KohonenTraining.h"

class DataSetRowReader;

// Items held in memory: millions of rows take huge pages where the system
// offers them, which saves most of the page faults of filling them.
using TItemValues = std::vector<double, LargeBlockAllocator<double>>;

// The items of DataSet files, read again from the files on every pass, in
// blocks. Every value is checked as it is read. Every pass checks that it
// reads the files the first opening found, unchanged; a file that is not
// regular (a FIFO, a pipe, a terminal) cannot be read twice, so the items
// must be held in memory after their one pass.
class TItemsFromFiles : public TTrainingItems {
 public:
  // scratch: kScratchSize bytes, for the readers (must outlive this).
  TItemsFromFiles(std::vector<std::string> files, char* scratch);
  ~TItemsFromFiles() override;

  // Reads every file's header and learns the items' shape; every file must
  // declare the columns of the first. Throws TTrainMapError (see
  // TrainMapFile) when a file cannot be opened, is malformed, differs in
  // its columns:
  //   "data file F: its columns differ from those of G (A against B)"
  // or when the files hold no items at all.
  void Open();

  // Delivers only the items first .. first + count - 1 of all the files'
  // rows (after Open, before the first pass). Files wholly outside are
  // never opened; the rows of the first file before first are read but not
  // converted.
  void Select(long long first, long long count);
  // The same, for one data file, when item first is known to start at byte
  // at (a row boundary: the rows before it are not read) and the item after
  // the run at byte end (0: not known).
  void SelectAt(long long first, long long count, std::uint64_t at, std::uint64_t end);
  // The byte where the item after the selected ones starts, when known; 0
  // otherwise.
  std::uint64_t EndByte() const { return end_byte_; }

  // The rows of one data file cut by bytes into parts, each part read by
  // one process without reading the rows before it: part k of n holds the
  // rows that start in [c_k, c_k+1), where c_k is the first line start at
  // or after k/n of the bytes that follow the header (c_0 the first row,
  // c_n the end). A cut is proved to fall between rows by the process
  // reading the part before it, which parses up to it from a proved start:
  // the last row it reads ends at or before the cut, and only separators
  // and comments that end before it lie between. Reads part `part` (of
  // `parts`) into *share and returns true when the part's own rows read
  // cleanly, every value is usable, and its end cut is proved (the last
  // part: the file ends as it should); false otherwise (nothing is
  // reported: the caller then reads the usual way, which reports what is
  // wrong). Only after every part returned true, and the parts' rows add up
  // to the header's, are the parts the file's rows. For a single regular
  // file after Open.
  struct TBytePart {
    TItemValues values;
    long long rows = 0;
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::int64_t split_label_at = -1;
  };
  bool ReadBytePart(int part, int parts, TBytePart* share);
  // Takes the split label of rows read by other means (ReadBytePart).
  void NoteSplitLabel(std::int64_t offset);

  int NumInputs() const override { return inputs_; }
  long long NumItems() const override { return end_ - first_; }
  // The rows of all files.
  long long TotalItems() const { return total_; }
  // The total size of the files in bytes (0 for those whose size cannot be
  // told).
  std::uint64_t TotalBytes() const { return bytes_; }
  // False when any file cannot be opened a second time to read the same
  // items (anything but a regular file).
  bool CanReadAgain() const { return regular_; }
  // After a complete pass: where a label list of the items read first held
  // a byte outside printable ASCII (DataSetRowReader::SplitLabelOffset) and
  // in which file, or -1.
  std::int64_t SplitLabelOffset() const { return split_label_at_; }
  const std::string& SplitLabelFile() const { return split_label_file_; }
  // The name the failures use for all the files: the file, or the first.
  const std::string& FirstFile() const { return files_.front().name; }

  void Rewind() override;
  const double* Next(int* count) override;

 private:
  struct TFile {
    std::string name;
    long long rows = 0;
    long long start = 0;  // rows of the files before it
    bool regular = false;
    struct stat identity {};
    // A file that cannot be opened twice, held open from Open to its one
    // pass, with scratch of its own.
    std::unique_ptr<DataSetRowReader> held;
    std::unique_ptr<char[]> held_scratch;
  };

  TTrainMapError Changed(const TFile& file) const;
  void CheckSameFile(const TFile& file) const;
  // Opens files_[index] for a pass and reads it up to row skip.
  void OpenForPass(std::size_t index, long long skip);
  void CloseFile(bool complete);

  std::vector<TFile> files_;
  char* scratch_;
  std::unique_ptr<DataSetRowReader> reader_;
  std::size_t current_ = 0;   // the open file
  long long row_ = 0;         // rows read of it
  int inputs_ = 0;
  long long total_ = 0;
  long long first_ = 0;
  long long end_ = 0;
  std::uint64_t bytes_ = 0;
  std::uint64_t start_byte_ = 0;  // where item first_ starts, when known
  std::uint64_t end_byte_ = 0;
  double limit_ = 0;
  int block_ = 1;
  long long at_ = 0;          // the next item, counted over all files
  int passes_ = 0;            // complete passes so far
  bool regular_ = true;
  std::int64_t split_label_at_ = -1;
  std::string split_label_file_;
  std::vector<double> buffer_;
};

// Holds every item of a source as doubles, read in one pass.
class TItemsLoaded {
 public:
  explicit TItemsLoaded(TItemsFromFiles& files);
  // Items read by other means: count items of inputs values each.
  TItemsLoaded(TItemValues values, long long count, int inputs);
  TTrainingItems& Items() { return *items_; }

 private:
  TItemValues values_;
  std::unique_ptr<TItemsInMemory> items_;
};

// The items of first, then those of second (of the same inputs), as one
// source: the first rank's own share followed by the rest of the files.
class TItemsInOrder : public TTrainingItems {
 public:
  TItemsInOrder(TTrainingItems& first, TTrainingItems& second) : first_(first), second_(second) {}
  int NumInputs() const override { return first_.NumInputs(); }
  long long NumItems() const override { return first_.NumItems() + second_.NumItems(); }
  void Rewind() override;
  const double* Next(int* count) override;

 private:
  TTrainingItems& first_;
  TTrainingItems& second_;
  bool in_second_ = false;
};

#endif  // MAPTAG_WORKING_MAPJOBS_TRAINITEMS_H_
