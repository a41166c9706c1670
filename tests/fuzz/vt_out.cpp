// Random host bytes through the emulator on windows of several sizes. The
// first byte picks the screen and window, the second the emulation, the wrap
// mode and whether the host talks UTF-8; the rest goes to vt_out. After every byte the cursor must be inside
// the window and the margins in order; every so often, and at the end, the
// screen image must equal what libvterm renders from the bytes velotra wrote
// to its terminal.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "../unit/emul/vtfix.h"

namespace {

struct Shape {
    int cols, rows;      // screen
    int l, t, r, b;      // terminal window, or l < 0 for the whole screen
};

constexpr Shape shapes[] = {
    {80, 24, -1, 0, 0, 0},
    {40, 10, -1, 0, 0, 0},
    {20, 5, -1, 0, 0, 0},
    {170, 12, -1, 0, 0, 0},  // wider than the tab stops reach
    {5, 2, -1, 0, 0, 0},
    {40, 12, 3, 2, 30, 9},   // a window inside the screen: software scrolling
    {30, 8, 0, 1, 29, 6},    // full width, rows 1-6 only
    {80, 25, 0, 0, 79, 23},  // as in terminal mode: every row but the status line
};

[[noreturn]] void fail(const char *what, int at)
{
    std::fprintf(stderr, "vt_out: %s (after input byte %d)\n", what, at);
    std::abort();
}

void check_state(const WIN *w, int at)
{
    if (w->cur_x < 0 || w->cur_x > w->width || w->cur_y < 0 || w->cur_y >= w->height)
        fail("cursor outside the window", at);
    if (w->cur_x == w->width && !w->wrap) fail("cursor past the last column without wrap", at);
    if (vt_state.top_margin < 0 || vt_state.top_margin > vt_state.bottom_margin ||
        vt_state.bottom_margin >= w->height)
        fail("margins out of order", at);
    if (w->scroll_top != w->top + vt_state.top_margin || w->scroll_bottom != w->top + vt_state.bottom_margin)
        fail("window scroll region differs from the margins", at);
    if (vt_state.npar < -2 || vt_state.npar > VT_NPAR) fail("parameter index out of range", at);
    if (vt_state.dcs_count < 0 || vt_state.dcs_count > VT_DCSLEN) fail("device-control text overran", at);
}

void check_screen(vtfix::Term &t, int at)
{
    wflush();
#ifdef HAVE_VTERM
    int y = 0;
    if (!t.shows_image(&y)) {
        std::fprintf(stderr, "row %d\nshown: |%s|\nimage: |%s|\n", y, t.shown_row(y).c_str(),
                     t.image_row(y).c_str());
        fail("terminal and screen image differ", at);
    }
#else
    (void)t;
    (void)at;
#endif
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2) return 0;
    const Shape &s = shapes[data[0] % (sizeof shapes / sizeof shapes[0])];
    int emulation = 1 + data[1] % 3;
    int wrap = (data[1] >> 2) & 1;
    bool utf8 = (data[1] >> 3) & 1;
    vtfix::Term t;
    if (!t.open(s.cols, s.rows, emulation, WHITE, BLACK, wrap, s.l, s.t, s.r, s.b, utf8)) fail("set-up failed", 0);
    size_t n = size > 8192 ? 8192 : size;
    for (size_t i = 2; i < n; i++) {
        vt_out(data[i]);
        check_state(t.win, (int)i);
        if ((i & 63) == 0) {
            check_screen(t, (int)i);
            t.out.clear();
        }
    }
    check_screen(t, (int)n);
    return 0;
}
