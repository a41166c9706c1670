#include "core/term.h"

int cursormode = 1;

int do_terminal() { return 'x'; }
void do_output(const char *, int) {}
void kb_handler(int, int) {}
const char *esc_key() { return "CTRL-A "; }
