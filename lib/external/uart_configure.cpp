#include <termios.h>

#include <cstring>

#include "vlibc/external.h"

int VLIBCUartConfigure(int fd)
{
    if (fd < 0) return -1;
    termios line;
    if (tcgetattr(fd, &line) != 0) std::memset(&line, 0, sizeof line);
    cfsetispeed(&line, B9600);
    cfsetospeed(&line, B9600);
    // 8N1 without hardware flow control, receiver on, modem lines ignored;
    // the other control bits stay.
    line.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    line.c_cflag |= CS8 | CREAD | CLOCAL;
    // No echo, no line editing, no signals. Input and output modes and the
    // control characters are left as they are.
    line.c_lflag = 0;
    tcsetattr(fd, TCSANOW, &line);
    return 0;
}
