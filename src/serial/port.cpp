#include "serial/port.h"

#include "core/globals.h"

uid_t portuid;
gid_t portgid;
unsigned open_timeout = 2;

int open_term(int)
{
    return -1;
}

void get_alrm(int) {}
void lockfile_remove() {}
void port_giveback() {}
void port_close() {}
