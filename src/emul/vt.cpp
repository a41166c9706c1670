// The output interpreter: one byte at a time from the host, turned into
// window operations on the terminal window. Control bytes and the final
// bytes of control sequences are looked up in tables of small handlers, so
// every byte costs a table index and a call; nothing here allocates or waits.
#include "emul/vt.h"

#include "base/options.h"

#include <cstring>

#include "keys/wkeys.h"
#include "window/window.h"

VtState vt_state = {
    VT102, nullptr, WHITE, BLACK, -1, false, false, false, 1, 1, false,
    VtParse::NORMAL, {}, -2, 0, 0, 0,
    0, 0, ATTR_NORMAL, 0x70, {}, {}, 0, false, 8, nullptr, nullptr, VT_PC, 0, 0, 0,
};

namespace {

VtState &V = vt_state;

// Parameters are saturated here: larger values mean nothing to any function
// and would overflow an int after enough digits.
constexpr int PAR_MAX = 99999;

void reply(const char *s)
{
    if (V.output) V.output(s, 0);
}

void kbmode_changed()
{
    if (V.kbmode) V.kbmode(V.keypad_mode, V.cursor_mode);
}

inline unsigned char color_byte(int fg, int bg)
{
    return (unsigned char)(((fg & 15) << 4) | (bg & 15));
}

// Switching wrap off while the cursor waits past the last column would let the
// next character land outside the window: bring it back onto the last column.
void set_wrap(WIN *w, int on)
{
    w->wrap = (signed char)on;
    if (!on && w->cur_x >= w->width) wlocate(w, w->width - 1, w->cur_y);
}

void set_margins(int top, int bottom)
{
    WIN *w = V.window;
    V.top_margin = (short)top;
    V.bottom_margin = (short)bottom;
    w->scroll_top = w->top + top;
    w->scroll_bottom = w->top + bottom;
}

void whole_region()
{
    set_margins(0, V.window->height - 1);
}

inline int tabcol(int x)
{
    return x >= VT_TABCOLS ? VT_TABCOLS - 1 : x;
}

void tab_stops_init()
{
    std::memset(V.tabs, 0, sizeof V.tabs);
    for (int c = 8; c <= 152; c += 8) V.tabs[c >> 3] |= (unsigned char)(1u << (c & 7));
}

void save_cursor()
{
    WIN *w = V.window;
    V.save_x = w->cur_x;
    V.save_y = w->cur_y;
    V.save_attr = (unsigned char)w->attr;
    V.save_color = (unsigned char)w->color;
}

void restore_cursor()
{
    WIN *w = V.window;
    w->color = (signed char)V.save_color;
    w->attr = (signed char)V.save_attr;
    wlocate(w, V.save_x, V.save_y);
}

void do_tab()
{
    WIN *w = V.window;
    int x = w->cur_x + 1;
    while (x < VT_TABCOLS && !(V.tabs[x >> 3] & (1u << (x & 7)))) x++;
    if (x > w->width - 1) x = w->width - 1;
    wlocate(w, x, w->cur_y);
}

void do_index()
{
    WIN *w = V.window;
    if (w->cur_y == V.bottom_margin)
        wscroll(w, SCROLL_UP);
    else
        wlocate(w, w->cur_x, w->cur_y + 1);
}

void do_reverse_index()
{
    WIN *w = V.window;
    if (w->cur_y == V.top_margin)
        wscroll(w, SCROLL_DOWN);
    else if (w->cur_y > 0)
        wlocate(w, w->cur_x, w->cur_y - 1);
}

void do_reset()
{
    WIN *w = V.window;
    w->attr = ATTR_NORMAL;
    int wrap = V.emulation == VT102 ? 0 : 1;
    if (V.wrap_default != -1) wrap = V.wrap_default;
    set_wrap(w, wrap);
    V.insert_mode = false;
    V.newline_mode = false;
    vt_init(V.emulation, V.def_fg, V.def_bg, w->wrap);
    wlocate(w, 0, 0);
}

void alignment_fill()
{
    WIN *w = V.window;
    w->autoscroll = 0;
    w->direct = 0;
    for (int y = 0; y < w->height; y++) {
        wlocate(w, 0, y);
        for (int x = 0; x < w->width; x++) wputc(w, 'E');
    }
    wlocate(w, 0, 0);
    w->autoscroll = 1;
    wredraw(w, 1);
}

// ---- device control strings ----

void dcs_command()
{
    WIN *w = V.window;
    const char *t = V.dcs_text;
    if (std::strcmp(t, "cursor.on") == 0)
        wcursor(w, 1);
    else if (std::strcmp(t, "cursor.off") == 0)
        wcursor(w, 0);
    else if (std::strcmp(t, "linewrap.on") == 0) {
        set_wrap(w, 1);
        V.wrap_default = -1;
    } else if (std::strcmp(t, "linewrap.off") == 0) {
        set_wrap(w, 0);
        V.wrap_default = -1;
    }
}

void dcs_byte(int c)
{
    if (c == 27) {
        V.dcs_esc = true;
        return;
    }
    if (V.dcs_esc) {
        V.dcs_text[V.dcs_count] = 0;
        V.dcs_count = 0;
        V.dcs_esc = false;
        V.state = VtParse::NORMAL;
        if (c == '\\') dcs_command();
        return;
    }
    if (V.dcs_count < VT_DCSLEN) V.dcs_text[V.dcs_count++] = (char)c;
}

void dcs_start()
{
    V.dcs_count = 0;
    V.dcs_esc = false;
    V.dcs_text[0] = 0;
    V.state = VtParse::DCS;
}

// ---- control sequences ----

// Number of stored parameters; a sequence without any counts as one 0.
inline int nstored()
{
    if (V.npar < 0) return 1;
    return V.npar >= VT_NPAR ? VT_NPAR : V.npar + 1;
}

inline int count_n()
{
    return V.par[0] ? V.par[0] : 1;
}

void csi_cuu(WIN *w)
{
    int y = w->cur_y - count_n();
    if (y < 0) y = 0;
    if (y < V.top_margin) y = V.top_margin;
    wlocate(w, w->cur_x, y);
}

void csi_cud(WIN *w)
{
    int y = w->cur_y + count_n();
    if (y > w->height - 1) y = w->height - 1;
    if (y > V.bottom_margin) y = V.bottom_margin;
    wlocate(w, w->cur_x, y);
}

void csi_cuf(WIN *w)
{
    int x = w->cur_x + count_n();
    if (x > w->width - 1) x = w->width - 1;
    wlocate(w, x, w->cur_y);
}

void csi_cub(WIN *w)
{
    int x = w->cur_x - count_n();
    if (x < 0) x = 0;
    wlocate(w, x, w->cur_y);
}

void csi_cup(WIN *w)
{
    int row = V.par[0] ? V.par[0] : 1;
    int col = V.par[1] ? V.par[1] : 1;
    if (V.origin_mode) row += V.top_margin;
    wlocate(w, col - 1, row - 1);
}

// Erase in display; under ANSI the erased cells are plain white on black
// whatever the current rendition.
void csi_ed(WIN *w)
{
    int how = V.par[0];
    if (how < 0 || how > 2) return;
    signed char attr = w->attr, color = w->color;
    if (V.emulation == ANSI) {
        w->attr = ATTR_NORMAL;
        w->color = 0x70;
    }
    if (how == 0)
        wclreos(w);
    else if (how == 1)
        wclrbos(w);
    else
        winclr(w);
    w->attr = attr;
    w->color = color;
}

void csi_el(WIN *w)
{
    switch (V.par[0]) {
    case 0: wclreol(w); break;
    case 1: wclrbol(w); break;
    case 2: wclrel(w); break;
    default: break;
    }
}

// The counted operations stop once the window is exhausted: further rounds
// would only move blanks over blanks.
void csi_il(WIN *w)
{
    int n = count_n();
    if (n > w->height) n = w->height;
    winslines(w, n);
}

void csi_dl(WIN *w)
{
    int n = count_n();
    if (n > w->height) n = w->height;
    wdellines(w, n);
}

void csi_dch(WIN *w)
{
    int n = count_n();
    if (n > w->width) n = w->width;
    wdelchars(w, n);
}

void csi_ich(WIN *w)
{
    // On the last column an insert only blanks that column; inserting there
    // through the window would write the blank and advance, or even wrap.
    if (w->cur_x >= w->width - 1) {
        if (w->cur_x == w->width - 1) wclreol(w);
        return;
    }
    int n = count_n();
    if (n > w->width) n = w->width;
    winschars(w, n);
}

void csi_da(WIN *)
{
    reply(V.emulation == VT102 ? "\033[?1;2c" : "\033[?c");
}

void csi_tbc(WIN *w)
{
    if (V.par[0] == 0) {
        int x = tabcol(w->cur_x);
        V.tabs[x >> 3] &= (unsigned char)~(1u << (x & 7));
    } else if (V.par[0] == 3) {
        std::memset(V.tabs, 0, sizeof V.tabs);
    }
}

void ansi_modes(bool on)
{
    int n = V.npar < 0 ? 0 : nstored();
    for (int i = 0; i < n; i++) {
        if (V.par[i] == 4)
            V.insert_mode = on;
        else if (V.par[i] == 20)
            V.newline_mode = on;
    }
}

void csi_sm(WIN *) { ansi_modes(true); }
void csi_rm(WIN *) { ansi_modes(false); }

// The nearest of the eight colours to an RGB colour, as the normal (0-7)
// and bright (8-15) colours of the usual sixteen look; bright ones come back
// as 8-15.
int nearest_colour(int r, int g, int b)
{
    static constexpr unsigned char pal[16][3] = {
        {0, 0, 0},       {205, 0, 0},     {0, 205, 0},     {205, 205, 0},
        {0, 0, 238},     {205, 0, 205},   {0, 205, 205},   {229, 229, 229},
        {127, 127, 127}, {255, 0, 0},     {0, 255, 0},     {255, 255, 0},
        {92, 92, 255},   {255, 0, 255},   {0, 255, 255},   {255, 255, 255},
    };
    int best = 0;
    long bestd = -1;
    for (int i = 0; i < 16; i++) {
        long dr = r - pal[i][0], dg = g - pal[i][1], db = b - pal[i][2];
        long d = dr * dr + dg * dg + db * db;
        if (bestd < 0 || d < bestd) {
            best = i;
            bestd = d;
        }
    }
    return best;
}

// Entry n of the 256-colour palette as one of the sixteen (8-15 bright).
int palette_colour(int n)
{
    if (n < 16) return n;
    if (n < 232) {
        static constexpr unsigned char level[6] = {0, 95, 135, 175, 215, 255};
        n -= 16;
        return nearest_colour(level[n / 36], level[n / 6 % 6], level[n % 6]);
    }
    int v = 8 + 10 * (n - 232);
    return nearest_colour(v, v, v);
}

// The arguments of SGR 38 or 48 from parameter i on: "5;n" or "2;r;g;b",
// or the same joined by ':' (where "2" may be followed by an empty colour
// space). Returns the colour (8-15 bright) or -1, and sets *next to the
// first parameter after the arguments.
int extended_colour(int i, int n, int *next)
{
    int end = i + 1;
    if (end < n && (V.sub & (1u << end))) {
        // ':' form: the arguments are the parameters joined to this one.
        while (end < n && (V.sub & (1u << end))) end++;
        *next = end;
        int k = end - (i + 1);
        const int *a = V.par + i + 1;
        if (k >= 2 && a[0] == 5) return a[1] <= 255 ? palette_colour(a[1]) : -1;
        if (k >= 4 && a[0] == 2) {
            const int *rgb = a + k - 3;
            if (rgb[0] > 255 || rgb[1] > 255 || rgb[2] > 255) return -1;
            return nearest_colour(rgb[0], rgb[1], rgb[2]);
        }
        return -1;
    }
    if (end < n && V.par[end] == 5) {
        *next = end + 2 < n ? end + 2 : n;
        if (end + 1 < n && V.par[end + 1] <= 255) return palette_colour(V.par[end + 1]);
        return -1;
    }
    if (end < n && V.par[end] == 2) {
        *next = end + 4 < n ? end + 4 : n;
        const int *rgb = V.par + end + 1;
        if (end + 3 < n && rgb[0] <= 255 && rgb[1] <= 255 && rgb[2] <= 255)
            return nearest_colour(rgb[0], rgb[1], rgb[2]);
        return -1;
    }
    // No colour kind given: only the 38 or 48 itself is consumed.
    *next = end;
    return -1;
}

void csi_sgr(WIN *w)
{
    int attr = (unsigned char)w->attr;
    int fg = ((unsigned char)w->color >> 4) & 15;
    int bg = (unsigned char)w->color & 15;
    int n = nstored();
    for (int i = 0; i < n; i++) {
        int p = V.par[i];
        if (p >= 30 && p <= 37) {
            fg = p - 30;
        } else if (p >= 40 && p <= 47) {
            bg = p - 40;
        } else if (p >= 90 && p <= 97) {
            fg = p - 90;
            attr |= ATTR_BOLD;
        } else if (p >= 100 && p <= 107) {
            bg = p - 100;
        } else if (p == 38 || p == 48) {
            int next;
            int c = extended_colour(i, n, &next);
            i = next - 1;
            if (c < 0) continue;
            if (p == 48) {
                bg = c & 7;
            } else {
                fg = c & 7;
                if (c >= 8) attr |= ATTR_BOLD;
            }
        } else if (V.sub & (1u << i)) {
            // Arguments of a rendition given with ':' (an underline style,
            // say) are not renditions themselves.
            continue;
        } else {
            switch (p) {
            case 0: attr = ATTR_NORMAL; fg = V.def_fg; bg = V.def_bg; break;
            case 1: attr |= ATTR_BOLD; break;
            case 4: attr |= ATTR_UNDERLINE; break;
            case 5: attr |= ATTR_BLINK; break;
            case 7: attr |= ATTR_REVERSE; break;
            case 22: attr &= ~ATTR_BOLD; break;
            case 24: attr &= ~ATTR_UNDERLINE; break;
            case 25: attr &= ~ATTR_BLINK; break;
            case 27: attr &= ~ATTR_REVERSE; break;
            case 39: fg = V.def_fg; break;
            case 49: bg = V.def_bg; break;
            default: continue;
            }
        }
        w->color = (signed char)color_byte(fg, bg);
    }
    w->attr = (signed char)attr;
}

// Writes ESC, lead and the decimal v; returns the end.
char *put_dec(char *p, int v, char lead)
{
    if (lead == '[') *p++ = '\033';
    *p++ = lead;
    char digits[12];
    int n = 0;
    do digits[n++] = (char)('0' + v % 10); while ((v /= 10) > 0);
    while (n > 0) *p++ = digits[--n];
    return p;
}

void csi_dsr(WIN *w)
{
    if (V.par[0] == 5) {
        reply("\033[0n");
    } else if (V.par[0] == 6) {
        // A cursor waiting past the last column is reported on that column.
        int x = w->cur_x < w->width ? w->cur_x : w->width - 1;
        char buf[32];
        char *p = put_dec(buf, w->cur_y + 1, '[');
        p = put_dec(p, x + 1, ';');
        *p++ = 'R';
        *p = 0;
        reply(buf);
    }
}

void csi_stbm(WIN *w)
{
    int top = V.par[0] ? V.par[0] : 1;
    int bottom = V.par[1] ? V.par[1] : w->height;
    top--;
    bottom--;
    if (top < 0) top = 0;
    if (bottom < 0) bottom = 0;
    if (top > w->height - 1) top = w->height - 1;
    if (bottom > w->height - 1) bottom = w->height - 1;
    if (top >= bottom) {
        top = 0;
        bottom = w->height - 1;
    }
    set_margins(top, bottom);
    wlocate(w, 0, top);
}

void csi_scp(WIN *) { save_cursor(); }
void csi_rcp(WIN *) { restore_cursor(); }

void csi_decreqtparm(WIN *)
{
    reply(V.par[0] == 1 ? "\033[3;1;1;120;120;1;0x" : "\033[2;1;1;120;120;1;0x");
}

using CsiFn = void (*)(WIN *);

struct CsiTable {
    CsiFn fn[128];
    constexpr CsiTable() : fn{}
    {
        fn[(unsigned char)'A'] = csi_cuu;
        fn[(unsigned char)'B'] = csi_cud;
        fn[(unsigned char)'C'] = csi_cuf;
        fn[(unsigned char)'D'] = csi_cub;
        fn[(unsigned char)'H'] = csi_cup;
        fn[(unsigned char)'f'] = csi_cup;
        fn[(unsigned char)'J'] = csi_ed;
        fn[(unsigned char)'K'] = csi_el;
        fn[(unsigned char)'L'] = csi_il;
        fn[(unsigned char)'M'] = csi_dl;
        fn[(unsigned char)'P'] = csi_dch;
        fn[(unsigned char)'@'] = csi_ich;
        fn[(unsigned char)'c'] = csi_da;
        fn[(unsigned char)'g'] = csi_tbc;
        fn[(unsigned char)'h'] = csi_sm;
        fn[(unsigned char)'l'] = csi_rm;
        fn[(unsigned char)'m'] = csi_sgr;
        fn[(unsigned char)'n'] = csi_dsr;
        fn[(unsigned char)'r'] = csi_stbm;
        fn[(unsigned char)'s'] = csi_scp;
        fn[(unsigned char)'u'] = csi_rcp;
        fn[(unsigned char)'x'] = csi_decreqtparm;
    }
};
constexpr CsiTable csi_table;

inline void sequence_done()
{
    V.state = VtParse::NORMAL;
    V.npar = -2;
}

void csi_byte(int c)
{
    if (c >= '0' && c <= '9') {
        if (V.npar >= VT_NPAR) return;  // a ninth parameter or later
        if (V.npar < 0) V.npar = 0;
        int &p = V.par[V.npar];
        p = p * 10 + (c - '0');
        if (p > PAR_MAX) p = PAR_MAX;
        return;
    }
    if (c == ';') {
        if (V.npar >= 0 && V.npar < VT_NPAR) V.npar++;
        return;
    }
    // ':' joins the arguments of a rendition (38:5:208) to it; it never
    // ends the sequence. An empty argument counts as 0.
    if (c == ':') {
        if (V.npar < 0) V.npar = 0;
        if (V.npar < VT_NPAR) {
            V.npar++;
            if (V.npar < VT_NPAR) V.sub |= (unsigned char)(1u << V.npar);
        }
        return;
    }
    if (c == '?' && V.npar == -1) {
        V.state = VtParse::CSI_PRIVATE;
        return;
    }
    if (c < 128 && csi_table.fn[c]) csi_table.fn[c](V.window);
    sequence_done();
}

void private_mode(int mode, bool on)
{
    WIN *w = V.window;
    switch (mode) {
    case 1:
        V.cursor_mode = on ? 2 : 1;
        kbmode_changed();
        break;
    case 6:
        V.origin_mode = on;
        wlocate(w, 0, V.top_margin);
        break;
    case 7:
        set_wrap(w, on);
        break;
    case 25:
        wcursor(w, on);
        break;
    default:
        break;
    }
}

void private_byte(int c)
{
    if (c >= '0' && c <= '9') {
        if (V.npar < 0) V.npar = 0;
        int &p = V.par[0];
        p = p * 10 + (c - '0');
        if (p > PAR_MAX) p = PAR_MAX;
        return;
    }
    if (V.npar >= 0 && (c == 'h' || c == 'l')) private_mode(V.par[0], c == 'h');
    sequence_done();
}

void escape_byte(int c)
{
    WIN *w = V.window;
    V.state = VtParse::NORMAL;
    switch (c) {
    case '[': V.state = VtParse::CSI; break;
    case '(': V.state = VtParse::G0_SET; break;
    case ')': V.state = VtParse::G1_SET; break;
    case '#': V.state = VtParse::HASH; break;
    case 'P': dcs_start(); break;
    case 'D': do_index(); break;
    case 'M': do_reverse_index(); break;
    case 'E': wputs(w, "\r\n"); break;
    case '7':
    case 's': save_cursor(); break;
    case '8':
    case 'u': restore_cursor(); break;
    case '=': V.keypad_mode = 2; kbmode_changed(); break;
    case '>': V.keypad_mode = 1; kbmode_changed(); break;
    case 'Z': reply(V.emulation == VT102 ? "\033[?1;0c" : "\033[?c"); break;
    case 'c': do_reset(); break;
    case 'H': {
        int x = tabcol(w->cur_x);
        V.tabs[x >> 3] |= (unsigned char)(1u << (x & 7));
        break;
    }
    default: break;
    }
}

void normal_byte(int c)
{
    if (c >= 128 && c < 256 && V.charset == VT_CP437) c = cp437_unicode[c - 128];
    if (V.insert_mode)
        winsputc(V.window, c, 1);
    else
        wputc(V.window, c);
}

// ---- control bytes, acted on in every state ----

// Returns true when the byte was consumed.
using CtlFn = bool (*)(int);

bool ctl_enq(int)
{
    if (V.emulation != VT102) return false;
    reply(Version);
    return true;
}

bool ctl_wputc(int c)
{
    wputc(V.window, c);
    return true;
}

bool ctl_ht(int)
{
    do_tab();
    return true;
}

bool ctl_vt(int)
{
    WIN *w = V.window;
    if (w->cur_y > 0) wlocate(w, w->cur_x, w->cur_y - 1);
    return true;
}

bool ctl_ff(int)
{
    winclr(V.window);
    wlocate(V.window, 0, 0);
    return true;
}

bool ctl_ignore(int) { return true; }

bool ctl_cancel(int)
{
    V.state = VtParse::NORMAL;
    return true;
}

bool ctl_esc(int c)
{
    if (V.state == VtParse::DCS) {
        dcs_byte(c);
        return true;
    }
    V.state = VtParse::ESCAPE;
    return true;
}

bool ctl_csi(int)
{
    V.state = VtParse::CSI;
    return true;
}

struct CtlTable {
    CtlFn fn[256];
    constexpr CtlTable() : fn{}
    {
        fn[5] = ctl_enq;
        fn[7] = ctl_wputc;
        fn[8] = ctl_wputc;
        fn[9] = ctl_ht;
        fn[10] = ctl_wputc;
        fn[11] = ctl_vt;
        fn[12] = ctl_ff;
        fn[13] = ctl_wputc;
        fn[14] = ctl_ignore;
        fn[15] = ctl_ignore;
        fn[24] = ctl_cancel;
        fn[26] = ctl_cancel;
        fn[27] = ctl_esc;
        fn[155] = ctl_csi;
    }
};
constexpr CtlTable ctl_table;

}  // namespace

namespace {

void clear_pending_params()
{
    if (V.npar == -2) {
        V.npar = -1;
        V.sub = 0;
        std::memset(V.par, 0, sizeof V.par);
    }
}

// One character in the parser state in force: a byte, or a code point
// decoded from UTF-8 (which no state takes for a control).
void state_char(int c)
{
    switch (V.state) {
    case VtParse::NORMAL: normal_byte(c); break;
    case VtParse::ESCAPE: escape_byte(c); break;
    case VtParse::CSI: csi_byte(c); break;
    case VtParse::CSI_PRIVATE: private_byte(c); break;
    case VtParse::G0_SET:
    case VtParse::G1_SET: V.state = VtParse::NORMAL; break;
    case VtParse::HASH:
        V.state = VtParse::NORMAL;
        if (c == '8') alignment_fill();
        break;
    case VtParse::DCS: dcs_byte(c); break;
    }
}

constexpr char32_t REPLACEMENT = 0xFFFD;

void code_point(char32_t cp)
{
    clear_pending_params();
    state_char((int)cp);
}

// Byte c (128 or more, or one that cuts a sequence short) through the UTF-8
// decoder. Returns true when the byte was taken; false when it is to be
// handled as itself after a cut-short sequence was shown as U+FFFD.
bool utf8_byte(int c)
{
    if (V.utf_need > 0) {
        if ((c & 0xC0) == 0x80) {
            V.utf_cp = (V.utf_cp << 6) | (char32_t)(c & 0x3F);
            if (--V.utf_need > 0) return true;
            char32_t cp = V.utf_cp;
            // Overlong forms, surrogates and what lies past Unicode are
            // malformed; the C1 controls are no controls here, and would be
            // on the user's terminal.
            if (cp < V.utf_min || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF || cp < 0xA0) cp = REPLACEMENT;
            code_point(cp);
            return true;
        }
        V.utf_need = 0;
        code_point(REPLACEMENT);
        if (c < 0x80) return false;
    }
    if (c >= 0xC2 && c <= 0xDF) {
        V.utf_need = 1;
        V.utf_cp = (char32_t)(c & 0x1F);
        V.utf_min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        V.utf_need = 2;
        V.utf_cp = (char32_t)(c & 0x0F);
        V.utf_min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        V.utf_need = 3;
        V.utf_cp = (char32_t)(c & 0x07);
        V.utf_min = 0x10000;
    } else {
        // A continuation byte on its own, or a byte that starts no sequence.
        code_point(REPLACEMENT);
    }
    return true;
}

}  // namespace

void vt_out(int ch)
{
    int c = ch & 0xff;
    if (c == 0) return;
    if (!V.window) return;
    if (V.charset == VT_UTF8 && (c >= 0x80 || V.utf_need > 0) && utf8_byte(c)) return;
    clear_pending_params();
    if (CtlFn f = ctl_table.fn[c]; f && f(c)) return;
    state_char(c);
}

namespace {

// Complete UTF-8 characters of one cell each, and ASCII text among them,
// from p on go to the window as one run; what else comes (a control, a wide
// or combining character, a malformed or unfinished sequence) is left to
// vt_out. Returns where the run ended.
const unsigned char *utf8_run(const unsigned char *p, const unsigned char *end)
{
    char32_t run[256];
    int k = 0;
    while (p < end && k < 256) {
        unsigned c = *p;
        if (c >= 0x20 && c < 0x7F) {
            run[k++] = c;
            p++;
            continue;
        }
        int len;
        char32_t cp, min;
        if (c >= 0xC2 && c <= 0xDF)
            len = 2, cp = c & 0x1F, min = 0x80;
        else if (c >= 0xE0 && c <= 0xEF)
            len = 3, cp = c & 0x0F, min = 0x800;
        else if (c >= 0xF0 && c <= 0xF4)
            len = 4, cp = c & 0x07, min = 0x10000;
        else
            break;
        if (end - p < len) break;
        int i = 1;
        for (; i < len && (p[i] & 0xC0) == 0x80; i++) cp = (cp << 6) | (p[i] & 0x3F);
        if (i < len || cp < min || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF || cp < 0xA0) break;
        if (cp >= 0x300 && scr_width(cp) != 1) break;
        run[k++] = cp;
        p += len;
    }
    if (k > 0) wputrunu(V.window, run, k);
    return p;
}

}  // namespace

void vt_outs(const char *buf, int len)
{
    const unsigned char *p = (const unsigned char *)buf, *end = p + len;
    while (p < end) {
        // Text in the normal state goes to the window as a run: the same as
        // one vt_out per byte, at a fraction of the cost.
        if (V.state == VtParse::NORMAL && !V.insert_mode && V.window && V.utf_need == 0) {
            const unsigned char *q = p;
            if (V.charset == VT_PC)
                while (q < end && *q != 0 && !ctl_table.fn[*q]) q++;
            else
                while (q < end && *q >= 0x20 && *q < 0x7F) q++;
            if (q > p) {
                wputrun(V.window, p, (int)(q - p));
                p = q;
                continue;
            }
            if (V.charset == VT_UTF8 && *p >= 0x80) {
                q = utf8_run(p, end);
                if (q > p) {
                    p = q;
                    continue;
                }
            }
        }
        vt_out(*p++);
    }
}

// ---- set-up, modes and keys ----

void vt_install(vt_output_fn output, vt_kbmode_fn kbmode, WIN *win)
{
    V.output = output;
    V.kbmode = kbmode;
    V.window = win;
}

void vt_init(int emulation, int fg, int bg, int wrap)
{
    WIN *w = V.window;
    V.emulation = emulation;
    if (emulation == ANSI) {
        V.def_fg = WHITE;
        V.def_bg = BLACK;
    } else {
        V.def_fg = fg;
        V.def_bg = bg;
    }
    if (wrap >= 0) {
        V.wrap_default = wrap;
        if (w) set_wrap(w, wrap);
    }
    V.charset = start_opts.host_charset == OPT_CHARSET_UTF8    ? VT_UTF8
                : start_opts.host_charset == OPT_CHARSET_CP437 ? VT_CP437
                                                               : VT_PC;
    V.insert_mode = V.newline_mode = V.origin_mode = false;
    if (w) whole_region();
    V.keypad_mode = 1;
    V.cursor_mode = 1;
    V.local_echo = false;
    tab_stops_init();
    V.npar = -2;
    V.state = VtParse::NORMAL;
    if (V.kbmode) V.kbmode(1, 1);
    if (w) w->color = (signed char)color_byte(V.def_fg, V.def_bg);
}

void vt_pinit(WIN *win, int fg, int bg)
{
    V.window = win;
    if (fg >= 0) V.def_fg = fg;
    if (bg >= 0) V.def_bg = bg;
    if (!win) return;
    whole_region();
    win->color = (signed char)color_byte(V.def_fg, V.def_bg);
}

void vt_set(int erase_code, int local_echo)
{
    if (erase_code >= 0) V.erase_code = erase_code;
    if (local_echo >= 0) V.local_echo = local_echo != 0;
}

void vt_termout(const char *text, int len)
{
    if (V.local_echo) {
        for (int i = 0; len == 0 || i < len; i++) {
            unsigned char c = (unsigned char)text[i];
            if (c == 0) break;
            vt_out(c);
            if (c == '\r') vt_out('\n');
        }
        wflush();
    }
    if (V.output) V.output(text, len);
}

namespace {

struct VtKey {
    int code;
    const char *vt102;      // cursor-key mode 1
    const char *vt102_app;  // cursor-key mode 2
    const char *other;      // MINIX and ANSI
};

// Each string follows an ESC.
constexpr VtKey vt_keys[] = {
    {K_F1, "OP", "OP", "OP"},
    {K_F2, "OQ", "OQ", "OQ"},
    {K_F3, "OR", "OR", "OR"},
    {K_F4, "OS", "OS", "OS"},
    {K_F5, "[16~", "[16~", "OT"},
    {K_F6, "[17~", "[17~", "OU"},
    {K_F7, "[18~", "[18~", "OV"},
    {K_F8, "[19~", "[19~", "OW"},
    {K_F9, "[20~", "[20~", "OX"},
    {K_F10, "[21~", "[21~", "OY"},
    {K_F11, "[23~", "[23~", "OY"},
    {K_F12, "[24~", "[24~", "OY"},
    {K_HOME, "[1~", "[1~", "[H"},
    {K_PGUP, "[6~", "[6~", "[V"},
    {K_UP, "[A", "OA", "[A"},
    {K_LT, "[D", "OD", "[D"},
    {K_RT, "[C", "OC", "[C"},
    {K_DN, "[B", "OB", "[B"},
    {K_END, "[4~", "[4~", "[Y"},
    {K_PGDN, "[5~", "[5~", "[U"},
    {K_INS, "[2~", "[2~", "[@"},
    {K_DEL, "[3~", "[3~", "\177"},
    {0, nullptr, nullptr, nullptr},
};

}  // namespace

void vt_send(int key)
{
    if (key < 0) return;
    if (key < 256) {
        char buf[3] = {0, 0, 0};
        int n = 1;
        buf[0] = (char)(key == 8 ? V.erase_code : key);
        if (key == 13 && V.newline_mode) buf[n++] = '\n';
        vt_termout(buf, n);
        return;
    }
    for (const VtKey *k = vt_keys; k->code; k++) {
        if (k->code != key) continue;
        const char *s;
        if (V.emulation == VT102)
            s = V.cursor_mode == 1 ? k->vt102 : k->vt102_app;
        else
            s = k->other;
        vt_termout("\033", 1);
        vt_termout(s, (int)std::strlen(s));
        return;
    }
}
