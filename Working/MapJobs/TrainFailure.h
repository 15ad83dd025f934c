// How a failure leaves the depths of a training run: the items are pulled
// through TTrainingItems and the ranks agree on failures (TrainRanks.h), so
// the job's parts throw one, and TrainMapFile returns its status.
#ifndef MAPTAG_WORKING_MAPJOBS_TRAINFAILURE_H_
#define MAPTAG_WORKING_MAPJOBS_TRAINFAILURE_H_

#include <stdexcept>
#include <string>
#include <utility>

#include "Working/MapJobs/JobStatus.h"

class TTrainMapError : public std::runtime_error {
 public:
  explicit TTrainMapError(TJobStatus status)
      : std::runtime_error(status.message()), status_(std::move(status)) {}
  TTrainMapError(TJobCode code, std::string file, std::string message)
      : TTrainMapError(TJobStatus(code, std::move(file), std::move(message))) {}

  const TJobStatus& status() const { return status_; }

 private:
  TJobStatus status_;
};

#endif  // MAPTAG_WORKING_MAPJOBS_TRAINFAILURE_H_
