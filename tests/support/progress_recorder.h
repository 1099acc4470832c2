// Every progress record an appliance's programs write, in order, caught through a FIFO.
#ifndef PROGRESS_RECORDER_H
#define PROGRESS_RECORDER_H

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "appliance.h"

namespace testsupport {

// Puts a FIFO at "/tmp/update.progress" in the appliance, so that each record written over the
// file's start arrives as one record here, and reads it on a thread of its own until destroyed.
class ProgressRecorder {
  public:
    // onRecord, when given, sees each record as it arrives (on the reading thread).
    explicit ProgressRecorder(Appliance &appliance,
                              std::function<void(const std::string &)> onRecord = nullptr);
    ~ProgressRecorder();
    ProgressRecorder(const ProgressRecorder &) = delete;
    ProgressRecorder &operator=(const ProgressRecorder &) = delete;

    // The records so far as "letter:value" (the six blanks dropped), oldest first. Text that is
    // no record at all shows as "?" followed by it.
    std::vector<std::string> records();
    // Forgets the records read so far.
    void clear();

  private:
    void Drain();
    void Reader();

    int fd_ = -1;
    int stopPipe_[2] = {-1, -1};
    std::function<void(const std::string &)> onRecord_;
    std::mutex mutex_;
    std::string pending_;
    std::vector<std::string> records_;
    std::thread thread_;
};

}  // namespace testsupport

#endif  // PROGRESS_RECORDER_H
