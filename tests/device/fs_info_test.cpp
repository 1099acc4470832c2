// Tests of mounted file-system records and mount-point listing, on mounts made in a private
// mount namespace.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <syslog.h>
#include <sys/stat.h>

#include <algorithm>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "private_mounts.h"
#include "child_run.h"
#include "test_support.h"
#include "vexa.h"

namespace {

using testsupport::RunInPrivateMounts;
using testsupport::TempDir;

// mkdir's result is ignored, so an existing directory, as for a stacked mount, is fine. source
// becomes the device name in the records, such as "second" or "volb".
void MountTmpfs(const std::string &source, const std::string &target, const std::string &options,
                unsigned long flags = 0) {
    (void)mkdir(target.c_str(), 0755);
    if (mount(source.c_str(), target.c_str(), "tmpfs", flags, options.c_str()) != 0) {
        throw std::runtime_error("mount " + target + " failed");
    }
}

// Insert and enum calls are given the address of list, so the destructor frees whatever list
// points to by then.
struct ListOwner {
    VLIBCStrList *list = VLIBCListAlloc(1024);
    ~ListOwner() { VLIBCListFree(list); }
};

// A missing record prints "none". Inode counts vary between systems, so only their consistency is
// printed: 1 when the total is positive and the free count does not exceed it.
std::string Describe(const FS_INFO *info) {
    if (info == nullptr) {
        return "none";
    }
    std::ostringstream out;
    out << info->szMountPoint << "|" << info->szDevice << "|avail=" << info->ullAvailBytes
        << "|total=" << info->ullTotalBytes << "|state=" << info->fsState
        << "|type=" << info->fsType
        << "|inodes=" << (info->ullTotalInodes > 0 && info->ullFreeInodes <= info->ullTotalInodes);
    return out.str();
}

TEST(FSInfo, RecordsFollowTheMountTable) {
    REQUIRE_ROOT();
    TempDir dir;
    const std::string a = dir.file("a"), b = dir.file("b"), c = dir.file("c"), d = dir.file("d");
    const auto outcome = RunInPrivateMounts([&] {
        MountTmpfs("vola", a, "size=1024k");
        MountTmpfs("volb", b, "size=512k", MS_RDONLY);
        MountTmpfs("first", c, "size=64k");
        MountTmpfs("second", c, "size=128k");  // stacked on the first
        MountTmpfs("under", d, "size=64k");
        // A type without a code on top: statfs of the mount point sees the top mount, so neither
        // entry gets a record.
        if (mount("proc", d.c_str(), "proc", 0, nullptr) != 0) {
            throw std::runtime_error("mount proc failed");
        }
        ListOwner owner;
        // Given against the mount table's order, so the search has to wrap around.
        for (const std::string &item : {dir.file("missing"), d, c, b, a, std::string("/proc")}) {
            VLIBCListInsert(&owner.list, item.c_str());
        }
        FS_INFO **slots = nullptr;
        // One slot is filled per list item, in list order, with null where no record is made. The
        // result counts matching mount-table entries, so the two mounts on c make it 4 while only
        // three slots are filled.
        const int made = FSInfoGetAll(owner.list, &slots);
        std::string report = "made=" + std::to_string(made);
        // Slots run parallel to the list, so the loop uses the list's count. Each slot is freed,
        // then the array.
        for (int i = 0; slots != nullptr && i < owner.list->count; ++i) {
            report += "\n" + Describe(slots[i]);
            VEXAFSInfoFree(slots[i]);
        }
        free(slots);
        return report;
    });
    // The missing path, d and /proc give "none". c reports only its top mount (131072 = 128k), and
    // b, mounted read only, shows state 2 where the others show 1.
    ASSERT_TRUE(outcome.exited) << outcome.report;
    // The stacked tmpfs mount point counts twice; proc has no type code.
    EXPECT_EQ("made=4\nnone\nnone\n" + c +
                  "|second|avail=131072|total=131072|state=1|type=1|inodes=1\n" + b +
                  "|volb|avail=524288|total=524288|state=2|type=1|inodes=1\n" + a +
                  "|vola|avail=1048576|total=1048576|state=1|type=1|inodes=1\nnone",
              outcome.report);
}

TEST(FSInfo, Ext4IsKnownByItsTypeNameAndExt2ByItsMagic) {
    REQUIRE_ROOT();
    TempDir dir;
    for (const std::string &kind : {std::string("ext4"), std::string("ext2")}) {
        // Each kind gets a 4 MiB image file, formatted quietly.
        ASSERT_EQ(
            0, testsupport::Shell("truncate -s 4M " + dir.file(kind + ".img") + " && mkfs." + kind +
                                  " -q -F " + dir.file(kind + ".img") + " >/dev/null 2>&1"));
    }
    const auto outcome = RunInPrivateMounts([&] {
        std::string report;
        for (const std::string &kind : {std::string("ext4"), std::string("ext2")}) {
            // A loop device that goes with the mount.
            (void)mkdir(dir.file(kind).c_str(), 0755);
            if (testsupport::Shell("mount -o loop -t " + kind + " " + dir.file(kind + ".img") +
                                   " " + dir.file(kind)) != 0) {
                throw std::runtime_error("mount " + kind + " failed");
            }
            FS_INFO *info = nullptr;
            // A path with one mount gives 1 and a record. The record is freed and the file system
            // unmounted before the next kind.
            const int made = VEXAFSInfoGet(dir.file(kind).c_str(), &info);
            report += kind + "=" + std::to_string(made) + ":" +
                      (info != nullptr ? std::to_string(info->fsType) : "none") + " ";
            VEXAFSInfoFree(info);
            (void)umount(dir.file(kind).c_str());
        }
        return report;
    });
    ASSERT_TRUE(outcome.exited) << outcome.report;
    // Both carry the magic 0xEF53; only the type name "ext4" gives code 2.
    EXPECT_EQ("ext4=1:2 ext2=1:1 ", outcome.report);
}

TEST(FSInfo, SingleMountPoint) {
    REQUIRE_ROOT();
    TempDir dir;
    const std::string c = dir.file("c");
    const auto outcome = RunInPrivateMounts([&] {
        std::string report;
        // info starts non-null so the test can see that an unmounted path sets it to null; the
        // result for that path is 0.
        FS_INFO *info = reinterpret_cast<FS_INFO *>(0x1);
        int result = VEXAFSInfoGet(c.c_str(), &info);
        report += "unmounted=" + std::to_string(result) + " " + Describe(info) + "\n";
        MountTmpfs("first", c, "size=64k");
        MountTmpfs("second", c, "size=128k");
        info = nullptr;
        // Two stacked mounts give 2 and a record of the top one, 128k.
        result = VEXAFSInfoGet(c.c_str(), &info);
        report += "stacked=" + std::to_string(result) + " " + Describe(info) + "\n";
        VEXAFSInfoFree(info);
        // Only the sentinel's address matters: a null path must return -1 without writing through
        // info.
        FS_INFO sentinel;
        info = &sentinel;
        result = VEXAFSInfoGet(nullptr, &info);
        report +=
            "null=" + std::to_string(result) + " " + (info == &sentinel ? "untouched" : "changed");
        return report;
    });
    ASSERT_TRUE(outcome.exited) << outcome.report;
    EXPECT_EQ("unmounted=0 none\nstacked=2 " + c +
                  "|second|avail=131072|total=131072|state=1|type=1|inodes=1\n" +
                  "null=-1 untouched",
              outcome.report);
    // A null result pointer is refused even outside the private mounts.
    EXPECT_EQ(-1, VEXAFSInfoGet("/", nullptr));
}

TEST(FSInfo, MountPointLongerThanItsRecordIsMeasuredWhole) {
    REQUIRE_ROOT();
    TempDir dir;
    // The record holds 255 characters of a mount point of 300; those 255 name a directory of the
    // file system below it.
    const std::string outer = dir.file(std::string(150 - dir.path().size() - 1, 'o'));
    const std::string inner = outer + "/" + std::string(299 - outer.size(), 'i');
    ASSERT_EQ(300u, inner.size());
    const auto outcome = RunInPrivateMounts([&] {
        MountTmpfs("outer", outer, "size=64k");
        (void)mkdir(inner.substr(0, 255).c_str(), 0755);
        MountTmpfs("inner", inner, "size=128k");
        FS_INFO *info = nullptr;
        const int result = VEXAFSInfoGet(inner.c_str(), &info);
        const std::string report = std::to_string(result) + " " + Describe(info);
        VEXAFSInfoFree(info);
        return report;
    });
    ASSERT_TRUE(outcome.exited) << outcome.report;
    // The record keeps only the first 255 characters of the mount point.
    EXPECT_EQ(
        "1 " + inner.substr(0, 255) + "|inner|avail=131072|total=131072|state=1|type=1|inodes=1",
        outcome.report);
}

TEST(FSInfo, EmptyAndMissingLists) {
    ListOwner owner;
    // slots starts non-null to show that each call writes it. An empty list gives 0 and an array
    // that must still be freed; a null list gives -1 and null slots; a null result pointer gives
    // -1.
    FS_INFO **slots = reinterpret_cast<FS_INFO **>(0x1);
    EXPECT_EQ(0, FSInfoGetAll(owner.list, &slots));
    EXPECT_NE(nullptr, slots);
    free(slots);
    slots = reinterpret_cast<FS_INFO **>(0x1);
    EXPECT_EQ(-1, FSInfoGetAll(nullptr, &slots));
    EXPECT_EQ(nullptr, slots);
    EXPECT_EQ(-1, FSInfoGetAll(owner.list, nullptr));
    // Freeing a null record is allowed.
    VEXAFSInfoFree(nullptr);
}

std::vector<std::string> Items(const VLIBCStrList *list) {
    std::vector<std::string> items;
    for (int i = 0; i < list->count; ++i) {
        items.emplace_back(VLIBCListGet(list, i));
    }
    return items;
}

TEST(FSPathEnum, FiltersByPrefixAndOptions) {
    REQUIRE_ROOT();
    TempDir dir;
    const std::string prefix = dir.file("vol");
    const auto outcome = RunInPrivateMounts([&] {
        MountTmpfs("x", prefix + "1", "size=64k");
        // vol2 is read only, vol1 carries two stacked mounts, and other lies outside the prefix.
        MountTmpfs("x", prefix + "2", "size=64k", MS_RDONLY);
        MountTmpfs("x", prefix + "1", "size=64k");  // listed twice
        MountTmpfs("x", dir.file("other"), "size=64k");
        std::string report;
        // The flags select read-write mounts, read-only mounts, both, 0 (which lists both as well)
        // and 4 (which lists nothing). Every call returns 0.
        for (const int32_t flags : std::vector<int32_t>{VEXA_FS_PATH_RW, VEXA_FS_PATH_RO,
                                                        VEXA_FS_PATH_RW | VEXA_FS_PATH_RO, 0, 4}) {
            ListOwner owner;
            const VEXAFSPathEnumFilter filter = {prefix.c_str(), flags};
            report += std::to_string(VEXAFSPathEnum(&filter, &owner.list)) + ":";
            for (const auto &item : Items(owner.list)) {
                // The temp directory's path is cut off so the report does not depend on where the
                // directory was made.
                report += " " + item.substr(dir.path().size());
            }
            report += "\n";
        }
        ListOwner all;
        (void)VEXAFSPathEnum(nullptr, &all.list);
        const auto items = Items(all.list);
        const auto has = [&](const std::string &path) {
            return std::find(items.begin(), items.end(), path) != items.end();
        };
        report += std::string("all:") + (has("/") ? " /" : "") + (has("/proc") ? " /proc" : "") +
                  (has(dir.file("other")) ? " other" : "");
        return report;
    });
    ASSERT_TRUE(outcome.exited) << outcome.report;
    // Mounts come in mount-table order, one per entry, so vol1 appears twice wherever read-write
    // mounts are listed.
    EXPECT_EQ(
        "0: /vol1 /vol1\n0: /vol2\n0: /vol1 /vol2 /vol1\n0: /vol1 /vol2 /vol1\n0:\nall: / /proc "
        "other",
        outcome.report);
}

TEST(FSPathEnum, RefusesAMissingList) {
    // A null list pointer and a pointer to a null list are both refused.
    EXPECT_EQ(-1, VEXAFSPathEnum(nullptr, nullptr));
    VLIBCStrList *none = nullptr;
    EXPECT_EQ(-1, VEXAFSPathEnum(nullptr, &none));
}

}  // namespace

namespace {

// The message with its first number (the source line) replaced by N.
std::string WithoutLine(const std::string &message) {
    // Only the first run of digits is replaced, so "fs_info_get:123 bad parameter" becomes
    // "fs_info_get:N bad parameter". A message without digits comes back unchanged.
    const size_t begin = message.find_first_of("0123456789");
    if (begin == std::string::npos) {
        return message;
    }
    const size_t end = message.find_first_not_of("0123456789", begin);
    return message.substr(0, begin) + "N" + (end == std::string::npos ? "" : message.substr(end));
}

TEST(VolumeFunctions, LogTheirRefusals) {
    REQUIRE_ROOT();
    testsupport::ChildOptions options;
    // The child's syslog messages are captured and returned in run.syslog.
    options.syslog = true;
    const auto run = testsupport::RunInChild(
        [] {
            VEXAVolumePathInfo info;
            (void)VEXAVolumePathParse("/volumes", &info);
            (void)VEXAVolumePathParse("/tmp", &info);
            (void)VEXAFSGetFSAvailSize(nullptr);
            (void)VEXAFSInfoGet(nullptr, nullptr);
            FS_INFO **slots = nullptr;
            (void)FSInfoGetAll(nullptr, &slots);
            (void)VEXAFSPathEnum(nullptr, nullptr);
            return 0;
        },
        options);
    ASSERT_EQ(0, run.status);
    std::vector<std::string> lines;
    for (const auto &line : run.syslog) {
        // LOG_PRIMASK drops the facility and leaves the level: 7 is LOG_DEBUG and 3 is LOG_ERR.
        lines.push_back(std::to_string(line.priority & LOG_PRIMASK) + " " +
                        WithoutLine(line.message));
    }
    // There is one line per refused call, in call order. Both volume paths are rejected at debug
    // level, and FSInfoGetAll logs under fs_info_get with its own wording.
    const std::vector<std::string> expected = {
        "7 volume_path_parse:N NOT supported volume path: /volumes",
        "7 volume_path_parse:N NOT supported volume path: /tmp",
        "3 fs_get_fs_avail_size(N)bad parameter",
        "3 fs_info_get:N bad parameter",
        "3 fs_info_get:N null input found in FSInfoGetAll()",
        "7 fs_path_enum:N bad parameter",
    };
    EXPECT_EQ(expected, lines);
}

}  // namespace
