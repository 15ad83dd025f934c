// Projecting items onto a map, file to file: the job behind Mapcoords.
#ifndef MAPTAG_WORKING_MAPJOBS_MAPCOORDINATESFILE_H_
#define MAPTAG_WORKING_MAPJOBS_MAPCOORDINATESFILE_H_

#include "Working/MapJobs/MapFileJob.h"

class TKohonenNetwork;

// Writes to coordinate_file the coordinate table of the items in
// items_file: byte for byte what SaveDataSet writes for the table that
// map.MapCoordinates returns on the table LoadData reads from items_file
// (each item's inputs, and the grid coordinates of its winning cell as
// expected outputs). Items stream through the winner search on threads
// threads (at least 1), so memory does not grow with the number of items;
// the output is the same for every thread count. map must have passed
// UsableMap. Failures and their precedence: see MapFileJob.h; syntax errors
// in the items file throw FileTools::Error.
TMapJobReport MapCoordinateFile(char* scratch, TKohonenNetwork& map, const char* items_file,
                                const char* coordinate_file, int threads);

#endif  // MAPTAG_WORKING_MAPJOBS_MAPCOORDINATESFILE_H_
