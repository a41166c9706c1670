#include "core/signals.h"

#include <cstdio>
#include <cstdlib>

void leave(const char *msg) { fputs(msg, stderr); exit(1); }
void sig_fatal(int) { leave("\n"); }
void sig_suspend(int) {}
void sig_winch(int) {}
void install_signals() {}
