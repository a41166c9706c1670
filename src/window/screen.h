// Screen driver: the bottom layer of the window library. It reads the
// terminal description from the termcap database, keeps an image of every
// screen position, and turns cell writes into the fewest terminal bytes it
// can (it remembers cursor, attribute, colour and character set and skips
// what is already in force). All output goes through one queue written by
// wflush; in terminal mode a terminal that cannot keep up is never waited
// for (see scr_nonblocking).
#pragma once

#include <cstddef>

// One screen position. Packed: the image and every window's history are
// made of these, and a code point needs only the four bytes of its own.
struct __attribute__((packed)) CELL {
    char32_t value;       // character: a byte, or a code point when scr_unicode
    unsigned char attr;   // ATTR_* bits
    unsigned char color;  // foreground * 16 + background
};

// The right half of a wide character: the cell before it holds the character.
inline constexpr char32_t WIDE_TAIL = 0x110000;

// Attribute bits; they may be combined.
inline constexpr int ATTR_NORMAL = 0;
inline constexpr int ATTR_BLINK = 1;
inline constexpr int ATTR_BOLD = 2;
inline constexpr int ATTR_REVERSE = 4;
inline constexpr int ATTR_STANDOUT = 8;
inline constexpr int ATTR_UNDERLINE = 16;
inline constexpr int ATTR_ALTCHAR = 32;

// Colour numbers; a colour byte is foreground * 16 + background.
inline constexpr int BLACK = 0;
inline constexpr int RED = 1;
inline constexpr int GREEN = 2;
inline constexpr int YELLOW = 3;
inline constexpr int BLUE = 4;
inline constexpr int MAGENTA = 5;
inline constexpr int CYAN = 6;
inline constexpr int WHITE = 7;

// A window (see window.h for the operations).
struct WIN {
    int left;           // screen column of the inner area's first column
    int top;            // screen row of the inner area's first row
    int right;          // screen column of the inner area's last column
    int bottom;         // screen row of the inner area's last row
    int scroll_top;     // first screen row of the scroll region
    int scroll_bottom;  // last screen row of the scroll region
    int width;          // right - left + 1
    int height;         // bottom - top + 1
    signed char border;      // BORDER_NONE, BORDER_SINGLE, BORDER_DOUBLE
    signed char cursor_on;   // terminal cursor visible while this window is in use
    signed char attr;        // attribute of characters written from now on
    signed char color;       // colour byte of characters written from now on
    signed char autocr;      // a line feed also returns to column 0
    signed char autoscroll;  // moving down past the scroll region scrolls it
    signed char wrap;        // writing past the last column continues on the next row
    signed char direct;      // output is shown at once; 0: only the image changes
    short cur_x;             // cursor column in the inner area (may equal width with wrap)
    short cur_y;             // cursor row in the inner area
    signed char saved_cursor;  // terminal cursor visibility when opened
    short saved_x;             // terminal cursor column when opened
    short saved_y;             // terminal cursor row when opened
    signed char saved_attr;    // terminal attribute when opened
    signed char saved_color;   // terminal colour when opened
    CELL *under;      // screen image under the window and its border
    CELL *hist_buf;   // history ring, hist_lines rows of width cells, or null
    int hist_lines;   // capacity of the ring in rows
    int hist_next;    // ring index of the next row to write (the oldest once full)
};

// ---- Process-wide state ----
extern int LINES;        // screen rows (set by win_init)
extern int COLS;         // screen columns (set by win_init)
extern WIN *stdwin;      // the whole-screen window; null when the screen is not up
extern int dirflush;     // non-zero: window operations on direct windows end with wflush
extern char *_tptr;      // next free byte of the capability-string area (shared with getch)
extern CELL *scr_image;  // LINES+1 rows of COLS cells; row LINES is the terminal's status line

// PC code-page characters to printable ASCII look-alikes, used when a
// character is sent without the alternate character set and not literally.
extern const unsigned char pc_to_ascii[256];

// Characters from 128 up (--charset). Off (the default): cells hold bytes,
// shown through pc_to_ascii unless literal_mode. On: cells hold Unicode code
// points, sent in UTF-8 when scr_utf8term, else as "?"; a wide character
// takes two cells (the second WIDE_TAIL).
extern int scr_unicode;
extern int scr_utf8term;  // the user's terminal takes UTF-8 (its locale says so)
// Cells code point c takes on the screen: 0 (combining), 1 or 2.
int scr_width(char32_t c);
// The Unicode characters of the PC character set, for bytes 128-255.
extern const char16_t cp437_unicode[128];

// ---- Seams for tests, benchmarks and the program core ----
// Descriptor the driver writes the terminal bytes to (default 1). The
// descriptor terminal modes and the window size are read from is tty_fd in
// keys/sysdep2.h (default 0). A test runs win_init against a pty by pointing
// both at the pty slave.
extern int scr_outfd;
// When set, wflush hands the buffered bytes to this function instead of
// writing them to scr_outfd (benchmarks and in-process oracles).
extern void (*scr_sink)(const char *buf, std::size_t len);
// Called once when the terminal cannot be written any more (write failed with
// an error other than EINTR/EAGAIN, or wrote nothing). From then on wflush
// discards output instead of retrying. scr_write_failed stays set until the
// next win_init. The program core sets the hook to start its orderly exit; the
// hook must not write to the screen itself.
extern void (*scr_onfail)(void);
extern int scr_write_failed;

// ---- Public operations ----
// Initialises the screen: fg and bg colour numbers and attribute of stdwin.
// Returns 0, or -1 after a message on standard error.
int win_init(int fg, int bg, int attr);
void win_end();    // gives the screen back (reached through wclose(stdwin))
void wflush();     // writes the output buffer to the terminal
void wbell();      // rings the bell and flushes
void wleave();     // hands the terminal back (suspension)
void wreturn();    // takes it again and repaints

// Terminal mode's way of writing (on) or everyone else's (off). On: wflush
// writes what the terminal takes without waiting and keeps the rest queued;
// when the queue grows past a limit that the terminal does not take
// (scr_checkpoint), drawing changes only the image until the queue has gone
// out, and then the rows that changed are drawn again from the image. Off
// (the default): wflush waits until everything is written, as long as it
// takes; switching off first brings the terminal up to date. Only a write
// error other than EAGAIN/EINTR counts as a lost terminal (scr_onfail).
void scr_nonblocking(int on);
// Call between operations while drawing in terminal mode: keeps the queue
// short by writing it, or by leaving the terminal behind when it is full.
void scr_checkpoint();
// In terminal mode, when the host sends faster than it is read: drawing
// changes only the image until the next wflush, which then brings the
// terminal up to date at once (scrolls made meanwhile are sent as scrolls,
// then the rows that differ are drawn). Frames the user could not have
// seen are skipped rather than sent.
void scr_defer();
// Bytes are queued that the terminal has not taken yet: wait until it can
// take more (poll for output on scr_outfd) and call wflush.
int scr_backlog();

// ---- Used by the window layer only ----
int scr_putbyte(int c);                  // one byte into the buffer (tputs output routine)
void scr_putcap(const char *cap);        // a capability through tputs
void scr_setattr(int attr, int color);
void scr_goto(int x, int y);             // row LINES is the status line
int scr_cmlen(int x, int y);             // bytes of the cursor motion string to (x, y)
// Where the cursor should end up: sent only when it matters (wflush, or
// scr_settle before output that acts at the cursor). Drawing a cell or an
// explicit scr_goto replaces it.
void scr_gotolazy(int x, int y);
void scr_settle();
void scr_putcell(int c, int draw, int x, int y, int attr, int color); // draw 0 store, 1 both, -1 show
// n characters from (x, y) to the right on one row, the same as n calls of
// scr_putcell with draw 0 or 1; cells past the last column are ignored.
void scr_putrun(const unsigned char *s, int n, int x, int y, int attr, int color, int draw);
// The same for code points of width 1 (scr_unicode).
void scr_putrunu(const char32_t *s, int n, int x, int y, int attr, int color, int draw);
void scr_cursor(int on);
int scr_acschar(int c);
// Scroll region. The driver remembers the region the terminal has in force
// and leaves it set between scrolls of the same rows: scr_region sends "cs"
// only when rows top..bottom differ from it (setting a region homes the
// cursor, which the driver records), and scr_fullregion puts the whole
// screen back when something relies on the terminal's own scrolling of the
// whole screen, and before the terminal is given back.
void scr_region(int top, int bottom);
void scr_fullregion();
// Scrolls the region in force up by one row from its bottom row y ("sf"
// there); the cursor is left at column 0 of row y. Where the cursor waits
// at the end of row y to wrap (an "xn" terminal) and the next thing sent is
// a character at the start of row y, that character scrolls by itself and
// nothing is sent for the scroll.
void scr_linefeed(int y);
// Inserts (ins) or deletes n rows at screen row y, inside the rows top..bot,
// with the terminal's insert or delete line ("al"/"dl", "AL"/"DL") in a
// scroll region ending on bot, when that costs fewer bytes than the
// window layer's scroll of a region from y; returns whether it was done.
// The caller sets the attribute first (the new rows take its colour) and
// moves the image; the cursor is left at column 0 of row y.
bool scr_insdel(int y, int n, int top, int bot, bool ins);
// Inserts (ins) or deletes n characters at the terminal cursor with "ic" or
// "IC", "dc" or "DC", whichever is shorter; false when the terminal has
// neither.
bool scr_chars(int n, bool ins);
// Clears screen rows y0..y1 across the whole width on the terminal by
// deleting them inside a scroll region that ends on y1 (starting on top, or
// the region in force when it already fits): the rows below the region do
// not move. Done only when that costs fewer than budget bytes; returns
// whether it was. The caller sets the attribute first and stores the
// blanks in the image; the cursor is left at column 0 of row y0.
bool scr_clearrows(int y0, int y1, int top, int budget);
// Some terminals ignore character insertion and deletion on rows outside
// the scroll region: call before those on row y.
void scr_rowinregion(int y);
extern int scr_regtop, scr_regbot;  // region in force (0, LINES-1: whole screen)

// Recorded terminal state (-1 / 255 when not recorded).
extern int scr_curx, scr_cury;   // terminal cursor
extern int scr_curattr, scr_curcolor;
extern int scr_curvis;           // cursor visibility

// Capabilities the window layer chooses between (null when absent).
struct ScrCaps {
    const char *cm, *me, *se, *ue, *as, *ae, *mb, *md, *mr, *so, *us;
    const char *ce, *al, *dl, *AL, *DL, *cs, *sf, *sr, *vb, *bl, *ve, *vi;
    const char *is, *rs, *ks, *ke, *cl, *ic, *dc, *IC, *DC, *RI, *bc, *cr, *nl, *ac;
    const char *eA, *ts, *fs, *ds;
    int am, ms, bs, hs, es, ug;
    int xn;  // writing the last column wraps only with the next character
};
extern ScrCaps scr_caps;
// The line-drawing characters: [0] double, [1] single; each top-left,
// horizontal, top-right, bottom-left, vertical, bottom-right.
extern unsigned char scr_box[2][6];
// Attribute borders are drawn with: ATTR_ALTCHAR when the terminal has "as"
// and characters are translated, else 0.
int scr_boxattr();
// The pending bottom-right character (see the corner rule in screen.cpp).
extern int scr_pending;
extern CELL scr_pending_cell;
