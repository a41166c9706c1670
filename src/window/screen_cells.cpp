// The screen driver's characters and runs: cells written into the image and
// to the terminal, wide characters, the held-back corner and the waiting wrap.
#include "window/screen_int.h"

// Puts the bytes for code point c of width cw at o (room for 4); returns
// how many. Controls go as their look-alikes, as bytes do; a terminal that
// does not take UTF-8 gets one "?" a cell.
static inline int put_code(char *o, char32_t c, int attr, int cw)
{
    if (c < 0x80 || (attr & ATTR_ALTCHAR)) {
        o[0] = (char)out_byte((int)(c & 0xFF), attr);
        return 1;
    }
    char32_t cp[1 + SCR_MARKS];
    int n = scr_chars(c, cp);
    // A terminal without UTF-8 gets the character without its marks.
    if (!scr_utf8term && cp[0] < 0x80) {
        o[0] = (char)out_byte((int)cp[0], attr);
        return 1;
    }
    // The C1 controls would act on the terminal: they are never sent.
    if (!scr_utf8term || (cp[0] >= 0x80 && cp[0] < 0xA0)) {
        o[0] = o[1] = '?';
        return cw;
    }
    // Combining marks go right after their character.
    int k = 0;
    for (int i = 0; i < n; i++)
        k += utf8_encode(cp[i], o + k);
    return k;
}

// Past the last column the terminal's cursor position depends on its margin
// handling, so it is forgotten and the next move is explicit. A terminal
// with automatic margins but without the "xn" glitch has wrapped to the next
// row already, so its row is not known either; nor is it after the
// bottom-right cell, where an "xn" terminal waits to wrap.
static inline void past_last_column(int y)
{
    scr_curx = -1;
    if ((scr_caps.am && !scr_caps.xn) || y == LINES - 1)
        scr_cury = -1;
}

// Before a character at (x, y) is sent after the cursor waited at the end
// of the row above: true when the character goes there by itself (the
// cursor is then recorded there), paying an owed scroll when there is one.
// Otherwise the owed scroll is sent first.
static inline bool wraps_there(int x, int y, int attr, scolor color)
{
    if (owed_row >= 0) {
        if (x == 0 && y == owed_row && (!use_attr || (attr == scr_curattr && color == scr_curcolor))) {
            owed_row = -1;
            scr_curx = 0;
            scr_cury = y;
            return true;
        }
        pay_owed();
        return false;
    }
    if (x == 0 && wrap_row >= 0 && y == wrap_row + 1 && emits == wrap_emit && scr_curx < 0 &&
        wrap_row != scr_regbot) {
        wrap_row = -1;
        scr_curx = 0;
        scr_cury = y;
        return true;
    }
    return false;
}

namespace drv {
// Sends the owed scroll: back to the start of the waiting row, and the
// line feed that scrolls the region (the cursor is recorded there already).
void pay_owed()
{
    owed_row = -1;
    wrap_row = -1;
    scr_putcap(scr_caps.cr);
    scr_putcap(scr_caps.sf);
}

// Scrolls the region in force up by one row from its bottom row y ("sf"
// there); the cursor is left at column 0 of row y. Where the cursor waits
// at the end of row y to wrap (an "xn" terminal) and the next thing sent is
// a character at the start of row y, that character scrolls by itself and
// nothing is sent for the scroll. Every scroll up of a region goes through
// here.
void scr_linefeed(int y)
{
    if (!behind && owed_row < 0 && wrap_row == y && emits == wrap_emit && y == scr_regbot &&
        scr_caps.am && scr_caps.xn) {
        owed_row = y;
        wrap_row = -1;
        scr_curx = 0;
        scr_cury = y;
        lazy_on = 0;
        return;
    }
    scr_goto(0, y);
    if (behind && y == scr_regbot)
        note_scroll(scr_regtop, scr_regbot);
    scr_putcap(scr_caps.sf);
}
} // namespace drv

// Cursor and attribute ready for drawing at (x, y). Mostly the cursor is
// there already and the attribute in force: that is tested here rather
// than in a call per character.
static inline void go_draw(int x, int y, int attr, scolor color)
{
    lazy_on = 0;
    if (wrap_row >= 0 || owed_row >= 0)
        wraps_there(x, y, attr, color);
    if (x != scr_curx || y != scr_cury)
        scr_goto(x, y);
    if (use_attr && (attr != scr_curattr || color != scr_curcolor))
        scr_setattr(attr, color);
}

namespace drv {
// Before cell (x, y) of the image gets c (scr_unicode): a wide character
// that c cuts in two loses its other half, which becomes a blank, shown
// when draw says so. Returns what to store: an orphaned right half is a
// blank. *after is the column to blank once c is in place, or -1.
char32_t split_wide(char32_t c, int cw, int draw, int x, int y, int *after)
{
    CELL *row = scr_rows[y];
    *after = -1;
    if (c == WIDE_TAIL)
        return x > 0 && scr_width(row[x - 1].value) == 2 ? c : ' ';
    if (row[x].value == WIDE_TAIL && x > 0 && scr_width(row[x - 1].value) == 2)
        scr_putcell(' ', draw, x - 1, y, row[x - 1].attr, row[x - 1].color);
    int next = x + cw;
    if (next < COLS && row[next].value == WIDE_TAIL)
        *after = next;
    return c;
}
} // namespace drv

namespace drv {
// Set while the held character is being sent, so it is not held again.
static bool sending_held;

// Sends the held last-column character as the image has it. The cursor that
// a window operation left to be moved later (scr_gotolazy) stays owed.
void draw_held()
{
    int y = held_row;
    held_row = -1;
    if (scr_image == nullptr || y < 0 || y >= LINES)
        return;
    int on = lazy_on, lx = lazy_x, ly = lazy_y;
    const CELL c = scr_rows[y][COLS - 1];
    sending_held = true;
    scr_putcell((int)c.value, 1, COLS - 1, y, c.attr, c.color);
    sending_held = false;
    lazy_on = on;
    lazy_x = lx;
    lazy_y = ly;
}
} // namespace drv

void scr_putcell(int c, int draw, int x, int y, int attr, scolor color)
{
    attr &= 0xFF;
    if (scr_image == nullptr || x < 0 || y < 0 || x >= COLS || y > LINES)
        return;
    // Another character for the held cell takes its place; anything else
    // sends it first.
    if (held_row >= 0 && !(draw > 0 && x == COLS - 1 && y == held_row))
        draw_held();
    if (y == LINES && !use_status && draw != 0)
        draw = draw < 0 ? -2 : 0;
    int cw = 1, after = -1;
    if (scr_unicode) {
        cw = c < 0x300 ? 1 : scr_width((char32_t)c);
        // A wide character needs both cells; one that does not fit is a blank.
        if (cw == 2 && x + 1 >= COLS)
            c = ' ', cw = 1;
        else if (cw == 0 && c != (int)WIDE_TAIL)
            cw = 1;
        if (draw >= 0)
            c = (int)split_wide((char32_t)c, cw, draw, x, y, &after);
        if (c == WIDE_TAIL) {
            // The left half drew it: nothing to send.
            if (draw >= 0)
                scr_rows[y][x] = CELL{WIDE_TAIL, (unsigned char)attr, color};
            return;
        }
    } else {
        c &= 0xFF;
    }
    int xe = x + cw - 1;  // the last column the character covers

    if (behind) {
        // Only the image changes; the recorded cursor goes where the
        // character would have left it.
        if (draw > 0 || draw == -1) {
            lazy_on = 0;
            scr_curx = x + cw;
            scr_cury = y;
            if (scr_curx >= COLS)
                past_last_column(y);
        }
    } else if (draw > 0 && cw == 1 && x == COLS - 1 && y < LINES && buffered && !sending_held &&
               !(scr_caps.am && !scr_caps.xn && y == LINES - 1)) {
        // The last column: held until something else is sent (see held_row).
        // Drawing moves the cursor, so a move asked for before is void now,
        // as it is when the character goes out at once.
        lazy_on = 0;
        held_row = y;
    } else {
        // Writing the bottom-right cell of an auto-margin terminal that wraps
        // at once would scroll the whole screen: hold it back until the
        // screen scrolls up. With "xn" the cursor only waits at the margin.
        if (scr_caps.am && !scr_caps.xn && xe == COLS - 1 && y == LINES - 1 && draw != 0 && cw == 2) {
            draw = draw < 0 ? -2 : 0;
        } else if (scr_caps.am && !scr_caps.xn && x == COLS - 1 && y == LINES - 1 && draw != 0) {
            scr_pending = 1;
            scr_pending_cell = CELL{(char32_t)c, (unsigned char)attr, color};
            draw = draw < 0 ? -2 : 0;
        }

        // On a terminal that wraps as soon as the last column is written, that
        // column on the bottom row of a narrower scroll region would scroll it.
        if (scr_caps.am && !scr_caps.xn && xe == COLS - 1 && y == scr_regbot && y < LINES - 1 &&
            draw != 0 && draw != -2)
            scr_fullregion();

        if (draw > 0 || draw == -1) {
            go_draw(x, y, attr, color);
            if (outpos + 4 > outcap)
                make_room(4 * (1 + SCR_MARKS));
            if (scr_unicode)
                outpos += (size_t)put_code(outbuf + outpos, (char32_t)c, attr, cw);
            else
                outbuf[outpos++] = (char)out_byte(c, attr);
            emits++;
            if (!buffered)
                push_out();
            scr_curx += cw;
            if (scr_curx >= COLS) {
                past_last_column(y);
                if (scr_caps.am && scr_caps.xn && y < LINES - 1) {
                    wrap_row = y;
                    wrap_emit = emits;
                }
            }
        }
    }
    if (draw >= 0) {
        CELL *cell = scr_rows[y] + x;
        cell[0] = CELL{(char32_t)c, (unsigned char)attr, color};
        if (cw == 2)
            cell[1] = CELL{WIDE_TAIL, (unsigned char)attr, color};
        if (after >= 0) {
            const CELL &a = scr_rows[y][after];
            scr_putcell(' ', draw, after, y, a.attr, a.color);
        }
    }
}

void scr_combine(int x, int y, char32_t m, int draw)
{
    if (scr_image == nullptr || x < 0 || y < 0 || x >= COLS || y > LINES)
        return;
    const CELL *row = scr_rows[y];
    if (row[x].value == WIDE_TAIL && x > 0)
        x--;
    CELL c = row[x];
    // A line-drawing character goes out as a byte of its own set: no marks.
    if (!scr_unicode || (c.attr & ATTR_ALTCHAR))
        return;
    char32_t v = scr_cluster(c.value, m);
    if (v != c.value)
        scr_putcell((int)v, draw, x, y, c.attr, c.color);
}

namespace drv {
// Before a run writes cells x..x+k-1 of row y: the wide characters it cuts
// at either end lose their other halves (see split_wide).
void unsplit_ends(int x, int k, int y, int draw)
{
    CELL *row = scr_rows[y];
    if (row[x].value == WIDE_TAIL && x > 0)
        scr_putcell(' ', draw, x - 1, y, row[x - 1].attr, row[x - 1].color);
    int e = x + k;
    if (e < COLS && row[e].value == WIDE_TAIL) {
        // The left half is about to go: the blank takes its place first.
        row[e] = CELL{' ', row[e].attr, row[e].color};
        scr_putcell(' ', draw, e, y, row[e].attr, row[e].color);
    }
}
} // namespace drv

// The characters of a run into the output buffer at o; returns the bytes.
// The same choice as out_byte, made once for the run.
static inline size_t emit_run(char *o, const unsigned char *s, int k, int attr)
{
    if (literal_mode) {
        memcpy(o, s, (size_t)k);
    } else if (attr & ATTR_ALTCHAR) {
        for (int i = 0; i < k; i++) {
            unsigned char c = s[i];
            o[i] = (char)(c >= 0x20 && c != 0x7F ? c : pc_to_ascii[c]);
        }
    } else {
        for (int i = 0; i < k; i++)
            o[i] = (char)pc_to_ascii[s[i]];
    }
    return (size_t)k;
}

static inline size_t emit_run(char *o, const char32_t *s, int k, int attr)
{
    char *p = o;
    for (int i = 0; i < k; i++)
        p += put_code(p, s[i], attr, 1);
    return (size_t)(p - o);
}

template <class T> static void put_run(const T *s, int n, int x, int y, int attr, scolor color, int draw)
{
    attr &= 0xFF;
    if (scr_image == nullptr || n <= 0)
        return;
    settle_held();
    if (x < 0 || y < 0 || y >= LINES || draw < 0) {
        for (int i = 0; i < n; i++)
            scr_putcell((int)s[i], draw, x + i, y, attr, color);
        return;
    }
    if (x + n > COLS)
        n = COLS - x;
    if (sizeof(T) == 1 && scr_unicode) {
        // Bytes from 128 up are code points here, sent in UTF-8, one by one.
        for (int i = 0; i < n; i++)
            if (s[i] >= 0x80) {
                for (int j = 0; j < n; j++)
                    scr_putcell((int)s[j], draw, x + j, y, attr, color);
                return;
            }
    }
    // The last column has its own rules (margins, the corner): it goes
    // through scr_putcell.
    int k = x + n == COLS ? n - 1 : n;
    if (scr_unicode && k > 0)
        unsplit_ends(x, k, y, draw);
    if (k > 0) {
        if (draw && !behind) {
            go_draw(x, y, attr, color);
            size_t most = (size_t)k * (sizeof(T) == 1 ? 1 : 4 * (1 + SCR_MARKS));
            if (outpos + most > outcap)
                make_room(most);
            outpos += emit_run(outbuf + outpos, s, k, attr);
            emits++;
            if (!buffered)
                push_out();
            scr_curx = x + k;
        } else if (draw) {
            lazy_on = 0;
            scr_curx = x + k;
            scr_cury = y;
        }
        CELL *cell = scr_rows[y] + x;
        for (int i = 0; i < k; i++)
            cell[i] = CELL{(char32_t)s[i], (unsigned char)attr, color};
    }
    if (k < n)
        scr_putcell((int)s[k], draw, x + k, y, attr, color);
}

namespace drv {
// Sends cells x..x+k-1 of row y, already in the image, all in one rendition
// and each one column wide (cell_runs says which), left of the last column:
// what scr_putcell does for each of them with draw -1, in one step.
void put_cells(const CELL *c, int k, int x, int y)
{
    settle_held();
    if (behind || y >= LINES) {
        for (int i = 0; i < k; i++)
            scr_putcell((int)c[i].value, -1, x + i, y, c[i].attr, c[i].color);
        return;
    }
    int attr = c[0].attr;
    go_draw(x, y, attr, c[0].color);
    if (outpos + (size_t)k > outcap)
        make_room((size_t)k);
    char *o = outbuf + outpos;
    for (int i = 0; i < k; i++)
        o[i] = (char)out_byte((int)c[i].value, attr);
    outpos += (size_t)k;
    emits++;
    if (!buffered)
        push_out();
    scr_curx = x + k;
}
} // namespace drv

void scr_putrun(const unsigned char *s, int n, int x, int y, int attr, scolor color, int draw)
{
    put_run(s, n, x, y, attr, color, draw);
}

void scr_putrunu(const char32_t *s, int n, int x, int y, int attr, scolor color, int draw)
{
    put_run(s, n, x, y, attr, color, draw);
}
