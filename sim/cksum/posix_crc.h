// The POSIX cksum CRC (polynomial 0x04C11DB7, most significant bit first), computed incrementally.
#ifndef SIM_CKSUM_POSIX_CRC_H
#define SIM_CKSUM_POSIX_CRC_H

#include <stddef.h>
#include <stdint.h>

namespace cksum {

// Feeds data into a running CRC register (start with 0) and returns the new register.
uint32_t PosixCrcUpdate(uint32_t crc, const unsigned char *data, size_t len);
// Appends the length bytes (least significant first, as many as the length needs) and
// complements the register: the value that the POSIX cksum prints.
uint32_t PosixCrcFinish(uint32_t crc, uint64_t length);

}  // namespace cksum

#endif  // SIM_CKSUM_POSIX_CRC_H
