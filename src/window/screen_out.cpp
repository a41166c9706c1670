// The screen driver's output queue and catching up: the non-blocking writer,
// falling behind a slow terminal, frames and the replay of scrolls.
#include "window/screen_int.h"

#include "base/session.h"

// ---------------------------------------------------------------- output

namespace drv {
// On the way out (leave_within): the terminal did not take everything in
// time, and its output is dropped since.
static bool leave_gave_up;

void write_failed()
{
    if (scr_write_failed)
        return;
    scr_write_failed = 1;
    if (scr_onfail)
        scr_onfail();
}

// The queue is empty: start it at the front of the buffer again.
void queue_reset()
{
    outpos = outhead = 0;
}

// Writes the queue to the terminal until it is empty; where the terminal is
// full for now, waits for room (wait) or leaves the rest queued. A slow
// terminal is not a lost one: false only for a write error other than
// EAGAIN/EINTR (a hang-up gives EIO), or a write that took nothing.
bool write_queue(bool wait)
{
    while (outhead < outpos) {
        ssize_t n = write(scr_outfd, outbuf + outhead, outpos - outhead);
        if (n > 0) {
            outhead += (size_t)n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            if (!wait)
                break;
            struct pollfd p = {scr_outfd, POLLOUT, 0};
            poll(&p, 1, -1);
            continue;
        }
        return false;
    }
    return true;
}

// Writes all that the terminal takes now, without waiting, whatever the
// descriptor's own mode: a blocking one is made non-blocking for the call
// only (the open file is shared with the shell, which expects it blocking).
void drain()
{
    if (outpos == outhead) {
        queue_reset();
        return;
    }
    if (scr_sink) {
        scr_sink(outbuf + outhead, outpos - outhead);
        queue_reset();
        return;
    }
    // A terminal that has gone away is not retried: the bytes are dropped
    // and the program core is told once.
    if (scr_write_failed || leave_gave_up) {
        queue_reset();
        return;
    }
    int fl = fcntl(scr_outfd, F_GETFL);
    bool toggle = fl >= 0 && !(fl & O_NONBLOCK);
    if (toggle)
        fcntl(scr_outfd, F_SETFL, fl | O_NONBLOCK);
    bool failed = !write_queue(false);
    if (toggle)
        fcntl(scr_outfd, F_SETFL, fl);
    if (failed)
        write_failed();
    if (failed || outhead == outpos)
        queue_reset();
}

// Writes the queue within the time the way out leaves; what the terminal
// has not taken by then is dropped, and so is everything written after.
static void flush_bounded()
{
    int fl = fcntl(scr_outfd, F_GETFL);
    bool toggle = fl >= 0 && !(fl & O_NONBLOCK);
    if (toggle)
        fcntl(scr_outfd, F_SETFL, fl | O_NONBLOCK);
    for (;;) {
        if (!write_queue(false)) {
            write_failed();
            break;
        }
        int left = leave_ms_left();
        if (outhead == outpos)
            break;
        if (left <= 0) {
            leave_gave_up = true;
            break;
        }
        struct pollfd p = {scr_outfd, POLLOUT, 0};
        poll(&p, 1, left);
    }
    if (toggle)
        fcntl(scr_outfd, F_SETFL, fl);
    queue_reset();
}

// Writes the whole queue, waiting for the terminal as long as it takes
// (on the way out: as long as that allows).
void flush_all()
{
    if (leave_gave_up) {
        queue_reset();
        return;
    }
    if (scr_sink || scr_write_failed) {
        drain();
        return;
    }
    if (leave_ms_left() >= 0) {
        flush_bounded();
        return;
    }
    if (!write_queue(true))
        write_failed();
    queue_reset();
}

// Writes what there is in the way the mode asks for.
void push_out()
{
    if (nonblock)
        drain();
    else
        flush_all();
}

// Makes room for n more bytes. Outside terminal mode a full buffer is
// written out first; in terminal mode the queue grows instead (the loop
// keeps it short with scr_checkpoint).
void make_room(size_t n)
{
    if (!nonblock && outpos > outhead) {
        flush_all();
        if (outpos + n <= outcap)
            return;
    }
    if (outhead > 0) {
        memmove(outbuf, outbuf + outhead, outpos - outhead);
        outpos -= outhead;
        outhead = 0;
        if (outpos + n <= outcap)
            return;
    }
    size_t cap = outcap * 2;
    while (cap < outpos + n)
        cap *= 2;
    char *b = (char *)malloc(cap);
    if (b == nullptr) {
        // Without more memory the terminal has to take what is there.
        flush_all();
        if (outpos + n <= outcap)
            return;
        b = (char *)malloc(outpos + n);
        if (b == nullptr)
            abort();
        cap = outpos + n;
    }
    memcpy(b, outbuf, outpos);
    if (outbuf != out_first)
        free(outbuf);
    outbuf = b;
    outcap = cap;
}

TermState save_state()
{
    return TermState{scr_curx, scr_cury, scr_curattr, scr_curcolor, scr_curvis, scr_regtop,
                     scr_regbot, scr_pending, scr_charset, scr_pending_cell};
}

void load_state(const TermState &t)
{
    scr_curx = t.curx;
    scr_cury = t.cury;
    scr_curattr = t.attr;
    scr_curcolor = t.color;
    scr_curvis = t.vis;
    scr_regtop = t.regtop;
    scr_regbot = t.regbot;
    scr_pending = t.pending;
    scr_charset = t.charset;
    scr_pending_cell = t.pending_cell;
}

size_t image_cells()
{
    return (size_t)COLS * (size_t)(LINES + 1);
}

// The terminal cannot take more for now: stop sending (see `behind`).
void fall_behind()
{
    if (shown == nullptr || scr_image == nullptr)
        return;
    settle_held();
    real = save_state();
    for (int y = 0; y <= LINES; y++)
        memcpy(shown + (size_t)y * (size_t)COLS, scr_rows[y], sizeof(CELL) * (size_t)COLS);
    // The held-back corner character is not on the terminal.
    if (scr_pending)
        shown[(size_t)(LINES - 1) * (size_t)COLS + (size_t)(COLS - 1)] = UNKNOWN_CELL;
    behind = 1;
    bell_owed = 0;
    wrap_row = -1;
    nscroll_ops = 0;
}

// While behind, the region top..bot (whole rows) scrolled up by one with
// the recorded attribute: remember it for catch_up.
void note_scroll(int top, int bot)
{
    if (shown == nullptr || scr_caps.sf == nullptr || top < 0 || bot >= LINES || top > bot)
        return;
    ScrollOp *last = nscroll_ops ? &scroll_ops[nscroll_ops - 1] : nullptr;
    if (last && last->top == top && last->bot == bot && last->attr == scr_curattr &&
        last->color == scr_curcolor) {
        // Past the height of the region more line feeds change nothing.
        if (last->n <= bot - top)
            last->n++;
    } else if (nscroll_ops < MAX_SCROLL_OPS) {
        scroll_ops[nscroll_ops++] = ScrollOp{top, bot, scr_curattr, scr_curcolor, 1};
    }
    // Past that many kinds of scroll the rest are left to the drawing of
    // what differs: `shown` only moves with the scrolls that are sent.
}

// What the terminal shows after the noted scrolls: rows of screen (`shown`,
// or a copy of it) moved the same way. Scrolls of the same rows one after
// the other (they differ in the rendition of the rows that come in) move
// the rows once, by all of them together.
void scroll_shown(CELL *screen)
{
    const size_t row = (size_t)COLS;
    for (int i = 0; i < nscroll_ops;) {
        const int top = scroll_ops[i].top, bot = scroll_ops[i].bot, h = bot - top + 1;
        int j = i, total = 0;
        for (; j < nscroll_ops && scroll_ops[j].top == top && scroll_ops[j].bot == bot; j++)
            total += scroll_ops[j].n;
        int n = total < h ? total : h;
        CELL *first = screen + (size_t)top * row;
        memmove(first, first + (size_t)n * row, sizeof(CELL) * row * (size_t)(h - n));
        // The rows that came in, the last scroll's at the bottom; those of
        // earlier scrolls above them, or pushed out.
        CELL *end = screen + (size_t)(bot + 1) * row;
        for (int k = j - 1; k >= i && n > 0; k--) {
            const ScrollOp &op = scroll_ops[k];
            int m = op.n < n ? op.n : n;
            CELL blank{' ', (unsigned char)op.attr, op.color};
            // An attribute not recorded (255) is not known to be the terminal's.
            if (op.attr == 255 || op.color == SC_UNKNOWN)
                blank = UNKNOWN_CELL;
            for (CELL *c = end - (size_t)m * row; c < end; c++)
                *c = blank;
            end -= (size_t)m * row;
            n -= m;
        }
        i = j;
    }
}

// Whether sending the noted scrolls and then what differs costs fewer bytes
// than drawing what differs from the unscrolled screen (as when scrolls of
// several regions took turns). Worked out on prior, as scratch.
bool replay_pays()
{
    if (prior == nullptr)
        return true;
    memcpy(prior, shown, sizeof(CELL) * (size_t)LINES * (size_t)COLS);
    int with = 0, without = 0;
    for (int i = 0; i < nscroll_ops; i++) {
        const ScrollOp &op = scroll_ops[i];
        with += region_len(op.top, op.bot) + scr_cmlen(0, op.bot) + op.n * (int)strlen(scr_caps.sf) + 8;
    }
    scroll_shown(prior);
    for (int y = 0; y < LINES; y++)
        with += changes_cost(prior + (size_t)y * (size_t)COLS, scr_rows[y], y);
    // The other way is weighed only until it costs more.
    for (int y = 0; y < LINES && without <= with; y++)
        without += changes_cost(shown + (size_t)y * (size_t)COLS, scr_rows[y], y);
    return with < without;
}

// Sends the scrolls noted while behind, in order, when that pays.
void replay_scrolls()
{
    if (nscroll_ops == 0 || !replay_pays())
        nscroll_ops = 0;
    for (int i = 0; i < nscroll_ops; i++) {
        const ScrollOp &op = scroll_ops[i];
        if (op.top == 0 && op.bot == LINES - 1)
            scr_fullregion();
        else
            scr_region(op.top, op.bot);
        if (op.attr != 255 && op.color != SC_UNKNOWN)
            scr_setattr(op.attr, op.color);
        for (int k = 0; k < op.n; k++)
            scr_linefeed(op.bot);
        // The held-back corner character was never drawn; the row it
        // belonged to is drawn again from the image.
        if (op.bot == LINES - 1)
            scr_pending = 0;
    }
    scroll_shown(shown);
    nscroll_ops = 0;
}



void repaint_row(int y)
{
    draw_changes(shown + (size_t)y * (size_t)COLS, scr_rows[y], y);
}

// Brings the terminal up to date from the image after it fell behind:
// the recorded state becomes the terminal's real one again, the rows that
// changed are drawn, then the cursor and its visibility are put where the
// drawing meanwhile left them.
void catch_up()
{
    if (!behind)
        return;
    int vx = lazy_on ? lazy_x : scr_curx, vy = lazy_on ? lazy_y : scr_cury;
    int vvis = scr_curvis;
    load_state(real);
    behind = 0;
    lazy_on = 0;
    replay_scrolls();
    for (int y = 0; y < LINES; y++)
        repaint_row(y);
    if (use_status)
        repaint_row(LINES);
    if (bell_owed) {
        bell_owed = 0;
        ring_bell();
    }
    if (vvis != scr_curvis)
        scr_cursor(vvis);
    if (vy >= 0)
        scr_goto(vx >= 0 ? vx : COLS - 1, vy);
}
} // namespace drv

int scr_gave_up()
{
    return leave_gave_up;
}

void wflush()
{
    settle_held();
    if (owed_row >= 0)
        pay_owed();
    scr_settle();
    if (!nonblock) {
        flush_all();
        return;
    }
    drain();
    if (behind && outpos == outhead) {
        catch_up();
        drain();
    }
}

void scr_checkpoint()
{
    if (!nonblock || behind || outpos - outhead <= QUEUE_LIMIT)
        return;
    settle_held();
    if (owed_row >= 0)
        pay_owed();
    drain();
    if (outpos > outhead)
        fall_behind();
}

void scr_defer()
{
    if (!nonblock || behind || shown == nullptr)
        return;
    settle_held();
    if (owed_row >= 0)
        pay_owed();
    fall_behind();
}

int scr_backlog()
{
    return outpos > outhead;
}

void scr_nonblocking(int on)
{
    settle_held();
    if (!on && nonblock) {
        if (owed_row >= 0)
            pay_owed();
        catch_up();
        nonblock = 0;
        flush_all();
    }
    nonblock = on ? 1 : 0;
}

namespace drv {


// True when tputs would send the string exactly as it is: no "$<...>" delay
// and no leading delay count. Such strings are copied straight into the
// buffer, which costs a fraction of a tputs call; *len gets the length.
bool plain_cap(const char *s, size_t *len)
{
    if ((*s >= '0' && *s <= '9') || *s == '.')
        return false;
    const char *p = s;
    for (; *p; p++)
        if (p[0] == '$' && p[1] == '<')
            return false;
    *len = (size_t)(p - s);
    return true;
}

void scr_putcap(const char *cap)
{
    if (cap == nullptr || behind)
        return;
    size_t n;
    if (plain_cap(cap, &n))
        put_bytes(cap, n);
    else
        tputs(cap, 1, scr_putbyte);
}

// Formats tgoto(cap, a, b) into entry e the first time it is asked for.
// Its length, or -1 when it cannot be kept (it goes through tputs).
int fill_motion(CapStr *e, const char *cap, int a, int b)
{
    if (e->len == 0) {
        const char *s = tgoto(cap, a, b);
        size_t n;
        if (s != nullptr && plain_cap(s, &n) && n > 0 && n < sizeof(e->s)) {
            memcpy(e->s, s, n);
            e->len = (unsigned char)n;
        } else {
            e->len = LEN_NONE;
        }
    }
    return e->len == LEN_NONE ? -1 : e->len;
}

// Sends tgoto(cap, a, b), formatting it only the first time for this entry.
void put_motion(CapStr *e, const char *cap, int a, int b)
{
    int n = e ? fill_motion(e, cap, a, b) : -1;
    if (n < 0)
        scr_putcap(tgoto(cap, a, b));
    else
        put_bytes(e->s, static_cast<size_t>(n));
}

void ring_bell()
{
    if (scr_caps.bl)
        scr_putcap(scr_caps.bl);
    else if (scr_caps.vb)
        scr_putcap(scr_caps.vb);
    else
        scr_putbyte(7);
}
} // namespace drv

void wbell()
{
    settle_held();
    // A terminal that is behind rings once it has caught up.
    if (behind)
        bell_owed = 1;
    else
        ring_bell();
    wflush();
}

// Bracketed paste on the terminal: asked for while the host wants pasted
// text marked, and switched off whenever the terminal is given back.
static int paste_on;

void scr_paste(int on)
{
    on = on ? 1 : 0;
    if (scr_image == nullptr || on == paste_on)
        return;
    settle_held();
    paste_on = on;
    scr_putcap(on ? "\033[?2004h" : "\033[?2004l");
}

void wleave()
{
    settle_held();
    catch_up();
    scr_settle();
    leave_x = scr_curx;
    leave_y = scr_cury;
    leave_vis = scr_curvis;
    setcbreak(0);
    scr_fullregion();
    scr_goto(0, LINES - 1);
    scr_setattr(0, SC_TERMDEFAULT);
    scr_cursor(1);
    if (scr_caps.cl)
        scr_putcap(scr_caps.cl);
    else
        scr_putcap("\n");
    scr_putcap(scr_caps.ds);
    scr_putcap(scr_caps.ke);
    scr_putcap(scr_caps.rs);
    if (paste_on)
        scr_putcap("\033[?2004l");
    // The shell gets the terminal next: all of it goes out now.
    scr_settle();
    flush_all();
}

void wreturn()
{
    scr_curattr = 255;
    scr_curcolor = SC_UNKNOWN;
    scr_charset = -1;
    wrap_row = -1;
    setcbreak(1);
    scr_putcap(scr_caps.is);
    scr_putcap(scr_caps.eA);
    scr_putcap(scr_caps.ks);
    if (paste_on)
        scr_putcap("\033[?2004h");
    // Whatever the shell did, the cursor is somewhere else now. The region
    // was the whole screen when the terminal was given back.
    scr_curx = scr_cury = -1;
    scr_regtop = 0;
    scr_regbot = LINES - 1;
    scr_goto(0, 0);
    scr_cursor(leave_vis);
    for (int y = 0; y < LINES; y++)
        for (int x = 0; x < COLS; x++) {
            const CELL &cell = scr_rows[y][x];
            scr_putcell(cell.value, -1, x, y, cell.attr, cell.color);
        }
    scr_goto(leave_x, leave_y);
    wflush();
}
