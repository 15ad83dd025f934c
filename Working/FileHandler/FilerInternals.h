// What the DataSet file's reader and writer (Filer.cpp) and its row writer
// (DataSetWriting.cpp) share; internal to the file handler, not installed.
#ifndef MAPTAG_WORKING_FILEHANDLER_FILERINTERNALS_H_
#define MAPTAG_WORKING_FILEHANDLER_FILERINTERNALS_H_

#include "Working/DataObject/Labels.h"
#include "Working/FileHandler/Filer.h"
#include "Working/FileHandler/ParseTools.h"

namespace dataset_file {

// Keywords of the format, as the writer spells them. The reader compares
// without regard to case.
constexpr char kDataSetKeyword[] = "DataSet";
constexpr char kDataKeyword[] = "Data";
constexpr char kRowsKeyword[] = "Rows";
constexpr char kInputsKeyword[] = "Inputs";
constexpr char kExpectedOutputsKeyword[] = "ExpectedOutputs";
constexpr char kGeneratedOutputsKeyword[] = "GeneratedOutputs";
constexpr char kErrorKeyword[] = "Error";
constexpr char kLabelsValue[] = "Labels";
constexpr int kLabelsCount = -1;  // a column group replaced by label lists
constexpr int kDataDigits = 15;

// The header up to and including the Data start tag; a count of
// kLabelsCount is written as "Labels".
void WriteHeaderTo(char* scratch, TextOutput& out, int inputs, int expected_outputs,
                   int generated_outputs, int error, int rows);
// The Data and DataSet end tags.
void WriteTrailerTo(char* scratch, TextOutput& out);
// Writes one row. The groups follow each other as "inputs  outputs-or-list
// generated-or-list  errors", each number followed by a blank; a group of
// a table that is absent is left out with its separating blanks. A label
// list that would be followed by numbers in its row moves to the end of the
// row instead, where the reader expects it.
void WriteRowTo(char* scratch, TextOutput& out, const DataSetShape& shape, const double* inputs,
                const double* expected, const TLabelList* list1, const double* generated,
                const double* errors, const TLabelList* list2);

}  // namespace dataset_file

#endif  // MAPTAG_WORKING_FILEHANDLER_FILERINTERNALS_H_
