// Apart from the other helpers: the kernel's termios declarations clash
// with the C library's.
#include "support/linespeed2.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

long tst::termios2_speed(int fd)
{
    struct termios2 t {};
    return ioctl(fd, TCGETS2, &t) == 0 ? static_cast<long>(t.c_ospeed) : -1;
}
