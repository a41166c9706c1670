#include "window/dialogs.h"

int werror_wait_ms = 2000;

WIN *tell(const char *, ...) { return nullptr; }
void werror(const char *, ...) {}
int ask(const char *, const char *const *) { return -1; }
char *input(const char *, char *) { return nullptr; }
int wgets(WIN *, char *, int, int) { return -1; }
int wselect(int, int, const char *const *, void (*const *)(), const char *, int, int, int) { return -1; }
void wcurbar(WIN *, int, int) {}
