// Labelling the cells of a map from labelled items, file to file: the job
// behind Mapcells.
#ifndef MAPTAG_WORKING_MAPJOBS_LABELCELLSFILE_H_
#define MAPTAG_WORKING_MAPJOBS_LABELCELLSFILE_H_

#include <cstdint>
#include <string>
#include <vector>

#include "Working/MapJobs/MapFileJob.h"

class TKohonenNetwork;

// Writes to files.output_file (the map file) the map table of the labelled
// items in files.items_file:
// byte for byte what SaveDataSet writes for the table that map.LabelMap
// returns on the table LoadData reads from items_file (one row per cell in
// grid order, the cell's coordinates as inputs, the summed first labels of
// the items it won as its label list). The file must carry labels
// (ExpectedOutputs = Labels). Items stream through the winner search on
// threads threads (at least 1); memory holds the map and its cells' label
// lists, never the items. The output is the same for every thread count.
// map must have passed UsableKohonenMap. Failures and their precedence: see
// MapFileJob.h; syntax errors in the items file throw FileTools::Error.
TJobStatus LabelCellFile(char* scratch, TKohonenNetwork& map, const TMapJobFiles& files,
                         int threads, std::int64_t* split_label_at);

// Writes to map_file the map table whose label lists are the sums, cell by
// cell, of the label lists of map_files (each a map file of this map, as
// LabelCellFile writes them, for instance from the shards of one items
// file), added in the order given. Labels keep the order of their first
// appearance, so when every value is a whole number the file is byte for
// byte what LabelCellFile writes for the items of all the shards in turn;
// other values were rounded to nine decimals in the map files and are
// added in another grouping, so the last decimals may differ. A map file
// that does not fit the map is refused (kDataNotLoaded, with the problem
// naming it, kMismatch): one without exactly one table of labels, other
// than one coordinate column per grid dimension or one row per cell, or a
// row whose coordinates are not those of its cell in grid order (with its
// line).
// Memory holds the cells' label lists and one row. Syntax errors throw
// FileTools::Error; nothing is written after any failure.
TJobStatus MergeCellFiles(char* scratch, TKohonenNetwork& map,
                          const std::vector<std::string>& map_files, const char* map_file);

#endif  // MAPTAG_WORKING_MAPJOBS_LABELCELLSFILE_H_
