// Chip image tool: writes a NOR flash image with its partitions and RedBoot FIS directory.
#include <stdio.h>
#include <stdlib.h>

#include <exception>
#include <fstream>
#include <sstream>
#include <string>

#include "flash_image.h"

namespace {

// Builds a chip layout from the command line, or takes the appliance layout, then writes the image
// with testsupport::WriteChipImage and prints the matching flashemu options. Bad numbers,
// unreadable data files and unknown options are thrown as exceptions, and main turns them into
// exit status 2 after printing the usage text.
constexpr char kUsage[] =
    "usage: mkflashimage OUTPUT [--chip-size N] [--erase-size N] [--directory NAME]\n"
    "                    --part NAME:OFFSET:SIZE[:DATAFILE[:DATALENGTH]] [--part ...]\n"
    "       mkflashimage OUTPUT --appliance\n"
    "Writes the chip image: each partition's data file from its start (the rest erased, 0xFF)\n"
    "and, in the directory partition (default \"FIS Directory\"), one FIS entry per partition\n"
    "followed by the end record. DATALENGTH defaults to the data file's size. --appliance writes\n"
    "the appliance's six-partition 8 MiB layout with patterned contents. Prints the flash\n"
    "emulator's --part options for the image, one file mtd0, mtd1 ... per partition.\n";

// Base 0 takes decimal, 0x hex and leading-0 octal. Trailing text or a value over 32 bits throws,
// and "-1" wraps above UINT32_MAX and throws too; stoull throws on its own for non-numbers.
uint32_t Number(const std::string &text) {
    size_t used = 0;
    const unsigned long long value = std::stoull(text, &used, 0);
    if (used != text.size() || value > UINT32_MAX) {
        throw std::invalid_argument("bad number " + text);
    }
    return uint32_t(value);
}

testsupport::FlashPart ParsePart(const std::string &text) {
    std::vector<std::string> fields;
    std::stringstream in(text);
    std::string field;
    // getline drops a trailing empty field, so "a:1:2:" yields three fields, while "a:1:2::8"
    // keeps the empty DATAFILE and sets a length without data.
    while (std::getline(in, field, ':')) {
        fields.push_back(field);
    }
    if (fields.size() < 3 || fields.size() > 5) {
        throw std::invalid_argument("bad partition " + text);
    }
    testsupport::FlashPart part;
    part.name = fields[0];
    part.offset = Number(fields[1]);
    part.size = Number(fields[2]);
    if (fields.size() >= 4 && !fields[3].empty()) {
        std::ifstream data(fields[3], std::ios::binary);
        if (!data) {
            throw std::invalid_argument("cannot read " + fields[3]);
        }
        std::ostringstream bytes;
        bytes << data.rdbuf();
        part.data = bytes.str();
    }
    if (fields.size() == 5) {
        part.dataLength = Number(fields[4]);
    }
    return part;
}

}  // namespace

int main(int argc, char **argv) {
    // A first argument starting with '-', such as --help, prints usage to stdout and exits 0; no
    // arguments at all is an error.
    if (argc < 2 || argv[1][0] == '-') {
        fputs(kUsage, argc < 2 ? stderr : stdout);
        return argc < 2 ? 2 : 0;
    }
    try {
        testsupport::FlashLayout layout;
        bool appliance = false;
        for (int i = 2; i < argc; ++i) {
            const std::string arg = argv[i];
            const bool hasValue = i + 1 < argc;
            if (arg == "--appliance") {
                appliance = true;
            } else if (arg == "--chip-size" && hasValue) {
                layout.chipSize = Number(argv[++i]);
            } else if (arg == "--erase-size" && hasValue) {
                layout.eraseSize = Number(argv[++i]);
            } else if (arg == "--directory" && hasValue) {
                layout.directory = argv[++i];
            } else if (arg == "--part" && hasValue) {
                layout.parts.push_back(ParsePart(argv[++i]));
            } else {
                throw std::invalid_argument("unknown or incomplete option " + arg);
            }
        }
        // The appliance layout replaces the whole parsed layout, so any --part, --chip-size or
        // --erase-size given with it is dropped.
        if (appliance) {
            layout = testsupport::ApplianceFlashLayout();
        }
        if (layout.parts.empty()) {
            throw std::invalid_argument("no partitions");
        }
        testsupport::WriteChipImage(argv[1], layout);
        // Files are named mtd0, mtd1 ... in layout order for flashemu, not after the layout's own
        // partition names.
        for (size_t i = 0; i < layout.parts.size(); ++i) {
            printf("%s--part mtd%zu:0x%x:0x%x", i == 0 ? "" : " ", i, layout.parts[i].offset,
                   layout.parts[i].size);
        }
        printf(" --erase-size 0x%x\n", layout.eraseSize);
    } catch (const std::exception &e) {
        fprintf(stderr, "mkflashimage: %s\n%s", e.what(), kUsage);
        return 2;
    }
    return 0;
}
