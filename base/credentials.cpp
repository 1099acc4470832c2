// Switching a process to another user's credentials: by entry, by name or by a file's owner.
#include <errno.h>
#include <grp.h>
#include <string.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "vlibc.h"

namespace {

// Buffer size of the reentrant password-database lookups.
long LookupBufferSize() {
    // sysconf gives -1 when the system sets no limit; 16384 bytes are used then, so the lookup
    // always gets a positive size.
    const long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    return size == -1 ? 16384 : size;
}

// The system's text for an error number, in a zeroed buffer of the caller.
struct ErrorText {
    char buf[8192] = {};
    // This is the GNU strerror_r, which returns a pointer: the text may be in buf or in a static
    // string, so callers print the returned pointer, not buf.
    const char *operator()(int err) { return strerror_r(err, buf, sizeof(buf)); }
};

// A heap buffer for getpwnam_r/getpwuid_r; logs and stays empty when it cannot be had.
vlibc::MallocPtr<char> AllocLookupBuffer(long size) {
    vlibc::MallocPtr<char> buf(static_cast<char *>(malloc(static_cast<size_t>(size))));
    if (!buf) {
        ErrorText text;
        // errno is read at once, before any other call can change the value malloc left.
        syslog(LOG_AUTH | LOG_ERR, "ERROR: malloc(%ld) [%s]", size, text(errno));
    }
    return buf;
}

}  // namespace

// The user id plays no part; only a group id of exactly 1 gives 1.
int IsGroupIdOne(uid_t /*uid*/, gid_t gid) {
    return gid == 1 ? 1 : 0;
}

// Returns 1 or 0 instead of initgroups' 0 or -1, so callers can test it with !.
int InitGroupsLogged(const char *user, gid_t gid) {
    if (initgroups(user, gid) != 0) {
        ErrorText text;
        syslog(LOG_AUTH | LOG_ERR, "ERROR: initgroups(%s, %d) [%s]", user, static_cast<int>(gid),
               text(errno));
        return 0;
    }
    return 1;
}

int SetEffectiveIds(uid_t uid, gid_t gid) {
    // The group goes first: once the user id is not root any more, the group cannot change.
    if (getegid() != gid && setresgid(static_cast<gid_t>(-1), gid, static_cast<gid_t>(-1)) != 0) {
        return 0;
    }
    // With -1 for real and saved ids only the effective user changes; a saved id of 0 stays, which
    // is what lets the Reset functions regain root later.
    if (geteuid() != uid && setresuid(static_cast<uid_t>(-1), uid, static_cast<uid_t>(-1)) != 0) {
        return 0;
    }
    return 1;
}

int ApplyCredentials(struct passwd pw, bool effectiveOnly) {
    // Supplementary groups come first, while the process still has the privilege initgroups needs;
    // after the user switch below it would fail.
    if (!InitGroupsLogged(pw.pw_name, pw.pw_gid)) {
        return 0;
    }
    if (effectiveOnly) {
        return SetEffectiveIds(pw.pw_uid, pw.pw_gid);
    }
    // Real, effective and saved group ids all take the entry's group before the user ids change,
    // as a non-root user could no longer change them; afterwards root cannot be regained.
    if (setresgid(pw.pw_gid, pw.pw_gid, pw.pw_gid) != 0) {
        return 0;
    }
    return setresuid(pw.pw_uid, pw.pw_uid, pw.pw_uid) == 0 ? 1 : 0;
}

int ApplyCredentialsByName(const char *name, bool effectiveOnly) {
    const long size = LookupBufferSize();
    vlibc::MallocPtr<char> buf = AllocLookupBuffer(size);
    if (!buf) {
        return 0;
    }
    struct passwd entry;
    struct passwd *found = nullptr;
    // getpwnam_r returns 0 with found null when the name has no entry, and an error number (ERANGE
    // for a buffer too small) on failure; the log line tells the two apart.
    const int err = getpwnam_r(name, &entry, buf.get(), static_cast<size_t>(size), &found);
    if (found == nullptr) {
        ErrorText text;
        syslog(LOG_AUTH | LOG_ERR, "ERROR: getpwnam(%s) [%s]", name,
               err == 0 ? "Name not found" : text(err));
        return 0;
    }
    // The entry's strings live in buf, so they are used here, before buf is freed on return.
    return ApplyCredentials(entry, effectiveOnly);
}

int ApplyCredentialsByName(const std::string &name, bool effectiveOnly) {
    return ApplyCredentialsByName(name.c_str(), effectiveOnly);
}

int ApplyCredentialsByExecutable(const char *path, bool followLinks) {
    if (path == nullptr) {
        syslog(LOG_AUTH | LOG_ERR, "ERROR: path shall NOT be NULL");
        return 0;
    }
    struct stat st;
    // With lstat a symbolic link gives the link's own owner, not its target's.
    if ((followLinks ? stat(path, &st) : lstat(path, &st)) != 0) {
        ErrorText text;
        syslog(LOG_AUTH | LOG_ERR, "ERROR: stat(%s) [%s]", path, text(errno));
        return 0;
    }
    const long size = LookupBufferSize();
    vlibc::MallocPtr<char> buf = AllocLookupBuffer(size);
    if (!buf) {
        return 0;
    }
    struct passwd entry;
    struct passwd *found = nullptr;
    const int err = getpwuid_r(st.st_uid, &entry, buf.get(), static_cast<size_t>(size), &found);
    if (found == nullptr) {
        ErrorText text;
        syslog(LOG_AUTH | LOG_ERR, "ERROR: getpwuid(%d) [%s]", static_cast<int>(st.st_uid),
               err == 0 ? "UID not found" : text(err));
        return 0;
    }
    // A file owned by uid 1000 with group 1 yields only effective ids 1000 (root can be regained);
    // with any other group all three ids become 1000.
    return ApplyCredentials(entry, IsGroupIdOne(st.st_uid, st.st_gid) != 0);
}

int ApplyCredentialsByExecutable(const std::string &path, bool followLinks) {
    return ApplyCredentialsByExecutable(path.c_str(), followLinks);
}

int ResetCredentials(struct passwd pw, bool effectiveOnly) {
    // Root is regained first; when that fails nothing else is changed and the process keeps its
    // current ids.
    if (!SetEffectiveIds(0, 0)) {
        syslog(LOG_AUTH | LOG_ERR, "ERROR: You shall not pass by ResetCredentials!");
        return 0;
    }
    return ApplyCredentials(pw, effectiveOnly);
}

int ResetCredentialsByName(const char *name, bool effectiveOnly) {
    if (!SetEffectiveIds(0, 0)) {
        syslog(LOG_AUTH | LOG_ERR, "ERROR: You shall not pass by ResetCredentialsByName!");
        return 0;
    }
    return ApplyCredentialsByName(name, effectiveOnly);
}

int ResetCredentialsByName(const std::string &name, bool effectiveOnly) {
    return ResetCredentialsByName(name.c_str(), effectiveOnly);
}

int ResetCredentialsByExecutable(const char *path, bool followLinks) {
    if (!SetEffectiveIds(0, 0)) {
        syslog(LOG_AUTH | LOG_ERR, "ERROR: You shall not pass by ResetCredentialsByExecutable!");
        return 0;
    }
    return ApplyCredentialsByExecutable(path, followLinks);
}

int ResetCredentialsByExecutable(const std::string &path, bool followLinks) {
    return ResetCredentialsByExecutable(path.c_str(), followLinks);
}
