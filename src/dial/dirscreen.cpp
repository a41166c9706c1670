#include "dial/dirscreen.h"

void dialdir() {}
void dialone(const char *) {}
int dial_entry(dialent *) { return -1; }
void edit_entry(dialent *) {}
