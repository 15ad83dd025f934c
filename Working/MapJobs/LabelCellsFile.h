// Labelling the cells of a map from labelled items, file to file: the job
// behind Mapcells.
#ifndef MAPTAG_WORKING_MAPJOBS_LABELCELLSFILE_H_
#define MAPTAG_WORKING_MAPJOBS_LABELCELLSFILE_H_

#include "Working/MapJobs/MapFileJob.h"

class TKohonenNetwork;

// Writes to map_file the map table of the labelled items in items_file:
// byte for byte what SaveDataSet writes for the table that map.LabelMap
// returns on the table LoadData reads from items_file (one row per cell in
// grid order, the cell's coordinates as inputs, the summed first labels of
// the items it won as its label list). The file must carry labels
// (ExpectedOutputs = Labels). Items stream through the winner search on
// threads threads (at least 1); memory holds the map and its cells' label
// lists, never the items. The output is the same for every thread count.
// map must have passed UsableMap. Failures and their precedence: see
// MapFileJob.h; syntax errors in the items file throw FileTools::Error.
TMapJobReport LabelCellFile(char* scratch, TKohonenNetwork& map, const char* items_file,
                            const char* map_file, int threads);

#endif  // MAPTAG_WORKING_MAPJOBS_LABELCELLSFILE_H_
