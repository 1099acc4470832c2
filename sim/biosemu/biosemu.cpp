// Hardware-control device stand-in: serves "vexabios" through FUSE, answers the hardware-command,
// power-on-schedule and clock requests and logs each of them.
#define FUSE_USE_VERSION 35
#include <errno.h>
#include <fuse.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

constexpr char kUsage[] =
    "usage: biosemu [--log FILE] [--clock SECOND:MINUTE:HOUR] [--fail command|schedule|clock]...\n"
    "               [FUSE options] MOUNTDIR\n"
    "Serves MOUNTDIR/vexabios. Requests: hardware command 0xc0884b01 (136 bytes), power-on\n"
    "schedule 0xc1344b13 (308 bytes), clock read 0xc0074b05 (7 bytes, the first three set from\n"
    "--clock). Each request is logged as one line; a request named by --fail fails with EIO.\n";

// The requests Ioctl answers; any other number is logged as unknown and refused with ENOTTY.
constexpr unsigned kCommand = 0xc0884b01;
constexpr unsigned kSchedule = 0xc1344b13;
constexpr unsigned kClock = 0xc0074b05;
constexpr char kPath[] = "/vexabios";

// Hardware-command request, 136 bytes with no padding. data need not contain a zero byte, so it is
// read with strnlen.
struct Command {
    int32_t code;
    int32_t len;
    char data[128];
};
static_assert(sizeof(Command) == 136);

// Power-on schedule request. count is taken as sent and is only clamped for logging.
struct Schedule {
    int32_t count;
    int32_t enabled;
    uint8_t entries[100][3];  // minute, hour, weekday mask
};
static_assert(sizeof(Schedule) == 308);

// Options that main sets before mounting and each handler reads through the FUSE context. clock
// holds the three bytes given to --clock, in second, minute, hour order.
struct State {
    FILE *log = nullptr;
    uint8_t clock[3] = {0, 0, 0};
    bool failCommand = false;
    bool failSchedule = false;
    bool failClock = false;
};

// Returns the private_data passed to fuse_main and handed back by Init; it is called only from
// FUSE callbacks.
State *StateOf() {
    return static_cast<State *>(fuse_get_context()->private_data);
}

// Flushes after each line, so the log can be read while the mount is still up. Without --log
// nothing is written.
void Log(const std::string &line) {
    State *state = StateOf();
    if (state->log != nullptr) {
        fprintf(state->log, "%s\n", line.c_str());
        fflush(state->log);
    }
}

// True when every byte of [begin, end) is 0.
bool AllZero(const uint8_t *begin, const uint8_t *end) {
    for (const uint8_t *p = begin; p < end; ++p) {
        if (*p != 0) return false;
    }
    return true;
}

// Logs the code, len, the data up to its first zero byte (at most 128 bytes) and whether every
// byte after that text is zero. Example: "abc" followed by 125 zero bytes logs data=abc tail=zero.
// Returns -EIO under --fail command.
int HandleCommand(const Command &command) {
    char head[64];
    snprintf(head, sizeof(head), "command code=%#x len=%d data=", command.code, command.len);
    const size_t text = strnlen(command.data, sizeof(command.data));
    const auto *bytes = reinterpret_cast<const uint8_t *>(command.data);
    // "tail=zero": everything after the text is zero-filled, the last byte included.
    Log(std::string(head) + std::string(command.data, text) +
        (AllZero(bytes + text, bytes + sizeof(command.data)) ? " tail=zero" : " tail=set"));
    return StateOf()->failCommand ? -EIO : 0;
}

int HandleSchedule(const Schedule &schedule) {
    std::string line = "schedule count=" + std::to_string(schedule.count) +
                       " enabled=" + std::to_string(schedule.enabled) + " entries=";
    // Clamps count to 0..100 so the loop stays inside entries: count 300 shows 100 entries, and
    // count -1 shows none.
    const int shown = schedule.count < 0 ? 0 : schedule.count > 100 ? 100 : schedule.count;
    for (int i = 0; i < shown; ++i) {
        char entry[32];
        // Printed as hour:minute/mask, so entries[i][1] comes first: bytes {30, 7, 0x1f} print as
        // 07:30/0x1f.
        snprintf(entry, sizeof(entry), "%s%02u:%02u/%#04x", i == 0 ? "" : ",",
                 schedule.entries[i][1], schedule.entries[i][0], schedule.entries[i][2]);
        line += entry;
    }
    // When shown is 100 this points at the end of entries, AllZero gets an empty range, and the
    // log says rest=zero.
    const auto *rest = &schedule.entries[shown][0];
    line += AllZero(rest, &schedule.entries[0][0] + sizeof(schedule.entries)) ? " rest=zero"
                                                                              : " rest=set";
    Log(line);
    return StateOf()->failSchedule ? -EIO : 0;
}

// Only the root directory and the one request file exist; every other path gives ENOENT.
int GetAttr(const char *path, struct stat *st, struct fuse_file_info *) {
    memset(st, 0, sizeof(*st));
    if (strcmp(path, "/") == 0) {
        st->st_mode = S_IFDIR | 0755;
        st->st_nlink = 2;
        return 0;
    }
    if (strcmp(path, kPath) == 0) {
        // A regular file: a character device on a FUSE mount would open the host's own device.
        st->st_mode = S_IFREG | 0600;
        st->st_nlink = 1;
        return 0;
    }
    return -ENOENT;
}

int Open(const char *path, struct fuse_file_info *fi) {
    fi->direct_io = 1;
    return strcmp(path, kPath) == 0 ? 0 : -ENOENT;
}

// Serves only the request file, and only requests not made in 32-bit compat form. Each known
// request is logged before its result is returned.
int Ioctl(const char *path, unsigned int cmd, void *, struct fuse_file_info *, unsigned int flags,
          void *data) {
    if (strcmp(path, kPath) != 0 || (flags & FUSE_IOCTL_COMPAT) != 0) {
        return -ENOTTY;
    }
    switch (cmd) {
        case kCommand:
            return HandleCommand(*static_cast<const Command *>(data));
        case kSchedule:
            return HandleSchedule(*static_cast<const Schedule *>(data));
        // Logged before the failure check, so a failing clock read still appears in the log. The
        // reply is seven bytes: the three --clock bytes followed by four zeros.
        case kClock: {
            Log("clock");
            if (StateOf()->failClock) return -EIO;
            auto *record = static_cast<uint8_t *>(data);
            memset(record, 0, 7);
            memcpy(record, StateOf()->clock, 3);
            return 0;
        }
        default:
            char text[64];
            snprintf(text, sizeof(text), "unknown request %#x", cmd);
            Log(text);
            return -ENOTTY;
    }
}

// Zero timeouts stop the kernel from caching entries and attributes. The returned State becomes
// private_data for every later callback.
void *Init(struct fuse_conn_info *, struct fuse_config *cfg) {
    cfg->direct_io = 1;
    cfg->entry_timeout = 0;
    cfg->attr_timeout = 0;
    cfg->negative_timeout = 0;
    return fuse_get_context()->private_data;
}

// Exit status 2 for command-line errors, printed with the usage text.
int Fail(const std::string &message) {
    fprintf(stderr, "biosemu: %s\n%s", message.c_str(), kUsage);
    return 2;
}

}  // namespace

// Handles its own options and passes the rest to fuse_main. An option that needs a value but comes
// last falls through to the unknown-or-incomplete error.
int main(int argc, char **argv) {
    State state;
    std::vector<char *> fuseArgs = {argv[0]};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (arg == "--help" || arg == "-h") {
            fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--log" && hasValue) {
            state.log = fopen(argv[++i], "a");
            if (state.log == nullptr) return Fail("cannot open the log");
        } else if (arg == "--clock" && hasValue) {
            unsigned s = 0, m = 0, h = 0;
            // Order is second:minute:hour, each 0..255: "5:30:12" stores {5, 30, 12}.
            if (sscanf(argv[++i], "%u:%u:%u", &s, &m, &h) != 3 || s > 255 || m > 255 || h > 255) {
                return Fail("bad clock");
            }
            state.clock[0] = uint8_t(s);
            state.clock[1] = uint8_t(m);
            state.clock[2] = uint8_t(h);
        } else if (arg == "--fail" && hasValue) {
            const std::string what = argv[++i];
            if (what == "command") {
                state.failCommand = true;
            } else if (what == "schedule") {
                state.failSchedule = true;
            } else if (what == "clock") {
                state.failClock = true;
            } else {
                return Fail("bad --fail " + what);
            }
        } else if (arg.rfind("--", 0) == 0 && arg != "--") {
            return Fail("unknown or incomplete option " + arg);
        } else {
            fuseArgs.push_back(argv[i]);
        }
    }
    // Static, so the pointer stays valid for fuse_main. -s has FUSE serve one request at a time,
    // so State is used without locking.
    static char singleThread[] = "-s";
    fuseArgs.push_back(singleThread);
    struct fuse_operations ops = {};
    ops.init = Init;
    ops.getattr = GetAttr;
    ops.open = Open;
    ops.ioctl = Ioctl;
    return fuse_main(int(fuseArgs.size()), fuseArgs.data(), &ops, &state);
}
