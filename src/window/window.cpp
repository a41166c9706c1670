// Windows over the screen driver: overlapping rectangles that save what they
// cover, with scroll regions, history rings and hardware scrolling where the
// terminal can do it.
#include "window/window.h"


#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

int in_wputs;

static const CELL blank_cell = {' ', 0, SC_TERMDEFAULT};

static inline int A(const WIN *w) { return (unsigned char)w->attr; }
static inline scolor C(const WIN *w) { return w->color; }
static inline int D(const WIN *w) { return w->direct ? 1 : 0; }

// The image cell at a screen position; positions off the screen read as blanks.
static CELL img(int x, int y)
{
    if (scr_image == nullptr || x < 0 || y < 0 || x >= COLS || y > LINES)
        return blank_cell;
    return scr_imagerow(y)[x];
}

static void put(WIN *w, int c, int draw, int x, int y)
{
    scr_putcell(c, draw, x, y, A(w), C(w));
}

// At the end of an operation the cursor only has to be where the window
// cursor is by the time the output is flushed: the next drawing usually
// moves it elsewhere first.
static void goto_cursor(WIN *w)
{
    scr_gotolazy(w->left + w->cur_x, w->top + w->cur_y);
}

static void flush_if(WIN *w)
{
    if (w->direct && dirflush)
        wflush();
}

// Copies one row of the window (from the image) into the history ring.
static void hist_add(WIN *w, int y)
{
    CELL *row = w->hist_buf + (size_t)w->hist_next * (size_t)w->width;
    // A row on the screen is copied at once; only a window reaching past
    // the screen's edges goes cell by cell (off the screen reads as blanks).
    if (scr_image && y >= 0 && y <= LINES && w->left >= 0 && w->right < COLS)
        memcpy(row, scr_imagerow(y) + w->left, sizeof(CELL) * (size_t)w->width);
    else
        for (int x = 0; x < w->width; x++)
            row[x] = img(w->left + x, y);
    if (++w->hist_next >= w->hist_lines)
        w->hist_next = 0;
    w->hist_added++;
}

WIN *wopen(int left, int top, int right, int bottom, int border, int attr,
           int fg, int bg, int direct, int histlines, int doclr)
{
    WIN *w = new (std::nothrow) WIN{};
    if (w == nullptr)
        return nullptr;

    int off = border ? 1 : 0;
    if (left < off)
        left = off;
    if (top < off)
        top = off;
    if (right < left)
        std::swap(left, right);
    if (bottom < top)
        std::swap(top, bottom);
    // A swap may have brought a negative corner to the front again.
    if (left < off)
        left = off;
    if (top < off)
        top = off;
    if (right < left)
        right = left;
    if (bottom < top)
        bottom = top;

    w->left = left;
    w->top = top;
    w->right = right;
    w->bottom = bottom;
    w->width = right - left + 1;
    w->height = bottom - top + 1;
    w->scroll_top = top;
    w->scroll_bottom = bottom;
    w->border = (signed char)border;
    w->attr = (signed char)attr;
    w->color = scr_pair(scr_colornum(fg), scr_colornum(bg));
    w->cursor_on = 1;
    w->autocr = 1;
    w->autoscroll = 1;
    w->wrap = 1;
    w->cur_x = w->cur_y = 0;
    w->direct = (signed char)(direct ? 1 : 0);
    scr_settle();
    ScrState now = scr_state();
    w->saved_x = (short)now.x;
    w->saved_y = (short)now.y;
    w->saved_attr = (signed char)now.attr;
    w->saved_color = now.color;
    w->saved_cursor = (signed char)now.visible;

    int ox = left - off, oy = top - off;
    int ow = w->width + 2 * off, oh = w->height + 2 * off;
    w->under = (CELL *)malloc(sizeof(CELL) * (size_t)ow * (size_t)oh);
    if (w->under == nullptr) {
        delete w;
        return nullptr;
    }
    for (int y = 0; y < oh; y++)
        for (int x = 0; x < ow; x++)
            w->under[y * ow + x] = img(ox + x, oy + y);

    if (histlines > 0) {
        size_t n = (size_t)histlines * (size_t)w->width;
        w->hist_buf = (CELL *)malloc(sizeof(CELL) * n);
        if (w->hist_buf == nullptr) {
            free(w->under);
            delete w;
            return nullptr;
        }
        for (size_t i = 0; i < n; i++)
            w->hist_buf[i] = CELL{' ', (unsigned char)attr, C(w)};
        w->hist_lines = histlines;
        w->hist_next = 0;
    }

    if (border) {
        const unsigned char *b = scr_box[border == BORDER_SINGLE ? 1 : 0];
        int battr = A(w) | scr_boxattr();
        int draw = D(w);
        int x0 = left - 1, x1 = right + 1;
        scr_putcell(b[0], draw, x0, top - 1, battr, C(w));
        for (int x = left; x <= right; x++)
            scr_putcell(b[1], draw, x, top - 1, battr, C(w));
        scr_putcell(b[2], draw, x1, top - 1, battr, C(w));
        for (int y = top; y <= bottom; y++) {
            scr_putcell(b[4], draw, x0, y, battr, C(w));
            for (int x = left; x <= right; x++)
                put(w, ' ', draw, x, y);
            scr_putcell(b[4], draw, x1, y, battr, C(w));
        }
        scr_putcell(b[3], draw, x0, bottom + 1, battr, C(w));
        for (int x = left; x <= right; x++)
            scr_putcell(b[1], draw, x, bottom + 1, battr, C(w));
        scr_putcell(b[5], draw, x1, bottom + 1, battr, C(w));
        if (w->direct)
            scr_gotolazy(left, top);
    } else if (doclr) {
        winclr(w);
    }

    wcursor(w, 1);
    if (w->direct)
        wflush();
    return w;
}

void wclose(WIN *w, int replace)
{
    if (w == nullptr)
        return;
    if (w == stdwin) {
        win_end();
        return;
    }
    wcursor(w, w->saved_cursor);
    if (replace) {
        int off = w->border ? 1 : 0;
        int ox = w->left - off, oy = w->top - off;
        int ow = w->width + 2 * off, oh = w->height + 2 * off;
        for (int y = 0; y < oh; y++)
            for (int x = 0; x < ow; x++) {
                const CELL &c = w->under[y * ow + x];
                scr_putcell(c.value, 1, ox + x, oy + y, c.attr, c.color);
            }
        scr_gotolazy(w->saved_x, w->saved_y);
        // An attribute that was not known when the window opened stays unknown.
        if ((unsigned char)w->saved_attr != 255)
            scr_setattr((unsigned char)w->saved_attr, w->saved_color);
    }
    free(w->under);
    free(w->hist_buf);
    delete w;
    wflush();
}

void wredraw(WIN *w, int newdirect)
{
    int off = w->border ? 1 : 0;
    scr_cursor(0);
    for (int y = w->top - off; y <= w->bottom + off; y++)
        for (int x = w->left - off; x <= w->right + off; x++) {
            CELL c = img(x, y);
            scr_putcell(c.value, -1, x, y, c.attr, c.color);
        }
    goto_cursor(w);
    scr_cursor(w->cursor_on);
    wflush();
    w->direct = (signed char)(newdirect ? 1 : 0);
}

void wlocate(WIN *w, int x, int y)
{
    if (x < 0)
        x = 0;
    if (y < 0)
        y = 0;
    if (x >= w->width)
        x = w->width - 1;
    if (y >= w->height)
        y = w->height - 1;
    w->cur_x = (short)x;
    w->cur_y = (short)y;
    if (w->direct)
        goto_cursor(w);
    if (dirflush)
        wflush();
}

// Moves the cursor to the next row, scrolling the region when it passes it.
static void new_row(WIN *w)
{
    w->cur_y++;
    if (w->cur_y == w->scroll_bottom - w->top + 1) {
        if (w->autoscroll)
            wscroll(w, SCROLL_UP);
        else
            w->cur_y = (short)(w->scroll_top - w->top);
    }
    if (w->cur_y > w->height - 1)
        w->cur_y = (short)(w->height - 1);
}

static void wputwide(WIN *w, int c);

void wputc(WIN *w, int c)
{
    if (!scr_unicode)
        c &= 0xFF;
    else if (c >= 0x300)
        return wputwide(w, c);
    bool moved = false;

    switch (c) {
    case 7:
        wbell();
        return;
    case 8:
        if (w->cur_x > 0) {
            w->cur_x--;
            moved = true;
        }
        break;
    case 9:
        // A tab never runs past the end of the row: in a window narrower
        // than a tab stop it would otherwise go on for ever.
        do {
            bool held = !w->wrap && w->cur_x >= w->width - 1;
            wputc(w, ' ');
            if (held)
                break;
        } while (w->cur_x % 8 != 0 && w->cur_x < w->width);
        return;
    case 13:
        w->cur_x = 0;
        moved = true;
        break;
    case 10:
        if (w->autocr)
            w->cur_x = 0;
        new_row(w);
        moved = true;
        break;
    default:
        if (w->cur_x >= w->width) {
            if (w->wrap) {
                w->cur_x = 0;
                new_row(w);
                moved = true;
            } else {
                // Never write outside the window.
                w->cur_x = (short)(w->width - 1);
            }
        }
        put(w, c, D(w), w->left + w->cur_x, w->top + w->cur_y);
        w->cur_x++;
        if (w->cur_x >= w->width && !w->wrap) {
            w->cur_x = (short)(w->width - 1);
            moved = true;
        }
        break;
    }
    if (moved && w->direct)
        goto_cursor(w);
    if (w->direct && dirflush && !in_wputs)
        wflush();
}

// wputc of a character that may take other than one cell (scr_unicode).
// One that does not fit at the end of a row goes to the next (with wrap)
// or is not drawn (without).
static void wputwide(WIN *w, int c)
{
    int cw = scr_width((char32_t)c);
    if (cw == 0) {
        // A combining mark goes with the character before the cursor.
        if (w->cur_x > 0 && c != (int)WIDE_TAIL) {
            scr_combine(w->left + w->cur_x - 1, w->top + w->cur_y, (char32_t)c, D(w));
            if (w->direct)
                goto_cursor(w);
            if (w->direct && dirflush && !in_wputs)
                wflush();
        }
        return;
    }
    bool moved = false;
    if (w->cur_x + cw > w->width) {
        if (!w->wrap || cw > w->width) {
            if (w->direct && dirflush && !in_wputs)
                wflush();
            return;
        }
        w->cur_x = 0;
        new_row(w);
        moved = true;
    }
    put(w, c, D(w), w->left + w->cur_x, w->top + w->cur_y);
    w->cur_x = (short)(w->cur_x + cw);
    if (w->cur_x >= w->width && !w->wrap) {
        w->cur_x = (short)(w->width - 1);
        moved = true;
    }
    if (moved && w->direct)
        goto_cursor(w);
    if (w->direct && dirflush && !in_wputs)
        wflush();
}

// k characters of a run at the cursor, on its row; the cursor goes past them.
template <class T> static inline void put_piece(WIN *w, const T *s, int k)
{
    if constexpr (sizeof(T) == 1)
        scr_putrun(s, k, w->left + w->cur_x, w->top + w->cur_y, A(w), C(w), D(w));
    else
        scr_putrunu(s, k, w->left + w->cur_x, w->top + w->cur_y, A(w), C(w), D(w));
    w->cur_x = (short)(w->cur_x + k);
}

// wputrun and wputrunu: the run in pieces that fit the rows.
template <class T> static void put_run(WIN *w, const T *s, int n)
{
    // Mostly the run fits the row as it stands: one piece, nothing moves.
    if (w->cur_x + n < w->width + (w->wrap ? 1 : 0)) {
        put_piece(w, s, n);
        if (w->direct && dirflush && !in_wputs)
            wflush();
        return;
    }
    bool moved = false;
    int old = in_wputs;
    in_wputs = 1;
    while (n > 0) {
        if (w->cur_x >= w->width && w->wrap) {
            w->cur_x = 0;
            new_row(w);
            moved = true;
        }
        // Without wrap the last column takes each remaining character in
        // turn, as wputc has it.
        int room = w->width - w->cur_x - (w->wrap ? 0 : 1);
        if (room <= 0) {
            while (n-- > 0)
                wputc(w, (int)*s++);
            break;
        }
        int k = n < room ? n : room;
        put_piece(w, s, k);
        s += k;
        n -= k;
    }
    in_wputs = old;
    if (moved && w->direct)
        goto_cursor(w);
    if (w->direct && dirflush && !in_wputs)
        wflush();
}

void wputrunu(WIN *w, const char32_t *s, int n)
{
    put_run(w, s, n);
}

void wputrun(WIN *w, const unsigned char *s, int n)
{
    put_run(w, s, n);
}

void wputs(WIN *w, const char *s)
{
    int old = in_wputs;
    in_wputs = 1;
    while (*s)
        wputc(w, (unsigned char)*s++);
    flush_if(w);
    in_wputs = old;
}

int wprintf(WIN *w, const char *fmt, ...)
{
    char buf[160];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    wputs(w, buf);
    return 0;
}

// Rows that scroll off the top of a window whose scroll region is all of it
// from row `row` (a screen row) down go to its history: n of them, blanks
// where fewer were there.
static void hist_scrolled(WIN *w, int row, int n)
{
    if (!w->hist_buf || w->hist_off || row != w->top || w->scroll_bottom != w->bottom)
        return;
    for (int i = 0; i < n; i++) {
        if (i < w->height) {
            hist_add(w, w->top + i);
            continue;
        }
        CELL *r = w->hist_buf + (size_t)w->hist_next * (size_t)w->width;
        for (int x = 0; x < w->width; x++)
            r[x] = CELL{' ', (unsigned char)A(w), C(w)};
        if (++w->hist_next >= w->hist_lines)
            w->hist_next = 0;
        w->hist_added++;
    }
}

void wscroll(WIN *w, int dir)
{
    bool up = dir == SCROLL_UP;
    if (up)
        hist_scrolled(w, w->scroll_top, 1);
    scr_scroll(w->left, w->scroll_top, w->right, w->scroll_bottom, up ? 1 : -1, A(w), C(w), D(w));
    w->cur_y = (short)((up ? w->scroll_bottom : w->scroll_top) - w->top);
    if (!in_wputs && w->direct) {
        goto_cursor(w);
        if (dirflush)
            wflush();
    }
}

void wclrrest(WIN *w)
{
    if (w->cur_x >= w->width)
        return;
    int y = w->top + w->cur_y;
    scr_clear(w->left + w->cur_x, y, w->right, y, w->scroll_top, w->scroll_bottom, A(w), C(w), D(w));
}

void wclrchars(WIN *w, int n)
{
    if (w->cur_x >= w->width || n <= 0)
        return;
    int y = w->top + w->cur_y;
    int last = n > w->width - w->cur_x ? w->right : w->left + w->cur_x + n - 1;
    scr_clear(w->left + w->cur_x, y, last, y, w->scroll_top, w->scroll_bottom, A(w), C(w), D(w));
    if (w->direct)
        goto_cursor(w);
    flush_if(w);
}

void wgetcells(WIN *w, CELL *cells)
{
    for (int y = 0; y < w->height; y++)
        for (int x = 0; x < w->width; x++)
            cells[y * w->width + x] = img(w->left + x, w->top + y);
}

void wputcells(WIN *w, const CELL *cells, int width, int height)
{
    int draw = D(w);
    for (int y = 0; y < w->height; y++)
        for (int x = 0; x < w->width; x++) {
            CELL c = x < width && y < height ? cells[y * width + x] : CELL{' ', (unsigned char)A(w), C(w)};
            scr_putcell(c.value, draw, w->left + x, w->top + y, c.attr, c.color);
        }
    if (w->direct)
        goto_cursor(w);
    flush_if(w);
}

void wclreol(WIN *w)
{
    wclrrest(w);
    if (w->direct)
        goto_cursor(w);
    flush_if(w);
}

void wclrel(WIN *w)
{
    int ox = w->cur_x;
    w->cur_x = 0;
    wclrrest(w);
    wlocate(w, ox, w->cur_y);
}

void wclrbol(WIN *w)
{
    int last = w->cur_x < w->width ? w->cur_x : w->width - 1;
    int y = w->top + w->cur_y;
    scr_clear(w->left, y, w->left + last, y, w->scroll_top, w->scroll_bottom, A(w), C(w), D(w));
    if (w->direct)
        scr_gotolazy(w->left + last, y);
    flush_if(w);
}

void wclreos(WIN *w)
{
    int y = w->top + w->cur_y;
    if (w->cur_y + 1 < w->height)
        scr_clear(w->left, y + 1, w->right, w->bottom, w->scroll_top, w->scroll_bottom, A(w), C(w), D(w));
    wclrrest(w);
    if (w->direct)
        goto_cursor(w);
    flush_if(w);
}

void wclrbos(WIN *w)
{
    if (w->cur_y > 0)
        scr_clear(w->left, w->top, w->right, w->top + w->cur_y - 1, w->scroll_top, w->scroll_bottom, A(w), C(w),
                  D(w));
    wclrbol(w);
}

void winclr(WIN *w)
{
    if (w->hist_buf && !w->hist_off) {
        int last = -1;
        for (int y = w->height - 1; y >= 0 && last < 0; y--)
            for (int x = 0; x < w->width; x++)
                if (img(w->left + x, w->top + y).value != ' ') {
                    last = y;
                    break;
                }
        for (int y = 0; y <= last; y++)
            hist_add(w, w->top + y);
    }
    scr_clear(w->left, w->top, w->right, w->bottom, w->scroll_top, w->scroll_bottom, A(w), C(w), D(w));
    w->cur_x = 0;
    w->cur_y = 0;
    if (w->direct) {
        scr_gotolazy(w->left, w->top);
        if (dirflush)
            wflush();
    }
}

// Inserts (ins) or deletes n rows at the cursor row, inside the scroll
// region; false when the cursor lies outside it, where (as on the terminals
// being emulated) nothing happens. Rows deleted at the top of a window that
// scrolls as a whole go to its history, as scrolling them off would.
static bool insdel_lines(WIN *w, int n, bool ins)
{
    int row = w->top + w->cur_y;
    if (row < w->scroll_top || row > w->scroll_bottom)
        return false;
    if (!ins)
        hist_scrolled(w, row, n);
    scr_insdel_lines(row, n, ins, w->left, w->scroll_top, w->right, w->scroll_bottom, A(w), C(w), D(w));
    return true;
}

void winslines(WIN *w, int n)
{
    if (insdel_lines(w, n, true) && w->direct)
        goto_cursor(w);
    flush_if(w);
}

void wdellines(WIN *w, int n)
{
    if (insdel_lines(w, n, false))
        wlocate(w, 0, w->cur_y);
    else
        flush_if(w);
}

void winsline(WIN *w)
{
    winslines(w, 1);
}

void wdelline(WIN *w)
{
    wdellines(w, 1);
}

void winsputc(WIN *w, int c, int move)
{
    if (!scr_unicode) {
        c &= 0xFF;
    } else if (c >= 0x300) {
        int cw = scr_width((char32_t)c);
        if (cw == 0)
            return;
        // A wide character goes into two blank cells made for it.
        if (cw == 2 && w->cur_x < w->width - 1) {
            int x0 = w->cur_x;
            winschars(w, 2);
            wputc(w, c);
            if (!move)
                wlocate(w, x0, w->cur_y);
            return;
        }
    }
    if (c == 0 || c == 13 || c == 10 || c == 9 || c == 8 || c == 7 || w->cur_x >= w->width - 1) {
        wputc(w, c);
        return;
    }
    int x0 = w->cur_x;
    scr_inschar(c, w->left + x0, w->top + w->cur_y, w->right, A(w), C(w), D(w));
    if (move)
        w->cur_x = (short)(x0 + 1);
    wlocate(w, w->cur_x, w->cur_y);
}

void winschar(WIN *w)
{
    winschars(w, 1);
}

void wdelchar(WIN *w)
{
    wdelchars(w, 1);
}

void winschars(WIN *w, int n)
{
    if (n > w->width - w->cur_x)
        n = w->width - w->cur_x;
    if (n <= 0)
        return;
    scr_insdel_chars(w->left + w->cur_x, w->top + w->cur_y, w->right, n, true, A(w), C(w), D(w));
    wlocate(w, w->cur_x, w->cur_y);
}

void wdelchars(WIN *w, int n)
{
    int x0 = w->cur_x < w->width ? w->cur_x : w->width - 1;
    if (n > w->width - x0)
        n = w->width - x0;
    if (n <= 0)
        return;
    scr_insdel_chars(w->left + x0, w->top + w->cur_y, w->right, n, false, A(w), C(w), D(w));
    wlocate(w, w->cur_x, w->cur_y);
}

WIN *stdwin;
static WIN std_win;

int win_init(int fg, int bg, int attr)
{
    int r = scr_open();
    if (r <= 0)
        return r;
    WIN *w = &std_win;
    *w = WIN{};
    w->left = 0;
    w->top = 0;
    w->right = COLS - 1;
    w->bottom = LINES - 1;
    w->scroll_top = 0;
    w->scroll_bottom = LINES - 1;
    w->width = COLS;
    w->height = LINES;
    w->border = BORDER_NONE;
    w->cursor_on = 1;
    w->wrap = 1;
    w->autocr = 1;
    w->autoscroll = 1;
    w->direct = 1;
    w->attr = (signed char)attr;
    w->color = scr_pair(scr_colornum(fg), scr_colornum(bg));
    w->saved_cursor = 1;
    w->saved_x = w->saved_y = -1;
    w->saved_attr = -1;
    w->saved_color = SC_UNKNOWN;
    stdwin = w;
    winclr(stdwin);
    return 0;
}

void win_end()
{
    if (!scr_close_begin())
        return;
    stdwin->attr = 0;
    stdwin->color = SC_TERMDEFAULT;
    winclr(stdwin);
    scr_close_end();
    stdwin = nullptr;
}

void wcursor(WIN *w, int on)
{
    w->cursor_on = (signed char)(on ? 1 : 0);
    if (w->direct) {
        scr_cursor(w->cursor_on);
        if (dirflush)
            wflush();
    }
}

void wtitle(WIN *w, int pos, const char *s)
{
    if (!w->border)
        return;
    int len = (int)strlen(s);
    int start;
    if (pos == TITLE_RIGHT) {
        start = w->right - len - 1;
    } else if (pos == TITLE_CENTER) {
        if (len > w->width)
            return;
        start = w->left - 1 + (w->width - len) / 2;
    } else {
        start = w->left;
    }
    if (start < w->left)
        start = w->left;

    int x = start, y = w->top - 1, draw = D(w);
    if (x < w->right)
        put(w, '[', draw, x++, y);
    for (const char *p = s; *p && x <= w->right; p++)
        put(w, (unsigned char)*p, draw, x++, y);
    if (x <= w->right)
        put(w, ']', draw, x, y);
    if (w->direct) {
        goto_cursor(w);
        if (dirflush)
            wflush();
    }
}

void wputfield(WIN *w, int x, int y, const char *s, int n)
{
    wlocate(w, x, y);
    for (int i = 0; i < n; i++) {
        if (*s)
            wputc(w, (unsigned char)*s++);
        else
            wputc(w, ' ');
    }
}
