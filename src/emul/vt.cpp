// Temporary stubs until the interpreter lands.
#include "emul/vt.h"

VtState vt_state = {};

void vt_install(vt_output_fn output, vt_kbmode_fn kbmode, WIN *win)
{
    vt_state.output = output;
    vt_state.kbmode = kbmode;
    vt_state.window = win;
}
void vt_init(int, int, int, int) {}
void vt_pinit(WIN *win, int, int) { vt_state.window = win; }
void vt_set(int, int) {}
void vt_termout(const char *, int) {}
void vt_send(int) {}
void vt_out(int) {}
