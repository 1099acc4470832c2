// vexa-mkupdate: writes an update directory (VERSION, images, system archive, bundles and
// checksum list) for the demo, with the same builder that the tests use.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <exception>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "update_dir.h"

namespace {

// Builds a demo update directory from command-line flags through testsupport::UpdateDir, in a
// fixed order: VERSION lines, images, the system archive, the bundles, and last the checksum list.
// The list comes last so it can name the files made before it. getopt parses the options, and any
// bad option or a missing or extra DIR prints this usage and exits 2. Exceptions from the builder
// exit 1.
void Usage() {
    fputs(
        "usage: vexa-mkupdate [-V KEY=VALUE]... [-i NAME:SIZE]... [-s SIZE] [-b] [-c [-t]] DIR\n"
        "  -V  a line of VERSION (written when any is given)\n"
        "  -i  an image file of SIZE bytes\n"
        "  -s  hda1.tgz holding one file of SIZE bytes (prints the tar's size in KB)\n"
        "  -b  the bundles: packages/, indexdb.txz, vexahdpack_img.txz\n"
        "  -c  checksum.vexa with an entry for every file of DIR but the bundles\n"
        "  -t  end checksum.vexa with the closing line of totals\n",
        stderr);
}

// Decimal only; empty text or any trailing character fails.
bool ParseSize(const char *text, size_t *out) {
    char *end = nullptr;
    const unsigned long long v = strtoull(text, &end, 10);
    if (end == text || *end != '\0') {
        return false;
    }
    *out = static_cast<size_t>(v);
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<std::pair<std::string, std::string>> version;
    std::vector<std::pair<std::string, size_t>> images;
    size_t archiveSize = 0;
    bool archive = false;
    bool bundles = false;
    bool list = false;
    bool trailer = false;
    int opt;
    while ((opt = getopt(argc, argv, "V:i:s:bct")) != -1) {
        switch (opt) {
            case 'V': {
                const char *eq = strchr(optarg, '=');
                if (eq == nullptr) {
                    Usage();
                    return 2;
                }
                version.emplace_back(std::string(optarg, static_cast<size_t>(eq - optarg)),
                                     std::string(eq + 1));
                break;
            }
            case 'i': {
                // The last colon separates name from size, so a name may hold colons itself:
                // "a:b:4096" is image "a:b" of 4096 bytes.
                const char *colon = strrchr(optarg, ':');
                size_t size = 0;
                if (colon == nullptr || !ParseSize(colon + 1, &size)) {
                    Usage();
                    return 2;
                }
                images.emplace_back(std::string(optarg, static_cast<size_t>(colon - optarg)), size);
                break;
            }
            case 's':
                if (!ParseSize(optarg, &archiveSize)) {
                    Usage();
                    return 2;
                }
                archive = true;
                break;
            case 'b':
                bundles = true;
                break;
            case 'c':
                list = true;
                break;
            case 't':
                trailer = true;
                break;
            default:
                Usage();
                return 2;
        }
    }
    if (optind + 1 != argc) {
        Usage();
        return 2;
    }
    try {
        testsupport::UpdateDir dir(argv[optind]);
        if (!version.empty()) {
            dir.Version(version);
        }
        // Image seeds start at 1 and rise by one per image in argument order; the archive payload
        // always uses seed 99.
        uint32_t seed = 1;
        for (const auto &[name, size] : images) {
            dir.Image(name, size, seed++);
        }
        if (archive) {
            const size_t tar =
                dir.SystemArchive({{"hda1/payload.bin", testsupport::ImageBytes(archiveSize, 99)}});
            // Rounded up to whole KB: a 1025-byte tar prints 2 KB.
            printf("hda1.tgz unpacks to %zu KB\n", (tar + 1023) / 1024);
        }
        if (bundles) {
            dir.Bundles({{"Example.spk", "example package\n"}});
        }
        if (list) {
            // The list and bundle names are skipped even without -b; every other entry present in
            // DIR at this point gets a line, including files that were there before this run.
            static const char *const kSkipped[] = {"checksum.vexa", "packages", "indexdb.txz",
                                                   "vexahdpack_img.txz"};
            std::vector<std::pair<std::string, testsupport::EntryFault>> files;
            for (const auto &entry : std::filesystem::directory_iterator(dir.path())) {
                const std::string name = entry.path().filename().string();
                if (std::find_if(std::begin(kSkipped), std::end(kSkipped),
                                 [&](const char *s) { return name == s; }) == std::end(kSkipped)) {
                    files.emplace_back(name, testsupport::EntryFault::kNone);
                }
            }
            // Sorting by name keeps the list's order independent of directory iteration order.
            std::sort(files.begin(), files.end());
            // -t only matters together with -c; given alone it has no effect.
            dir.ChecksumList(files,
                             trailer ? testsupport::Trailer::kRight : testsupport::Trailer::kNone);
        }
    } catch (const std::exception &e) {
        fprintf(stderr, "vexa-mkupdate: %s\n", e.what());
        return 1;
    }
    return 0;
}
