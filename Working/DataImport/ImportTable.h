// A delimited text table into a DataSet file: the job behind Mapimport.
//
// The table's columns become the inputs of the DataSet rows, except the
// label columns, whose texts go into each row's label list (encoded as
// LabelText.h describes, so that any text stays one label), and the
// ignored ones. Every input field must be a number or a missing value.
//
// The table is read once, checked whole and spooled in binary form to a
// temporary file, which the second pass reads to write the DataSet file:
// memory does not grow with the number of rows, standard input works as
// well as a file, and nothing is written unless the whole table is good.
// The second pass scales and formats blocks of rows on several threads
// (BlockPipeline.h) and writes them in order: the files are the same for
// any number of threads.
#ifndef MAPTAG_WORKING_DATAIMPORT_IMPORTTABLE_H_
#define MAPTAG_WORKING_DATAIMPORT_IMPORTTABLE_H_

#include <string>
#include <vector>

#include "Working/DataImport/Scaling.h"

enum class THeaderChoice { kDetect, kYes, kNo };
enum class TMissingChoice { kRefuse, kDrop, kMean };

struct TImportSettings {
  std::string table;      // "-" for standard input
  std::string data_file;  // the DataSet file written
  char delimiter = 0;     // ',', ';', '\t', kWhitespaceDelimiter, or 0 to detect
  THeaderChoice header = THeaderChoice::kDetect;
  // Columns by header name, or by number from 1.
  std::vector<std::string> label_columns;
  std::vector<std::string> ignored_columns;
  TMissingChoice missing = TMissingChoice::kRefuse;
  TScaleMethod scale = TScaleMethod::kNone;
  std::string scaling_file;  // written when not empty
  std::string apply_file;    // scaling read from it when not empty
  // Threads that scale and format the rows (the files are the same for
  // any number).
  int threads = 1;
};

struct TImportResult {
  // Empty after a complete run; otherwise the one-line reason, to follow
  // "Mapimport: ", such as
  //   "t.csv: line 4, column 2 (width): not a number: \"x\""
  std::string failure;
  // Remarks of a complete run, one line each, to follow "Mapimport: ":
  // rows dropped, values filled, constant columns.
  std::vector<std::string> notes;
  long long rows = 0;  // rows written
  int inputs = 0;      // input columns written
};

// Runs the import. The data file (and the scaling file) appear only after
// a complete run, each replaced whole (ReplaceFile.h); after a failure
// earlier files stay as they were.
TImportResult ImportTable(const TImportSettings& settings);

#endif  // MAPTAG_WORKING_DATAIMPORT_IMPORTTABLE_H_
