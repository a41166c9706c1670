// Setting and reading a line speed in bits per second through termios2;
// a unit of its own because the kernel's termios headers clash with libc's.
#include "serial/linespeed.h"

#include <asm/termbits.h>
#include <cerrno>
#include <sys/ioctl.h>

namespace {

int set_termios2(int fd, unsigned long bps)
{
#ifdef TCGETS2
    struct termios2 t;
    if (ioctl(fd, TCGETS2, &t) < 0)
        return -1;
    t.c_cflag &= ~CBAUD;
    t.c_cflag |= BOTHER;
    t.c_ospeed = static_cast<speed_t>(bps);
    // Input at the output speed: the input speed field is ignored unless
    // IBSHIFT says otherwise, which keeps the two in step.
    t.c_cflag &= ~(CBAUD << IBSHIFT);
    t.c_ispeed = static_cast<speed_t>(bps);
    return ioctl(fd, TCSETS2, &t);
#else
    (void)fd;
    (void)bps;
    errno = EINVAL;
    return -1;
#endif
}

long get_termios2(int fd)
{
#ifdef TCGETS2
    struct termios2 t;
    if (ioctl(fd, TCGETS2, &t) < 0)
        return -1;
    return static_cast<long>(t.c_ospeed);
#else
    (void)fd;
    return -1;
#endif
}

} // namespace

int (*line_speed_set)(int fd, unsigned long bps) = set_termios2;
long (*line_speed_get)(int fd) = get_termios2;
