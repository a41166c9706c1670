#include "dial/modem.h"

int modem_pause_ms = 1000;

void mputs(const char *, int) {}
void modeminit() {}
void modemreset() {}
void hangup() {}
