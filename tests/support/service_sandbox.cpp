// The service configuration directories of a private, empty tree for in-process tests.
#include "service_sandbox.h"

#include <json-c/json.h>

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <filesystem>

#include "child_run.h"
#include "vlibc.h"

namespace testsupport {

namespace {

// Exit code the child returns when the sandbox cannot be set up; RunWithServiceDirs counts any
// non-zero exit as a failure, and the reason set by MakeServiceTree still reaches the caller as
// the report.
constexpr int kSetupFailed = 210;

// Steps run in order and stop at the first failure, whose errno goes into why: /run gets its tmpfs
// first because the overlay's upper and work directories are made on it, and the overlay over /usr
// is mounted last.
bool MakeServiceTree(std::string *why) {
    // The overlay's own directories live on the fresh /run, which nothing else looks into.
    const std::string scratch = "/run/.sandbox-usr";
    const std::string options =
        "lowerdir=/usr,upperdir=" + scratch + "/upper,workdir=" + scratch + "/work";
    if (mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0 || mkdir(scratch.c_str(), 0700) != 0 ||
        mkdir((scratch + "/upper").c_str(), 0755) != 0 ||
        mkdir((scratch + "/work").c_str(), 0755) != 0 ||
        mount("overlay", "/usr", "overlay", 0, options.c_str()) != 0) {
        *why = std::string("sandbox set-up: ") + strerror(errno);
        return false;
    }
    std::error_code ec;
    // With an error code, a missing directory (the usual case) is not an error; the removal acts
    // on the overlay, so writes land in its upper directory on the tmpfs.
    std::filesystem::remove_all("/usr/vexa", ec);  // the host has none; be sure of it
    return true;
}

}  // namespace

// Any layer other than 0 or 1 maps to the runtime directory; e.g. layer 1 and name "net" give
// "/usr/vexa/etc/vexaservice.override/net.cfg".
std::string ServiceLayerPath(int layer, const std::string &name) {
    const std::string &dir = layer == 0   ? kServiceBaseDir
                             : layer == 1 ? kServiceOverrideDir
                                          : kServiceRuntimeDir;
    return dir + "/" + name + ".cfg";
}

void WriteServiceLayer(int layer, const std::string &name, const std::string &content) {
    const std::string path = ServiceLayerPath(layer, name);
    // Without an error code argument, create_directories throws on failure, as WriteFile does.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    WriteFile(path, content);
}

SandboxOutcome RunWithServiceDirs(const std::function<std::string()> &fn) {
    ChildOptions options;
    options.syslog = true;
    const ChildResult result = RunInChild(
        [&fn] {
            // The report is written to stdout even when set-up failed, so the caller sees the
            // set-up error text in result.out.
            std::string report;
            int rc = 0;
            if (!MakeServiceTree(&report)) {
                rc = kSetupFailed;
            } else {
                report = fn();
            }
            closelog();
            (void)fwrite(report.data(), 1, report.size(), stdout);
            return rc;
        },
        options);
    SandboxOutcome outcome;
    // Only a normal exit with 0 counts; set-up failure exits 210, giving wait status 53760 (210 ×
    // 256) in the report, and a signal also gives ok false.
    outcome.ok = WIFEXITED(result.status) && WEXITSTATUS(result.status) == 0;
    outcome.report =
        outcome.ok ? result.out
                   : result.out + " (child wait status " + std::to_string(result.status) + ")";
    outcome.syslog = result.syslog;
    return outcome;
}

std::vector<std::string> Messages(const std::vector<SyslogLine> &lines) {
    std::vector<std::string> out;
    for (const SyslogLine &line : lines) {
        // The low three bits are the severity; e.g. priority 11 gives 3, LOG_ERR, and prints "ERR
        // ", while 14 gives 6 and prints "14 ".
        const int severity = line.priority & 7;
        out.push_back(
            (severity == LOG_ERR ? std::string("ERR ") : std::to_string(line.priority) + " ") +
            LineNumbersAsN(line.message));
    }
    return out;
}

std::map<std::string, std::string> ServiceTreeSnapshot() {
    std::map<std::string, std::string> files;
    for (const char *top : {"/usr/vexa", "/run/vexaservice"}) {
        std::error_code ec;
        // A missing top directory sets ec and skips that tree; a later iteration error ends the
        // walk of that tree without reporting it.
        for (auto it = std::filesystem::recursive_directory_iterator(top, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_regular_file()) {
                files[it->path().string()] = ReadFile(it->path().string());
            }
        }
    }
    return files;
}

std::string ErrorState() {
    char buf[128];
    const char *file = VLIBCErrorFileGet();
    // The code is printed as at least four hex digits, and a null source as "-"; snprintf cuts
    // output longer than the buffer.
    snprintf(buf, sizeof(buf), "0x%04X %s", VLIBCErrorGet(), file != nullptr ? file : "-");
    return buf;
}

std::string PlainJson(json_object *obj) {
    if (obj == nullptr) {
        return "null";
    }
    // The text belongs to the object, so it is copied into a std::string before json_object_put
    // drops the reference, which may free it.
    std::string text = json_object_to_json_string_ext(obj, JSON_C_TO_STRING_PLAIN);
    json_object_put(obj);
    return text;
}

}  // namespace testsupport
