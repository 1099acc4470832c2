// Every progress record a program in the appliance writes, in order, through a FIFO.
#ifndef PROGRESS_LOG_H
#define PROGRESS_LOG_H

#include <string>
#include <vector>

#include "appliance.h"
#include "vlibc.h"

namespace testsupport {

// One progress record: stage letter and value.
struct ProgressRecord {
    char stage = 0;
    int value = 0;
    bool operator==(const ProgressRecord &other) const = default;
};

// Replaces the progress file of an appliance by a FIFO whose read end this object holds, so that
// each record written over the file's start stays in the pipe, in order. The pipe is enlarged to
// 1 MiB (some 90000 records) so that writers never block. Throws std::runtime_error on set-up
// failure.
class ProgressLog {
  public:
    explicit ProgressLog(Appliance &appliance, const std::string &path = "/tmp/update.progress");

    // Records written since the last call, in order. Fails the calling test on text that is not
    // a record.
    std::vector<ProgressRecord> Take();

  private:
    vlibc::Fd fd_;
    std::string pending_;
};

}  // namespace testsupport

#endif  // PROGRESS_LOG_H
