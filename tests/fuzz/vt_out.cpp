// Random host bytes through the emulator on windows of several sizes. The
// first byte picks the screen and window, the second the emulation, the wrap
// mode and whether the host talks UTF-8; the rest goes to vt_out. After every byte the cursor must be inside
// the window and the margins in order; every so often, and at the end, the
// screen image must equal what libvterm renders from the bytes velotra wrote
// to its terminal.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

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
    if (vt_state.gl > 1 || (vt_state.single_shift != 0 && vt_state.single_shift != 2 && vt_state.single_shift != 3))
        fail("character set in use out of range", at);
    if (vt_state.gl_dec != (vt_state.gset[vt_state.gl] == VT_CS_DEC)) fail("line-drawing flag differs from the sets", at);
    if ((w->hist_off != 0) != vt_state.alt_screen) fail("history stopped outside the alternate screen", at);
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

#ifdef HAVE_VTERM
// Terminals do not all agree with the C library on the width of every
// character (newer emoji, unassigned code points, a few format characters);
// libvterm is one of them. Whether libvterm gives code point cp the width
// the screen driver does.
bool same_width(char32_t cp)
{
    static VTerm *probe = [] {
        VTerm *v = vterm_new(2, 8);
        vterm_set_utf8(v, 1);
        vterm_screen_reset(vterm_obtain_screen(v), 1);
        return v;
    }();
    int ours = scr_width(cp);
    if (ours == 0) return true;  // never sent
    std::string in = "\033[H" + tst::utf8_of(cp);
    vterm_input_write(probe, in.data(), in.size());
    VTermPos p;
    vterm_state_get_cursorpos(vterm_obtain_state(probe), &p);
    return p.col == ours;
}

// Whether every well-formed character of the input has the same width for
// libvterm as for the driver; otherwise the screens cannot be compared.
bool widths_agree(const uint8_t *d, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        int len = d[i] >= 0xF0 && d[i] <= 0xF4 ? 4 : d[i] >= 0xE0 && d[i] <= 0xEF ? 3 : d[i] >= 0xC2 && d[i] <= 0xDF ? 2 : 0;
        if (len == 0 || i + (size_t)len > n) continue;
        char32_t cp = d[i] & (0x7F >> len);
        int k = 1;
        for (; k < len && (d[i + k] & 0xC0) == 0x80; k++) cp = (cp << 6) | (d[i + k] & 0x3F);
        if (k == len && cp >= 0x300 && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF) && !same_width(cp))
            return false;
    }
    return true;
}
#endif

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2) return 0;
    const Shape &s = shapes[data[0] % (sizeof shapes / sizeof shapes[0])];
    int emulation = 1 + data[1] % 4;  // VT102, MINIX, ANSI, VT220
    int wrap = (data[1] >> 2) & 1;
    bool utf8 = (data[1] >> 3) & 1;
    vtfix::Term t;
    if (!t.open(s.cols, s.rows, emulation, WHITE, BLACK, wrap, s.l, s.t, s.r, s.b, utf8)) fail("set-up failed", 0);
    size_t n = size > 8192 ? 8192 : size;
    bool compare = true;
#ifdef HAVE_VTERM
    if (utf8) compare = widths_agree(data + 2, n - 2);
#endif
    for (size_t i = 2; i < n; i++) {
        vt_out(data[i]);
        check_state(t.win, (int)i);
        if ((i & 63) == 0) {
            if (compare) check_screen(t, (int)i);
            t.out.clear();
        }
    }
    if (compare) check_screen(t, (int)n);
    return 0;
}
