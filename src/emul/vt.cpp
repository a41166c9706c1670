// The output interpreter: one byte at a time from the host, turned into
// window operations on the terminal window. Control bytes and the final
// bytes of control sequences are looked up in tables of small handlers, so
// every byte costs a table index and a call; nothing here allocates or waits.
#include "emul/vt.h"

#include "base/options.h"

#include <cstring>

#include <cstdlib>

#include "keys/wkeys.h"
#include "window/window.h"

VtState vt_state = {
    VT102, nullptr, WHITE, BLACK, -1, false, false, false, 1, 1, false,
    VtParse::NORMAL, {}, -2, 0, 0, 0,
    0, 0, ATTR_NORMAL, 0x70, {}, {}, 0, false, 8, nullptr, nullptr, VT_PC, 0, 0, 0,
    0, 0, {}, 0, 0, false, 0, 0, false, false,
};

VtSavedScreen vt_main_screen = {};

namespace {

VtState &V = vt_state;

// Parameters are saturated here: larger values mean nothing to any function
// and would overflow an int after enough digits.
constexpr int PAR_MAX = 99999;

// The prefix of a control sequence that went wrong on the way: it is read
// to its end and dropped.
constexpr unsigned char CSI_SPOILT = 1;

// What a VT220 answers to DA and ESC Z: a level 2 terminal with colours.
constexpr const char *VT220_DA = "\033[?62;22c";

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

// ---- character sets ----

void charsets_changed()
{
    V.gl_dec = V.gset[V.gl] == VT_CS_DEC;
}

void charsets_init()
{
    std::memset(V.gset, VT_CS_ASCII, sizeof V.gset);
    V.gl = 0;
    V.single_shift = 0;
    charsets_changed();
}

// A designator's final byte: "0" the line-drawing set, "B" (and the
// British "A", whose one difference hosts do not rely on) ASCII. Sets not
// kept here leave the designation as it was.
void designate(int g, int c)
{
    // Intermediate bytes belong to designators of sets not kept here
    // (ESC ( % 5); the designator ends with the byte after them.
    if (c >= 0x20 && c <= 0x2F) return;
    V.state = VtParse::NORMAL;
    if (c == '0')
        V.gset[g] = VT_CS_DEC;
    else if (c == 'B' || c == 'A')
        V.gset[g] = VT_CS_ASCII;
    charsets_changed();
}

// The DEC special graphics, characters 0x5F-0x7E, as Unicode.
constexpr char16_t dec_unicode[32] = {
    0x00A0, 0x25C6, 0x2592, 0x2409, 0x240C, 0x240D, 0x240A, 0x00B0,
    0x00B1, 0x2424, 0x240B, 0x2518, 0x2510, 0x250C, 0x2514, 0x253C,
    0x23BA, 0x23BB, 0x2500, 0x23BC, 0x23BD, 0x251C, 0x2524, 0x2534,
    0x252C, 0x2502, 0x2264, 0x2265, 0x03C0, 0x2260, 0x00A3, 0x00B7,
};

// The same as characters of the PC set, for a screen that holds bytes: the
// driver shows them literally or as their look-alikes.
constexpr unsigned char dec_pc[32] = {
    0x20, 0x04, 0xB1, 0x09, 0x0C, 0x0D, 0x0A, 0xF8,
    0xF1, 0x0A, 0x0B, 0xD9, 0xBF, 0xDA, 0xC0, 0xC5,
    0xC4, 0xC4, 0xC4, 0xC4, 0xC4, 0xC3, 0xB4, 0xC1,
    0xC2, 0xB3, 0xF3, 0xF2, 0xE3, 0x23, 0x9C, 0xFA,
};

// Character c (0x5F-0x7E) of the line-drawing set as a cell value; *extra
// gets the attribute it needs beside the window's. A UTF-8 terminal gets the
// box-drawing characters themselves; otherwise the terminal's own
// line-drawing set where it has one, else the PC character (bytes) or its
// look-alike (code points).
int line_char(int c, int *extra)
{
    int i = c - 0x5F;
    *extra = 0;
    if (scr_unicode && scr_utf8term) return dec_unicode[i];
    if (scr_boxattr()) {
        *extra = ATTR_ALTCHAR;
        return scr_acschar(c);
    }
    unsigned char pc = dec_pc[i];
    // The control-picture characters have no PC form: a look-alike dot.
    if (pc < 0x20) pc = 0xFA;
    return scr_unicode ? pc_to_ascii[pc] : pc;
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

// ---- VT220 additions ----

// Puts character c into the window as text: through the line-drawing
// translation when the set in use (or a single shift) asks for it.
void put_char(int c)
{
    WIN *w = V.window;
    V.last_char = c;
    if (!V.gl_dec && !V.single_shift) {
        V.last_extra = 0;
        if (V.insert_mode)
            winsputc(w, c, 1);
        else
            wputc(w, c);
        return;
    }
    int extra = 0;
    int set = V.single_shift ? V.gset[V.single_shift] : V.gset[V.gl];
    V.single_shift = 0;
    if (set == VT_CS_DEC && c >= 0x5F && c <= 0x7E) c = line_char(c, &extra);
    V.last_char = c;
    V.last_extra = extra;
    signed char attr = w->attr;
    w->attr = (signed char)(attr | extra);
    if (V.insert_mode)
        winsputc(w, c, 1);
    else
        wputc(w, c);
    w->attr = attr;
}

// Erase characters: n cells from the cursor on, the cursor stays.
void csi_ech(WIN *w)
{
    // A cursor waiting past the last column erases from the last column.
    int x = w->cur_x;
    if (x >= w->width) w->cur_x = (short)(w->width - 1);
    wclrchars(w, count_n());
    w->cur_x = (short)x;
}

// Cursor to column n (CHA, HPA), to row n (VPA, counted from the top
// margin in origin mode, as cursor position counts it).
void csi_cha(WIN *w)
{
    wlocate(w, count_n() - 1, w->cur_y);
}

void csi_vpa(WIN *w)
{
    int row = count_n() - 1;
    if (V.origin_mode) row += V.top_margin;
    int x = w->cur_x < w->width ? w->cur_x : w->width - 1;
    wlocate(w, x, row);
}

// Next and previous line: n rows down or up as CUD and CUU go, to column 0.
void csi_cnl(WIN *w)
{
    csi_cud(w);
    wlocate(w, 0, w->cur_y);
}

void csi_cpl(WIN *w)
{
    csi_cuu(w);
    wlocate(w, 0, w->cur_y);
}

// Repeat the last character n times. The count is held to what a whole
// window takes: a host cannot make one sequence cost more than a screenful.
void csi_rep(WIN *w)
{
    if (!V.last_char) return;
    int n = count_n();
    int most = w->width * w->height;
    if (n > most) n = most;
    signed char attr = w->attr;
    w->attr = (signed char)(attr | V.last_extra);
    for (int i = 0; i < n; i++) {
        if (V.insert_mode)
            winsputc(w, V.last_char, 1);
        else
            wputc(w, V.last_char);
    }
    w->attr = attr;
}

// Scroll up and down: the region moves n rows, the cursor stays.
void scroll_region(WIN *w, int dir)
{
    int n = count_n();
    int rows = V.bottom_margin - V.top_margin + 1;
    if (n > rows) n = rows;
    int x = w->cur_x < w->width ? w->cur_x : w->width - 1, y = w->cur_y;
    for (int i = 0; i < n; i++) wscroll(w, dir);
    wlocate(w, x, y);
}

void csi_su(WIN *w) { scroll_region(w, SCROLL_UP); }
void csi_sd(WIN *w) { scroll_region(w, SCROLL_DOWN); }

// The alternate screen. Entering keeps the terminal window's cells aside and
// stops the window's history while the host draws on a cleared window;
// leaving puts the cells back. The history is neither fed nor cleared
// meanwhile, so what scrolled off the main screen is all still there.
void alt_enter()
{
    WIN *w = V.window;
    if (V.alt_screen) return;
    VtSavedScreen &m = vt_main_screen;
    int need = w->width * w->height;
    if (need > m.capacity) {
        CELL *c = (CELL *)std::realloc(m.cells, sizeof(CELL) * (size_t)need);
        if (!c) return;  // no room to keep the main screen: stay on it
        m.cells = c;
        m.capacity = need;
    }
    m.width = w->width;
    m.height = w->height;
    wgetcells(w, m.cells);
    V.alt_screen = true;
    w->hist_off = 1;
    int x = w->cur_x, y = w->cur_y;
    signed char attr = w->attr;
    w->attr = ATTR_NORMAL;
    winclr(w);
    w->attr = attr;
    wlocate(w, x < w->width ? x : w->width - 1, y);
}

void alt_leave()
{
    WIN *w = V.window;
    if (!V.alt_screen) return;
    V.alt_screen = false;
    w->hist_off = 0;
    int x = w->cur_x, y = w->cur_y;
    const VtSavedScreen &m = vt_main_screen;
    wputcells(w, m.cells, m.width, m.height);
    wlocate(w, x < w->width ? x : w->width - 1, y);
}

// Bracketed paste: the host wants pasted text marked, so the terminal is
// asked to mark it for us.
void set_paste(bool on)
{
    if (on != V.bracketed_paste) scr_paste(on);
    V.bracketed_paste = on;
}

// Soft reset (DECSTR): modes, margins, rendition, character sets and the
// saved cursor as after power-up; the screen and the cursor stay.
void csi_decstr(WIN *w)
{
    wcursor(w, 1);
    V.insert_mode = V.origin_mode = false;
    set_wrap(w, V.wrap_default >= 0 ? V.wrap_default : 1);
    whole_region();
    V.keypad_mode = 1;
    V.cursor_mode = 1;
    kbmode_changed();
    w->attr = ATTR_NORMAL;
    w->color = (signed char)color_byte(V.def_fg, V.def_bg);
    charsets_init();
    V.save_x = V.save_y = 0;
    V.save_attr = ATTR_NORMAL;
    V.save_color = 0x70;
    set_paste(false);
}

void csi_da220(WIN *)
{
    if (V.par[0] == 0) reply(VT220_DA);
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

// The VT220's: the same and what it adds or answers otherwise.
struct Csi220Table {
    CsiFn fn[128];
    constexpr Csi220Table() : fn{}
    {
        for (int i = 0; i < 128; i++) fn[i] = csi_table.fn[i];
        fn[(unsigned char)'X'] = csi_ech;
        fn[(unsigned char)'G'] = csi_cha;
        fn[(unsigned char)'`'] = csi_cha;
        fn[(unsigned char)'d'] = csi_vpa;
        fn[(unsigned char)'b'] = csi_rep;
        fn[(unsigned char)'S'] = csi_su;
        fn[(unsigned char)'T'] = csi_sd;
        fn[(unsigned char)'E'] = csi_cnl;
        fn[(unsigned char)'F'] = csi_cpl;
        fn[(unsigned char)'c'] = csi_da220;
    }
};
constexpr Csi220Table csi220_table;

inline void sequence_done()
{
    V.state = VtParse::NORMAL;
    V.npar = -2;
}

// ESC [ or 155: a new control sequence. Parameters already read stay (an
// interrupted sequence's parameter counts for the next one).
void csi_enter()
{
    V.state = VtParse::CSI;
    V.csi_prefix = 0;
    V.csi_inter = 0;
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
        if (V.emulation != VT220) break;
        if (mode == 47 || mode == 1047 || mode == 1049) {
            if (mode == 1049 && on) save_cursor();
            if (on)
                alt_enter();
            else
                alt_leave();
            if (mode == 1049 && !on) restore_cursor();
        } else if (mode == 2004) {
            set_paste(on);
        }
        break;
    }
}

// The final byte of a control sequence with a private prefix or an
// intermediate byte: DEC private modes and the soft reset; the rest is
// dropped.
void csi_other_final(int c)
{
    if (V.csi_prefix == '?' && V.csi_inter == 0 && (c == 'h' || c == 'l')) {
        int n = V.npar < 0 ? 0 : nstored();
        for (int i = 0; i < n; i++) private_mode(V.par[i], c == 'h');
    } else if (V.emulation == VT220 && V.csi_prefix == 0 && V.csi_inter == '!' && c == 'p') {
        csi_decstr(V.window);
    }
}

// A control sequence is read whole: parameter bytes (0x30-0x3F), then
// intermediate bytes (0x20-0x2F), then a final byte (0x40-0x7E), whatever
// the host meant by them; what is not understood has no effect and nothing
// of it is shown. Any other byte ends the sequence without effect.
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
    if (c >= 0x40 && c <= 0x7E) {
        if (!V.csi_prefix) {
            if (CsiFn f = (V.emulation == VT220 ? csi220_table.fn : csi_table.fn)[c]) f(V.window);
        } else {
            csi_other_final(c);
        }
        sequence_done();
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
    if (c >= '<' && c <= '?') {
        // A private sequence opens with one of these; anywhere else they
        // spoil the sequence.
        if (V.npar == -1 && V.csi_prefix == 0) {
            V.csi_prefix = (unsigned char)c;
            V.state = VtParse::CSI_PRIVATE;
        } else {
            V.csi_prefix = CSI_SPOILT;
        }
        return;
    }
    if (c >= 0x20 && c <= 0x2F) {
        V.csi_inter = (unsigned char)c;
        V.state = VtParse::CSI_INTER;
        return;
    }
    sequence_done();
}

// After an intermediate byte only more of them and the final byte belong
// to the sequence.
void csi_inter_byte(int c)
{
    if (c >= 0x20 && c <= 0x2F) {
        V.csi_inter = (unsigned char)c;
        return;
    }
    if (c >= 0x30 && c <= 0x3F) {
        V.csi_prefix = CSI_SPOILT;
        return;
    }
    if (c >= 0x40 && c <= 0x7E) csi_other_final(c);
    sequence_done();
}

// An escape sequence with intermediate bytes (ESC SP F, ESC % G): read to
// its final byte and dropped.
void esc_inter_byte(int c)
{
    if (c >= 0x20 && c <= 0x2F) return;
    V.state = VtParse::NORMAL;
}

// An operating-system command (ESC ] ... BEL or ESC \): window titles and
// colour queries, none of which a window here has. Its text is dropped.
void osc_byte(int c)
{
    if (c == 27) {
        V.dcs_esc = true;
        return;
    }
    if (V.dcs_esc || c == 7) {
        V.dcs_esc = false;
        V.state = VtParse::NORMAL;
    }
}

void escape_byte(int c)
{
    WIN *w = V.window;
    V.state = VtParse::NORMAL;
    switch (c) {
    case '[': csi_enter(); break;
    case '(': V.state = VtParse::G0_SET; break;
    case ')': V.state = VtParse::G1_SET; break;
    case '*': V.state = VtParse::G2_SET; break;
    case '+': V.state = VtParse::G3_SET; break;
    case 'N': V.single_shift = 2; break;
    case 'O': V.single_shift = 3; break;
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
    case 'Z':
        reply(V.emulation == VT220 ? VT220_DA : V.emulation == VT102 ? "\033[?1;0c" : "\033[?c");
        break;
    case 'c': do_reset(); break;
    case 'H': {
        int x = tabcol(w->cur_x);
        V.tabs[x >> 3] |= (unsigned char)(1u << (x & 7));
        break;
    }
    default:
        if (V.emulation == VT220) {
            if (c == ']') {
                V.dcs_esc = false;
                V.state = VtParse::OSC;
            } else if (c >= 0x20 && c <= 0x2F) {
                V.state = VtParse::ESC_INTER;
            }
        }
        break;
    }
}

void normal_byte(int c)
{
    if (c >= 128 && c < 256 && V.charset == VT_CP437) c = cp437_unicode[c - 128];
    put_char(c);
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

// SO and SI: G1 or G0 becomes the set in use.
bool ctl_shift(int c)
{
    V.gl = c == 14 ? 1 : 0;
    charsets_changed();
    return true;
}

// BEL ends an operating-system command without ringing.
bool ctl_bel(int c)
{
    if (V.state == VtParse::OSC) {
        osc_byte(c);
        return true;
    }
    return ctl_wputc(c);
}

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
    if (V.state == VtParse::OSC) {
        osc_byte(c);
        return true;
    }
    V.state = VtParse::ESCAPE;
    return true;
}

bool ctl_csi(int)
{
    csi_enter();
    return true;
}

struct CtlTable {
    CtlFn fn[256];
    constexpr CtlTable() : fn{}
    {
        fn[5] = ctl_enq;
        fn[7] = ctl_bel;
        fn[8] = ctl_wputc;
        fn[9] = ctl_ht;
        fn[10] = ctl_wputc;
        fn[11] = ctl_vt;
        fn[12] = ctl_ff;
        fn[13] = ctl_wputc;
        fn[14] = ctl_shift;
        fn[15] = ctl_shift;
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
    case VtParse::CSI:
    case VtParse::CSI_PRIVATE: csi_byte(c); break;
    case VtParse::CSI_INTER: csi_inter_byte(c); break;
    case VtParse::G0_SET: designate(0, c); break;
    case VtParse::G1_SET: designate(1, c); break;
    case VtParse::G2_SET: designate(2, c); break;
    case VtParse::G3_SET: designate(3, c); break;
    case VtParse::ESC_INTER: esc_inter_byte(c); break;
    case VtParse::OSC: osc_byte(c); break;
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
    if (k > 0) {
        wputrunu(V.window, run, k);
        V.last_char = (int)run[k - 1];
        V.last_extra = 0;
    }
    return p;
}

}  // namespace

void vt_outs(const char *buf, int len)
{
    const unsigned char *p = (const unsigned char *)buf, *end = p + len;
    while (p < end) {
        // Text in the normal state goes to the window as a run: the same as
        // one vt_out per byte, at a fraction of the cost.
        if (V.state == VtParse::NORMAL && !V.insert_mode && V.window && V.utf_need == 0 && !V.gl_dec &&
            !V.single_shift) {
            const unsigned char *q = p;
            if (V.charset == VT_PC)
                while (q < end && *q != 0 && !ctl_table.fn[*q]) q++;
            else
                while (q < end && *q >= 0x20 && *q < 0x7F) q++;
            if (q > p) {
                wputrun(V.window, p, (int)(q - p));
                V.last_char = q[-1];
                V.last_extra = 0;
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
    charsets_init();
    V.last_char = 0;
    set_paste(false);
    if (w) alt_leave();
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
    // A window made again while the alternate screen is shown keeps its
    // history out of it too.
    win->hist_off = V.alt_screen ? 1 : 0;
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
    const char *vt220;      // VT220 editing and function keys; its cursor keys go by mode as VT102's
};

// Each string follows an ESC.
constexpr VtKey vt_keys[] = {
    {K_F1, "OP", "OP", "OP", "OP"},
    {K_F2, "OQ", "OQ", "OQ", "OQ"},
    {K_F3, "OR", "OR", "OR", "OR"},
    {K_F4, "OS", "OS", "OS", "OS"},
    {K_F5, "[16~", "[16~", "OT", "[15~"},
    {K_F6, "[17~", "[17~", "OU", "[17~"},
    {K_F7, "[18~", "[18~", "OV", "[18~"},
    {K_F8, "[19~", "[19~", "OW", "[19~"},
    {K_F9, "[20~", "[20~", "OX", "[20~"},
    {K_F10, "[21~", "[21~", "OY", "[21~"},
    {K_F11, "[23~", "[23~", "OY", "[23~"},
    {K_F12, "[24~", "[24~", "OY", "[24~"},
    {K_HOME, "[1~", "[1~", "[H", "[1~"},
    {K_PGUP, "[6~", "[6~", "[V", "[5~"},
    {K_UP, "[A", "OA", "[A", nullptr},
    {K_LT, "[D", "OD", "[D", nullptr},
    {K_RT, "[C", "OC", "[C", nullptr},
    {K_DN, "[B", "OB", "[B", nullptr},
    {K_END, "[4~", "[4~", "[Y", "[4~"},
    {K_PGDN, "[5~", "[5~", "[U", "[6~"},
    {K_INS, "[2~", "[2~", "[@", "[2~"},
    {K_DEL, "[3~", "[3~", "\177", "[3~"},
    {0, nullptr, nullptr, nullptr, nullptr},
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
    // The terminal's paste marks go on to a host that asked for them; pasted
    // text reaches any other unmarked.
    if (key == K_PASTE_BEGIN || key == K_PASTE_END) {
        if (V.bracketed_paste) vt_termout(key == K_PASTE_BEGIN ? "\033[200~" : "\033[201~", 6);
        return;
    }
    for (const VtKey *k = vt_keys; k->code; k++) {
        if (k->code != key) continue;
        const char *s;
        if (V.emulation == VT220 && k->vt220)
            s = k->vt220;
        else if (V.emulation == VT102 || V.emulation == VT220)
            s = V.cursor_mode == 1 ? k->vt102 : k->vt102_app;
        else
            s = k->other;
        vt_termout("\033", 1);
        vt_termout(s, (int)std::strlen(s));
        return;
    }
}
