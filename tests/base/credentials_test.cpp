// Credentials of a child: switches by entry, name and file owner, their messages, and programs
// started as the owner of their file.
#include <gtest/gtest.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "child_run.h"
#include "test_support.h"
#include "vlibc.h"

namespace {

// Used as both the user id and the primary group id, matching the vxowner lines of the password
// and group data below.
constexpr uid_t kOwner = 61010;    // vxowner, primary group 61010, also in group 61020
// No line of UserDatabase carries this id, so any lookup of it fails and the tests expect a logged
// getpwuid(61099) message.
constexpr uid_t kNoEntry = 61099;  // owns files but has no password-database entry

// The user database that the children see in place of the host's.
testsupport::ChildOptions UserDatabase() {
    // The syslog flag makes RunInChild collect the child's syslog lines, which Texts reads.
    testsupport::ChildOptions options;
    options.syslog = true;
    options.passwd =
        "root:x:0:0:root:/root:/bin/sh\n"
        "vxowner:x:61010:61010:test owner:/nonexistent:/bin/false\n";
    // vxextra lists vxowner as a member, so a full switch to vxowner is expected to show the
    // groups 61010 and 61020.
    options.group =
        "root:x:0:\n"
        "vxowner:x:61010:\n"
        "vxextra:x:61020:vxowner\n";
    return options;
}

// "ruid euid suid / rgid egid sgid / groups" of the calling process.
std::string Ids() {
    uid_t ru, eu, su;
    gid_t rg, eg, sg;
    getresuid(&ru, &eu, &su);
    getresgid(&rg, &eg, &sg);
    // The first getgroups call only counts the groups, and std::max turns a -1 failure into an
    // empty list; the second call may return fewer groups, so the vector is cut to what it filled.
    std::vector<gid_t> groups(static_cast<size_t>(std::max(getgroups(0, nullptr), 0)));
    groups.resize(static_cast<size_t>(
        std::max(getgroups(static_cast<int>(groups.size()), groups.data()), 0)));
    // Sorting makes the expected strings independent of the order the kernel reports groups in.
    std::sort(groups.begin(), groups.end());
    std::string text = std::to_string(ru) + " " + std::to_string(eu) + " " + std::to_string(su) +
                       " / " + std::to_string(rg) + " " + std::to_string(eg) + " " +
                       std::to_string(sg) + " /";
    // For groups {61020, 61010} the text ends in "/ 61010 61020"; with no groups it ends in a bare
    // "/".
    for (const gid_t g : groups) text += " " + std::to_string(g);
    return text;
}

// The lines of /proc/<pid>/status that show the ids, as a program printed them.
std::string IdLines(const std::string &status) {
    std::string lines;
    size_t pos = 0;
    // A final line without a line feed is still read, because a missing line feed is treated as
    // the end of the text.
    while (pos < status.size()) {
        size_t end = status.find('\n', pos);
        if (end == std::string::npos) end = status.size();
        const std::string line = status.substr(pos, end - pos);
        // rfind with position 0 only checks whether the line starts with the given text.
        if (line.rfind("Uid:", 0) == 0 || line.rfind("Gid:", 0) == 0) lines += line + "\n";
        pos = end + 1;
    }
    return lines;
}

std::vector<std::string> Texts(const testsupport::ChildResult &result) {
    std::vector<std::string> texts;
    for (const auto &line : result.syslog) {
        // Every collected message must be logged as LOG_AUTH | LOG_ERR; a mismatch fails the test
        // but the message is still returned.
        EXPECT_EQ(line.priority, LOG_AUTH | LOG_ERR) << line.message;
        texts.push_back(line.message);
    }
    return texts;
}

// Program files in a directory that the owner may enter: copies of cat with chosen owners.
class CredentialsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Root is needed to chown the copies to other users and to switch credentials in the
        // children.
        REQUIRE_ROOT();
        ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
        ownProgram_ = MakeProgram("own", kOwner, kOwner);
        // Group 1 is the case that switches only the effective ids and keeps the real and saved
        // ids at root.
        groupOneProgram_ = MakeProgram("group-one", kOwner, 1);
        orphanProgram_ = MakeProgram("orphan", kNoEntry, kNoEntry);
        link_ = dir_.file("link-to-own");
        ASSERT_EQ(symlink(ownProgram_.c_str(), link_.c_str()), 0);
        // lchown changes the link itself, so the link has an owner with no entry while its target
        // is owned by vxowner; whether the link is followed decides which owner is used.
        ASSERT_EQ(lchown(link_.c_str(), kNoEntry, kNoEntry), 0);
    }

    std::string MakeProgram(const std::string &name, uid_t uid, gid_t gid) {
        const std::string path = dir_.file(name);
        // EXPECT rather than ASSERT, since a fatal assertion cannot return from a function that
        // returns a value.
        EXPECT_EQ(testsupport::Shell("cp /bin/cat '" + path + "'"), 0);
        EXPECT_EQ(chown(path.c_str(), uid, gid), 0);
        EXPECT_EQ(chmod(path.c_str(), 0755), 0);
        return path;
    }

    testsupport::TempDir dir_;
    std::string ownProgram_, groupOneProgram_, orphanProgram_, link_;
};

// In the first two rows every id becomes the owner's. The group-one row keeps root as the real and
// saved ids and sets only the effective ids to 61010. Each row first prints the return value 1,
// then gets the owner's supplementary groups.
TEST_F(CredentialsTest, OwnerOfTheFileDecidesAndGroupOneKeepsRootReachable) {
    const struct {
        const std::string *path;
        const char *expected;
    } cases[] = {
        {&ownProgram_, "1 61010 61010 61010 / 61010 61010 61010 / 61010 61020\n"},
        {&link_, "1 61010 61010 61010 / 61010 61010 61010 / 61010 61020\n"},
        {&groupOneProgram_, "1 0 61010 0 / 0 61010 0 / 61010 61020\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(*c.path);
        // The switch happens in a child so the test process keeps its root credentials for the
        // next case.
        const testsupport::ChildResult result = testsupport::RunInChild(
            [&] {
                // With true the link is followed, so link_ gives the same ids as the program it
                // points to.
                const int switched = ApplyCredentialsByExecutable(*c.path, true);
                printf("%d %s\n", switched, Ids().c_str());
                return 0;
            },
            UserDatabase());
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, c.expected);
        EXPECT_TRUE(result.syslog.empty());
    }
}

// The trace: an effective-only switch returns 1; a root reset then gives back every id and root's
// group 0. A full switch by name also returns 1, after which every reset returns 0, logs one
// message and leaves the ids as they are.
TEST_F(CredentialsTest, ResetRegainsRootOnlyAfterAnEffectiveSwitch) {
    const testsupport::ChildResult result = testsupport::RunInChild(
        [&] {
            printf("%d\n", ApplyCredentialsByExecutable(groupOneProgram_.c_str(), true));
            // Only pw_name is filled in; every other field stays zero.
            struct passwd root = {};
            root.pw_name = const_cast<char *>("root");
            const int regained = ResetCredentials(root, false);
            printf("%d %s\n", regained, Ids().c_str());
            printf("%d\n", ApplyCredentialsByName(std::string("vxowner"), false));
            const int refused = ResetCredentialsByName("vxowner", false);
            printf("%d %s\n", refused, Ids().c_str());
            printf("%d\n", ResetCredentials(root, true));
            printf("%d\n", ResetCredentialsByExecutable(std::string(ownProgram_), true));
            return 0;
        },
        UserDatabase());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out,
              "1\n"
              "1 0 0 0 / 0 0 0 / 0\n"
              "1\n"
              "0 61010 61010 61010 / 61010 61010 61010 / 61010 61020\n"
              "0\n0\n");
    // The first reset succeeded and logged nothing, so only the three refused resets appear, in
    // call order.
    EXPECT_EQ(Texts(result), (std::vector<std::string>{
                                 "ERROR: You shall not pass by ResetCredentialsByName!",
                                 "ERROR: You shall not pass by ResetCredentials!",
                                 "ERROR: You shall not pass by ResetCredentialsByExecutable!",
                             }));
}

// The child starts with the test process's credentials, so comparing its Ids() with the parent's
// shows that none of the failed calls changed anything.
TEST_F(CredentialsTest, FailuresAreLoggedAndChangeNothing) {
    const std::string missing = dir_.file("missing");
    const testsupport::ChildResult result = testsupport::RunInChild(
        [&] {
            // The cast selects the C-string overload for the null pointer.
            printf("%d", ApplyCredentialsByExecutable(static_cast<const char *>(nullptr), true));
            printf("%d", ApplyCredentialsByExecutable(missing, true));
            printf("%d", ApplyCredentialsByExecutable(orphanProgram_, true));
            // Without following, the link's own owner 61099 is looked up, which fails like the
            // orphan program before it.
            printf("%d", ApplyCredentialsByExecutable(link_, false));
            printf("%d", ApplyCredentialsByName("nosuchuser", true));
            printf(" %s\n", Ids().c_str());
            return 0;
        },
        UserDatabase());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "00000 " + Ids() + "\n");
    EXPECT_EQ(Texts(result), (std::vector<std::string>{
                                 "ERROR: path shall NOT be NULL",
                                 "ERROR: stat(" + missing + ") [No such file or directory]",
                                 "ERROR: getpwuid(61099) [UID not found]",
                                 "ERROR: getpwuid(61099) [UID not found]",
                                 "ERROR: getpwnam(nosuchuser) [Name not found]",
                             }));
}

// Without root, ApplyCredentialsByName("vxowner", false) is expected to return 0 and log why
// initgroups failed.
TEST_F(CredentialsTest, WithoutRootTheGroupsCannotBeSet) {
    const testsupport::ChildResult result = testsupport::RunInChild(
        [&] {
            // The group ids are changed first, because after setresuid gives up root the process
            // may no longer change them.
            if (setresgid(kOwner, kOwner, kOwner) != 0 || setresuid(kOwner, kOwner, kOwner) != 0) {
                return 1;
            }
            printf("%d\n", ApplyCredentialsByName("vxowner", false));
            return 0;
        },
        UserDatabase());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "0\n");
    EXPECT_EQ(Texts(result), std::vector<std::string>{
                                 "ERROR: initgroups(vxowner, 61010) [Operation not permitted]"});
}

// Each program is a copy of cat printing /proc/self/status, so its output shows the ids it ran
// with. Every program is started once through popen and once through execl.
TEST_F(CredentialsTest, ProgramsStartAsTheOwnerOfTheirFile) {
    const testsupport::ChildResult result = testsupport::RunInChild(
        [&] {
            for (const std::string *program : {&ownProgram_, &groupOneProgram_, &orphanProgram_}) {
                FILE *stream = VLIBCProcPopen(program->c_str(), "rp", "/proc/self/status", nullptr);
                if (stream == nullptr) return 1;
                char buf[256];
                while (fgets(buf, sizeof(buf), stream) != nullptr) fputs(buf, stdout);
                printf("pclose %d\n", VLIBCProcPclose(stream));
                // Flushing first keeps the text already printed ahead of what the started program
                // writes to the same output.
                fflush(stdout);
                printf("execl %d\n", VLIBCProcExecl(program->c_str(), VLIBC_PROC_RUN_AS_OWNER,
                                                    "/proc/self/status", nullptr));
            }
            return 0;
        },
        UserDatabase());
    EXPECT_EQ(result.status, 0);
    // A switch for good; only the effective ids for group 1 (exec copies them into the saved
    // ids); no program at all when the owner is unknown.
    const std::string own = "Uid:\t61010\t61010\t61010\t61010\nGid:\t61010\t61010\t61010\t61010\n";
    const std::string groupOne = "Uid:\t0\t61010\t61010\t61010\nGid:\t0\t61010\t61010\t61010\n";
    // The two started own programs come first, then the two group-one programs; the orphan adds no
    // lines.
    EXPECT_EQ(IdLines(result.out), own + own + groupOne + groupOne);
    const std::string out = result.out;
    // Counts every occurrence; the search resumes one character after each match.
    const auto count = [&](const std::string &text) {
        size_t n = 0;
        for (size_t pos = out.find(text); pos != std::string::npos; pos = out.find(text, pos + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("pclose 0\n"), 2u);
    EXPECT_EQ(count("execl 0\n"), 2u);
    // 127 << 8 is the wait status of a process that exited with code 127; the orphan gives this
    // once from pclose and 255 from execl.
    EXPECT_EQ(count("pclose " + std::to_string(127 << 8) + "\n"), 1u);
    EXPECT_EQ(count("execl 255\n"), 1u);
    // Each of the two attempts to start the orphan logs its failed owner lookup.
    EXPECT_EQ(Texts(result), (std::vector<std::string>{"ERROR: getpwuid(61099) [UID not found]",
                                                       "ERROR: getpwuid(61099) [UID not found]"}));
}

}  // namespace
