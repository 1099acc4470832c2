// Raw 9600-baud set-up of a terminal, seen on a pseudo-terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include "vlibc.h"

namespace {

TEST(TtySetRaw9600, SetsSpeedEightBitsNoParityAndRawInput) {
    int master = -1;
    int slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    vlibc::Fd masterFd(master);
    vlibc::Fd slaveFd(slave);

    // Start from a cooked terminal with what the set-up must undo. A pseudo-terminal always
    // keeps 8 data bits, the receiver on and no parity, so only the other bits can show here.
    struct termios before;
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    cfsetispeed(&before, B38400);
    cfsetospeed(&before, B38400);
    before.c_cflag |= CSTOPB | CRTSCTS;
    before.c_cflag &= ~CLOCAL;
    before.c_lflag |= ICANON | ECHO | ISIG | IEXTEN;
    before.c_iflag = ICRNL | IXON;
    before.c_oflag = OPOST | ONLCR;
    before.c_cc[VMIN] = 3;
    before.c_cc[VINTR] = 0x05;
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &before), 0);
    ASSERT_EQ(tcgetattr(slave, &before), 0);
    ASSERT_EQ(before.c_cflag & (CSTOPB | CRTSCTS | CLOCAL),
              static_cast<tcflag_t>(CSTOPB | CRTSCTS));

    EXPECT_EQ(VLIBCTtySetRaw9600(slave), 0);

    struct termios after;
    ASSERT_EQ(tcgetattr(slave, &after), 0);
    EXPECT_EQ(cfgetispeed(&after), static_cast<speed_t>(B9600));
    EXPECT_EQ(cfgetospeed(&after), static_cast<speed_t>(B9600));
    EXPECT_EQ(after.c_cflag & (CSTOPB | CRTSCTS), 0u);
    EXPECT_NE(after.c_cflag & CLOCAL, 0u);
    EXPECT_EQ(after.c_lflag, 0u);
    // Input flags, output flags and control characters stay as they were.
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cc[VMIN], 3);
    EXPECT_EQ(after.c_cc[VINTR], 0x05);

    // Raw input: a byte written at the other end is readable without a line end or an echo.
    ASSERT_EQ(write(master, "x", 1), 1);
    struct termios raw = after;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &raw), 0);
    char c = 0;
    EXPECT_EQ(read(slave, &c, 1), 1);
    EXPECT_EQ(c, 'x');
}

TEST(TtySetRaw9600, NonTerminalStillGivesZeroAndNegativeDescriptorMinusOne) {
    vlibc::Fd devNull(open("/dev/null", O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(devNull);
    EXPECT_EQ(VLIBCTtySetRaw9600(devNull.get()), 0);
    EXPECT_EQ(VLIBCTtySetRaw9600(-1), -1);
}

}  // namespace
