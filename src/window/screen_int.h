// The screen driver's own header, shared by its parts and by nothing else:
// the recorded terminal state, the output queue, the capability and
// attribute caches, and the functions the parts call in each other.
//
//   screen.cpp        the shared state, character tables and widths
//   screen_out.cpp    the output queue and catching up: the non-blocking
//                     writer, falling behind the terminal, frames, scroll replay
//   screen_caps.cpp   capabilities and motion: the terminal description, the
//                     cursor and its cost, bringing the screen up and down
//   screen_attr.cpp   attributes and colours
//   screen_cells.cpp  characters and runs of them, the corner and wrap rules
//   screen_ops.cpp    whole operations: scroll, clear, insert and delete
//
// Everything that is sent goes through scr_putcap/scr_putbyte/put_bytes
// (screen_out.cpp), which keep the recorded state honest; nothing here calls
// tputs on its own.
#pragma once

#include "window/screen.h"

#include "base/options.h"
#include "base/util.h"
#include "keys/sysdep2.h"
#include "keys/wkeys.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termcap.h>
#include <unistd.h>
#include <wchar.h>

// Not in <termcap.h>: stops the termcap library from overriding the
// description's size with its own guesses; the driver finds the size itself.
extern "C" void use_env(bool);
// The terminfo side of the same description (tgetent loads both).
extern "C" char *tigetstr(const char *);
extern "C" int tigetflag(const char *);

// What the terminal has in force, as the recorded state describes it.
struct TermState {
    int curx, cury, attr;
    scolor color;
    int vis, regtop, regbot, pending, charset;
    CELL pending_cell;
};

// When the queue grows past this in terminal mode and the terminal does not
// take it, the terminal is behind: from then on drawing changes the image
// only (and the recorded state as if it had been sent), until the queue has
// gone out. Then the rows that differ from what the terminal shows are
// drawn again. `shown` is the image as it was when output stopped, which is
// what the terminal shows once the queue is written; `real` is the recorded
// state of that moment.
constexpr size_t QUEUE_LIMIT = 16384;

// Scrolls of a region made while behind. Catching up sends them first (a
// few line feeds) and moves `shown` the same way, so that only the rows
// that came in have to be drawn, not every row that moved.
struct ScrollOp {
    int top, bot, attr;
    scolor color;
    int n;
};

constexpr int MAX_SCROLL_OPS = 16;

// A formatted capability string kept for reuse. len 0: not formatted yet;
// LEN_NONE: cannot be kept (too long, or it carries a delay for tputs).
struct CapStr {
    unsigned char len;
    char s[15];
};

constexpr unsigned char LEN_NONE = 255;

constexpr size_t CM_CACHE_CELLS = 1 << 20;  // larger screens format each motion

constexpr int CS_CACHE_MAX = 128;  // larger screens format their regions each time

constexpr int RI_CACHE_MAX = 256;  // moves to the right of up to this many columns are kept

// The attribute sequences scr_setattr sends, worked out on first use.
struct AttrSeq {
    signed char state;  // 0 not yet, 1 kept, -1 goes through tputs each time
    unsigned char len;
    char s[62];
};

// A cell the terminal is not known to show (the held-back corner, a row
// that came in under an unknown rendition): never equal to one of the image.
constexpr CELL UNKNOWN_CELL{0, 0xFF, SC_UNKNOWN};

// The terminal's ways of scrolling rows top..bot of the screen by a row:
// the whole screen with "sf"/"sr", a scroll region, or deleting a line and
// inserting one. Each moves whole rows; the new row is blank in the
// rendition in force.
enum class HwScroll { NONE, SCREEN, REGION, LINES };

namespace drv {

// Recorded terminal state (-1 / 255 when not recorded): cursor, attribute
// and colour, cursor visibility, and the scroll region in force (0,
// LINES-1: the whole screen).
extern int scr_curx, scr_cury;
extern int scr_curattr;
extern scolor scr_curcolor;
extern int scr_curvis;
extern int scr_regtop, scr_regbot;
// The bottom-right character held back (see the corner rule in scr_putcell).
extern int scr_pending;
extern CELL scr_pending_cell;
// Built-in line-drawing map for terminals that give none.
extern const char builtin_acs[];
extern const unsigned char pc_box[2][6];
// The output queue: the bytes from outhead to outpos are made and not yet
// written. Outside terminal mode a flush waits until the terminal has taken
// everything. In terminal mode (scr_nonblocking) the terminal is written
// without waiting and what it does not take stays queued, in order: an
// escape sequence is never cut, only delayed.
extern char out_first[65536];
extern char *outbuf;
extern size_t outcap;
extern size_t outpos, outhead;
extern int nonblock;
// Which character set the terminal has selected: 0 the normal one, 1 the
// line-drawing one, -1 not known.
extern int scr_charset;
extern int behind;
extern TermState real;
extern CELL *shown;
extern int bell_owed;
extern ScrollOp scroll_ops[MAX_SCROLL_OPS];
extern int nscroll_ops;
extern CapStr *cm_cache;  // cursor motion, LINES rows of COLS
extern CapStr *cs_cache;  // scroll regions, LINES x LINES, first row major
extern CapStr ri_cache[RI_CACHE_MAX];  // "RI" by distance
extern AttrSeq off_seq;
extern AttrSeq on_seq[2][256];  // [colour mode][attribute bits]
extern int buffered;  // before the image exists every byte goes out at once
extern int screen_ready;
extern int leave_x, leave_y, leave_vis;
// The capability strings are copied here; the key decoder appends its key
// strings through _tptr, so leave it plenty of room.
extern char cap_area[4096];
extern char term_entry[2048];
extern int lazy_on, lazy_x, lazy_y;
// Counts the pieces of output made, so that "nothing was sent since" can be
// told without looking at the queue.
extern unsigned emits;
// After the last column of a row (not the bottom one) on an "am"+"xn"
// terminal the cursor waits at the margin and the next character goes to the
// start of the next row by itself, as long as nothing else is sent first:
// wrap_row is that row (-1: none), wrap_emit the count after its character.
extern int wrap_row;
extern unsigned wrap_emit;
// A scroll that the waiting cursor owes (see scr_linefeed): the bottom row of
// the region (-1: none). Anything sent before the character that pays it
// sends the scroll first.
extern int owed_row;
// Rows as the terminal showed them before a scroll (indexed as the image),
// compared with the image afterwards to draw only what changed; also
// scratch for weighing a replay of scrolls (replay_pays).
extern CELL *prior;
// A character put in the last column of row held_row (-1: none) is in the
// image and not yet sent: a host that writes past the end of a row without
// wrap overwrites that column again and again, and only the last one needs
// to reach the terminal. It is sent before anything else is (see
// settle_held), so the terminal never shows the order changed.
extern int held_row;

void draw_held();
void write_failed();
void queue_reset();
bool write_queue(bool wait);
void drain();
void flush_all();
void push_out();
void make_room(size_t n);
TermState save_state();
void load_state(const TermState &t);
size_t image_cells();
void fall_behind();
void note_scroll(int top, int bot);
void scroll_shown(CELL *screen);
bool replay_pays();
void replay_scrolls();
void repaint_row(int y);
void catch_up();
bool plain_cap(const char *s, size_t *len);
void scr_putcap(const char *cap);
int fill_motion(CapStr *e, const char *cap, int a, int b);
void put_motion(CapStr *e, const char *cap, int a, int b);
int put_right(int n, bool send);
void put_cm(int x, int y);
int motion_len(const char *cap, int a, int b);
int scr_cmlen(int x, int y);
void seq_cap(AttrSeq *q, const char *cap);
void attrs_off_to(AttrSeq *q);
void attrs_on_to(AttrSeq *q, int attr);
bool put_seq(AttrSeq &q);
bool me_resets_charset();
void attrs_off();
void attrs_on(int attr);
void join_sgr(size_t from);
void set_attr(int attr, scolor color);
void reassert_attr();
void pay_owed();
void scr_linefeed(int y);
char32_t split_wide(char32_t c, int cw, int draw, int x, int y, int *after);
void unsplit_ends(int x, int k, int y, int draw);
void scr_region(int top, int bottom);
void scr_fullregion();
void scr_rowinregion(int y);
int region_len(int top, int bot);
void store_blanks(int x0, int x1, int y, int attr, scolor color, int draw);
bool shown_blank(int x0, int x1, int y, int attr, scolor color);
void draw_changes(const CELL *was, const CELL *now, int y);
void put_cells(const CELL *c, int k, int x, int y);
// Whether cell c of column x can go out in a run of put_cells: one column
// wide, not the last column (which has rules of its own).
inline bool cell_runs(const CELL &c, int x)
{
    return x < COLS - 1 && (c.value < 0x80 || (!scr_unicode && c.value < 0x100));
}
int changes_cost(const CELL *was, const CELL *now, int y);
void move_rows(int x0, int x1, int top, int bot, int n, bool up, int attr, scolor color);
HwScroll hw_scroll_way(int top, int bot, bool up);
int hw_scroll_cost(HwScroll way, int top, int bot, bool up, int n);
void hw_scroll(HwScroll way, int top, int bot, bool up, int n);
void corner_scrolled(int top, int bot, bool up, int n);
void keep_prior(int y0, int y1);
void shift_prior(int top, int bot, int n, bool up, int attr, scolor color);
int scrolled_cost(int top, int bot, int n, bool up, int attr, scolor color);
bool insdel_by_lines(int y, int n, int top, int bot, bool ins);
bool clear_by_deleting(int y0, int y1, int rtop, int rbot, int attr, scolor color);
void clear_row(int x0, int x1, int y, int attr, scolor color, int draw);
void chars_by_terminal(int n, bool ins);
void unsplit_at(int x, int y, int right, int draw);
bool chars_hw(int x, int y, bool ins);
void insert_cells(int c, int x, int y, int right, int n, int attr, scolor color, int draw);
void delete_cells(int x, int y, int right, int n, int attr, scolor color, int draw);
bool chars_area(int &x, int y, int &right, int &n);
const char *getcap(const char *id);
int getflag(const char *id);
int getnum(const char *id);
void ring_bell();

// The byte sent for character c in attribute attr.
inline unsigned char out_byte(int c, int attr)
{
    // A control byte is never sent as it is, even in the line-drawing set:
    // the terminal would act on it.
    return (unsigned char)((literal_mode || ((attr & ATTR_ALTCHAR) && c >= 0x20 && c != 0x7F)) ? c : pc_to_ascii[c]);
}

inline bool same_cell(const CELL &a, const CELL &b)
{
    return a.value == b.value && a.attr == b.attr && a.color == b.color;
}

// Blanks in this attribute look the same as erased ones.
inline bool erasable(const CELL &c)
{
    return c.value == ' ' && !(c.attr & (ATTR_REVERSE | ATTR_STANDOUT | ATTR_UNDERLINE));
}

// Every entry point of the driver that sends, moves or judges by the
// recorded state calls this first.
inline void settle_held()
{
    if (held_row >= 0)
        draw_held();
}

inline int scr_putbyte(int c)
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

inline void put_bytes(const char *s, size_t n)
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

} // namespace drv

using namespace drv;
