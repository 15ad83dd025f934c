// Labelling items by the cells of a map, file to file: the job behind Maptag.
#ifndef MAPTAG_WORKING_MAPJOBS_LABELITEMS_H_
#define MAPTAG_WORKING_MAPJOBS_LABELITEMS_H_

#include "Working/DataObject/Data.h"

// What LabelCoordinateFile did.
enum class TLabelFileResult {
  kLabelled,              // the output file is in place
  kCoordinatesNotLoaded,  // the coordinate file could not be loaded as a table
  kOutputNotSaved,        // the output file could not be written
};

// Labels a coordinate file against the map row by row and writes the
// labelled rows to output_file as they come, holding only the map and one
// row in memory. What a caller observes is exactly what loading the
// coordinate file with LoadData, LabelCoordinates and SaveDataSet would
// give, failures included, in the same order of precedence:
//   - the coordinate file cannot be opened, has a malformed header, holds
//     no first table or holds a second one: kCoordinatesNotLoaded (after
//     all its rows were read, as LoadData reads them);
//   - a syntax error anywhere in the coordinate file: FileTools::Error, also
//     when an earlier row could not be labelled;
//   - a labelling failure (columns that do not match the map, a grid the
//     radix scan cannot derive, a row addressing no map cell): the
//     TException, thrown only once the whole coordinate file has been read;
//   - the output cannot be written: kOutputNotSaved.
// The output replaces output_file only when complete (ReplaceFile.h): after
// any failure no new file is in place and an earlier one is left intact.
// Refusing an output_file that is also an input is the caller's part
// (IsSameFile).
TLabelFileResult LabelCoordinateFile(char* scratch, const char* coordinate_file, const Data* map,
                                     const char* output_file);

#endif  // MAPTAG_WORKING_MAPJOBS_LABELITEMS_H_
