// Builds update directories for the tests and the demo: VERSION, images, checksum list, bundles.
#ifndef UPDATE_DIR_H
#define UPDATE_DIR_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// size bytes of pseudo-random content, the same for the same seed.
std::string ImageBytes(size_t size, uint32_t seed);

// One line of a checksum list: the checksum tool's "-o 3" words for the file (run in the
// list's directory), then the sampled size plus offset and the sample's byte sum.
struct ChecksumEntry {
    std::string crc;
    long size = 0;
    std::string path;
    long offsetField = 0;
    long sum = 0;

    long Offset() const { return offsetField - size; }
    // The entry as the list holds it, newline included.
    std::string Line() const;
};

// How a list line departs from the file it describes.
enum class EntryFault { kNone, kWrongCrc, kWrongSize, kWrongSample, kMissingLine };
// Whether the list ends with a closing "#" line of totals, and whether its totals are right.
enum class Trailer { kNone, kRight, kWrong };

// The entry for dir/name, made with the checksum tool stand-in and the sampler (random offset).
ChecksumEntry MakeChecksumEntry(const std::string &dir, const std::string &name);
// The closing "#" line for these entries (totals of sizes, offset fields and sums).
std::string TrailerLine(const std::vector<ChecksumEntry> &entries);
// Writes dir/"checksum.vexa" from these entries, with the closing line as asked.
void WriteChecksumList(const std::string &dir, const std::vector<ChecksumEntry> &entries,
                       Trailer trailer = Trailer::kNone);

// An update directory at path (created when missing, never removed by this object). Every
// writer throws std::runtime_error when a file or a tool fails.
class UpdateDir {
  public:
    explicit UpdateDir(std::string path);

    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

    // "VERSION" with one key="value" line per pair, in the order given.
    UpdateDir &Version(const std::vector<std::pair<std::string, std::string>> &keys);
    // An image file with exactly this content, or of this size with seeded content.
    UpdateDir &Image(const std::string &name, const std::string &content);
    UpdateDir &Image(const std::string &name, size_t size, uint32_t seed);
    // "hda1.tgz": an xz-compressed tar of these files (name, content); returns the tar's size
    // in bytes, the space that decompressing it takes. A low xz preset (0 to 9) makes large
    // archives quickly.
    size_t SystemArchive(const std::vector<std::pair<std::string, std::string>> &files,
                         int xzPreset = 6);
    // The bundles: a "packages" directory with these files, and "indexdb.txz" and
    // "vexahdpack_img.txz", each an xz-compressed tar of one small file.
    UpdateDir &Bundles(const std::vector<std::pair<std::string, std::string>> &packages);
    // "checksum.vexa" with one entry per named file, each faulted as asked; returns the entries
    // as made (before any fault) for the tests to inspect.
    std::vector<ChecksumEntry> ChecksumList(
        const std::vector<std::pair<std::string, EntryFault>> &files,
        Trailer trailer = Trailer::kNone);

  private:
    std::string path_;
};

}  // namespace testsupport

#endif  // UPDATE_DIR_H
