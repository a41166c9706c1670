#include "core/status.h"

int terminal = 1;
static time_t real_clock() { return time(nullptr); }
time_t (*status_clock)() = real_clock;

void init_emul(int, int) {}
void show_status() {}
void mode_status() {}
void time_status() {}
void curs_status() {}
void scriptname(const char *) {}
void updtime() {}
void timer_update() {}
void ret_csr() {}
