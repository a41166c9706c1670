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

static const CELL blank_cell = {' ', 0, 0x70};

static inline int A(const WIN *w) { return (unsigned char)w->attr; }
static inline int C(const WIN *w) { return (unsigned char)w->color; }
static inline int D(const WIN *w) { return w->direct ? 1 : 0; }

// The image cell at a screen position; positions off the screen read as blanks.
static CELL img(int x, int y)
{
    if (scr_image == nullptr || x < 0 || y < 0 || x >= COLS || y > LINES)
        return blank_cell;
    return scr_image[y * COLS + x];
}

// Blanks screen columns x0..x1 of row y in the image only, in the window's
// attribute and colour (what put with draw 0 does, a row at a time).
static void store_blanks(WIN *w, int x0, int x1, int y)
{
    if (scr_image == nullptr || y < 0 || y > LINES)
        return;
    if (x0 < 0)
        x0 = 0;
    if (x1 > COLS - 1)
        x1 = COLS - 1;
    if (x1 < x0)
        return;
    // A wide character cut at either end loses its other half (see
    // split_wide in the driver): blanks there too, shown when direct.
    const CELL *line = scr_image + (size_t)y * (size_t)COLS;
    if (scr_unicode && x0 > 0 && line[x0].value == WIDE_TAIL)
        scr_putcell(' ', D(w), x0 - 1, y, line[x0 - 1].attr, line[x0 - 1].color);
    // One cell, then the filled part copied onto the rest, doubling each time.
    CELL *row = scr_image + (size_t)y * (size_t)COLS + x0;
    size_t n = (size_t)(x1 - x0 + 1), done = 1;
    row[0] = CELL{' ', (unsigned char)A(w), (unsigned char)C(w)};
    while (done < n) {
        size_t k = done < n - done ? done : n - done;
        memcpy(row + done, row, k * sizeof(CELL));
        done += k;
    }
    if (scr_unicode && x1 + 1 < COLS && line[x1 + 1].value == WIDE_TAIL)
        scr_putcell(' ', D(w), x1 + 1, y, line[x1 + 1].attr, line[x1 + 1].color);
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

// Before output that acts at the cursor position, the move is sent now.
static void place_cursor(WIN *w)
{
    scr_goto(w->left + w->cur_x, w->top + w->cur_y);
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
        memcpy(row, scr_image + (size_t)y * (size_t)COLS + w->left, sizeof(CELL) * (size_t)w->width);
    else
        for (int x = 0; x < w->width; x++)
            row[x] = img(w->left + x, y);
    if (++w->hist_next >= w->hist_lines)
        w->hist_next = 0;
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
    w->color = (signed char)(fg * 16 + bg);
    w->cursor_on = 1;
    w->autocr = 1;
    w->autoscroll = 1;
    w->wrap = 1;
    w->cur_x = w->cur_y = 0;
    w->direct = (signed char)(direct ? 1 : 0);
    scr_settle();
    w->saved_x = (short)scr_curx;
    w->saved_y = (short)scr_cury;
    w->saved_attr = (signed char)scr_curattr;
    w->saved_color = (signed char)scr_curcolor;
    w->saved_cursor = (signed char)scr_curvis;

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
            w->hist_buf[i] = CELL{' ', (unsigned char)attr, (unsigned char)C(w)};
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
            scr_setattr((unsigned char)w->saved_attr, (unsigned char)w->saved_color);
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
            scr_curx = -1;  // the next write moves back explicitly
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
    if (cw == 0)
        return;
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
        scr_curx = -1;
        moved = true;
    }
    if (moved && w->direct)
        goto_cursor(w);
    if (w->direct && dirflush && !in_wputs)
        wflush();
}

// wputrun and wputrunu: the run in pieces that fit the rows.
template <class T> static void put_run(WIN *w, const T *s, int n)
{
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
        if constexpr (sizeof(T) == 1)
            scr_putrun(s, k, w->left + w->cur_x, w->top + w->cur_y, A(w), C(w), D(w));
        else
            scr_putrunu(s, k, w->left + w->cur_x, w->top + w->cur_y, A(w), C(w), D(w));
        w->cur_x = (short)(w->cur_x + k);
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

// Moves the image rows of the scroll region by one, window columns only,
// and blanks the row that came free.
static void image_scroll(WIN *w, int dir)
{
    int x0 = w->left < 0 ? 0 : w->left;
    int x1 = w->right >= COLS ? COLS - 1 : w->right;
    int st = w->scroll_top, sb = w->scroll_bottom > LINES - 1 ? LINES - 1 : w->scroll_bottom;
    if (x1 < x0 || sb < st)
        return;
    size_t n = sizeof(CELL) * (size_t)(x1 - x0 + 1);
    if (dir == SCROLL_UP) {
        for (int y = st; y < sb; y++)
            memcpy(&scr_image[y * COLS + x0], &scr_image[(y + 1) * COLS + x0], n);
        for (int x = x0; x <= x1; x++)
            scr_image[sb * COLS + x] = CELL{' ', (unsigned char)A(w), (unsigned char)C(w)};
    } else {
        for (int y = sb; y > st; y--)
            memcpy(&scr_image[y * COLS + x0], &scr_image[(y - 1) * COLS + x0], n);
        for (int x = x0; x <= x1; x++)
            scr_image[st * COLS + x] = CELL{' ', (unsigned char)A(w), (unsigned char)C(w)};
    }
}

void wscroll(WIN *w, int dir)
{
    const ScrCaps &cap = scr_caps;
    int oldx = w->cur_x;
    bool hw = false;
    bool full = w->scroll_top == 0 && w->scroll_bottom == LINES - 1;
    bool wide = w->width == COLS && w->left == 0;
    // The terminal can only scroll rows it has.
    bool onscreen = w->scroll_top >= 0 && w->scroll_bottom <= LINES - 1;

    if (w->direct && wide && onscreen) {
        if (cap.sf && (dir == SCROLL_UP || cap.sr) && full) {
            scr_fullregion();
            scr_setattr(A(w), C(w));
            if (dir == SCROLL_UP) {
                scr_linefeed(LINES - 1);
            } else {
                scr_goto(0, 0);
                scr_putcap(cap.sr);
            }
            hw = true;
        } else if ((cap.cs && cap.sf && cap.sr) || (cap.dl && cap.al)) {
            scr_setattr(A(w), C(w));
            if (cap.cs && cap.sf && cap.sr) {
                // The region stays set for the next scroll of the same rows.
                scr_region(w->scroll_top, w->scroll_bottom);
                if (dir == SCROLL_UP) {
                    scr_linefeed(w->scroll_bottom);
                } else {
                    scr_goto(0, w->scroll_top);
                    scr_putcap(cap.sr);
                }
            } else if (dir == SCROLL_UP) {
                scr_goto(0, w->scroll_top);
                scr_putcap(cap.dl);
                scr_goto(0, w->scroll_bottom);
                scr_putcap(cap.al);
            } else {
                scr_goto(0, w->scroll_bottom);
                scr_putcap(cap.dl);
                scr_goto(0, w->scroll_top);
                scr_putcap(cap.al);
            }
            hw = true;
        }
    }

    if (dir == SCROLL_UP && w->hist_buf && w->scroll_top == w->top && w->scroll_bottom == w->bottom)
        hist_add(w, w->top);

    if (hw) {
        image_scroll(w, dir);
        w->cur_y = (short)((dir == SCROLL_UP ? w->scroll_bottom : w->scroll_top) - w->top);
    } else {
        int draw = D(w);
        if (dir == SCROLL_UP) {
            for (int y = w->scroll_top + 1; y <= w->scroll_bottom; y++)
                for (int x = w->left; x <= w->right; x++) {
                    CELL c = img(x, y);
                    scr_putcell(c.value, draw, x, y - 1, c.attr, c.color);
                }
        } else {
            for (int y = w->scroll_bottom - 1; y >= w->scroll_top; y--)
                for (int x = w->left; x <= w->right; x++) {
                    CELL c = img(x, y);
                    scr_putcell(c.value, draw, x, y + 1, c.attr, c.color);
                }
        }
        w->cur_x = 0;
        w->cur_y = (short)((dir == SCROLL_UP ? w->scroll_bottom : w->scroll_top) - w->top);
        wclrrest(w);
    }

    // The bottom-right character held back by the driver has moved one row
    // up on the terminal's screen now: show it there.
    if (scr_pending && w->direct && w->right >= COLS - 1 && w->scroll_bottom == LINES - 1 &&
        w->scroll_bottom > w->scroll_top) {
        if (dir == SCROLL_UP) {
            CELL c = img(COLS - 1, LINES - 2);
            scr_putcell(c.value, -1, COLS - 1, LINES - 2, c.attr, c.color);
        }
        scr_pending = 0;
    }

    w->cur_x = (short)oldx;
    if (!in_wputs && w->direct) {
        goto_cursor(w);
        if (dirflush)
            wflush();
    }
}

// True when the image holds blanks from column x0 to the window's right
// edge on row y, in the window's colours and an attribute whose blanks look
// like erased ones. The corner character held back by the driver is not on
// the terminal, so its row never counts.
static bool shown_blank(const WIN *w, int x0, int y)
{
    if (A(w) & (ATTR_REVERSE | ATTR_STANDOUT | ATTR_UNDERLINE))
        return false;
    if (scr_pending && y == LINES - 1)
        return false;
    const CELL *c = &scr_image[y * COLS + x0];
    for (int x = x0; x <= w->right; x++, c++)
        if (c->value != ' ' || c->attr != A(w) || c->color != C(w))
            return false;
    return true;
}

// Clears screen rows y0..y1 of a direct full-width window from column 0 by
// deleting them inside a scroll region when that sends fewer bytes than an
// erase to end of line on every row not shown blank already (a move and
// "ce" each): a whole-window clear above the status line costs a few bytes
// then. False when the rows are to be cleared one by one.
static bool clear_rows(WIN *w, int y0, int y1)
{
    if (!w->direct || w->left != 0 || w->right != COLS - 1 || scr_caps.ce == nullptr || y0 < 0 ||
        y1 > LINES - 1 || y0 > y1 || (A(w) & (ATTR_REVERSE | ATTR_STANDOUT | ATTR_UNDERLINE)) ||
        (scr_pending && y1 == LINES - 1))
        return false;
    // What the erases would cost: "ce" with a line feed or two from the row
    // above, or a cursor motion.
    int celen = (int)strlen(scr_caps.ce), cmlen = scr_cmlen(0, y0);
    int budget = 0, at = scr_curx == 0 ? scr_cury : -100;
    for (int y = y0; y <= y1; y++) {
        if (shown_blank(w, 0, y))
            continue;
        int gap = y - at;
        budget += celen + (gap == 0 ? 0 : gap == 1 ? 1 : gap <= 3 ? gap + 1 : cmlen);
        at = y;
    }
    int top = (y1 == w->scroll_bottom && w->scroll_top <= y0 && w->scroll_top >= 0) ? w->scroll_top : y0;
    scr_setattr(A(w), C(w));
    if (!scr_clearrows(y0, y1, top, budget))
        return false;
    for (int y = y0; y <= y1; y++)
        store_blanks(w, 0, COLS - 1, y);
    return true;
}

int wclrrest(WIN *w)
{
    int y = w->top + w->cur_y;
    if (w->cur_x >= w->width)
        return 1;
    // "ce" acts wherever the terminal cursor is, so only on a row that exists.
    if (w->direct && w->right == COLS - 1 && scr_caps.ce && y >= 0 && y < LINES &&
        w->left + w->cur_x >= 0) {
        // Nothing to send when the terminal shows these cells blank in the
        // same colours already.
        if (shown_blank(w, w->left + w->cur_x, y))
            return 1;
        place_cursor(w);
        scr_setattr(A(w), C(w));
        scr_putcap(scr_caps.ce);
        store_blanks(w, w->left + w->cur_x, w->right, y);
        return 0;
    }
    if (!w->direct) {
        store_blanks(w, w->left + w->cur_x, w->right, y);
        return 1;
    }
    for (int x = w->left + w->cur_x; x <= w->right; x++)
        put(w, ' ', 1, x, y);
    return 1;
}

void wclreol(WIN *w)
{
    if (wclrrest(w) == 1 && w->direct)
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
    for (int x = 0; x <= last; x++)
        put(w, ' ', D(w), w->left + x, y);
    if (w->direct)
        scr_gotolazy(w->left + last, y);
    flush_if(w);
}

void wclreos(WIN *w)
{
    int ox = w->cur_x, oy = w->cur_y;
    int from = oy + 1;
    if (from < w->height && clear_rows(w, w->top + from, w->bottom))
        from = w->height;
    for (int y = from; y < w->height; y++) {
        w->cur_x = 0;
        w->cur_y = (short)y;
        wclrrest(w);
    }
    w->cur_x = (short)ox;
    w->cur_y = (short)oy;
    if (wclrrest(w) == 1 && w->direct)
        goto_cursor(w);
    flush_if(w);
}

void wclrbos(WIN *w)
{
    int ox = w->cur_x, oy = w->cur_y;
    for (int y = 0; y < oy; y++) {
        w->cur_x = 0;
        w->cur_y = (short)y;
        wclrrest(w);
    }
    w->cur_x = (short)ox;
    w->cur_y = (short)oy;
    wclrbol(w);
}

void winclr(WIN *w)
{
    if (w->hist_buf) {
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

    scr_setattr(A(w), C(w));
    w->cur_x = 0;
    signed char olddirect = w->direct;
    if (w->direct && scr_caps.cl && w->top == 0 && w->bottom == LINES - 1 && w->left == 0 &&
        w->right == COLS - 1) {
        scr_putcap(scr_caps.cl);
        scr_curx = scr_cury = 0;
        w->direct = 0;
    }
    // Top down, so the cursor gets from one row to the next with a line feed.
    int from = 0;
    if (w->direct && clear_rows(w, w->top, w->bottom))
        from = w->height;
    for (int y = from; y < w->height; y++) {
        w->cur_y = (short)y;
        w->cur_x = 0;
        wclrrest(w);
    }
    w->cur_y = 0;
    w->direct = olddirect;
    if (w->direct) {
        scr_gotolazy(w->left, w->top);
        if (dirflush)
            wflush();
    }
}

// Narrows the scroll region to the rows from the cursor down, for inserting
// and deleting lines; false when the cursor lies outside the region, where
// (as on the terminals being emulated) nothing happens.
static bool narrow_region(WIN *w, int &st, int &sb)
{
    st = w->scroll_top;
    sb = w->scroll_bottom;
    int row = w->top + w->cur_y;
    if (row < st || row > sb)
        return false;
    w->scroll_top = row;
    return true;
}

// Inserts (ins) or deletes n rows at the cursor row with the terminal's own
// insert and delete line inside the scroll region, when the driver finds
// that cheaper than scrolling a region narrowed to the cursor row; the image
// and the history change as n scrolls of the narrowed region would change
// them. False when it was not done that way. The region is the narrowed one.
static bool insdel_rows(WIN *w, int n, bool ins, int st)
{
    int row = w->scroll_top;
    if (!w->direct || w->left != 0 || w->width != COLS || st < 0 || w->scroll_bottom > LINES - 1 ||
        scr_pending)
        return false;
    scr_setattr(A(w), C(w));
    if (!scr_insdel(row, n, st, w->scroll_bottom, ins))
        return false;
    for (int i = 0; i < n; i++) {
        if (!ins && w->hist_buf && w->scroll_top == w->top && w->scroll_bottom == w->bottom)
            hist_add(w, w->top);
        image_scroll(w, ins ? SCROLL_DOWN : SCROLL_UP);
    }
    return true;
}

void winslines(WIN *w, int n)
{
    int st, sb;
    if (!narrow_region(w, st, sb)) {
        flush_if(w);
        return;
    }
    if (insdel_rows(w, n, true, st)) {
        goto_cursor(w);
        flush_if(w);
    } else {
        while (n-- > 0)
            wscroll(w, SCROLL_DOWN);
    }
    w->scroll_top = st;
    w->scroll_bottom = sb;
}

void wdellines(WIN *w, int n)
{
    int st, sb;
    if (!narrow_region(w, st, sb)) {
        flush_if(w);
        return;
    }
    int row = w->cur_y;
    if (!insdel_rows(w, n, false, st)) {
        int old = in_wputs;
        in_wputs = 1;
        while (n-- > 0)
            wscroll(w, SCROLL_UP);
        in_wputs = old;
    }
    wlocate(w, 0, row);
    w->scroll_top = st;
    w->scroll_bottom = sb;
}

void winsline(WIN *w)
{
    winslines(w, 1);
}

void wdelline(WIN *w)
{
    wdellines(w, 1);
}

// Inserting or deleting characters at screen column x of row y would cut a
// wide character in two there: it becomes blanks first, on the terminal as
// in the image, so that both move the same cells.
static void unsplit_at(WIN *w, int x, int y)
{
    if (!scr_unicode || x <= w->left || x > w->right || y < 0 || y >= LINES)
        return;
    const CELL *row = scr_image + (size_t)y * (size_t)COLS;
    if (row[x].value == WIDE_TAIL)
        scr_putcell(' ', D(w), x - 1, y, row[x - 1].attr, row[x - 1].color);
}

// Terminals do not agree on what inserting or deleting characters does to
// a wide character that moves: a row that holds one from column x on is
// redrawn instead.
static bool wide_from(int x, int y)
{
    if (!scr_unicode || y < 0 || y >= LINES || x < 0)
        return false;
    const CELL *row = scr_image + (size_t)y * (size_t)COLS;
    for (; x < COLS; x++)
        if (row[x].value == WIDE_TAIL)
            return true;
    return false;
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
            winschar(w);
            winschar(w);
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
    signed char olddirect = w->direct;
    int x0 = w->cur_x, y = w->top + w->cur_y;
    int n = w->width - x0;
    unsplit_at(w, w->left + x0, y);
    unsplit_at(w, w->right, y);
    // Inserting is done per character the host sends in insert mode, so the
    // row is kept on the stack; only a window wider than that goes to the heap.
    CELL local[512];
    CELL *keep = local;
    if (n > (int)(sizeof(local) / sizeof(local[0])))
        keep = (CELL *)malloc(sizeof(CELL) * (size_t)n);
    if (keep == nullptr) {
        wputc(w, c);
        return;
    }
    for (int i = 0; i < n; i++)
        keep[i] = img(w->left + x0 + i, y);

    bool use_ic = w->width == COLS && w->left == 0 && (scr_caps.ic || scr_caps.IC) && y >= 0 && y < LINES &&
                  !wide_from(x0, y);
    if (use_ic) {
        if (w->direct) {
            scr_rowinregion(y);
            place_cursor(w);
            scr_chars(1, true);
        }
        // The terminal made room with a blank already.
        if (c == ' ')
            w->direct = 0;
    }
    int old = in_wputs;
    in_wputs = 1;
    wputc(w, c);
    in_wputs = old;
    if (!move)
        w->cur_x = (short)x0;
    int draw = (olddirect && !use_ic) ? 1 : 0;
    for (int i = 0; i + 1 < n; i++) {
        const CELL &k = keep[i];
        scr_putcell(k.value, draw, w->left + x0 + 1 + i, y, k.attr, k.color);
    }
    if (keep != local)
        free(keep);
    w->direct = olddirect;
    wlocate(w, w->cur_x, w->cur_y);
}

void winschar(WIN *w)
{
    winsputc(w, ' ', 0);
}

// Moves the cells of row y from column x + n through the window's right
// edge n columns left. They are read before any is written: writing one
// half of a wide character changes its neighbours.
static void shift_left(WIN *w, int x, int y, int n, int draw)
{
    int k = w->right - x - n + 1;
    if (k <= 0 || y < 0 || y > LINES)
        return;
    if (!scr_unicode) {
        for (int i = 0; i < k; i++) {
            CELL c = img(x + n + i, y);
            scr_putcell(c.value, draw, x + i, y, c.attr, c.color);
        }
        return;
    }
    CELL local[512];
    CELL *src = k <= 512 ? local : (CELL *)malloc(sizeof(CELL) * (size_t)k);
    if (src == nullptr)
        return;
    memcpy(src, scr_image + (size_t)y * (size_t)COLS + x + n, sizeof(CELL) * (size_t)k);
    for (int i = 0; i < k; i++)
        scr_putcell((int)src[i].value, draw, x + i, y, src[i].attr, src[i].color);
    if (src != local)
        free(src);
}

void wdelchar(WIN *w)
{
    int x0 = w->cur_x < w->width ? w->cur_x : w->width - 1;
    int y = w->top + w->cur_y;
    unsplit_at(w, w->left + x0, y);
    unsplit_at(w, w->left + x0 + 1, y);
    bool hw = w->direct && w->width == COLS && w->left == 0 && (scr_caps.dc || scr_caps.DC) && y >= 0 &&
              y < LINES && !wide_from(x0, y);
    if (hw) {
        scr_rowinregion(y);
        scr_goto(w->left + x0, y);
        scr_chars(1, false);
    }
    int draw = hw ? 0 : D(w);
    shift_left(w, w->left + x0, y, 1, draw);
    put(w, ' ', draw, w->right, y);
    // The held-back corner character was never on the terminal, so the
    // deletion could not move it: draw it where it now belongs.
    if (hw && scr_caps.am && !scr_caps.xn && y == LINES - 1 && x0 <= COLS - 2) {
        CELL c = img(COLS - 2, y);
        scr_putcell(c.value, -1, COLS - 2, y, c.attr, c.color);
    }
    wlocate(w, w->cur_x, w->cur_y);
}

void winschars(WIN *w, int n)
{
    if (n > w->width - w->cur_x)
        n = w->width - w->cur_x;
    int y = w->top + w->cur_y;
    if (n > 0) {
        unsplit_at(w, w->left + w->cur_x, y);
        unsplit_at(w, w->right - n + 1, y);
    }
    // Several at once: one string on the terminal, then the image is moved
    // as single insertions would move it.
    if (n > 1 && w->direct && w->width == COLS && w->left == 0 && (scr_caps.ic || scr_caps.IC) && y >= 0 &&
        y < LINES && w->cur_x < w->width - 1 && !wide_from(w->cur_x, y)) {
        scr_rowinregion(y);
        place_cursor(w);
        scr_chars(n, true);
        // No flush half-way: the terminal has all of them already.
        int keep = dirflush;
        dirflush = 0;
        w->direct = 0;
        while (n-- > 0)
            winsputc(w, ' ', 0);
        w->direct = 1;
        dirflush = keep;
        wlocate(w, w->cur_x, w->cur_y);
        return;
    }
    while (n-- > 0)
        winschar(w);
}

void wdelchars(WIN *w, int n)
{
    int x0 = w->cur_x < w->width ? w->cur_x : w->width - 1;
    if (n > w->width - x0)
        n = w->width - x0;
    int y = w->top + w->cur_y;
    if (n > 0) {
        unsplit_at(w, w->left + x0, y);
        unsplit_at(w, w->left + x0 + n, y);
    }
    // The held-back corner character of a terminal without "xn" needs the
    // care wdelchar takes.
    if (n > 1 && w->direct && w->width == COLS && w->left == 0 && (scr_caps.dc || scr_caps.DC) && y >= 0 &&
        y < LINES && !(scr_caps.am && !scr_caps.xn && y == LINES - 1) && !wide_from(x0, y)) {
        scr_rowinregion(y);
        scr_goto(w->left + x0, y);
        scr_chars(n, false);
        shift_left(w, w->left + x0, y, n, 0);
        store_blanks(w, w->right - n + 1, w->right, y);
        wlocate(w, w->cur_x, w->cur_y);
        return;
    }
    while (n-- > 0)
        wdelchar(w);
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
