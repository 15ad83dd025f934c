// Projecting items onto a map, file to file: the job behind Mapcoords.
#ifndef MAPTAG_WORKING_MAPJOBS_MAPCOORDINATESFILE_H_
#define MAPTAG_WORKING_MAPJOBS_MAPCOORDINATESFILE_H_

#include <cstdint>

#include "Working/MapJobs/MapFileJob.h"

class TKohonenNetwork;

// Writes to files.output_file (the coordinate file) the coordinate table of
// the items in files.items_file: byte for byte what SaveDataSet writes for the table that
// map.MapCoordinates returns on the table LoadData reads from items_file
// (each item's inputs, and the grid coordinates of its winning cell as
// expected outputs). Items stream through the winner search on threads
// threads (at least 1), so memory does not grow with the number of items;
// the output is the same for every thread count. map must have passed
// UsableKohonenMap. Failures and their precedence: see MapFileJob.h; syntax errors
// in the items file throw FileTools::Error.
TJobStatus MapCoordinateFile(char* scratch, TKohonenNetwork& map, const TMapJobFiles& files,
                             int threads, std::int64_t* split_label_at);

#endif  // MAPTAG_WORKING_MAPJOBS_MAPCOORDINATESFILE_H_
