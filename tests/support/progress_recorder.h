// Every progress record of a run in the simulated appliance, in the order written.
#ifndef PROGRESS_RECORDER_H
#define PROGRESS_RECORDER_H

#include <string>
#include <vector>

#include "appliance.h"
#include "vlibc.h"

namespace testsupport {

// The device keeps only the last record, written over the start of "/tmp/update.progress". Here
// that path becomes a FIFO which this object holds open for reading while it lives, so every
// record written arrives in order. Make it before the run and read after it.
class ProgressRecorder {
  public:
    explicit ProgressRecorder(Appliance &appliance);

    // The records received so far, each as "<letter>:<value>", e.g. "P:10".
    std::vector<std::string> records();

  private:
    vlibc::Fd fd_;
    std::string pending_;
};

}  // namespace testsupport

#endif  // PROGRESS_RECORDER_H
