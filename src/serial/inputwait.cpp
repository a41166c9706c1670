#include "serial/inputwait.h"

int check_io(int, int, int, char *buf, int *count)
{
    if (buf)
        buf[0] = 0;
    if (count)
        *count = 0;
    return 0;
}

int keyboard(int, int) { return 0; }
