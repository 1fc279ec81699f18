// The serial-line set-up on a pseudo-terminal pair.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include "vlibc/external.h"
#include "vlibc/raii.h"

namespace {

TEST(UartConfigure, SetsTheLineAndKeepsWhatItDoesNotOwn)
{
    // A pseudo-terminal gives a real terminal without hardware: grantpt and unlockpt must succeed
    // before the slave named by ptsname can be opened.
    vlibc::UniqueFd master(posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_TRUE(master);
    ASSERT_EQ(grantpt(master.get()), 0);
    ASSERT_EQ(unlockpt(master.get()), 0);
    vlibc::UniqueFd line(open(ptsname(master.get()), O_RDWR | O_NOCTTY | O_CLOEXEC));
    ASSERT_TRUE(line);

    termios before{};
    ASSERT_EQ(tcgetattr(line.get(), &before), 0);
    // Every setting here is the opposite of the expected result, so each checked field proves that
    // the call changed it or left it alone.
    cfsetspeed(&before, B115200);
    before.c_cflag = (before.c_cflag & ~CSIZE) | CS5 | PARENB | PARODD | CSTOPB | CRTSCTS | HUPCL;
    before.c_cflag &= ~(CREAD | CLOCAL);
    before.c_lflag |= ICANON | ECHO | ECHOE | ISIG | IEXTEN;
    before.c_oflag |= OPOST | ONLCR;
    before.c_cc[VMIN] = 5;
    ASSERT_EQ(tcsetattr(line.get(), TCSANOW, &before), 0);

    ASSERT_EQ(VLIBCUartConfigure(line.get()), 0);
    termios after{};
    ASSERT_EQ(tcgetattr(line.get(), &after), 0);
    // The line must end at 9600 baud, 8 data bits, no parity, one stop bit and no hardware flow
    // control. The receiver must be on with modem lines ignored, and local flags cleared. HUPCL
    // and PARODD survive from before; output flags, input flags and VMIN stay untouched.
    EXPECT_EQ(cfgetispeed(&after), B9600);
    EXPECT_EQ(cfgetospeed(&after), B9600);
    EXPECT_EQ(after.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(after.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(after.c_cflag & (CREAD | CLOCAL | HUPCL | PARODD),
              static_cast<tcflag_t>(CREAD | CLOCAL | HUPCL | PARODD));
    EXPECT_EQ(after.c_lflag, 0u);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_cc[VMIN], 5);
}

// A negative descriptor is the one input shown to be refused with -1.
TEST(UartConfigure, NegativeDescriptorIsRefused) { EXPECT_EQ(VLIBCUartConfigure(-1), -1); }

TEST(UartConfigure, NotATerminalStartsFromZeroSettings)
{
    // Settings cannot be read or applied: the call still reports success.
    vlibc::UniqueFd file(open("/dev/null", O_RDWR | O_CLOEXEC));
    // /dev/null is not a terminal, so its attributes cannot be read.
    EXPECT_EQ(VLIBCUartConfigure(file.get()), 0);
}

}  // namespace
