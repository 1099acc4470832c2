// Captures what the code under test sends to syslog, in process, for unit tests.
#include "syslog_capture.h"

#include <stdio.h>
#include <sys/mman.h>
#include <syslog.h>
#include <unistd.h>

#include <stdexcept>

namespace testsupport {

namespace {
constexpr char kTag[] = "vexatest";
}

SyslogCapture::SyslogCapture() {
    captureFd_ = memfd_create("syslog-capture", MFD_CLOEXEC);
    fflush(stderr);
    savedStderr_ = dup(2);
    if (captureFd_ < 0 || savedStderr_ < 0 || dup2(captureFd_, 2) < 0) {
        throw std::runtime_error("cannot capture syslog");
    }
    openlog(kTag, LOG_PERROR, LOG_USER);
}

SyslogCapture::~SyslogCapture() {
    closelog();
    fflush(stderr);
    dup2(savedStderr_, 2);
    close(savedStderr_);
    close(captureFd_);
}

std::vector<std::string> SyslogCapture::messages() const {
    std::string all;
    char buf[4096];
    ssize_t n;
    off_t off = 0;
    while ((n = pread(captureFd_, buf, sizeof(buf), off)) > 0) {
        all.append(buf, size_t(n));
        off += n;
    }
    const std::string prefix = std::string(kTag) + ": ";
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos < all.size()) {
        size_t eol = all.find('\n', pos);
        if (eol == std::string::npos) {
            eol = all.size();
        }
        std::string line = all.substr(pos, eol - pos);
        if (line.rfind(prefix, 0) == 0) {
            out.push_back(line.substr(prefix.size()));
        } else if (!out.empty()) {
            // A message with a newline inside goes on on the next line.
            out.back() += "\n" + line;
        }
        pos = eol + 1;
    }
    return out;
}

std::string SyslogCapture::text() const {
    std::string all;
    for (const auto &message : messages()) {
        all += message + "\n";
    }
    return all;
}

bool SyslogCapture::contains(const std::string &part) const {
    for (const auto &message : messages()) {
        if (message.find(part) != std::string::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace testsupport
