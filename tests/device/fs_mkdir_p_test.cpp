// Directory path creation: prefixes, modes, owners, obstacles and the failure position.
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "test_support.h"
#include "vexa.h"

namespace {

using testsupport::TempDir;
using testsupport::WriteFile;

// The zero values remain when the path cannot be inspected.
struct DirInfo {
    bool isDir = false;
    mode_t mode = 0;
    uid_t uid = 0;
    gid_t gid = 0;
};

DirInfo Inspect(const std::string &path) {
    struct stat st;
    DirInfo info;
    // lstat does not follow a link, so a link reads as not a directory. The 07777 mask keeps the
    // permission bits together with setuid, setgid and sticky.
    if (lstat(path.c_str(), &st) == 0) {
        info = {S_ISDIR(st.st_mode), st.st_mode & 07777, st.st_uid, st.st_gid};
    }
    return info;
}

// Sets the umask for one test and puts the previous one back.
class ScopedUmask {
  public:
    // umask returns the mask it replaces, and the destructor puts that mask back.
    explicit ScopedUmask(mode_t mask) : old_(umask(mask)) {}
    ~ScopedUmask() { umask(old_); }

  private:
    mode_t old_;
};

TEST(FSMkdirP, CreatesEveryLevelWithExactModeAndOwner) {
    REQUIRE_ROOT();
    TempDir tmp;
    ScopedUmask mask(022);
    const std::string path = tmp.file("a/b/c");
    const char *failPos = nullptr;
    // The third argument is 1 only where a non-directory in the way may be replaced; 0 here. It is
    // followed by owner 1234:5678 and mode 0777.
    ASSERT_EQ(VEXAFSMkdirP(path.c_str(), &failPos, 0, 1234, 5678, 0777), 0);
    // On success failPos points at the path's terminating NUL.
    EXPECT_EQ(failPos, path.c_str() + path.size());
    for (const char *level : {"a", "a/b", "a/b/c"}) {
        const DirInfo info = Inspect(tmp.file(level));
        EXPECT_TRUE(info.isDir) << level;
        EXPECT_EQ(info.mode, 0777u) << level;  // the umask plays no part
        EXPECT_EQ(info.uid, 1234u) << level;
        EXPECT_EQ(info.gid, 5678u) << level;
    }
    // The caller's umask is back.
    EXPECT_EQ(umask(022), 022u);
}

TEST(FSMkdirP, DefaultModeFollowsUmaskAndNoOwnerKeepsCreator) {
    TempDir tmp;
    ScopedUmask mask(027);
    const std::string path = tmp.file("x/y");
    // With -1 for owner and mode, each level gets 0777 & ~027 = 0750 and the creator's owner. No
    // root is needed.
    ASSERT_EQ(VEXAFSMkdirP(path.c_str(), nullptr, 0, -1, -1, -1), 0);
    for (const char *level : {"x", "x/y"}) {
        const DirInfo info = Inspect(tmp.file(level));
        EXPECT_TRUE(info.isDir) << level;
        EXPECT_EQ(info.mode, 0750u) << level;
        EXPECT_EQ(info.uid, geteuid()) << level;
    }
    EXPECT_EQ(umask(027), 027u);
}

TEST(FSMkdirP, OneOwnerHalfTakesTheEffectiveIdAndExistingDirsKeepTheirs) {
    REQUIRE_ROOT();
    TempDir tmp;
    ASSERT_EQ(mkdir(tmp.file("old").c_str(), 0700), 0);
    ASSERT_EQ(chown(tmp.file("old").c_str(), 4321, 4321), 0);
    const std::string path = tmp.file("old/new");
    // Owner 0 with group -1: the group falls back to the effective group id.
    ASSERT_EQ(VEXAFSMkdirP(path.c_str(), nullptr, 0, 0, -1, 0755), 0);
    const DirInfo created = Inspect(path);
    EXPECT_EQ(created.uid, 0u);
    EXPECT_EQ(created.gid, getegid());
    EXPECT_EQ(created.mode, 0755u);
    // old existed already, so its owner 4321:4321 and mode 0700 are kept.
    const DirInfo existing = Inspect(tmp.file("old"));
    EXPECT_EQ(existing.uid, 4321u);
    EXPECT_EQ(existing.gid, 4321u);
    EXPECT_EQ(existing.mode, 0700u);
}

TEST(FSMkdirP, ExistingPathSucceedsAndChangesNothing) {
    TempDir tmp;
    ASSERT_EQ(mkdir(tmp.file("d").c_str(), 0701), 0);
    const DirInfo before = Inspect(tmp.file("d"));
    // Replacement is on and a different mode and owner are asked for, yet the existing directory
    // is left exactly as it was.
    ASSERT_EQ(VEXAFSMkdirP(tmp.file("d").c_str(), nullptr, 1, 0, 0, 0777), 0);
    const DirInfo after = Inspect(tmp.file("d"));
    EXPECT_EQ(after.mode, before.mode);
    EXPECT_EQ(after.uid, before.uid);
    EXPECT_EQ(after.gid, before.gid);
}

// Where failPos lands for paths whose shape matters: repeated and trailing slashes, the root.
TEST(FSMkdirP, FailPositionAfterSuccess) {
    TempDir tmp;
    struct Case {
        std::string path;
        size_t expectedPos;  // index into path
        const char *mustBeDir;
    };
    const std::string base = tmp.path();
    // For "/p//q" failPos lands on the NUL. With trailing slashes it stops on the last slash, at
    // index 2 of "/t/" and 3 of "/u//" after base. For "/" it is the NUL at index 1.
    const Case cases[] = {
        {base + "/p//q", base.size() + 5, "p/q"},
        {base + "/t/", base.size() + 2, "t"},
        {base + "/u//", base.size() + 3, "u"},
        {"/", 1, nullptr},
    };
    for (const Case &c : cases) {
        const char *failPos = nullptr;
        EXPECT_EQ(VEXAFSMkdirP(c.path.c_str(), &failPos, 0, -1, -1, 0755), 0) << c.path;
        EXPECT_EQ(failPos, c.path.c_str() + c.expectedPos) << c.path;
        if (c.mustBeDir != nullptr) {
            EXPECT_TRUE(Inspect(tmp.file(c.mustBeDir)).isDir) << c.path;
        }
    }
}

TEST(FSMkdirP, RelativePathIsCreatedUnderTheWorkingDirectory) {
    TempDir tmp;
    // getcwd with a null buffer allocates its result, which is freed below. The working directory
    // is restored before the checks.
    char *cwd = getcwd(nullptr, 0);
    ASSERT_NE(cwd, nullptr);
    ASSERT_EQ(chdir(tmp.path().c_str()), 0);
    const int result = VEXAFSMkdirP("r1//r2", nullptr, 0, -1, -1, 0700);
    EXPECT_EQ(chdir(cwd), 0);
    free(cwd);
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(Inspect(tmp.file("r1/r2")).isDir);
}

TEST(FSMkdirP, NonDirectoryInTheWayWithoutReplacement) {
    TempDir tmp;
    ASSERT_EQ(mkdir(tmp.file("a").c_str(), 0755), 0);
    WriteFile(tmp.file("a/b"), "file");
    struct Case {
        std::string path;
        uint32_t code;
        int err;
        size_t failIndex;
    };
    const std::string middle = tmp.file("a/b/c");
    const std::string last = tmp.file("a/b");
    // a/b is a file. Through it, "a/b/c" fails with ENOTDIR, with failPos on the slash at size -
    // 2. As the last component it fails with EEXIST, with failPos on the NUL, or on the trailing
    // slash of "a/b/".
    const Case cases[] = {
        // failPos at the '/' that ends "a/b", just before c.
        {middle, VLIBC_ERR_COMPONENT_NOT_DIR, ENOTDIR, middle.size() - 2},
        {last, VLIBC_ERR_EXISTS_NOT_DIR, EEXIST, last.size()},
        {last + "/", VLIBC_ERR_EXISTS_NOT_DIR, EEXIST, last.size()},
    };
    for (const Case &c : cases) {
        const char *failPos = nullptr;
        errno = 0;
        EXPECT_EQ(VEXAFSMkdirP(c.path.c_str(), &failPos, 0, -1, -1, 0755), -1) << c.path;
        EXPECT_EQ(errno, c.err) << c.path;
        EXPECT_EQ(VLIBCErrorGet(), c.code) << c.path;
        EXPECT_STREQ(VLIBCErrorFileGet(), "fs_mkdir_p");
        EXPECT_EQ(failPos, c.path.c_str() + c.failIndex) << c.path;
        // The file in the way is never changed when replacement is off.
        EXPECT_EQ(testsupport::ReadFile(tmp.file("a/b")), "file") << c.path;
    }
}

TEST(FSMkdirP, NonDirectoryInTheWayIsReplaced) {
    TempDir tmp;
    WriteFile(tmp.file("f"), "file");
    WriteFile(tmp.file("g"), "file");
    // With replacement on, the file f becomes a directory with the requested mode and c is made
    // inside it. g, the last component, is replaced the same way.
    ASSERT_EQ(VEXAFSMkdirP(tmp.file("f/c").c_str(), nullptr, 1, -1, -1, 0710), 0);
    EXPECT_TRUE(Inspect(tmp.file("f")).isDir);
    EXPECT_EQ(Inspect(tmp.file("f")).mode, 0710u);
    EXPECT_TRUE(Inspect(tmp.file("f/c")).isDir);
    ASSERT_EQ(VEXAFSMkdirP(tmp.file("g").c_str(), nullptr, 1, -1, -1, 0710), 0);
    EXPECT_TRUE(Inspect(tmp.file("g")).isDir);
}

TEST(FSMkdirP, FailedMkdirKeepsItsErrno) {
    TempDir tmp;
    // A dangling link: stat says missing, mkdir says EEXIST, and no directory appears.
    ASSERT_EQ(symlink("nowhere", tmp.file("link").c_str()), 0);
    const std::string path = tmp.file("link/sub");
    const char *failPos = nullptr;
    errno = 0;
    // failPos is at size - 4, the slash before "sub" that ends the component whose mkdir failed.
    // errno keeps mkdir's EEXIST and the code is VLIBC_ERR_MKDIR_FAILED.
    EXPECT_EQ(VEXAFSMkdirP(path.c_str(), &failPos, 0, -1, -1, 0755), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(VLIBCErrorGet(), VLIBC_ERR_MKDIR_FAILED);
    EXPECT_EQ(failPos, path.c_str() + path.size() - 4);
}

TEST(FSMkdirP, NullOrEmptyPathIsABadParameter) {
    for (const char *path : {static_cast<const char *>(nullptr), ""}) {
        // The error state is reset before each call so a stale code cannot satisfy the check.
        VLIBCErrorSet(0, nullptr, 0);
        EXPECT_EQ(VEXAFSMkdirP(path, nullptr, 0, -1, -1, -1), -1);
        EXPECT_EQ(VLIBCErrorGet(), VLIBC_ERR_BAD_PARAMETER);
    }
}

}  // namespace
