// Every progress record a program in the appliance writes, in order, through a FIFO.
#include "progress_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <stdexcept>

namespace testsupport {

ProgressLog::ProgressLog(Appliance &appliance, const std::string &path) {
    const std::string hostPath = appliance.host(path);
    (void)unlink(hostPath.c_str());
    if (mkfifo(hostPath.c_str(), 0644) != 0) {
        throw std::runtime_error("progress log: mkfifo failed for " + path);
    }
    // A non-blocking read-only open succeeds without any writer, and later reads return at once
    // when the pipe is empty.
    fd_.reset(open(hostPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd_) {
        throw std::runtime_error("progress log: cannot open " + path);
    }
    constexpr int kPipeBytes = 1 << 20;
    if (fcntl(fd_.get(), F_SETPIPE_SZ, kPipeBytes) < 0) {
        throw std::runtime_error("progress log: cannot enlarge the pipe");
    }
}

std::vector<ProgressRecord> ProgressLog::Take() {
    char buf[4096];
    ssize_t n;
    // Stops at 0 (no writer) or at -1 with EAGAIN (empty pipe).
    while ((n = read(fd_.get(), buf, sizeof(buf))) > 0) {
        pending_.append(buf, static_cast<size_t>(n));
    }
    // "%c:%d:" and six blanks, one after another.
    static const std::regex kRecord("([A-Z]):(-?[0-9]+):      ");
    std::vector<ProgressRecord> records;
    std::smatch m;
    // match_continuous anchors each match at the start of pending_: "P:-5:      " yields {'P',
    // -5}, and the first text that is not a record stops the loop.
    while (std::regex_search(pending_, m, kRecord, std::regex_constants::match_continuous)) {
        records.push_back({m[1].str()[0], std::stoi(m[2].str())});
        pending_.erase(0, static_cast<size_t>(m.length(0)));
    }
    EXPECT_EQ("", pending_) << "progress file holds text that is not a record";
    // A record cut off at the end also fails the expectation above; clearing it keeps it out of
    // the next call.
    pending_.clear();
    return records;
}

}  // namespace testsupport
