// The emulator's control functions: cursor motion, erasing, scrolling and
// the scrolling region, tab stops, modes (the alternate screen among them),
// resets, device control strings and the replies to the host's queries.
#include "emul/vt_int.h"

namespace emu {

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

}  // namespace emu
