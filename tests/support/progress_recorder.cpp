// Every progress record of a run, caught through a FIFO at the progress file's path.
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
        throw std::runtime_error("cannot make the progress FIFO");
    }
    fd_.reset(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd_.get() < 0) {
        throw std::runtime_error("cannot open the progress FIFO");
    }
}

std::vector<std::string> ProgressRecorder::records() {
    char buf[4096];
    ssize_t n;
    while ((n = read(fd_.get(), buf, sizeof(buf))) > 0) {
        pending_.append(buf, static_cast<size_t>(n));
    }
    // Each record is "<letter>:<value>:" and six blanks.
    static const std::regex kRecord("([A-Z]):(-?[0-9]+):      ");
    std::vector<std::string> out;
    for (std::sregex_iterator it(pending_.begin(), pending_.end(), kRecord), end; it != end; ++it) {
        out.push_back((*it)[1].str() + ":" + (*it)[2].str());
    }
    return out;
}

}  // namespace testsupport
