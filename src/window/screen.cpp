// Screen driver: termcap capabilities, the screen image, and a byte-thrifty
// translation of cell writes into terminal output.
#include "window/screen.h"

#include "core/options.h"
#include "keys/sysdep2.h"
#include "window/window.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <termcap.h>
#include <unistd.h>
#include <wchar.h>

// Not in <termcap.h>: stops the termcap library from overriding the
// description's size with its own guesses; the driver finds the size itself.
extern "C" void use_env(bool);

int LINES, COLS;
WIN *stdwin;
int dirflush = 1;
char *_tptr;
CELL *scr_image;
CELL **scr_rows;

int scr_outfd = 1;
void (*scr_sink)(const char *, std::size_t);
void (*scr_onfail)(void);
int scr_write_failed;

// Recorded terminal state (-1 / 255 when not recorded): cursor, attribute
// and colour, cursor visibility, and the scroll region in force (0,
// LINES-1: the whole screen).
static int scr_curx = -1, scr_cury = -1;
static int scr_curattr = 255, scr_curcolor = 255;
static int scr_curvis = 1;
static int scr_regtop, scr_regbot;
ScrCaps scr_caps;
unsigned char scr_box[2][6];
// The bottom-right character held back (see the corner rule in scr_putcell).
static int scr_pending;
static CELL scr_pending_cell;

// clang-format off
const unsigned char pc_to_ascii[256] = {
    0x20,0x4F,0x6F,0x56,0x2A,0x40,0x24,0x6F,0x4F,0x4F,0x4F,0x5E,0x2B,0x56,0x57,0x4F,
    0x3E,0x3C,0x5E,0x21,0x49,0x24,0x2D,0x5E,0x5E,0x76,0x3E,0x3C,0x2B,0x2D,0x5E,0x76,
    0x20,0x21,0x22,0x23,0x24,0x25,0x26,0x27,0x28,0x29,0x2A,0x2B,0x2C,0x2D,0x2E,0x2F,
    0x30,0x31,0x32,0x33,0x34,0x35,0x36,0x37,0x38,0x39,0x3A,0x3B,0x3C,0x3D,0x3E,0x3F,
    0x40,0x41,0x42,0x43,0x44,0x45,0x46,0x47,0x48,0x49,0x4A,0x4B,0x4C,0x4D,0x4E,0x4F,
    0x50,0x51,0x52,0x53,0x54,0x55,0x56,0x57,0x58,0x59,0x5A,0x5B,0x5C,0x5D,0x5E,0x5F,
    0x60,0x61,0x62,0x63,0x64,0x65,0x66,0x67,0x68,0x69,0x6A,0x6B,0x6C,0x6D,0x6E,0x6F,
    0x70,0x71,0x72,0x73,0x74,0x75,0x76,0x77,0x78,0x79,0x7A,0x7B,0x7C,0x7D,0x7E,0x5E,
    0x43,0x75,0x65,0x61,0x61,0x61,0x61,0x63,0x65,0x65,0x65,0x69,0x69,0x69,0x41,0x41,
    0x45,0x61,0x41,0x6F,0x6F,0x6F,0x75,0x75,0x79,0x4F,0x55,0x30,0x66,0x29,0x78,0x66,
    0x61,0x69,0x6F,0x75,0x6E,0x4E,0x61,0x6F,0x3F,0x52,0x2B,0x23,0x23,0x21,0x3C,0x3E,
    0x23,0x23,0x23,0x7C,0x2B,0x41,0x41,0x41,0x43,0x2B,0x7C,0x2B,0x2B,0x63,0x59,0x2B,
    0x2B,0x2B,0x2B,0x2B,0x2D,0x2B,0x61,0x41,0x2B,0x2B,0x2B,0x2B,0x2B,0x3D,0x2B,0x6F,
    0x6F,0x44,0x45,0x45,0x45,0x7C,0x49,0x49,0x49,0x2B,0x2B,0x23,0x5F,0x7C,0x49,0x22,
    0x4F,0x42,0x4F,0x4F,0x6F,0x4F,0x75,0x62,0x62,0x55,0x55,0x55,0x79,0x59,0x2D,0x27,
    0x2D,0x2B,0x3D,0x23,0x49,0x24,0x2F,0x2D,0x6F,0x6F,0x6F,0x27,0x33,0x32,0x2E,0x20,
};
// clang-format on

int scr_unicode;
int scr_utf8term;

// clang-format off
const char16_t cp437_unicode[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0
};
// clang-format on

int scr_width(char32_t c)
{
    // Below the combining marks every character is one cell wide.
    if (c < 0x300)
        return 1;
    if (c == WIDE_TAIL)
        return 0;
    int w = wcwidth((wchar_t)c);
    // What the C library does not know is shown as one cell.
    return w < 0 ? 1 : w > 2 ? 2 : w;
}

// Built-in line-drawing map for terminals that give none.
static const char builtin_acs[] = "+\273,\253aaffggjjkkllmmnnooqqssttuuvvwwxx";

static const unsigned char pc_box[2][6] = {
    {0xC9, 0xCD, 0xBB, 0xC8, 0xBA, 0xBC},  // double
    {0xDA, 0xC4, 0xBF, 0xC0, 0xB3, 0xD9},  // single
};

// The output queue: the bytes from outhead to outpos are made and not yet
// written. Outside terminal mode a flush waits until the terminal has taken
// everything. In terminal mode (scr_nonblocking) the terminal is written
// without waiting and what it does not take stays queued, in order: an
// escape sequence is never cut, only delayed.
static char out_first[65536];
static char *outbuf = out_first;
static size_t outcap = sizeof(out_first);
static size_t outpos, outhead;
static int nonblock;

// What the terminal has in force, as the recorded state describes it.
struct TermState {
    int curx, cury, attr, color, vis, regtop, regbot, pending, charset;
    CELL pending_cell;
};
// Which character set the terminal has selected: 0 the normal one, 1 the
// line-drawing one, -1 not known.
static int scr_charset = -1;

// When the queue grows past this in terminal mode and the terminal does not
// take it, the terminal is behind: from then on drawing changes the image
// only (and the recorded state as if it had been sent), until the queue has
// gone out. Then the rows that differ from what the terminal shows are
// drawn again. `shown` is the image as it was when output stopped, which is
// what the terminal shows once the queue is written; `real` is the recorded
// state of that moment.
constexpr size_t QUEUE_LIMIT = 16384;
static int behind;
static TermState real;
static CELL *shown;
static int bell_owed;

// Scrolls of a region made while behind. Catching up sends them first (a
// few line feeds) and moves `shown` the same way, so that only the rows
// that came in have to be drawn, not every row that moved.
struct ScrollOp {
    int top, bot, attr, color, n;
};
constexpr int MAX_SCROLL_OPS = 16;
static ScrollOp scroll_ops[MAX_SCROLL_OPS];
static int nscroll_ops;
static void note_scroll(int top, int bot);

// A formatted capability string kept for reuse. len 0: not formatted yet;
// LEN_NONE: cannot be kept (too long, or it carries a delay for tputs).
struct CapStr {
    unsigned char len;
    char s[15];
};
constexpr unsigned char LEN_NONE = 255;
static CapStr *cm_cache;  // cursor motion, LINES rows of COLS
static CapStr *cs_cache;  // scroll regions, LINES x LINES, first row major
constexpr size_t CM_CACHE_CELLS = 1 << 20;  // larger screens format each motion
constexpr int CS_CACHE_MAX = 128;  // larger screens format their regions each time

// The attribute sequences scr_setattr sends, worked out on first use.
struct AttrSeq {
    signed char state;  // 0 not yet, 1 kept, -1 goes through tputs each time
    unsigned char len;
    char s[62];
};
static AttrSeq off_seq;
static AttrSeq on_seq[2][64];  // [colour mode][attribute bits]
static int buffered;      // before the image exists every byte goes out at once
static int screen_ready;
static int leave_x = -1, leave_y = -1, leave_vis = 1;

// The capability strings are copied here; the key decoder appends its key
// strings through _tptr, so leave it plenty of room.
static char cap_area[4096];
static char term_entry[2048];
static WIN std_win;

// ---------------------------------------------------------------- output

static void write_failed()
{
    if (scr_write_failed)
        return;
    scr_write_failed = 1;
    if (scr_onfail)
        scr_onfail();
}

static int lazy_on, lazy_x, lazy_y;

// Counts the pieces of output made, so that "nothing was sent since" can be
// told without looking at the queue.
static unsigned emits;
// After the last column of a row (not the bottom one) on an "am"+"xn"
// terminal the cursor waits at the margin and the next character goes to the
// start of the next row by itself, as long as nothing else is sent first:
// wrap_row is that row (-1: none), wrap_emit the count after its character.
static int wrap_row = -1;
static unsigned wrap_emit;
// A scroll that the waiting cursor owes (see scr_linefeed): the bottom row of
// the region (-1: none). Anything sent before the character that pays it
// sends the scroll first.
static int owed_row = -1;
static void pay_owed();
static void scr_fullregion();
static void scr_region(int top, int bottom);
static void scr_linefeed(int y);
static int region_len(int top, int bot);
static int scr_cmlen(int x, int y);
static int changes_cost(const CELL *was, int y);
// Rows as the terminal showed them before a scroll (indexed as the image),
// compared with the image afterwards to draw only what changed; also
// scratch for weighing a replay of scrolls (replay_pays).
static CELL *prior;
static void scr_putcap(const char *cap);
static int scr_putbyte(int c);

// On the way out: when the terminal must have taken everything (-1: not
// leaving), and whether it did not and its output is dropped since.
static long long leave_by = -1;
static bool gave_up;

// The queue is empty: start it at the front of the buffer again.
static void queue_reset()
{
    outpos = outhead = 0;
}

// Writes the queue to the terminal until it is empty; where the terminal is
// full for now, waits for room (wait) or leaves the rest queued. A slow
// terminal is not a lost one: false only for a write error other than
// EAGAIN/EINTR (a hang-up gives EIO), or a write that took nothing.
static bool write_queue(bool wait)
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
static void drain()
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
    if (scr_write_failed || gave_up) {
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


static long long now_ms()
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000LL + t.tv_nsec / 1000000;
}

void scr_leaving(int ms)
{
    if (leave_by < 0)
        leave_by = now_ms() + ms;
}

int scr_leave_ms_left()
{
    if (leave_by < 0)
        return -1;
    long long left = leave_by - now_ms();
    return left > 0 ? (int)left : 0;
}

int scr_gave_up()
{
    return gave_up;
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
        int left = scr_leave_ms_left();
        if (outhead == outpos)
            break;
        if (left <= 0) {
            gave_up = true;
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
static void flush_all()
{
    if (gave_up) {
        queue_reset();
        return;
    }
    if (scr_sink || scr_write_failed) {
        drain();
        return;
    }
    if (leave_by >= 0) {
        flush_bounded();
        return;
    }
    if (!write_queue(true))
        write_failed();
    queue_reset();
}

// Writes what there is in the way the mode asks for.
static void push_out()
{
    if (nonblock)
        drain();
    else
        flush_all();
}

// Makes room for n more bytes. Outside terminal mode a full buffer is
// written out first; in terminal mode the queue grows instead (the loop
// keeps it short with scr_checkpoint).
static void make_room(size_t n)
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

static TermState save_state()
{
    return TermState{scr_curx, scr_cury, scr_curattr, scr_curcolor, scr_curvis, scr_regtop,
                     scr_regbot, scr_pending, scr_charset, scr_pending_cell};
}

static void load_state(const TermState &t)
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

static size_t image_cells()
{
    return (size_t)COLS * (size_t)(LINES + 1);
}

// The terminal cannot take more for now: stop sending (see `behind`).
static void fall_behind()
{
    if (shown == nullptr || scr_image == nullptr)
        return;
    real = save_state();
    for (int y = 0; y <= LINES; y++)
        memcpy(shown + (size_t)y * (size_t)COLS, scr_rows[y], sizeof(CELL) * (size_t)COLS);
    // The held-back corner character is not on the terminal.
    if (scr_pending)
        shown[(size_t)(LINES - 1) * (size_t)COLS + (size_t)(COLS - 1)] = CELL{0, 0xFF, 0xFF};
    behind = 1;
    bell_owed = 0;
    wrap_row = -1;
    nscroll_ops = 0;
}

// A cell the terminal is not known to show (the held-back corner, a row
// that came in under an unknown rendition): never equal to one of the image.
static constexpr CELL UNKNOWN_CELL{0, 0xFF, 0xFF};

// While behind, the region top..bot (whole rows) scrolled up by one with
// the recorded attribute: remember it for catch_up.
static void note_scroll(int top, int bot)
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

// What the terminal shows after scroll op: rows of screen (`shown`, or a
// copy of it) moved the same way.
static void scroll_shown(CELL *screen, const ScrollOp &op)
{
    int h = op.bot - op.top + 1, n = op.n < h ? op.n : h;
    CELL *row = screen + (size_t)op.top * (size_t)COLS;
    memmove(row, row + (size_t)n * (size_t)COLS, sizeof(CELL) * (size_t)COLS * (size_t)(h - n));
    CELL blank{' ', (unsigned char)op.attr, (unsigned char)op.color};
    // An attribute not recorded (255) is not known to be the terminal's.
    if (op.attr == 255 || op.color == 255)
        blank = UNKNOWN_CELL;
    CELL *end = screen + (size_t)(op.bot + 1) * (size_t)COLS;
    for (CELL *c = end - (size_t)n * (size_t)COLS; c < end; c++)
        *c = blank;
}

// Whether sending the noted scrolls and then what differs costs fewer bytes
// than drawing what differs from the unscrolled screen (as when scrolls of
// several regions took turns). Worked out on prior, as scratch.
static bool replay_pays()
{
    if (prior == nullptr)
        return true;
    memcpy(prior, shown, sizeof(CELL) * (size_t)LINES * (size_t)COLS);
    int with = 0, without = 0;
    for (int i = 0; i < nscroll_ops; i++) {
        const ScrollOp &op = scroll_ops[i];
        with += region_len(op.top, op.bot) + scr_cmlen(0, op.bot) + op.n * (int)strlen(scr_caps.sf) + 8;
        scroll_shown(prior, op);
    }
    for (int y = 0; y < LINES; y++) {
        with += changes_cost(prior + (size_t)y * (size_t)COLS, y);
        without += changes_cost(shown + (size_t)y * (size_t)COLS, y);
    }
    return with < without;
}

// Sends the scrolls noted while behind, in order, when that pays.
static void replay_scrolls()
{
    if (nscroll_ops == 0 || !replay_pays())
        nscroll_ops = 0;
    for (int i = 0; i < nscroll_ops; i++) {
        const ScrollOp &op = scroll_ops[i];
        if (op.top == 0 && op.bot == LINES - 1)
            scr_fullregion();
        else
            scr_region(op.top, op.bot);
        if (op.attr != 255 && op.color != 255)
            scr_setattr(op.attr, op.color);
        for (int k = 0; k < op.n; k++)
            scr_linefeed(op.bot);
        scroll_shown(shown, op);
        // The held-back corner character was never drawn; the row it
        // belonged to is drawn again from the image.
        if (op.bot == LINES - 1)
            scr_pending = 0;
    }
    nscroll_ops = 0;
}

static bool same_cell(const CELL &a, const CELL &b)
{
    return a.value == b.value && a.attr == b.attr && a.color == b.color;
}

// Blanks in this attribute look the same as erased ones.
static bool erasable(const CELL &c)
{
    return c.value == ' ' && !(c.attr & (ATTR_REVERSE | ATTR_STANDOUT | ATTR_UNDERLINE));
}

static void ring_bell();

// Draws the cells of row y that differ from what the terminal shows.
static void draw_changes(const CELL *was, int y);
static void repaint_row(int y)
{
    draw_changes(shown + (size_t)y * (size_t)COLS, y);
}

// Brings the terminal up to date from the image after it fell behind:
// the recorded state becomes the terminal's real one again, the rows that
// changed are drawn, then the cursor and its visibility are put where the
// drawing meanwhile left them.
static void catch_up()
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

void wflush()
{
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
    if (!on && nonblock) {
        if (owed_row >= 0)
            pay_owed();
        catch_up();
        nonblock = 0;
        flush_all();
    }
    nonblock = on ? 1 : 0;
}

static int scr_putbyte(int c)
{
    if (behind)
        return c;
    if (owed_row >= 0)
        pay_owed();
    emits++;
    if (outpos >= outcap)
        make_room(1);
    outbuf[outpos++] = (char)c;
    if (!buffered)
        push_out();
    return c;
}

static void put_bytes(const char *s, size_t n)
{
    if (behind)
        return;
    if (owed_row >= 0)
        pay_owed();
    emits++;
    if (outpos + n > outcap)
        make_room(n);
    memcpy(outbuf + outpos, s, n);
    outpos += n;
    if (!buffered)
        push_out();
}

// True when tputs would send the string exactly as it is: no "$<...>" delay
// and no leading delay count. Such strings are copied straight into the
// buffer, which costs a fraction of a tputs call; *len gets the length.
static bool plain_cap(const char *s, size_t *len)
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

static void scr_putcap(const char *cap)
{
    if (cap == nullptr || behind)
        return;
    size_t n;
    if (plain_cap(cap, &n))
        put_bytes(cap, n);
    else
        tputs(cap, 1, scr_putbyte);
}

// Sends tgoto(cap, a, b), formatting it only the first time for this entry.
static void put_motion(CapStr *e, const char *cap, int a, int b)
{
    if (e == nullptr) {
        scr_putcap(tgoto(cap, a, b));
        return;
    }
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
    if (e->len == LEN_NONE)
        scr_putcap(tgoto(cap, a, b));
    else
        put_bytes(e->s, e->len);
}

static void put_cm(int x, int y)
{
    put_motion(cm_cache && y < LINES ? &cm_cache[y * COLS + x] : nullptr, scr_caps.cm, x, y);
}

// Bytes tgoto(cap, a, b) takes on the terminal (delays not counted).
static int motion_len(const char *cap, int a, int b)
{
    const char *s = tgoto(cap, a, b);
    return s ? (int)strlen(s) : 0;
}

// Bytes of the cursor motion string to (x, y).
static int scr_cmlen(int x, int y)
{
    if (cm_cache && x >= 0 && y >= 0 && x < COLS && y < LINES) {
        const CapStr &e = cm_cache[y * COLS + x];
        if (e.len != 0 && e.len != LEN_NONE)
            return e.len;
    }
    return motion_len(scr_caps.cm, x, y);
}

// ------------------------------------------------------------ attributes

// The attribute sequences are built from capabilities through one of
// these: sent at once (q null), or collected into q while every part is plain.
static void seq_cap(AttrSeq *q, const char *cap)
{
    if (q == nullptr) {
        scr_putcap(cap);
        return;
    }
    size_t n;
    if (cap == nullptr || q->state < 0)
        return;
    if (!plain_cap(cap, &n) || q->len + n > sizeof(q->s)) {
        q->state = -1;
        return;
    }
    memcpy(q->s + q->len, cap, n);
    q->len = (unsigned char)(q->len + n);
}

static void attrs_off_to(AttrSeq *q)
{
    const ScrCaps &c = scr_caps;
    if (c.me) {
        seq_cap(q, c.me);
    } else {
        seq_cap(q, c.se);
        seq_cap(q, c.ue);
    }
}

static void attrs_on_to(AttrSeq *q, int attr)
{
    const ScrCaps &c = scr_caps;
    // In colour mode reverse stands alone: bold or underline on top of it
    // would change the colours again on many terminals.
    bool plain = !(use_color && (attr & ATTR_REVERSE));
    if (plain && (attr & ATTR_BOLD))
        seq_cap(q, c.md);
    if (plain && (attr & ATTR_STANDOUT))
        seq_cap(q, c.so);
    if (plain && (attr & ATTR_UNDERLINE))
        seq_cap(q, c.us);
    if (attr & ATTR_REVERSE)
        seq_cap(q, c.mr);
    if (attr & ATTR_BLINK)
        seq_cap(q, c.mb);
    if (attr & ATTR_ALTCHAR)
        seq_cap(q, c.as);
}

// Sends a kept sequence, working it out first if need be; false when it
// has to go through tputs instead.
static bool put_seq(AttrSeq &q)
{
    if (q.state <= 0)
        return false;
    put_bytes(q.s, q.len);
    return true;
}

// True when the attributes-off string also selects the normal character set.
static bool me_resets_charset()
{
    const ScrCaps &c = scr_caps;
    return c.me && c.ae && *c.ae && strstr(c.me, c.ae) != nullptr;
}

static void attrs_off()
{
    if (off_seq.state == 0) {
        off_seq.state = 1;
        attrs_off_to(&off_seq);
    }
    if (!put_seq(off_seq))
        attrs_off_to(nullptr);
    if (me_resets_charset())
        scr_charset = 0;
    // The normal character set is selected again only when the terminal may
    // have another one in force.
    if (scr_charset != 0 && scr_caps.ae) {
        scr_putcap(scr_caps.ae);
        scr_charset = 0;
    }
}

static void attrs_on(int attr)
{
    attr &= 63;
    AttrSeq &q = on_seq[use_color ? 1 : 0][attr];
    if (q.state == 0) {
        q.state = 1;
        attrs_on_to(&q, attr);
    }
    if (!put_seq(q))
        attrs_on_to(nullptr, attr);
    if ((attr & ATTR_ALTCHAR) && scr_caps.as)
        scr_charset = 1;
}

// Joins adjacent select-graphic-rendition sequences (ESC [ digits and
// semicolons m) made from outbuf[from] on into one: "\E[0m\E[37;40m" becomes
// "\E[0;37;40m". A sequence without parameters is left as it is (an empty
// first parameter is not read alike everywhere).
static void join_sgr(size_t from)
{
    char *b = outbuf;
    size_t r = from, w = from;
    size_t open_m = (size_t)-1;  // where the 'm' of a joinable sequence just written is
    while (r < outpos) {
        if (b[r] == '\033' && r + 1 < outpos && b[r + 1] == '[') {
            size_t e = r + 2;
            while (e < outpos && ((b[e] >= '0' && b[e] <= '9') || b[e] == ';'))
                e++;
            size_t plen = e - (r + 2);
            if (e < outpos && b[e] == 'm' && plen > 0) {
                if (open_m != (size_t)-1 && open_m + 1 == w) {
                    b[w - 1] = ';';
                    memmove(b + w, b + r + 2, plen + 1);
                    w += plen + 1;
                } else {
                    memmove(b + w, b + r, plen + 3);
                    w += plen + 3;
                }
                open_m = w - 1;
                r = e + 1;
                continue;
            }
        }
        b[w++] = b[r++];
    }
    outpos = w;
}

static void set_attr(int attr, int color);

void scr_setattr(int attr, int color)
{
    if (!use_attr)
        return;
    if (behind) {
        // Recorded only: a scroll made meanwhile fills with it.
        scr_curattr = attr & 0xFF;
        scr_curcolor = color & 0xFF;
        return;
    }
    // The sequences are made in the buffer in one piece and joined there.
    if (outpos + 256 > outcap)
        make_room(256);
    size_t from = outpos;
    set_attr(attr, color);
    if (buffered && outpos > from)
        join_sgr(from);
}

static void set_attr(int attr, int color)
{
    attr &= 0xFF;
    color &= 0xFF;
    if (!use_color) {
        scr_curcolor = color;
        if (attr == scr_curattr)
            return;
        scr_curattr = attr;
        attrs_off();
        attrs_on(attr);
        return;
    }
    if (attr == scr_curattr && color == scr_curcolor)
        return;
    // When no attribute has to be turned off (the same ones, or none in force
    // so far), the reset is skipped and only the colour that changed goes out.
    bool keep = scr_curcolor != 255 && (scr_curattr == attr || scr_curattr == 0);
    if (!keep)
        attrs_off();
    // ESC [ 3x ; 4x m, where the numbers run 30-45 and 40-55: always two digits.
    int f = 30 + ((color >> 4) & 0x0F), b = 40 + (color & 0x0F);
    char seq[8] = {'\033', '['};
    int n = 2;
    bool newf = !keep || ((color ^ scr_curcolor) & 0xF0), newb = !keep || ((color ^ scr_curcolor) & 0x0F);
    if (newf) {
        seq[n++] = (char)('0' + f / 10);
        seq[n++] = (char)('0' + f % 10);
    }
    if (newf && newb)
        seq[n++] = ';';
    if (newb) {
        seq[n++] = (char)('0' + b / 10);
        seq[n++] = (char)('0' + b % 10);
    }
    seq[n++] = 'm';
    if (n > 3)
        put_bytes(seq, (size_t)n);
    if (!keep || attr != scr_curattr)
        attrs_on(attr);
    scr_curattr = attr;
    scr_curcolor = color;
}

// Send the recorded attribute and colour again (after the status line).
static void reassert_attr()
{
    int a = scr_curattr, c = scr_curcolor;
    scr_curattr = 255;
    if (a != 255)
        scr_setattr(a, c);
}

// ---------------------------------------------------------------- motion

void scr_gotolazy(int x, int y)
{
    lazy_on = 1;
    lazy_x = x;
    lazy_y = y;
}

void scr_settle()
{
    if (lazy_on)
        scr_goto(lazy_x, lazy_y);
}

void scr_goto(int x, int y)
{
    const ScrCaps &c = scr_caps;
    lazy_on = 0;
    if (x < 0 || y < 0 || x >= COLS || y > LINES)
        return;
    if (x == scr_curx && y == scr_cury)
        return;
    // Without a status line of its own the terminal has no row LINES.
    if (y == LINES && !use_status)
        return;
    if (behind) {
        scr_curx = x;
        scr_cury = y;
        return;
    }

    if (use_status) {
        if (scr_cury == LINES && y < LINES) {
            scr_putcap(c.fs);
            reassert_attr();
            put_cm(x, y);
            scr_curx = x;
            scr_cury = y;
            return;
        }
        // Along the status line itself: leave it and enter it again at the
        // new column; ordinary motion does not work there.
        if (y == LINES && scr_cury == LINES)
            scr_putcap(c.fs);
        if (y == LINES) {
            scr_putcap(tgoto(c.ts, 0, x));
            scr_curx = x;
            scr_cury = y;
            reassert_attr();
            return;
        }
    }

    // Some terminals smear the attribute along the path of a move.
    int oldattr = -1;
    if (!c.ms && use_attr && scr_curattr != 0 && scr_curattr != 255) {
        oldattr = scr_curattr;
        scr_setattr(0, scr_curcolor);
    }

    // A line feed moves down without scrolling unless it leaves the bottom
    // row of the scroll region.
    int down = y - scr_cury;
    bool feeds = scr_cury >= 0 && down >= 1 && y < LINES && (scr_regbot < scr_cury || scr_regbot >= y);
    if (y == scr_cury && x == 0)
        scr_putcap(c.cr);
    else if (x == 0 && scr_curx == 0 && down == 1 && feeds)
        scr_putcap(c.nl);
    else if (x == 0 && down <= 3 && feeds && (scr_curx >= 0 || c.xn) && c.cr[0] && !c.cr[1] &&
             c.nl[0] && !c.nl[1]) {
        // Start of one of the next rows: carriage return and line feeds,
        // shorter than any cursor motion string.
        char seq[4] = {c.cr[0], c.nl[0], c.nl[0], c.nl[0]};
        put_bytes(seq, (size_t)(1 + down));
    }
    else if (c.bc && y == scr_cury && x == scr_curx - 1)
        scr_putcap(c.bc);
    else if (c.RI && y == scr_cury && scr_curx >= 0 && x > scr_curx &&
             motion_len(c.RI, 0, x - scr_curx) < scr_cmlen(x, y))
        // Along the row to the right (past a tab's blanks): the shorter way.
        scr_putcap(tgoto(c.RI, 0, x - scr_curx));
    else
        put_cm(x, y);
    scr_curx = x;
    scr_cury = y;

    if (oldattr >= 0)
        scr_setattr(oldattr, scr_curcolor);
}

// The byte sent for character c in attribute attr.
static inline unsigned char out_byte(int c, int attr)
{
    // A control byte is never sent as it is, even in the line-drawing set:
    // the terminal would act on it.
    return (unsigned char)((literal_mode || ((attr & ATTR_ALTCHAR) && c >= 0x20 && c != 0x7F)) ? c : pc_to_ascii[c]);
}

// Puts the bytes for code point c of width cw at o (room for 4); returns
// how many. Controls go as their look-alikes, as bytes do; a terminal that
// does not take UTF-8 gets one "?" a cell.
static inline int put_code(char *o, char32_t c, int attr, int cw)
{
    if (c < 0x80 || (attr & ATTR_ALTCHAR)) {
        o[0] = (char)out_byte((int)(c & 0xFF), attr);
        return 1;
    }
    // The C1 controls would act on the terminal: they are never sent.
    if (!scr_utf8term || c < 0xA0) {
        o[0] = o[1] = '?';
        return cw;
    }
    if (c < 0x800) {
        o[0] = (char)(0xC0 | (c >> 6));
        o[1] = (char)(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        o[0] = (char)(0xE0 | (c >> 12));
        o[1] = (char)(0x80 | ((c >> 6) & 0x3F));
        o[2] = (char)(0x80 | (c & 0x3F));
        return 3;
    }
    o[0] = (char)(0xF0 | (c >> 18));
    o[1] = (char)(0x80 | ((c >> 12) & 0x3F));
    o[2] = (char)(0x80 | ((c >> 6) & 0x3F));
    o[3] = (char)(0x80 | (c & 0x3F));
    return 4;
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
static inline bool wraps_there(int x, int y, int attr, int color)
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

// Sends the owed scroll: back to the start of the waiting row, and the
// line feed that scrolls the region (the cursor is recorded there already).
static void pay_owed()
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
static void scr_linefeed(int y)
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

// Cursor and attribute ready for drawing at (x, y). Mostly the cursor is
// there already and the attribute in force: that is tested here rather
// than in a call per character.
static inline void go_draw(int x, int y, int attr, int color)
{
    lazy_on = 0;
    if (wrap_row >= 0 || owed_row >= 0)
        wraps_there(x, y, attr, color);
    if (x != scr_curx || y != scr_cury)
        scr_goto(x, y);
    if (use_attr && (attr != scr_curattr || color != scr_curcolor))
        scr_setattr(attr, color);
}

// Before cell (x, y) of the image gets c (scr_unicode): a wide character
// that c cuts in two loses its other half, which becomes a blank, shown
// when draw says so. Returns what to store: an orphaned right half is a
// blank. *after is the column to blank once c is in place, or -1.
static char32_t split_wide(char32_t c, int cw, int draw, int x, int y, int *after)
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

void scr_putcell(int c, int draw, int x, int y, int attr, int color)
{
    attr &= 0xFF;
    color &= 0xFF;
    if (scr_image == nullptr || x < 0 || y < 0 || x >= COLS || y > LINES)
        return;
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
                scr_rows[y][x] = CELL{WIDE_TAIL, (unsigned char)attr, (unsigned char)color};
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
    } else {
        // Writing the bottom-right cell of an auto-margin terminal that wraps
        // at once would scroll the whole screen: hold it back until the
        // screen scrolls up. With "xn" the cursor only waits at the margin.
        if (scr_caps.am && !scr_caps.xn && xe == COLS - 1 && y == LINES - 1 && draw != 0 && cw == 2) {
            draw = draw < 0 ? -2 : 0;
        } else if (scr_caps.am && !scr_caps.xn && x == COLS - 1 && y == LINES - 1 && draw != 0) {
            scr_pending = 1;
            scr_pending_cell = CELL{(char32_t)c, (unsigned char)attr, (unsigned char)color};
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
                make_room(4);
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
        cell[0] = CELL{(char32_t)c, (unsigned char)attr, (unsigned char)color};
        if (cw == 2)
            cell[1] = CELL{WIDE_TAIL, (unsigned char)attr, (unsigned char)color};
        if (after >= 0) {
            const CELL &a = scr_rows[y][after];
            scr_putcell(' ', draw, after, y, a.attr, a.color);
        }
    }
}

// Before a run writes cells x..x+k-1 of row y: the wide characters it cuts
// at either end lose their other halves (see split_wide).
static void unsplit_ends(int x, int k, int y, int draw)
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

// The characters of a run into the output buffer at o; returns the bytes.
static inline size_t emit_run(char *o, const unsigned char *s, int k, int attr)
{
    for (int i = 0; i < k; i++)
        o[i] = (char)out_byte(s[i], attr);
    return (size_t)k;
}

static inline size_t emit_run(char *o, const char32_t *s, int k, int attr)
{
    char *p = o;
    for (int i = 0; i < k; i++)
        p += put_code(p, s[i], attr, 1);
    return (size_t)(p - o);
}

template <class T> static void put_run(const T *s, int n, int x, int y, int attr, int color, int draw)
{
    attr &= 0xFF;
    color &= 0xFF;
    if (scr_image == nullptr || n <= 0)
        return;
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
            size_t most = (size_t)k * (sizeof(T) == 1 ? 1 : 4);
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
            cell[i] = CELL{(char32_t)s[i], (unsigned char)attr, (unsigned char)color};
    }
    if (k < n)
        scr_putcell((int)s[k], draw, x + k, y, attr, color);
}

void scr_putrun(const unsigned char *s, int n, int x, int y, int attr, int color, int draw)
{
    put_run(s, n, x, y, attr, color, draw);
}

void scr_putrunu(const char32_t *s, int n, int x, int y, int attr, int color, int draw)
{
    put_run(s, n, x, y, attr, color, draw);
}

// ------------------------------------------------------ scroll regions

static void scr_region(int top, int bottom)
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

static void scr_fullregion()
{
    scr_region(0, LINES - 1);
}

// Some terminals ignore character insertion and deletion on rows outside
// the scroll region: called before those on row y.
static void scr_rowinregion(int y)
{
    if (y < scr_regtop || y > scr_regbot)
        scr_fullregion();
}

// Bytes of "cs" for rows top..bot, nothing when that region is in force.
static int region_len(int top, int bot)
{
    if (scr_caps.cs == nullptr || (top == scr_regtop && bot == scr_regbot))
        return 0;
    return motion_len(scr_caps.cs, bot, top);
}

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

// Blanks columns x0..x1 of row y (0..LINES) in the image, in attr and
// colour. A wide character cut at either end loses its other half (see
// split_wide), shown when draw says so.
static void store_blanks(int x0, int x1, int y, int attr, int color, int draw)
{
    CELL *row = image_row(y);
    if (scr_unicode && x0 > 0 && row[x0].value == WIDE_TAIL)
        scr_putcell(' ', draw, x0 - 1, y, row[x0 - 1].attr, row[x0 - 1].color);
    // One cell, then the filled part copied onto the rest, doubling each time.
    size_t n = (size_t)(x1 - x0 + 1), done = 1;
    row[x0] = CELL{' ', (unsigned char)attr, (unsigned char)color};
    while (done < n) {
        size_t k = done < n - done ? done : n - done;
        memcpy(row + x0 + done, row + x0, k * sizeof(CELL));
        done += k;
    }
    if (scr_unicode && x1 + 1 < COLS && row[x1 + 1].value == WIDE_TAIL)
        scr_putcell(' ', draw, x1 + 1, y, row[x1 + 1].attr, row[x1 + 1].color);
}

// True when the terminal shows blanks in attr and colour, that look like
// erased ones, from column x0 to x1 of row y. The held-back corner
// character is not on the terminal, so its row never counts.
static bool shown_blank(int x0, int x1, int y, int attr, int color)
{
    if (!plain_blanks(attr) || (scr_pending && y == LINES - 1))
        return false;
    const CELL *c = image_row(y) + x0;
    for (int x = x0; x <= x1; x++, c++)
        if (c->value != ' ' || c->attr != attr || c->color != color)
            return false;
    return true;
}

// Draws the cells of row y that differ from was, what the terminal shows.
// A few unchanged cells between changed ones are sent again (cheaper than a
// move), and blanks to the end of the row are erased when that is shorter.
static void draw_changes(const CELL *was, int y)
{
    const CELL *now = image_row(y);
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
    for (int x = x0; x < end;) {
        if (same_cell(now[x], was[x])) {
            int k = x;
            while (k < end && same_cell(now[k], was[k]))
                k++;
            if (k - x > 4 || k == end) {
                x = k;
                continue;
            }
        }
        scr_putcell(now[x].value, -1, x, y, now[x].attr, now[x].color);
        x++;
    }
    if (end <= x1) {
        scr_goto(end, y);
        scr_setattr(last.attr, last.color);
        scr_putcap(scr_caps.ce);
    }
}

// About the bytes draw_changes sends for row y: a move to each stretch of
// changed cells, the cells, and a rendition wherever it changes. Only
// compared with other estimates of the same kind.
static int changes_cost(const CELL *was, int y)
{
    const CELL *now = image_row(y);
    int cost = 0, attr = scr_curattr, color = scr_curcolor;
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
static void move_rows(int x0, int x1, int top, int bot, int n, bool up, int attr, int color)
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

// The terminal's ways of scrolling rows top..bot of the screen by a row:
// the whole screen with "sf"/"sr", a scroll region, or deleting a line and
// inserting one. Each moves whole rows; the new row is blank in the
// rendition in force.
enum class HwScroll { NONE, SCREEN, REGION, LINES };

static HwScroll hw_scroll_way(int top, int bot, bool up)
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
static int hw_scroll_cost(HwScroll way, int top, int bot, bool up, int n)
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
static void hw_scroll(HwScroll way, int top, int bot, bool up, int n)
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
static void corner_scrolled(int top, int bot, bool up, int n)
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
static void keep_prior(int y0, int y1)
{
    for (int y = y0; y <= y1; y++)
        memcpy(prior + (size_t)y * (size_t)COLS, image_row(y), sizeof(CELL) * (size_t)COLS);
    if (scr_pending && y0 <= LINES - 1 && y1 >= LINES - 1)
        prior[(size_t)LINES * (size_t)COLS - 1] = UNKNOWN_CELL;
}

// Moves prior's rows top..bot as the terminal moved them: n rows up or
// down, the rows that came free blank in the given rendition.
static void shift_prior(int top, int bot, int n, bool up, int attr, int color)
{
    CELL *p = prior;
    size_t row = (size_t)COLS;
    if (up)
        memmove(p + (size_t)top * row, p + (size_t)(top + n) * row, sizeof(CELL) * row * (size_t)(bot - top + 1 - n));
    else
        memmove(p + (size_t)(top + n) * row, p + (size_t)top * row, sizeof(CELL) * row * (size_t)(bot - top + 1 - n));
    int from = up ? bot - n + 1 : top;
    for (size_t i = (size_t)from * row; i < (size_t)(from + n) * row; i++)
        p[i] = CELL{' ', (unsigned char)attr, (unsigned char)color};
}

// The bytes draw_changes would send for rows top..bot against prior as the
// terminal shows it after scrolling them n rows up or down (blank rows in
// attr and colour come in), or unscrolled (n 0).
static int scrolled_cost(int top, int bot, int n, bool up, int attr, int color)
{
    CELL *blank = prior + (size_t)(LINES + 1) * (size_t)COLS;
    for (int x = 0; x < COLS; x++)
        blank[x] = CELL{' ', (unsigned char)attr, (unsigned char)color};
    int cost = 0;
    for (int y = top; y <= bot; y++) {
        int from = up ? y + n : y - n;
        const CELL *was = from < top || from > bot ? blank : prior + (size_t)from * (size_t)COLS;
        cost += changes_cost(was, y);
    }
    return cost;
}

void scr_scroll(int left, int top, int right, int bottom, int n, int attr, int color, int draw)
{
    attr &= 0xFF;
    color &= 0xFF;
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
    // The terminal can only scroll rows it has.
    HwScroll way = draw && top >= 0 && bottom <= LINES - 1 ? hw_scroll_way(y0, y1, up) : HwScroll::NONE;
    if (way != HwScroll::NONE && x0 == 0 && x1 == COLS - 1) {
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
        draw_changes(prior + (size_t)y * (size_t)COLS, y);
}

// Inserts (ins) or deletes n rows at screen row y with the terminal's own
// insert or delete line ("al"/"dl", "AL"/"DL") in a scroll region ending on
// bot, when that costs fewer bytes than scrolling a region from y; false
// when not done. The cursor is left at column 0 of row y.
static bool insdel_by_lines(int y, int n, int top, int bot, bool ins)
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

void scr_insdel_lines(int y, int n, bool ins, int left, int top, int right, int bottom, int attr, int color,
                      int draw)
{
    attr &= 0xFF;
    color &= 0xFF;
    if (scr_image == nullptr || n < 1 || y < top || y > bottom)
        return;
    if (draw && left == 0 && right == COLS - 1 && top >= 0 && bottom <= LINES - 1 && !scr_pending) {
        scr_setattr(attr, color);
        if (insdel_by_lines(y, n, top, bottom, ins)) {
            move_rows(0, COLS - 1, y, bottom, n < bottom - y + 1 ? n : bottom - y + 1, !ins, attr, color);
            return;
        }
    }
    scr_scroll(left, y, right, bottom, ins ? -n : n, attr, color, draw);
}

// Clears screen rows y0..y1 across the whole width on the terminal by
// deleting them inside a scroll region that ends on y1 (the region in force
// when it fits, else the rows' own scroll region rtop..rbot when it ends
// there, for the next scroll to find in force, else one from y0): the rows
// below the region do not move. Done only when that costs fewer bytes than an erase
// to end of line on every row not shown blank already (a move and "ce"
// each); false when the rows are to be cleared one by one. The cursor is
// left at column 0 of row y0.
static bool clear_by_deleting(int y0, int y1, int rtop, int rbot, int attr, int color)
{
    const ScrCaps &c = scr_caps;
    if (c.ce == nullptr || c.cs == nullptr || (c.DL == nullptr && c.dl == nullptr) || y1 > LINES - 1 ||
        !plain_blanks(attr) || (scr_pending && y1 == LINES - 1))
        return false;
    // What the erases would cost: "ce" with a line feed or two from the row
    // above, or a cursor motion.
    int celen = (int)strlen(c.ce), cmlen = scr_cmlen(0, y0);
    int budget = 0, at = scr_curx == 0 ? scr_cury : -100;
    for (int y = y0; y <= y1; y++) {
        if (shown_blank(0, COLS - 1, y, attr, color))
            continue;
        int gap = y - at;
        budget += celen + (gap == 0 ? 0 : gap == 1 ? 1 : gap <= 3 ? gap + 1 : cmlen);
        at = y;
    }
    int n = y1 - y0 + 1;
    bool region = !(scr_regbot == y1 && scr_regtop <= y0);
    int top = y1 == rbot && rtop <= y0 && rtop >= 0 ? rtop : y0;
    int cost = c.DL ? motion_len(c.DL, 0, n) : n * (int)strlen(c.dl);
    if (region)
        cost += motion_len(c.cs, y1, top) + (y0 == 0 ? 1 : scr_cmlen(0, y0));
    else if (scr_curx != 0 || scr_cury != y0)
        cost += scr_cmlen(0, y0);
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
static void clear_row(int x0, int x1, int y, int attr, int color, int draw)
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

void scr_clear(int left, int top, int right, int bottom, int rtop, int rbot, int attr, int color, int draw)
{
    attr &= 0xFF;
    color &= 0xFF;
    if (scr_image == nullptr)
        return;
    int x0 = left < 0 ? 0 : left, x1 = right > COLS - 1 ? COLS - 1 : right;
    int y0 = top < 0 ? 0 : top, y1 = bottom > LINES ? LINES : bottom;
    if (x0 > x1 || y0 > y1)
        return;
    // Behind the terminal only the image changes: no ways to weigh.
    if (behind)
        draw = 0;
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

// Inserts or deletes n characters at the terminal cursor with "ic" or
// "IC", "dc" or "DC", whichever is shorter.
static void chars_by_terminal(int n, bool ins)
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
static void unsplit_at(int x, int y, int right, int draw)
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
static bool chars_hw(int x, int y, bool ins)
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

// Cells x..right of row y move n columns right (those pushed past right are
// lost); the first cell that comes free gets character c, the others blanks.
static void insert_cells(int c, int x, int y, int right, int n, int attr, int color, int draw)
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
        chars_by_terminal(n, true);
        // The held-back corner character was pushed off the row.
        if (y == LINES - 1)
            scr_pending = 0;
    }
    // The terminal made room with blanks already.
    int d = hw ? 0 : draw;
    scr_putcell(c, hw && c == ' ' ? 0 : draw, x, y, attr, color);
    for (int i = 1; i < n; i++)
        scr_putcell(' ', d, x + i, y, attr, color);
    for (int i = 0; i < k; i++)
        scr_putcell((int)keep[i].value, d, x + n + i, y, keep[i].attr, keep[i].color);
    if (keep != local)
        free(keep);
}

// Cells x + n..right of row y move n columns left; blanks come in at right.
// They are read before any is written: writing one half of a wide character
// changes its neighbours.
static void delete_cells(int x, int y, int right, int n, int attr, int color, int draw)
{
    unsplit_at(x, y, right, draw);
    unsplit_at(x + n, y, right, draw);
    bool hw = draw && right == COLS - 1 && chars_hw(x, y, false);
    if (hw) {
        scr_rowinregion(y);
        scr_goto(x, y);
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
        scr_putcell(' ', d, i, y, attr, color);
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
static bool chars_area(int &x, int y, int &right, int &n)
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

void scr_insdel_chars(int x, int y, int right, int n, bool ins, int attr, int color, int draw)
{
    if (!chars_area(x, y, right, n))
        return;
    if (ins)
        insert_cells(' ', x, y, right, n, attr & 0xFF, color & 0xFF, draw);
    else
        delete_cells(x, y, right, n, attr & 0xFF, color & 0xFF, draw);
}

void scr_inschar(int c, int x, int y, int right, int attr, int color, int draw)
{
    int n = 1;
    // A character put left of the screen is not seen; the blank it pushes
    // in is.
    if (x < 0)
        c = ' ';
    if (chars_area(x, y, right, n))
        insert_cells(c, x, y, right, 1, attr & 0xFF, color & 0xFF, draw);
}

ScrState scr_state()
{
    return ScrState{scr_curx, scr_cury, scr_curattr, scr_curcolor, scr_curvis};
}

void scr_cursor(int on)
{
    scr_curvis = on;
    if (behind)
        return;
    if (on && scr_caps.ve)
        scr_putcap(scr_caps.ve);
    else if (!on && scr_caps.ve && scr_caps.vi)
        scr_putcap(scr_caps.vi);
}

int scr_acschar(int ch)
{
    const char *p = scr_caps.ac ? scr_caps.ac : builtin_acs;
    while (p[0] && p[1]) {
        if ((unsigned char)p[0] == (unsigned char)ch)
            return (unsigned char)p[1];
        p += 2;
    }
    return '.';
}

int scr_boxattr()
{
    return (scr_caps.as && !literal_mode && use_attr) ? ATTR_ALTCHAR : 0;
}

// ------------------------------------------------------------ life cycle

// Fetches a string capability into the capability area.
static const char *getcap(const char *id)
{
    char *s = tgetstr(const_cast<char *>(id), nullptr);
    if (s == nullptr || s == (char *)-1)
        return nullptr;
    size_t len = strlen(s);
    size_t room = sizeof(cap_area) - (size_t)(_tptr - cap_area);
    if (len + 1 > room)
        return nullptr;
    memcpy(_tptr, s, len + 1);
    const char *r = _tptr;
    _tptr += len + 1;
    return r;
}

static int getflag(const char *id)
{
    return tgetflag(const_cast<char *>(id)) > 0;
}

static int getnum(const char *id)
{
    return tgetnum(const_cast<char *>(id));
}

int win_init(int fg, int bg, int attr)
{
    if (screen_ready)
        return 0;

    const char *term = getenv("TERM");
    if (term == nullptr) {
        fputs("Environment variable TERM not set\n", stderr);
        return -1;
    }
    use_env(false);
    int r = tgetent(term_entry, term);
    if (r < 0) {
        fputs("No /etc/termcap present!\n", stderr);
        return -1;
    }
    if (r == 0) {
        fprintf(stderr, "No termcap entry for %s\n", term);
        return -1;
    }

    ScrCaps &c = scr_caps;
    c = ScrCaps{};
    buffered = 0;
    // Bytes still queued from before (a size change in terminal mode) go
    // out first; only a terminal that failed starts afresh.
    if (scr_write_failed)
        queue_reset();
    scr_write_failed = 0;
    behind = 0;
    scr_charset = -1;
    wrap_row = owed_row = -1;
    scr_curx = scr_cury = -1;
    lazy_on = 0;
    scr_curattr = scr_curcolor = 255;
    scr_curvis = 1;
    scr_pending = 0;
    off_seq = AttrSeq{};
    scr_regtop = 0;
    scr_regbot = -1;
    memset(on_seq, 0, sizeof(on_seq));

    _tptr = cap_area;
    c.cm = getcap("cm");
    if (c.cm == nullptr) {
        fputs("No cursor motion capability (cm)\n", stderr);
        return -1;
    }

    LINES = COLS = 0;
    getrowcols(&LINES, &COLS);
    if (LINES <= 0)
        LINES = getnum("li");
    if (LINES <= 0) {
        fputs("Number of terminal lines unknown\n", stderr);
        return -1;
    }
    if (COLS <= 0)
        COLS = getnum("co");
    if (COLS <= 0) {
        fputs("Number of terminal columns unknown\n", stderr);
        return -1;
    }

    c.me = getcap("me");
    c.se = getcap("se");
    c.ue = getcap("ue");
    c.as = getcap("as");
    c.ae = getcap("ae");
    c.mb = getcap("mb");
    c.md = getcap("md");
    c.mr = getcap("mr");
    c.so = getcap("so");
    c.us = getcap("us");
    c.ce = getcap("ce");
    c.al = getcap("al");
    c.dl = getcap("dl");
    c.AL = getcap("AL");
    c.DL = getcap("DL");
    c.cs = getcap("cs");
    c.sf = getcap("sf");
    c.sr = getcap("sr");
    c.vb = getcap("vb");
    c.bl = getcap("bl");
    c.ve = getcap("ve");
    c.vi = getcap("vi");
    c.is = getcap("is");
    c.rs = getcap("rs");
    c.ks = getcap("ks");
    c.ke = getcap("ke");
    c.cl = getcap("cl");
    c.ic = getcap("ic");
    c.dc = getcap("dc");
    c.IC = getcap("IC");
    c.DC = getcap("DC");
    c.RI = getcap("RI");
    c.bc = getcap("bc");
    c.cr = getcap("cr");
    c.nl = getcap("nl");
    c.ac = getcap("ac");
    c.eA = getcap("eA");
    c.ts = getcap("ts");
    c.fs = getcap("fs");
    c.ds = getcap("ds");

    if (c.mr == nullptr)
        c.mr = c.so ? c.so : c.us ? c.us : c.md;
    if (c.sf == nullptr)
        c.sf = "\n";
    if (c.ac == nullptr || *c.ac == 0)
        c.ac = builtin_acs;
    if (c.cr == nullptr)
        c.cr = "\r";
    if (c.nl == nullptr)
        c.nl = "\n";
    c.hs = getflag("hs");
    c.es = getflag("es");
    if (!(c.hs && c.es && c.ts && c.fs))
        use_status = 0;
    c.ug = getnum("ug");

    int keep = use_attr;
    use_attr = 1;
    scr_setattr(0, 0x70);
    use_attr = keep;
    if (c.mr == nullptr || c.ug > 0)
        use_attr = 0;

    c.am = getflag("am");
    c.xn = getflag("xn");
    c.ms = getflag("ms");
    c.bs = getflag("bs");
    if (c.bs)
        c.bc = "\b";

    static const char acs_names[6] = {'l', 'q', 'k', 'm', 'x', 'j'};
    memcpy(scr_box, pc_box, sizeof(scr_box));
    for (int set = 0; set < 2; set++)
        for (int i = 0; i < 6; i++) {
            if (scr_boxattr())
                scr_box[set][i] = (unsigned char)scr_acschar(acs_names[i]);
            else if (scr_unicode)
                // Cells hold code points: the PC bytes would be other letters.
                scr_box[set][i] = pc_to_ascii[pc_box[set][i]];
        }

    scr_image = (CELL *)malloc(sizeof(CELL) * (size_t)COLS * (size_t)(LINES + 1));
    if (scr_image == nullptr) {
        fputs("Not enough memory\n", stderr);
        return -1;
    }
    for (int i = 0; i < COLS * (LINES + 1); i++)
        scr_image[i] = CELL{' ', 0, 0x70};
    free(scr_rows);
    scr_rows = (CELL **)malloc(sizeof(CELL *) * (size_t)(LINES + 1));
    if (scr_rows == nullptr) {
        free(scr_image);
        scr_image = nullptr;
        fputs("Not enough memory\n", stderr);
        return -1;
    }
    for (int y = 0; y <= LINES; y++)
        scr_rows[y] = scr_image + (size_t)y * (size_t)COLS;
    // Without room for the motion strings they are simply formatted each
    // time; a huge screen does without the table.
    if ((size_t)COLS * (size_t)LINES <= CM_CACHE_CELLS)
        cm_cache = (CapStr *)calloc((size_t)COLS * (size_t)LINES, sizeof(CapStr));
    if (LINES <= CS_CACHE_MAX)
        cs_cache = (CapStr *)calloc((size_t)LINES * (size_t)LINES, sizeof(CapStr));
    // Without room for it the terminal is never left behind: the queue grows.
    shown = (CELL *)malloc(sizeof(CELL) * image_cells());
    // Without room for it, rows that scroll apart from the terminal's own
    // scrolling are drawn whole; one row more serves as a row of blanks.
    prior = (CELL *)malloc(sizeof(CELL) * (image_cells() + (size_t)COLS));
    buffered = 1;
    // The terminal is taken to start with the whole screen as its region.
    scr_regbot = LINES - 1;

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
    w->color = (signed char)(fg * 16 + bg);
    w->saved_cursor = 1;
    w->saved_x = w->saved_y = -1;
    w->saved_attr = w->saved_color = -1;
    stdwin = w;

    scr_putcap(c.is);
    scr_putcap(c.eA);
    scr_putcap(c.ks);
    setcbreak(1);
    winclr(stdwin);
    screen_ready = 1;
    return 0;
}

template <class T> static void release(T *&p)
{
    free(p);
    p = nullptr;
}

// Bracketed paste on the terminal: asked for while the host wants pasted
// text marked, and switched off whenever the terminal is given back.
static int paste_on;

void scr_paste(int on)
{
    on = on ? 1 : 0;
    if (scr_image == nullptr || on == paste_on)
        return;
    paste_on = on;
    scr_putcap(on ? "\033[?2004h" : "\033[?2004l");
}

void win_end()
{
    if (scr_image == nullptr || !screen_ready)
        return;
    catch_up();
    scr_paste(0);
    scr_settle();
    setcbreak(0);
    scr_fullregion();
    stdwin->attr = 0;
    stdwin->color = 0x70;
    scr_setattr(0, 0x70);
    winclr(stdwin);
    scr_putcap(scr_caps.ds);
    wcursor(stdwin, 1);
    scr_putcap(scr_caps.ke);
    scr_putcap(scr_caps.rs);
    // The screen is given back: everything must reach the terminal, however
    // long it takes (terminal mode asks for its own way of writing again).
    scr_settle();
    nonblock = 0;
    flush_all();
    release(scr_image);
    release(scr_rows);
    release(shown);
    release(prior);
    release(cm_cache);
    release(cs_cache);
    stdwin = nullptr;
    screen_ready = 0;
    buffered = 0;
}

static void ring_bell()
{
    if (scr_caps.bl)
        scr_putcap(scr_caps.bl);
    else if (scr_caps.vb)
        scr_putcap(scr_caps.vb);
    else
        scr_putbyte(7);
}

void wbell()
{
    // A terminal that is behind rings once it has caught up.
    if (behind)
        bell_owed = 1;
    else
        ring_bell();
    wflush();
}

void wleave()
{
    catch_up();
    scr_settle();
    leave_x = scr_curx;
    leave_y = scr_cury;
    leave_vis = scr_curvis;
    setcbreak(0);
    scr_fullregion();
    scr_goto(0, LINES - 1);
    scr_setattr(0, 0x70);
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
    scr_curattr = scr_curcolor = 255;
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
