// Table-driven POSIX cksum CRC, sliced over 16 bytes per step so that large images go fast.
#include "posix_crc.h"

#include <array>

namespace cksum {
namespace {

constexpr uint32_t kPoly = 0x04C11DB7u;
constexpr int kSlices = 16;

using Tables = std::array<std::array<uint32_t, 256>, kSlices>;

// Table k holds the CRC register contribution of a byte followed by k zero bytes.
constexpr Tables MakeTables() {
    Tables t{};
    for (uint32_t b = 0; b < 256; ++b) {
        uint32_t r = b << 24;
        for (int bit = 0; bit < 8; ++bit) {
            r = (r & 0x80000000u) ? (r << 1) ^ kPoly : r << 1;
        }
        t[0][b] = r;
    }
    for (int k = 1; k < kSlices; ++k) {
        for (uint32_t b = 0; b < 256; ++b) {
            uint32_t prev = t[k - 1][b];
            t[k][b] = (prev << 8) ^ t[0][prev >> 24];
        }
    }
    return t;
}

constexpr Tables kTables = MakeTables();

inline uint32_t Step(uint32_t crc, unsigned char byte) {
    return (crc << 8) ^ kTables[0][(crc >> 24) ^ byte];
}

}  // namespace

uint32_t PosixCrcUpdate(uint32_t crc, const unsigned char *p, size_t len) {
    while (len >= kSlices) {
        // The register folds into the first four bytes; the other twelve only need the tables.
        uint32_t x = crc ^ ((uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) |
                            (uint32_t{p[2]} << 8) | uint32_t{p[3]});
        crc = kTables[15][x >> 24] ^ kTables[14][(x >> 16) & 0xFF] ^ kTables[13][(x >> 8) & 0xFF] ^
              kTables[12][x & 0xFF] ^ kTables[11][p[4]] ^ kTables[10][p[5]] ^ kTables[9][p[6]] ^
              kTables[8][p[7]] ^ kTables[7][p[8]] ^ kTables[6][p[9]] ^ kTables[5][p[10]] ^
              kTables[4][p[11]] ^ kTables[3][p[12]] ^ kTables[2][p[13]] ^ kTables[1][p[14]] ^
              kTables[0][p[15]];
        p += kSlices;
        len -= kSlices;
    }
    while (len-- > 0) {
        crc = Step(crc, *p++);
    }
    return crc;
}

uint32_t PosixCrcFinish(uint32_t crc, uint64_t length) {
    for (; length != 0; length >>= 8) {
        crc = Step(crc, static_cast<unsigned char>(length & 0xFF));
    }
    return ~crc;
}

}  // namespace cksum
