// Syslog lines of test code, received on a private "/dev/log" socket in a child.
#include "syslog_capture.h"

#include <errno.h>
#include <stdexcept>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <unistd.h>

#include "private_mounts.h"

namespace testsupport {

namespace {

// "<pri>timestamp ident: message" as the C library sends it.
SyslogRecord ParseRecord(const std::string &datagram) {
    SyslogRecord record{-1, datagram};
    if (datagram.empty() || datagram[0] != '<') {
        return record;
    }
    const size_t close = datagram.find('>');
    const size_t colon = datagram.find(": ", close);
    if (close == std::string::npos || colon == std::string::npos) {
        return record;
    }
    record.priority = atoi(datagram.substr(1, close - 1).c_str()) & 7;
    record.message = datagram.substr(colon + 2);
    return record;
}

}  // namespace

SyslogRun RunCapturingSyslog(const std::function<std::string()> &fn) {
    const auto outcome = RunInPrivateMounts([&]() -> std::string {
        closelog();  // a connection inherited from the parent would bypass the new socket
        if (mount("tmpfs", "/dev", "tmpfs", 0, "mode=0755") != 0) {
            throw std::runtime_error(std::string("mounting /dev: ") + strerror(errno));
        }
        const int sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        strcpy(addr.sun_path, "/dev/log");
        if (sock < 0 || bind(sock, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) != 0) {
            throw std::runtime_error(std::string("binding /dev/log: ") + strerror(errno));
        }
        // Records are separated by a 0 byte; the first field is fn's result.
        std::string report = fn();
        closelog();
        char buf[8192];
        ssize_t n;
        while ((n = recv(sock, buf, sizeof(buf), MSG_DONTWAIT)) > 0) {
            report.push_back('\0');
            report.append(buf, static_cast<size_t>(n));
        }
        close(sock);
        return report;
    });
    SyslogRun run;
    run.exited = outcome.exited;
    size_t start = 0;
    const size_t first = outcome.report.find('\0');
    run.result = outcome.report.substr(0, first);
    if (!outcome.exited || first == std::string::npos) {
        return run;
    }
    start = first + 1;
    while (start <= outcome.report.size()) {
        size_t end = outcome.report.find('\0', start);
        if (end == std::string::npos) {
            end = outcome.report.size();
        }
        run.records.push_back(ParseRecord(outcome.report.substr(start, end - start)));
        start = end + 1;
    }
    return run;
}

}  // namespace testsupport
