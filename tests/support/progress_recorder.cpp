// Every progress record that a program in the appliance writes, in order.
#include "progress_recorder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <stdexcept>

namespace testsupport {

ProgressRecorder::ProgressRecorder(Appliance &appliance) {
    const std::string path = appliance.host("/tmp/update.progress");
    (void)unlink(path.c_str());
    if (mkfifo(path.c_str(), 0644) != 0) {
        throw std::runtime_error("cannot make the progress FIFO " + path);
    }
    // Read-write: the open never waits for a writer, and the pipe outlives every writer's close.
    fd_ = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        throw std::runtime_error("cannot open the progress FIFO " + path);
    }
    // Room for many thousands of records, so that a writer never blocks on a full pipe.
    (void)fcntl(fd_, F_SETPIPE_SZ, 1 << 20);
}

ProgressRecorder::~ProgressRecorder() {
    if (fd_ >= 0) {
        close(fd_);
    }
}

std::vector<std::string> ProgressRecorder::records() {
    char buf[65536];
    ssize_t n;
    while ((n = read(fd_, buf, sizeof(buf))) > 0) {
        pending_.append(buf, size_t(n));
    }
    // A record is "%c:%d:" followed by six blanks.
    static const std::regex record(R"(^(.):(-?\d+):      )");
    std::smatch match;
    while (std::regex_search(pending_, match, record)) {
        records_.push_back(match[1].str() + ":" + match[2].str());
        pending_.erase(0, size_t(match.length(0)));
    }
    return records_;
}

}  // namespace testsupport
