// DataSet files and Kohonen maps out as CSV tables: the job behind
// Mapexport.
//
// A DataSet file becomes one CSV row per DataSet row, after a header row:
// its input columns (named by a scaling file, or input1, input2, ...), its
// expected outputs (output1, ...), its label list, the second table's
// generated outputs (generated1, ...) or label list, and its error columns
// (error1, ...). A label list gives up to two columns:
//   labels     the whole list, "apple=3;pear": names decoded from %XX
//              except ";" and "=", the list's own syntax, and a "%" that
//              two hexadecimal digits follow (%3B, %3D, %25), so that
//              the list splits and decodes back; "=value" after a value
//              other than 1
//   strongest  the name of the label with the largest value (the first of
//              equal ones), wholly decoded; empty for an empty list
// (generated_labels and generated_strongest for the second table).
//
// A Kohonen network file becomes one row per map cell in grid order (last
// coordinate fastest): the cell's grid coordinates (coord1, ...) and its
// codebook vector (named as inputs are).
//
// The rows of a DataSet file are read in blocks, formatted on several
// threads (BlockPipeline.h) and written in order.
//
// Fields are quoted as RFC 4180 says when they hold ",", '"' or a line
// break; rows end with a line feed. Numbers are written in the shortest
// form that reads back to the same double; unscaled inputs in the shortest
// form that scales back to the value in the file (Scaling.h).
#ifndef MAPTAG_WORKING_DATAIMPORT_EXPORTTABLE_H_
#define MAPTAG_WORKING_DATAIMPORT_EXPORTTABLE_H_

#include <string>

enum class TLabelColumns { kAll, kStrongest, kBoth };

struct TExportSettings {
  std::string input;  // a DataSet file or a Kohonen network file
  std::string table;  // the CSV file written
  TLabelColumns labels = TLabelColumns::kBoth;
  std::string names_file;    // input names from this scaling file
  std::string unscale_file;  // input names and original units from this one
  // Threads that format the rows of a DataSet file (the table is the same
  // for any number).
  int threads = 1;
};

struct TExportResult {
  // Empty after a complete run; otherwise the one-line reason, to follow
  // "Mapexport: ", such as "x.dat: line 12: Token (number) expected".
  std::string failure;
  long long rows = 0;
  // The split-label warning (SplitLabelWarning, FileMessages.h) when a
  // label list of the DataSet file read holds a byte outside printable
  // ASCII; empty otherwise. Given with or without a failure.
  std::string warning;
};

// Runs the export. The table appears only after a complete run, replaced
// whole (ReplaceFile.h); after a failure an earlier file stays as it was.
TExportResult ExportTable(const TExportSettings& settings);

#endif  // MAPTAG_WORKING_DATAIMPORT_EXPORTTABLE_H_
