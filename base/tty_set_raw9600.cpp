// Setting up a serial port for the hardware-control commands: raw, 9600 baud, 8N1.
#include <string.h>
#include <termios.h>

#include "vlibc.h"

int VLIBCTtySetRaw9600(int fd) {
    if (fd < 0) {
        return -1;
    }
    struct termios attrs;
    if (tcgetattr(fd, &attrs) != 0) {
        memset(&attrs, 0, sizeof(attrs));
    }
    (void)cfsetispeed(&attrs, B9600);
    (void)cfsetospeed(&attrs, B9600);
    attrs.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS | CSIZE | CSTOPB | PARENB);
    attrs.c_cflag |= CS8 | CREAD | CLOCAL;
    attrs.c_lflag = 0;  // no canonical input, echo or signal characters
    // The result is not looked at: a descriptor that is no terminal is left as it is.
    (void)tcsetattr(fd, TCSANOW, &attrs);
    return 0;
}
