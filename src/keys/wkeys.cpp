#include "keys/wkeys.h"

#include <unistd.h>

int io_pending = 0;
int (*keys_console_probe)() = testconsole;

int testconsole() { return 0; }

int cread(char *c)
{
    return static_cast<int>(read(0, c, 1));
}

int getch()
{
    char c;
    if (cread(&c) <= 0) return -1;
    return static_cast<unsigned char>(c);
}
