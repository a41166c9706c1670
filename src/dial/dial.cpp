#include "dial/dial.h"

void (*dial_tone)(int, int) = nullptr;

int dial(dialent *) { return -1; }
int retry_wait(const char *, int) { return 0; }
void connect_alert() {}
