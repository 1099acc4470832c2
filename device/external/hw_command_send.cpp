// Hardware commands: a request to the hardware-control device, or bytes to the microcontroller on
// the second serial port.
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/ioctl.h>
#include <syslog.h>
#include <unistd.h>

#include <string_view>

#include "vexa.h"

namespace {

constexpr unsigned long kHWCommandRequest = 0xc0884b01;
static_assert(kHWCommandRequest == _IOWR('K', 1, VEXAHWCommandRequest));

struct SerialCommand {
    int code;
    std::string_view bytes;
    useconds_t pause;  // before the port is opened
};

constexpr SerialCommand kSerialCommands[] = {
    {0x4002, "4", 0},   {0x4003, "5", 0},       {0x5100, "B", 0},      {0x5101, "@", 0},
    {0x5102, "A", 0},   {0x5200, "8", 0},       {0x5201, ":", 0},      {0x5202, ";", 0},
    {0x5203, "7", 0},   {0x5204, "9", 0},       {0x5205, "LA1", 0},    {0x5206, "LA2", 0},
    {0x5207, "LA3", 0}, {0x5301, "3", 1200000}, {0x5302, "2", 600000}, {0x5400, "1", 0},
    {0x5500, "q", 0},   {0x5600, "p", 0},       {0x5700, "s", 0},      {0x5701, "r", 0},
    {0x5800, "u", 0},   {0x5801, "t", 0},
};

// The bytes and pause of a code; the families of 0x0800 and 0x0900 codes share one byte each,
// and every other code is a single NUL.
SerialCommand SerialCommandOf(int code) {
    for (const auto &command : kSerialCommands) {
        if (command.code == code) {
            return command;
        }
    }
    const int family = code & 0xff00;
    if (family == 0x0800 || family == 0x1000) {
        return {code, "8", 0};
    }
    if (family == 0x0900 || family == 0x1100) {
        return {code, ";", 0};
    }
    return {code, std::string_view("\0", 1), 0};
}

int SendSerial(int code) {
    const SerialCommand command = SerialCommandOf(code);
    if (command.pause != 0) {
        usleep(command.pause);
    }
    vlibc::Fd fd(open(VEXA_UART2_DEVICE, O_RDWR | O_NOCTTY));
    if (!fd) {
        char text[256];
        syslog(LOG_ERR, "open uart2 error, error=(%d)%s", errno,
               strerror_r(errno, text, sizeof(text)));
        return -1;
    }
    if (VLIBCTtySetRaw9600(fd.get()) != 0) {
        return -1;
    }
    if (VLIBCProcWrite(fd.get(), command.bytes.data(), command.bytes.size()) > 0) {
        return 0;
    }
    char text[256];
    syslog(LOG_ERR, "write to uart2 error, error=(%d)%s", errno,
           strerror_r(errno, text, sizeof(text)));
    return -1;
}

}  // namespace

int VEXAHWCommandSend(int code, int len, const char *data) {
    if (len != 0 && data == nullptr) {
        return -1;
    }
    if (len < 0) {
        return 0;
    }
    if (VLIBCConfSupportUart2()) {
        return SendSerial(code);
    }
    VEXAHWCommandRequest request;
    memset(&request, 0, sizeof(request));
    request.code = code;
    request.len = len;
    if (data != nullptr) {
        // Text up to len bytes, stopping at a NUL; the last byte stays 0.
        const size_t limit = static_cast<size_t>(len) < sizeof(request.data) - 1
                                 ? static_cast<size_t>(len)
                                 : sizeof(request.data) - 1;
        strncpy(request.data, data, limit);
    }
    vlibc::Fd fd(VEXABiosOpen());
    if (!fd) {
        return -1;
    }
    return ioctl(fd.get(), kHWCommandRequest, &request) < 0 ? -1 : 0;
}
