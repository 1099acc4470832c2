// Every progress record an appliance's programs write, in order, caught through a FIFO.
#include "progress_recorder.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <stdexcept>

namespace testsupport {

ProgressRecorder::ProgressRecorder(Appliance &appliance,
                                   std::function<void(const std::string &)> onRecord)
    : onRecord_(std::move(onRecord)) {
    const std::string path = appliance.host("/tmp/update.progress");
    appliance.remove("/tmp/update.progress");
    // Writable by every user: some runs drop root first.
    if (mkfifo(path.c_str(), 0666) != 0 || chmod(path.c_str(), 0666) != 0) {
        throw std::runtime_error("progress recorder: mkfifo failed");
    }
    // Read and write, so that the FIFO never reports an end between two writers.
    fd_ = open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0 || pipe2(stopPipe_, O_CLOEXEC) != 0) {
        if (fd_ >= 0) {
            close(fd_);
        }
        throw std::runtime_error("progress recorder: open failed");
    }
    // Room for many thousands of records, so that a writer never waits for the reading thread.
    (void)fcntl(fd_, F_SETPIPE_SZ, 1 << 20);
    thread_ = std::thread([this] { Reader(); });
}

ProgressRecorder::~ProgressRecorder() {
    (void)!write(stopPipe_[1], "x", 1);
    thread_.join();
    close(stopPipe_[0]);
    close(stopPipe_[1]);
    close(fd_);
}

void ProgressRecorder::Drain() {
    // Held through the callback too, so that records reach it once each and in order.
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> fresh;
    {
        char buf[4096];
        ssize_t n;
        while ((n = read(fd_, buf, sizeof(buf))) > 0) {
            pending_.append(buf, static_cast<size_t>(n));
        }
        // One record: a letter, a colon, a number, a colon and six blanks.
        static const std::regex record(R"(^([A-Za-z]:-?\d+):      )");
        std::smatch m;
        while (!pending_.empty()) {
            if (std::regex_search(pending_, m, record)) {
                fresh.push_back(m[1]);
                pending_.erase(0, static_cast<size_t>(m.length(0)));
            } else if (pending_.find("      ") != std::string::npos) {
                const size_t end = pending_.find("      ") + 6;
                fresh.push_back(std::string("?").append(pending_, 0, end));
                pending_.erase(0, end);
            } else {
                break;  // the rest of a record still on its way
            }
        }
        records_.insert(records_.end(), fresh.begin(), fresh.end());
    }
    if (onRecord_) {
        for (const auto &r : fresh) {
            onRecord_(r);
        }
    }
}

void ProgressRecorder::Reader() {
    for (;;) {
        struct pollfd fds[2] = {{fd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            continue;
        }
        if (fds[0].revents & POLLIN) {
            Drain();
        }
        if (fds[1].revents & POLLIN) {
            return;
        }
    }
}

std::vector<std::string> ProgressRecorder::records() {
    Drain();
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
}

void ProgressRecorder::clear() {
    Drain();
    std::lock_guard<std::mutex> lock(mutex_);
    records_.clear();
}

}  // namespace testsupport
