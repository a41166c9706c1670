// The session's shared state and the core's hooks; see session.h.
#include "base/session.h"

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
} // namespace

CoreHooks core_hooks = {no_emul, nothing, nothing, no_name, nothing, no_close, nothing};
