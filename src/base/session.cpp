// The session's shared state and the core's hooks; see session.h.
#include "base/session.h"

#include <time.h>

WIN *us = nullptr;
WIN *st = nullptr;
int tempst = 0;
int terminal = 1;
int num_hist_lines = 256;
int bogus_dcd = 0;
int terminal_gone = 0;

namespace {
void no_emul(int, int) {}
void nothing() {}
void no_name(const char *) {}
void no_close(int) {}
void no_show(const char *, int) {}
} // namespace

CoreHooks core_hooks = {no_emul, nothing, nothing, no_name, nothing, no_close, nothing, no_show};

namespace {
// When the terminal must have taken everything; -1: not leaving.
long long leave_by = -1;

long long now_ms()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}
} // namespace

void leave_within(int ms)
{
    if (leave_by < 0)
        leave_by = now_ms() + ms;
}

int leave_ms_left()
{
    if (leave_by < 0)
        return -1;
    long long left = leave_by - now_ms();
    return left > 0 ? (int)left : 0;
}
