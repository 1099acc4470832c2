// Every progress record that a program in the appliance writes, in order.
#ifndef PROGRESS_RECORDER_H
#define PROGRESS_RECORDER_H

#include <string>
#include <vector>

#include "appliance.h"

namespace testsupport {

// Makes "/tmp/update.progress" of the appliance a FIFO that this object holds open: each record
// written over the file's start then stays queued in the pipe, so none is lost to the next.
class ProgressRecorder {
  public:
    explicit ProgressRecorder(Appliance &appliance);
    ~ProgressRecorder();
    ProgressRecorder(const ProgressRecorder &) = delete;
    ProgressRecorder &operator=(const ProgressRecorder &) = delete;

    // The records written so far, each as "<letter>:<value>" ("P:30"), in order.
    std::vector<std::string> records();

  private:
    int fd_ = -1;
    std::string pending_;
    std::vector<std::string> records_;
};

}  // namespace testsupport

#endif  // PROGRESS_RECORDER_H
