/*
 * Routes commparms_maxspd to m_getmaxspd by default, through a replaceable function pointer.
 */
#include "config/commparms.h"

#include "serial/sysdep1.h"

int (*commparms_maxspd)() = m_getmaxspd;

void commparms(char *, char *, char *, int) {}
