// Running test code against the service configuration directories of a private, empty tree.
#ifndef SERVICE_SANDBOX_H
#define SERVICE_SANDBOX_H

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "test_support.h"

struct json_object;

namespace testsupport {

// Where the layers of a service's configuration live.
inline const std::string kServiceBaseDir = "/usr/vexa/etc/vexaservice.d";
inline const std::string kServiceOverrideDir = "/usr/vexa/etc/vexaservice.override";
inline const std::string kServiceRuntimeDir = "/run/vexaservice/service";

// Path of the file of a layer (0 base, 1 override, 2 runtime) of service name.
std::string ServiceLayerPath(int layer, const std::string &name);
// Writes a layer file, creating its directory.
void WriteServiceLayer(int layer, const std::string &name, const std::string &content);

struct SandboxOutcome {
    bool ok = false;                 // set-up worked and fn returned normally
    std::string report;              // what fn returned, or why it failed
    std::vector<SyslogLine> syslog;  // syslog lines sent while fn ran, in order
};

// Runs fn in a child where "/usr/vexa" and "/run" start empty and writable (an overlay over /usr
// and a tmpfs on /run, both gone with the child) and syslog is collected. fn must not use gtest
// assertions: it describes what it saw and the caller checks that. Needs root.
SandboxOutcome RunWithServiceDirs(const std::function<std::string()> &fn);

// Every regular file under the service trees ("/usr/vexa", "/run/vexaservice") with its bytes.
std::map<std::string, std::string> ServiceTreeSnapshot();

// An object in json-c's plain form; "null" for none. Takes over the reference.
std::string PlainJson(json_object *obj);

// Code and source of the library's error state, e.g. "0x4000 servicecfg_validate".
std::string ErrorState();

// The messages of lines, with source line numbers made N (LineNumbersAsN), each prefixed with
// "ERR " when sent at LOG_ERR and with its priority number otherwise.
std::vector<std::string> Messages(const std::vector<SyslogLine> &lines);

}  // namespace testsupport

#endif  // SERVICE_SANDBOX_H
