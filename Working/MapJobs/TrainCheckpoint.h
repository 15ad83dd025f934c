// The state of a training between epochs, saved so that a run that was
// stopped can go on where it was (Maptrain --checkpoint and --resume).
//
// A checkpoint is a text file:
//   Maptrain checkpoint 1
//   options <the options that shape the map>
//   items <items> inputs <inputs>
//   epochs <epochs done>
//   grid <side> ...
//   totals <exact total of each input over all items, hex>
//   <one line per cell: its codebook vector, hex>
// Numbers in hexadecimal floating point, so they come back the same bits.
#ifndef MAPTAG_WORKING_MAPJOBS_TRAINCHECKPOINT_H_
#define MAPTAG_WORKING_MAPJOBS_TRAINCHECKPOINT_H_

#include <string>
#include <vector>

struct TCheckpoint {
  std::string options;
  long long items = 0;
  int inputs = 0;
  int epochs_done = 0;
  std::vector<int> grid;
  std::vector<double> totals;    // inputs values
  std::vector<double> codebook;  // cells x inputs
};

// Writes the checkpoint through the safe replacement. Throws
// TTrainMapError "F: reason" when it cannot be written.
void WriteCheckpoint(const std::string& file, const TCheckpoint& checkpoint);

// Reads a checkpoint. Throws TTrainMapError "F: reason" when it cannot be
// opened, "F: not a checkpoint of Maptrain" when it is not one, whole.
TCheckpoint ReadCheckpoint(const std::string& file);

#endif  // MAPTAG_WORKING_MAPJOBS_TRAINCHECKPOINT_H_
