// Update directories for the tests and the demo, made with the checksum tool stand-in and xz.
#include "update_dir.h"

#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "vexa.h"
#include "vlibc.h"

namespace testsupport {
namespace {

std::string ToolPath() {
    return std::string(BUILD_BIN_DIR) + "/vexa-cksum";
}

void Fail(const std::string &what) {
    throw std::runtime_error("update dir: " + what);
}

// The stream is closed before the check, so an error while flushing on close also fails.
void WriteAll(const std::string &path, const std::string &content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    out.close();
    if (!out) {
        Fail("cannot write " + path);
    }
}

// Runs a shell command line and fails unless it exits with 0.
void Run(const std::string &command) {
    // Failing to start the shell, a signal or a non-zero exit all throw.
    const int raw = system(command.c_str());
    if (raw == -1 || !WIFEXITED(raw) || WEXITSTATUS(raw) != 0) {
        Fail("command failed: " + command);
    }
}

// Output of a shell command line that must exit with 0.
std::string Capture(const std::string &command) {
    // Only the command's stdout is captured; its stderr passes through to the test's.
    FILE *fp = popen(command.c_str(), "r");
    if (fp == nullptr) {
        Fail("cannot run " + command);
    }
    std::string out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, fp)) > 0) {
        out.append(buf, n);
    }
    // The exit status is checked only after all output is read, so a failing command throws even
    // when it printed words.
    const int raw = pclose(fp);
    if (raw == -1 || !WIFEXITED(raw) || WEXITSTATUS(raw) != 0) {
        Fail("command failed: " + command);
    }
    return out;
}

// A scratch directory for building archives, removed at scope exit.
class Scratch {
  public:
    // Unlike TempDir, it throws through Fail, and removal makes no chmod pass.
    Scratch() {
        char tmpl[] = "/tmp/vexa-updatedir-XXXXXX";
        if (mkdtemp(tmpl) == nullptr) {
            Fail("mkdtemp failed");
        }
        path_ = tmpl;
    }
    ~Scratch() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;
    const std::string &path() const { return path_; }

  private:
    std::string path_;
};

// Writes target as an xz-compressed tar of the files (name, content); returns the tar's size.
size_t WriteTarXz(const std::string &target,
                  const std::vector<std::pair<std::string, std::string>> &files, int preset = 6) {
    Scratch scratch;
    const std::string root = scratch.path() + "/root";
    std::filesystem::create_directories(root);
    // Files are laid out under root so that tar's "." stores them by their relative names.
    for (const auto &[name, content] : files) {
        const std::filesystem::path p = std::filesystem::path(root) / name;
        std::filesystem::create_directories(p.parent_path());
        WriteAll(p.string(), content);
    }
    const std::string tar = scratch.path() + "/archive.tar";
    Run("tar -C " + vlibc::ShellQuote(root) + " -cf " + vlibc::ShellQuote(tar) + " .");
    Run("xz -T1 -" + std::to_string(preset) + " -c " + vlibc::ShellQuote(tar) + " > " +
        vlibc::ShellQuote(target));
    // The size is that of the uncompressed tar, not of the xz file at target.
    return static_cast<size_t>(std::filesystem::file_size(tar));
}

std::string Bumped(const std::string &number) {
    // Adds one modulo 2^32, so the word always differs from the real CRC and stays a 32-bit
    // decimal; e.g. "41" gives "42" and "4294967295" gives "0"; stoul throws on a non-number.
    return std::to_string((std::stoul(number) + 1) & 0xFFFFFFFFul);
}

}  // namespace

std::string ImageBytes(size_t size, uint32_t seed) {
    std::string data(size, '\0');
    // The seed is mixed into a 32-bit state; each byte is the state's low 8 bits after three
    // shift-xor steps, so the same seed and size give the same bytes.
    uint32_t x = seed * 2654435761u + 1;
    for (char &c : data) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x & 0xFF);
    }
    return data;
}

std::string ChecksumEntry::Line() const {
    return crc + " " + std::to_string(size) + " " + path + " " + std::to_string(offsetField) + " " +
           std::to_string(sum) + "\n";
}

ChecksumEntry MakeChecksumEntry(const std::string &dir, const std::string &name) {
    const std::string full = dir + "/" + name;
    struct stat st;
    if (lstat(full.c_str(), &st) != 0) {
        Fail("cannot stat " + full);
    }
    ChecksumEntry e;
    e.path = name;
    // lstat describes a symlink itself, so its size is the length of the link text, not the
    // target's size.
    if (S_ISLNK(st.st_mode)) {
        // Links and devices are not read: their words are "0" and the link's length or 0.
        e.crc = "0";
        e.size = static_cast<long>(st.st_size);
    } else if (S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) {
        e.crc = "0";
    } else {
        // Run in the directory, so that the tool names the file relative to the list; "--"
        // keeps a name that begins with "-" the operand.
        const std::string out =
            Capture("cd " + vlibc::ShellQuote(dir) + " && " + vlibc::ShellQuote(ToolPath()) +
                    " -o 3 -- " + vlibc::ShellQuote(name));
        std::istringstream words(out);
        // Only the first three words are read, and the tool's own name for the file replaces name
        // in path.
        if (!(words >> e.crc >> e.size >> e.path)) {
            Fail("unexpected checksum tool output: " + out);
        }
    }
    int offset = -1;
    int sample = 0;
    int size = 0;
    // The sampler chooses the offset; the size it reports must match the one already in the entry,
    // 0 for devices.
    if (VEXAChecksumSampleGet(full.c_str(), &offset, &sample, &size) != 0) {
        Fail("cannot sample " + full);
    }
    if (size != e.size) {
        Fail("sampler and tool disagree on the size of " + full);
    }
    // E.g. size 4096 and offset 100 store 4196, and Offset() gives 100 back.
    e.offsetField = static_cast<long>(size) + offset;
    e.sum = sample;
    return e;
}

std::string TrailerLine(const std::vector<ChecksumEntry> &entries) {
    long sizes = 0;
    long offsets = 0;
    long sums = 0;
    for (const ChecksumEntry &e : entries) {
        sizes += e.size;
        offsets += e.offsetField;
        sums += e.sum;
    }
    return "# Vexacksum " + std::to_string(sizes) + " " + std::to_string(offsets) + " " +
           std::to_string(sums) + "\n";
}

void WriteChecksumList(const std::string &dir, const std::vector<ChecksumEntry> &entries,
                       Trailer trailer) {
    std::string text;
    for (const ChecksumEntry &e : entries) {
        text += e.Line();
    }
    if (trailer != Trailer::kNone) {
        // Only the copy used for the totals is changed, so kWrong leaves every entry line as given
        // and just makes the sums total one too high; with no entries the totals stay right.
        std::vector<ChecksumEntry> counted = entries;
        if (trailer == Trailer::kWrong && !counted.empty()) {
            counted.back().sum += 1;
        }
        text += TrailerLine(counted);
    }
    WriteAll(dir + "/checksum.vexa", text);
}

UpdateDir::UpdateDir(std::string path) : path_(std::move(path)) {
    std::error_code ec;
    // The error code turns a failure into Fail's std::runtime_error rather than std::filesystem's
    // exception.
    std::filesystem::create_directories(path_, ec);
    if (ec) {
        Fail("cannot create " + path_);
    }
}

UpdateDir &UpdateDir::Version(const std::vector<std::pair<std::string, std::string>> &keys) {
    std::string text;
    for (const auto &[key, value] : keys) {
        // Same line form as KeyValueText, but the pairs keep the caller's order and duplicate keys
        // are all written.
        text += key + "=\"" + value + "\"\n";
    }
    WriteAll(file("VERSION"), text);
    return *this;
}

UpdateDir &UpdateDir::Image(const std::string &name, const std::string &content) {
    WriteAll(file(name), content);
    return *this;
}

UpdateDir &UpdateDir::Image(const std::string &name, size_t size, uint32_t seed) {
    return Image(name, ImageBytes(size, seed));
}

size_t UpdateDir::SystemArchive(const std::vector<std::pair<std::string, std::string>> &files,
                                int xzPreset) {
    return WriteTarXz(file("hda1.tgz"), files, xzPreset);
}

UpdateDir &UpdateDir::Bundles(const std::vector<std::pair<std::string, std::string>> &packages) {
    std::filesystem::create_directories(file("packages"));
    for (const auto &[name, content] : packages) {
        WriteAll(file("packages/" + name), content);
    }
    WriteTarXz(file("indexdb.txz"), {{"indexdb/index", "index of the update\n"}});
    // The index and hdpack archives have fixed contents; the image inside uses seed 7.
    WriteTarXz(file("vexahdpack_img.txz"), {{"hdpack/image", ImageBytes(4096, 7)}});
    return *this;
}

std::vector<ChecksumEntry> UpdateDir::ChecksumList(
    const std::vector<std::pair<std::string, EntryFault>> &files, Trailer trailer) {
    std::vector<ChecksumEntry> made;
    std::vector<ChecksumEntry> written;
    for (const auto &[name, fault] : files) {
        // Every named file is stat'ed and sampled, even with kMissingLine, so a missing file
        // throws whatever its fault.
        ChecksumEntry e = MakeChecksumEntry(path_, name);
        made.push_back(e);
        switch (fault) {
            case EntryFault::kNone:
                break;
            case EntryFault::kWrongCrc:
                // Each fault changes one field of the copy in written; made keeps the true entry.
                e.crc = Bumped(e.crc);
                break;
            case EntryFault::kWrongSize:
                e.size += 1;
                break;
            case EntryFault::kWrongSample:
                e.sum += 1;
                break;
            // continue skips the push, so the line is absent from the list while made still holds
            // the entry.
            case EntryFault::kMissingLine:
                continue;
        }
        written.push_back(e);
    }
    // Totals are taken from the written, faulted entries, so with kRight a faulted size or sample
    // is also in the totals.
    WriteChecksumList(path_, written, trailer);
    return made;
}

}  // namespace testsupport
