// The screen driver's whole operations: scroll, clear, insert and delete,
// each done by the terminal's own command where that pays, else by drawing.
#include "window/screen_int.h"

#include <cstdarg>
#include <vector>

void (*scr_trace)(const char *op);

// Tells the trace hook about a whole operation asked of the driver (only
// called when there is one: formatting is for tests).
static void trace(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
static void trace(const char *fmt, ...)
{
    char buf[96];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    scr_trace(buf);
}

// ------------------------------------------------------ scroll regions

namespace drv {
void scr_region(int top, int bottom)
{
    if (scr_caps.cs == nullptr)
        return;
    if (top == scr_regtop && bottom == scr_regbot)
        return;
    // The termcap formatter takes the column first; "cs" wants the first row first.
    bool kept = cs_cache && top >= 0 && bottom >= 0 && top < LINES && bottom < LINES;
    put_motion(kept ? &cs_cache[top * LINES + bottom] : nullptr, scr_caps.cs, bottom, top);
    scr_regtop = top;
    scr_regbot = bottom;
    // Setting the region homes the cursor.
    scr_curx = -1;
    scr_cury = 0;
}

void scr_fullregion()
{
    scr_region(0, LINES - 1);
}

// Some terminals ignore character insertion and deletion on rows outside
// the scroll region: called before those on row y.
void scr_rowinregion(int y)
{
    if (y < scr_regtop || y > scr_regbot)
        scr_fullregion();
}

// Bytes of "cs" for rows top..bot, nothing when that region is in force.
int region_len(int top, int bot)
{
    if (scr_caps.cs == nullptr || (top == scr_regtop && bot == scr_regbot))
        return 0;
    if (cs_cache && top >= 0 && bot >= 0 && top < LINES && bot < LINES) {
        int n = fill_motion(&cs_cache[top * LINES + bot], scr_caps.cs, bot, top);
        if (n >= 0)
            return n;
    }
    return motion_len(scr_caps.cs, bot, top);
}
} // namespace drv

// ------------------------------------------------------ whole operations
//
// The window layer asks for whole operations (scroll these rows, clear
// these cells, insert or delete lines or characters); each moves the image
// and brings the terminal along in the cheapest way the driver finds.

static inline CELL *image_row(int y)
{
    return scr_rows[y];
}

// Blanks in this attribute look the same as erased ones.
static inline bool plain_blanks(int attr)
{
    return !(attr & (ATTR_REVERSE | ATTR_STANDOUT | ATTR_UNDERLINE));
}

namespace drv {
// Blanks columns x0..x1 of row y (0..LINES) in the image, in attr and
// colour. A wide character cut at either end loses its other half (see
// split_wide), shown when draw says so.
void store_blanks(int x0, int x1, int y, int attr, scolor color, int draw)
{
    CELL *row = image_row(y);
    if (scr_unicode && x0 > 0 && row[x0].value == WIDE_TAIL)
        scr_putcell(' ', draw, x0 - 1, y, row[x0 - 1].attr, row[x0 - 1].color);
    // Rows are blanked all the time (every scroll brings one in), mostly in
    // the rendition of the time before: the last blanks made are kept and
    // copied. Others are made in place, one cell and then the filled part
    // copied onto the rest, doubling each time.
    static std::vector<CELL> blanks;
    static CELL blank = UNKNOWN_CELL;
    size_t n = (size_t)(x1 - x0 + 1);
    const CELL b{' ', (unsigned char)attr, color};
    if (same_cell(b, blank) && blanks.size() >= n) {
        memcpy(row + x0, blanks.data(), n * sizeof(CELL));
    } else {
        size_t done = 1;
        row[x0] = b;
        while (done < n) {
            size_t k = done < n - done ? done : n - done;
            memcpy(row + x0 + done, row + x0, k * sizeof(CELL));
            done += k;
        }
        blank = b;
        blanks.assign(row + x0, row + x0 + n);
    }
    if (scr_unicode && x1 + 1 < COLS && row[x1 + 1].value == WIDE_TAIL)
        scr_putcell(' ', draw, x1 + 1, y, row[x1 + 1].attr, row[x1 + 1].color);
}

// True when the terminal shows blanks in attr and colour, that look like
// erased ones, from column x0 to x1 of row y. The held-back corner
// character is not on the terminal, so its row never counts.
bool shown_blank(int x0, int x1, int y, int attr, scolor color)
{
    if (!plain_blanks(attr) || (scr_pending && y == LINES - 1))
        return false;
    const CELL *c = image_row(y) + x0;
    for (int x = x0; x <= x1; x++, c++)
        if (c->value != ' ' || c->attr != attr || c->color != color)
            return false;
    return true;
}

// Draws the cells of row y where now, the frame to show (normally the
// image's row), differs from was, the frame the terminal shows. A few
// unchanged cells between changed ones are sent again (cheaper than a move),
// and blanks to the end of the row are erased when that is shorter. Both
// frames are arguments so that a test can state "the terminal shows this,
// the image is that: these bytes".
void draw_changes(const CELL *was, const CELL *now, int y)
{
    int x0 = 0;
    while (x0 < COLS && same_cell(now[x0], was[x0]))
        x0++;
    if (x0 == COLS)
        return;
    int x1 = COLS - 1;
    while (same_cell(now[x1], was[x1]))
        x1--;
    int end = x1 + 1;
    const CELL &last = now[COLS - 1];
    if (scr_caps.ce && y < LINES && erasable(last)) {
        int tb = COLS;
        while (tb > x0 && same_cell(now[tb - 1], last))
            tb--;
        if (tb <= x1 && x1 - tb + 1 > (int)strlen(scr_caps.ce))
            end = tb;
    }
    // The cells to send go out in runs of one rendition where they can.
    int run = -1;
    auto send_run = [&](int upto) {
        if (run >= 0)
            put_cells(now + run, upto - run, run, y);
        run = -1;
    };
    for (int x = x0; x < end;) {
        if (same_cell(now[x], was[x])) {
            int k = x;
            while (k < end && same_cell(now[k], was[k]))
                k++;
            if (k - x > 4 || k == end) {
                send_run(x);
                x = k;
                continue;
            }
        }
        const CELL &c = now[x];
        if (run >= 0 && (c.attr != now[run].attr || c.color != now[run].color || !cell_runs(c, x)))
            send_run(x);
        if (cell_runs(c, x)) {
            if (run < 0)
                run = x;
        } else {
            scr_putcell(c.value, -1, x, y, c.attr, c.color);
        }
        x++;
    }
    send_run(end);
    if (end <= x1) {
        scr_goto(end, y);
        scr_setattr(last.attr, last.color);
        scr_putcap(scr_caps.ce);
    }
}

// About the bytes draw_changes sends for row y (the same two frames): a move to each stretch of
// changed cells, the cells, and a rendition wherever it changes. Only
// compared with other estimates of the same kind.
int changes_cost(const CELL *was, const CELL *now, int y)
{
    int cost = 0, attr = scr_curattr;
    scolor color = scr_curcolor;
    bool placed = false;  // the cursor is just past a drawn cell
    for (int x = 0; x < COLS;) {
        if (same_cell(now[x], was[x])) {
            int k = x;
            while (k < COLS && same_cell(now[k], was[k]))
                k++;
            if (k == COLS)
                break;
            cost += placed && k - x <= 4 ? k - x : scr_cmlen(k, y);
            placed = true;
            x = k;
            continue;
        }
        if (!placed)
            cost += scr_cmlen(x, y);
        placed = true;
        if (use_attr && (now[x].attr != attr || now[x].color != color)) {
            attr = now[x].attr;
            color = now[x].color;
            cost += 8;
        }
        cost++;
        x++;
    }
    return cost;
}

// Moves the image cells of columns x0..x1 of rows top..bot (on the image)
// n rows up or down and blanks the rows that come free.
void move_rows(int x0, int x1, int top, int bot, int n, bool up, int attr, scolor color)
{
    if (scr_unicode && (x0 > 0 || x1 < COLS - 1)) {
        // Wide characters cut at the edges lose their other halves: the
        // cells go one by one through scr_putcell, which sees to that.
        for (int i = 0; i <= bot - top - n; i++) {
            int to = up ? top + i : bot - i, from = up ? to + n : to - n;
            for (int x = x0; x <= x1; x++) {
                CELL c = image_row(from)[x];
                scr_putcell((int)c.value, 0, x, to, c.attr, c.color);
            }
        }
    } else if (x0 == 0 && x1 == COLS - 1) {
        // Whole rows: the row table turns, the cells stay where they are.
        if (up)
            std::rotate(scr_rows + top, scr_rows + top + n, scr_rows + bot + 1);
        else
            std::rotate(scr_rows + top, scr_rows + bot + 1 - n, scr_rows + bot + 1);
    } else {
        size_t len = sizeof(CELL) * (size_t)(x1 - x0 + 1);
        if (up)
            for (int y = top; y + n <= bot; y++)
                memcpy(image_row(y) + x0, image_row(y + n) + x0, len);
        else
            for (int y = bot; y - n >= top; y--)
                memcpy(image_row(y) + x0, image_row(y - n) + x0, len);
    }
    for (int i = 0; i < n; i++)
        store_blanks(x0, x1, up ? bot - i : top + i, attr, color, 0);
}

HwScroll hw_scroll_way(int top, int bot, bool up)
{
    const ScrCaps &c = scr_caps;
    if (c.sf && (up || c.sr) && top == 0 && bot == LINES - 1)
        return HwScroll::SCREEN;
    if (c.cs && c.sf && c.sr)
        return HwScroll::REGION;
    if (c.dl && c.al)
        return HwScroll::LINES;
    return HwScroll::NONE;
}

// About the bytes of n scrolls the given way.
int hw_scroll_cost(HwScroll way, int top, int bot, bool up, int n)
{
    const ScrCaps &c = scr_caps;
    const char *one = up ? c.sf : c.sr;
    switch (way) {
    case HwScroll::SCREEN:
        return region_len(0, LINES - 1) + scr_cmlen(0, up ? LINES - 1 : 0) + n * (int)strlen(one);
    case HwScroll::REGION:
        return region_len(top, bot) + scr_cmlen(0, up ? bot : top) + n * (int)strlen(one);
    case HwScroll::LINES:
        return n * (scr_cmlen(0, top) + scr_cmlen(0, bot) + (int)strlen(c.dl) + (int)strlen(c.al));
    default:
        return 0;
    }
}

// Sends n scrolls of rows top..bot the given way. A scroll region stays set
// for the next scroll of the same rows.
void hw_scroll(HwScroll way, int top, int bot, bool up, int n)
{
    const ScrCaps &c = scr_caps;
    if (way == HwScroll::SCREEN)
        scr_fullregion();
    else if (way == HwScroll::REGION)
        scr_region(top, bot);
    for (int i = 0; i < n; i++) {
        if (way == HwScroll::LINES) {
            scr_goto(0, up ? top : bot);
            scr_putcap(c.dl);
            scr_goto(0, up ? bot : top);
            scr_putcap(c.al);
        } else if (up) {
            scr_linefeed(bot);
        } else {
            scr_goto(0, top);
            scr_putcap(c.sr);
        }
    }
}

// After the terminal moved whole rows top..bot n rows up: the held-back
// corner character, never on the terminal, has left a stale cell where it
// moved to, which is drawn again; the corner itself is what the terminal
// shows now (a scroll down pushed the stale cell out).
void corner_scrolled(int top, int bot, bool up, int n)
{
    if (!scr_pending || bot != LINES - 1)
        return;
    int y = LINES - 1 - n;
    if (up && y >= top) {
        const CELL &c = image_row(y)[COLS - 1];
        scr_putcell(c.value, -1, COLS - 1, y, c.attr, c.color);
    }
    scr_pending = 0;
}

// Rows y0..y1 of the image into prior, with the held-back corner marked as
// not shown.
void keep_prior(int y0, int y1)
{
    for (int y = y0; y <= y1; y++)
        memcpy(prior + (size_t)y * (size_t)COLS, image_row(y), sizeof(CELL) * (size_t)COLS);
    if (scr_pending && y0 <= LINES - 1 && y1 >= LINES - 1)
        prior[(size_t)LINES * (size_t)COLS - 1] = UNKNOWN_CELL;
}

// Moves prior's rows top..bot as the terminal moved them: n rows up or
// down, the rows that came free blank in the given rendition.
void shift_prior(int top, int bot, int n, bool up, int attr, scolor color)
{
    CELL *p = prior;
    size_t row = (size_t)COLS;
    if (up)
        memmove(p + (size_t)top * row, p + (size_t)(top + n) * row, sizeof(CELL) * row * (size_t)(bot - top + 1 - n));
    else
        memmove(p + (size_t)(top + n) * row, p + (size_t)top * row, sizeof(CELL) * row * (size_t)(bot - top + 1 - n));
    int from = up ? bot - n + 1 : top;
    for (size_t i = (size_t)from * row; i < (size_t)(from + n) * row; i++)
        p[i] = CELL{' ', (unsigned char)attr, color};
}

// The bytes draw_changes would send for rows top..bot against prior as the
// terminal shows it after scrolling them n rows up or down (blank rows in
// attr and colour come in), or unscrolled (n 0).
int scrolled_cost(int top, int bot, int n, bool up, int attr, scolor color)
{
    CELL *blank = prior + (size_t)(LINES + 1) * (size_t)COLS;
    for (int x = 0; x < COLS; x++)
        blank[x] = CELL{' ', (unsigned char)attr, color};
    int cost = 0;
    for (int y = top; y <= bot; y++) {
        int from = up ? y + n : y - n;
        const CELL *was = from < top || from > bot ? blank : prior + (size_t)from * (size_t)COLS;
        cost += changes_cost(was, image_row(y), y);
    }
    return cost;
}
} // namespace drv

void scr_scroll(int left, int top, int right, int bottom, int n, int attr, scolor color, int draw)
{
    if (scr_trace)
        trace("scroll %d %d %d %d %d", left, top, right, bottom, n);
    settle_held();
    attr &= 0xFF;
    if (scr_image == nullptr || n == 0)
        return;
    bool up = n > 0;
    n = up ? n : -n;
    int x0 = left < 0 ? 0 : left, x1 = right > COLS - 1 ? COLS - 1 : right;
    int y0 = top < 0 ? 0 : top, y1 = bottom > LINES ? LINES : bottom;
    if (x0 > x1 || y0 > y1)
        return;
    if (n > y1 - y0 + 1)
        n = y1 - y0 + 1;
    // What rules out the terminal's own scrolling:
    const bool stored_only = !draw;                               // the window is not shown
    const bool off_screen = top < 0 || bottom > LINES - 1;        // the terminal scrolls only rows it has
    const bool full_width = x0 == 0 && x1 == COLS - 1;            // else weighed against drawing (below)
    HwScroll way = stored_only || off_screen ? HwScroll::NONE : hw_scroll_way(y0, y1, up);  // no way for these rows
    if (way != HwScroll::NONE && full_width) {
        // The terminal moves exactly the cells the image moves.
        scr_setattr(attr, color);
        hw_scroll(way, y0, y1, up, n);
        move_rows(x0, x1, y0, y1, n, up, attr, color);
        corner_scrolled(y0, y1, up, n);
        return;
    }
    // Behind the terminal only the image changes; catching up draws it.
    if (behind)
        draw = 0;
    if (draw && prior)
        keep_prior(y0, y1);
    move_rows(x0, x1, y0, y1, n, up, attr, color);
    if (!draw)
        return;
    if (prior == nullptr) {
        // Without room for the copy, every cell that moved is sent.
        for (int y = y0; y <= y1; y++)
            for (int x = x0; x <= x1; x++) {
                const CELL &c = image_row(y)[x];
                scr_putcell(c.value, -1, x, y, c.attr, c.color);
            }
        return;
    }
    // Rows narrower than the screen: the terminal scrolls whole rows, and
    // the cells beside the window are put back, when that beats drawing
    // what changed inside it.
    if (way != HwScroll::NONE &&
        hw_scroll_cost(way, y0, y1, up, n) + scrolled_cost(y0, y1, n, up, attr, color) <
            scrolled_cost(y0, y1, 0, up, attr, color)) {
        scr_setattr(attr, color);
        hw_scroll(way, y0, y1, up, n);
        shift_prior(y0, y1, n, up, attr, color);
        if (y1 == LINES - 1)
            scr_pending = 0;
    }
    for (int y = y0; y <= y1; y++)
        draw_changes(prior + (size_t)y * (size_t)COLS, image_row(y), y);
}

namespace drv {
// Inserts (ins) or deletes n rows at screen row y with the terminal's own
// insert or delete line ("al"/"dl", "AL"/"DL") in a scroll region ending on
// bot, when that costs fewer bytes than scrolling a region from y; false
// when not done. The cursor is left at column 0 of row y.
bool insdel_by_lines(int y, int n, int top, int bot, bool ins)
{
    const ScrCaps &c = scr_caps;
    const char *one = ins ? c.al : c.dl, *many = ins ? c.AL : c.DL;
    if (c.cs == nullptr || c.sf == nullptr || c.sr == nullptr || (one == nullptr && many == nullptr) ||
        n < 1 || top < 0 || bot >= LINES || y < top || y > bot)
        return false;
    int lines = many ? motion_len(many, 0, n) : 0;
    if (one && (many == nullptr || n * (int)strlen(one) <= lines))
        many = nullptr, lines = n * (int)strlen(one);
    // The lines move inside the region in force when it ends on bot and
    // holds row y; otherwise the window's own region is set, which its
    // scrolling keeps using afterwards.
    bool fits = scr_regbot == bot && scr_regtop <= y;
    int cost = lines + scr_cmlen(0, y) + (fits ? 0 : motion_len(c.cs, bot, top));
    // The other way: a region from row y, and reverse index or line feeds,
    // and the window's region set again before it next scrolls.
    int other = region_len(y, bot) + scr_cmlen(0, ins ? y : bot) + n * (int)strlen(ins ? c.sr : c.sf) +
                (y == top ? 0 : motion_len(c.cs, bot, top));
    if (cost > other)
        return false;
    if (!fits)
        scr_region(top, bot);
    scr_goto(0, y);
    if (many)
        scr_putcap(tgoto(many, 0, n));
    else
        for (int i = 0; i < n; i++)
            scr_putcap(one);
    // The cursor stays on its row; some terminals also return it to the
    // first column, where it is already.
    return true;
}
} // namespace drv

void scr_insdel_lines(int y, int n, bool ins, int left, int top, int right, int bottom, int attr, scolor color,
                      int draw)
{
    if (scr_trace)
        trace("lines %s %d %d %d %d %d %d", ins ? "ins" : "del", y, n, left, top, right, bottom);
    settle_held();
    attr &= 0xFF;
    if (scr_image == nullptr || n < 1 || y < top || y > bottom)
        return;
    // What rules out the terminal's insert and delete line (a scroll of rows
    // y..bottom then does it):
    const bool stored_only = !draw;                                // the window is not shown
    const bool narrow = left != 0 || right != COLS - 1;            // the terminal moves whole rows
    const bool off_screen = top < 0 || bottom > LINES - 1;         // rows it does not have
    const bool corner_held = scr_pending != 0;                     // the held-back corner would move
    if (!stored_only && !narrow && !off_screen && !corner_held) {
        scr_setattr(attr, color);
        if (insdel_by_lines(y, n, top, bottom, ins)) {
            move_rows(0, COLS - 1, y, bottom, n < bottom - y + 1 ? n : bottom - y + 1, !ins, attr, color);
            return;
        }
    }
    // The same operation, done another way: not one the caller asked for.
    void (*keep)(const char *) = scr_trace;
    scr_trace = nullptr;
    scr_scroll(left, y, right, bottom, ins ? -n : n, attr, color, draw);
    scr_trace = keep;
}

namespace drv {
// Clears screen rows y0..y1 across the whole width on the terminal by
// deleting them inside a scroll region that ends on y1 (the region in force
// when it fits, else the rows' own scroll region rtop..rbot when it ends
// there, for the next scroll to find in force, else one from y0): the rows
// below the region do not move. Done only when that costs fewer bytes than an erase
// to end of line on every row not shown blank already (a move and "ce"
// each); false when the rows are to be cleared one by one. The cursor is
// left at column 0 of row y0.
bool clear_by_deleting(int y0, int y1, int rtop, int rbot, int attr, scolor color)
{
    const ScrCaps &c = scr_caps;
    if (c.ce == nullptr || c.cs == nullptr || (c.DL == nullptr && c.dl == nullptr) || y1 > LINES - 1 ||
        !plain_blanks(attr) || (scr_pending && y1 == LINES - 1))
        return false;
    // What the erases would cost: "ce" with a line feed or two from the row
    // above, or a cursor motion.
    int n = y1 - y0 + 1;
    bool region = !(scr_regbot == y1 && scr_regtop <= y0);
    int top = y1 == rbot && rtop <= y0 && rtop >= 0 ? rtop : y0;
    int cost = c.DL ? motion_len(c.DL, 0, n) : n * (int)strlen(c.dl);
    if (region)
        cost += motion_len(c.cs, y1, top) + (y0 == 0 ? 1 : scr_cmlen(0, y0));
    else if (scr_curx != 0 || scr_cury != y0)
        cost += scr_cmlen(0, y0);
    // The rows are looked at only until the erases cost more.
    int celen = (int)strlen(c.ce), cmlen = scr_cmlen(0, y0);
    int budget = 0, at = scr_curx == 0 ? scr_cury : -100;
    for (int y = y0; y <= y1 && budget <= cost; y++) {
        if (shown_blank(0, COLS - 1, y, attr, color))
            continue;
        int gap = y - at;
        budget += celen + (gap == 0 ? 0 : gap == 1 ? 1 : gap <= 3 ? gap + 1 : cmlen);
        at = y;
    }
    if (cost >= budget)
        return false;
    scr_setattr(attr, color);
    if (region)
        scr_region(top, y1);
    scr_goto(0, y0);
    if (c.DL)
        scr_putcap(tgoto(c.DL, 0, n));
    else
        for (int i = 0; i < n; i++)
            scr_putcap(c.dl);
    // The cursor stays on its row; some terminals also return it to the
    // first column, where it is already.
    return true;
}

// Clears columns x0..x1 of row y: an erase to end of line where the cells
// reach the last column (nothing when they are shown blank already),
// blanks otherwise.
void clear_row(int x0, int x1, int y, int attr, scolor color, int draw)
{
    if (!draw) {
        store_blanks(x0, x1, y, attr, color, 0);
        return;
    }
    // "ce" acts wherever the terminal cursor is, so only on a row that exists.
    if (x1 == COLS - 1 && scr_caps.ce && y < LINES) {
        if (shown_blank(x0, x1, y, attr, color))
            return;
        scr_goto(x0, y);
        scr_setattr(attr, color);
        scr_putcap(scr_caps.ce);
        store_blanks(x0, x1, y, attr, color, 1);
        return;
    }
    for (int x = x0; x <= x1; x++)
        scr_putcell(' ', 1, x, y, attr, color);
}
} // namespace drv

void scr_clear(int left, int top, int right, int bottom, int rtop, int rbot, int attr, scolor color, int draw)
{
    if (scr_trace)
        trace("clear %d %d %d %d", left, top, right, bottom);
    settle_held();
    attr &= 0xFF;
    if (scr_image == nullptr)
        return;
    int x0 = left < 0 ? 0 : left, x1 = right > COLS - 1 ? COLS - 1 : right;
    int y0 = top < 0 ? 0 : top, y1 = bottom > LINES ? LINES : bottom;
    if (x0 > x1 || y0 > y1)
        return;
    // Behind the terminal only the image changes: no ways to weigh.
    if (behind)
        draw = 0;
    // What rules out the terminal's clear screen: not shown (or behind), not
    // whole rows, not every row of the screen, no "cl". What rules out
    // deleting the rows in a scroll region: not shown, not whole rows, and
    // what clear_by_deleting weighs (no region or delete line, dearer than
    // erasing). Erasing to the end of a row needs "ce" and the row's end
    // (clear_row).
    bool rows = x0 == 0 && x1 == COLS - 1;
    if (draw && rows && y0 == 0 && y1 == LINES - 1 && scr_caps.cl) {
        scr_setattr(attr, color);
        scr_putcap(scr_caps.cl);
        scr_curx = scr_cury = 0;
        for (int y = y0; y <= y1; y++)
            store_blanks(x0, x1, y, attr, color, 0);
        // The corner is blank on the terminal as in the image.
        scr_pending = 0;
        return;
    }
    if (draw && rows && clear_by_deleting(y0, y1, rtop, rbot, attr, color)) {
        for (int y = y0; y <= y1; y++)
            store_blanks(x0, x1, y, attr, color, 0);
        return;
    }
    // Top down, so the cursor gets from one row to the next with a line feed.
    for (int y = y0; y <= y1; y++)
        clear_row(x0, x1, y, attr, color, draw);
}

namespace drv {
// Inserts or deletes n characters at the terminal cursor with "ic" or
// "IC", "dc" or "DC", whichever is shorter.
void chars_by_terminal(int n, bool ins)
{
    const char *one = ins ? scr_caps.ic : scr_caps.dc, *many = ins ? scr_caps.IC : scr_caps.DC;
    if (many && (one == nullptr || motion_len(many, 0, n) < n * (int)strlen(one))) {
        scr_putcap(tgoto(many, 0, n));
    } else {
        for (int i = 0; i < n; i++)
            scr_putcap(one);
    }
}

// Inserting or deleting characters at column x of row y would cut a wide
// character in two there: it becomes blanks first, on the terminal as in
// the image, so that both move the same cells.
void unsplit_at(int x, int y, int right, int draw)
{
    if (!scr_unicode || x <= 0 || x > right || y >= LINES)
        return;
    const CELL *row = image_row(y);
    if (row[x].value == WIDE_TAIL)
        scr_putcell(' ', draw, x - 1, y, row[x - 1].attr, row[x - 1].color);
}

// Whether the terminal can insert (ins) or delete characters on row y from
// column x to the last column: terminals do not agree on what that does to
// a wide character that moves, so a row that holds one from x on is drawn
// instead.
bool chars_hw(int x, int y, bool ins)
{
    const ScrCaps &c = scr_caps;
    if (!(ins ? c.ic || c.IC : c.dc || c.DC) || y >= LINES)
        return false;
    if (scr_unicode)
        for (const CELL *row = image_row(y); x < COLS; x++)
            if (row[x].value == WIDE_TAIL)
                return false;
    return true;
}

// The blanks the terminal's own insert or delete character brings in have
// no attributes (as on a VT102) and the background in force: the colours
// of the operation are put in force first.
static void blanks_colour(scolor color)
{
    if (use_attr && use_color && color != scr_curcolor)
        scr_setattr(scr_curattr == 255 ? 0 : scr_curattr, color);
}

// Blanks that come in have no attributes (see blanks_colour), whatever the
// rendition of the operation.
// Cells x..right of row y move n columns right (those pushed past right are
// lost); the first cell that comes free gets character c, the others blanks.
void insert_cells(int c, int x, int y, int right, int n, int attr, scolor color, int draw)
{
    unsplit_at(x, y, right, draw);
    unsplit_at(right - n + 1, y, right, draw);
    int k = right - x + 1 - n;  // cells that move
    // Inserting is done per character the host sends in insert mode, so the
    // cells are kept on the stack; only a row wider than that goes to the heap.
    CELL local[512];
    CELL *keep = k <= 512 ? local : (CELL *)malloc(sizeof(CELL) * (size_t)k);
    if (keep == nullptr)
        k = 0;
    else if (k > 0)
        memcpy(keep, image_row(y) + x, sizeof(CELL) * (size_t)k);
    bool hw = draw && k > 0 && right == COLS - 1 && chars_hw(x, y, true);
    if (hw) {
        scr_rowinregion(y);
        scr_goto(x, y);
        blanks_colour(color);
        chars_by_terminal(n, true);
        // The held-back corner character was pushed off the row.
        if (y == LINES - 1)
            scr_pending = 0;
    }
    // The terminal made room with blanks already.
    int d = hw ? 0 : draw;
    scr_putcell(c, hw && c == ' ' ? 0 : draw, x, y, c == ' ' ? 0 : attr, color);
    for (int i = 1; i < n; i++)
        scr_putcell(' ', d, x + i, y, 0, color);
    for (int i = 0; i < k; i++)
        scr_putcell((int)keep[i].value, d, x + n + i, y, keep[i].attr, keep[i].color);
    if (keep != local)
        free(keep);
}

// Cells x + n..right of row y move n columns left; blanks come in at right.
// They are read before any is written: writing one half of a wide character
// changes its neighbours.
void delete_cells(int x, int y, int right, int n, int, scolor color, int draw)
{
    unsplit_at(x, y, right, draw);
    unsplit_at(x + n, y, right, draw);
    bool hw = draw && right == COLS - 1 && chars_hw(x, y, false);
    if (hw) {
        scr_rowinregion(y);
        scr_goto(x, y);
        blanks_colour(color);
        chars_by_terminal(n, false);
    }
    int d = hw ? 0 : draw;
    int k = right - x + 1 - n;
    CELL local[512];
    CELL *src = k <= 512 ? local : (CELL *)malloc(sizeof(CELL) * (size_t)k);
    if (src == nullptr)
        k = 0;
    else if (k > 0)
        memcpy(src, image_row(y) + x + n, sizeof(CELL) * (size_t)k);
    for (int i = 0; i < k; i++)
        scr_putcell((int)src[i].value, d, x + i, y, src[i].attr, src[i].color);
    if (src != local)
        free(src);
    for (int i = right - n + 1; i <= right; i++)
        scr_putcell(' ', d, i, y, 0, color);
    // The held-back corner character was never on the terminal, so the
    // deletion could not move it: it is drawn where it now belongs, and the
    // corner is blank on the terminal as in the image.
    if (hw && scr_pending && y == LINES - 1) {
        int s = COLS - 1 - n;
        if (s >= x) {
            const CELL &cell = image_row(y)[s];
            scr_putcell(cell.value, -1, s, y, cell.attr, cell.color);
        }
        scr_pending = 0;
    }
}

// The row and columns of a character operation cut to the screen: cells
// left of it read as blanks, so an operation that starts there acts as one
// at column 0; false when nothing is left.
bool chars_area(int &x, int y, int &right, int &n)
{
    if (scr_image == nullptr || y < 0 || y > LINES || n < 1)
        return false;
    if (x < 0)
        x = 0;
    if (right > COLS - 1)
        right = COLS - 1;
    if (n > right - x + 1)
        n = right - x + 1;
    return n > 0;
}
} // namespace drv

// What rules out the terminal's own insert and delete character (the cells
// are drawn instead): the window is not shown, the cells do not reach the
// last column, the terminal has neither "ic"/"IC" nor "dc"/"DC", or a wide
// character would move (chars_hw).
void scr_insdel_chars(int x, int y, int right, int n, bool ins, int attr, scolor color, int draw)
{
    if (scr_trace)
        trace("chars %s %d %d %d %d", ins ? "ins" : "del", x, y, right, n);
    settle_held();
    if (!chars_area(x, y, right, n))
        return;
    if (ins)
        insert_cells(' ', x, y, right, n, attr & 0xFF, color, draw);
    else
        delete_cells(x, y, right, n, attr & 0xFF, color, draw);
}

void scr_inschar(int c, int x, int y, int right, int attr, scolor color, int draw)
{
    if (scr_trace)
        trace("inschar %d %d %d", x, y, right);
    settle_held();
    int n = 1;
    // A character put left of the screen is not seen; the blank it pushes
    // in is.
    if (x < 0)
        c = ' ';
    if (chars_area(x, y, right, n))
        insert_cells(c, x, y, right, 1, attr & 0xFF, color, draw);
}
