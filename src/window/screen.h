// Screen driver: the bottom layer of the window library. It reads the
// terminal description from the termcap database, keeps an image of every
// screen position, and turns cell writes into the fewest terminal bytes it
// can (it remembers cursor, attribute, colour and character set and skips
// what is already in force). All output goes through one queue written by
// wflush; in terminal mode a terminal that cannot keep up is never waited
// for (see scr_nonblocking).
//
// Entry points, by caller:
//   window layer, bringing the screen up and down (window.cpp win_init,
//     win_end): scr_open, scr_close_begin, scr_close_end
//   window layer, drawing: the whole operations scr_scroll,
//     scr_insdel_lines, scr_clear, scr_insdel_chars, scr_inschar; the cells
//     scr_putcell, scr_putrun, scr_putrunu; the state scr_setattr, scr_goto,
//     scr_gotolazy, scr_settle, scr_cursor, scr_state; borders scr_box,
//     scr_boxattr
//   terminal mode (core/term.cpp): scr_nonblocking, scr_checkpoint,
//     scr_defer, scr_backlog, and the seams scr_outfd, scr_onfail
//   suspension (core/signals.cpp): wleave, wreturn
//   everyone: wflush, wbell; reading the screen: LINES, COLS,
//     scr_imagerow, scr_caps, scr_width
//   tests and benchmarks: scr_sink, scr_outfd, scr_write_failed
//
// The parts of the driver and what they share are in screen_int.h.
#pragma once

#include <cstddef>

// A colour pair as cells and windows keep it: the foreground in the high 32
// bits, the background in the low 32. Each colour is one of the 256 of the
// usual palette (0-7 the colour numbers below, 8-15 their bright forms), a
// 24-bit RGB colour, or the terminal's own default colour. Menus and dialogs
// are given colour bytes (foreground * 16 + background, see scr_colorbyte);
// the emulator gives the host's colours as they came.
using scolor = unsigned long long;

inline constexpr unsigned SC_PALETTE = 0u << 24;  // low 8 bits: palette index
inline constexpr unsigned SC_RGB = 1u << 24;      // low 24 bits: 0xRRGGBB
inline constexpr unsigned SC_DEFAULT = 2u << 24;  // the terminal's own colour
inline constexpr unsigned SC_KIND = 3u << 24;
// A pair the terminal is not known to have in force (never one of a cell).
inline constexpr scolor SC_UNKNOWN = ~0ull;

inline constexpr scolor scr_pair(unsigned fg, unsigned bg)
{
    return (scolor)fg << 32 | bg;
}
inline constexpr unsigned scr_fg(scolor c) { return (unsigned)(c >> 32); }
inline constexpr unsigned scr_bg(scolor c) { return (unsigned)c; }
inline constexpr unsigned scr_palette(int n) { return SC_PALETTE | (unsigned)(n & 255); }
inline constexpr unsigned scr_rgb(int r, int g, int b)
{
    return SC_RGB | (unsigned)(r & 255) << 16 | (unsigned)(g & 255) << 8 | (unsigned)(b & 255);
}
// Colour number n (0-7, or COLOR_DEFAULT) as one colour of a pair.
inline constexpr unsigned scr_colornum(int n)
{
    return n == 9 ? SC_DEFAULT : SC_PALETTE | (unsigned)(n & 15);
}
// A colour byte (foreground * 16 + background) as a pair.
inline constexpr scolor scr_colorbyte(int b)
{
    return scr_pair(scr_colornum((b >> 4) & 15), scr_colornum(b & 15));
}

// The terminal's own colours, foreground and background: what the screen
// holds before anything is drawn and is given back with.
inline constexpr scolor SC_TERMDEFAULT = scr_pair(SC_DEFAULT, SC_DEFAULT);

// One screen position. Packed: the image and every window's history are
// made of these. The value is a byte, a code point (scr_unicode), or a
// character with combining marks (scr_cluster).
struct __attribute__((packed)) CELL {
    char32_t value;       // character: a byte, or a code point when scr_unicode
    unsigned char attr;   // ATTR_* bits
    scolor color;         // foreground and background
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
// Beside those of the menus, what hosts use today; shown where the terminal
// has them ("ZH" italic, "smxx" strikethrough).
inline constexpr int ATTR_ITALIC = 64;
inline constexpr int ATTR_STRIKE = 128;

// Colour numbers; a colour byte is foreground * 16 + background.
inline constexpr int BLACK = 0;
inline constexpr int RED = 1;
inline constexpr int GREEN = 2;
inline constexpr int YELLOW = 3;
inline constexpr int BLUE = 4;
inline constexpr int MAGENTA = 5;
inline constexpr int CYAN = 6;
inline constexpr int WHITE = 7;
// Not a colour of its own: the terminal's default colour (as SGR 39/49).
inline constexpr int COLOR_DEFAULT = 9;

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
    scolor color;            // colours of characters written from now on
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
    scolor saved_color;        // terminal colours when opened
    CELL *under;      // screen image under the window and its border
    CELL *hist_buf;   // history ring, hist_lines rows of width cells, or null
    int hist_lines;   // capacity of the ring in rows
    int hist_next;    // ring index of the next row to write (the oldest once full)
    signed char hist_off;  // rows leaving the window do not go to its history
    long hist_added;  // rows ever put into the ring (it holds the last hist_lines)
};

// ---- Process-wide state ----
extern int LINES;        // screen rows (set by win_init)
extern int COLS;         // screen columns (set by win_init)
// Non-zero: window operations on direct windows end with wflush. Whoever
// turns it off for a stretch of drawing saves it first and puts back what it
// was, then flushes or redraws.
extern int dirflush;
extern char *_tptr;      // next free byte of the capability-string area (shared with getch)
// LINES+1 rows of COLS cells; row LINES is the terminal's status line. The
// rows are in this block in no particular order (a scroll moves rows, not
// cells): reach row y through scr_imagerow.
extern CELL *scr_image;
extern CELL **scr_rows;  // row y of the image

// PC code-page characters to printable ASCII look-alikes, used when a
// character is sent without the alternate character set and not literally.
extern const unsigned char pc_to_ascii[256];

// Characters from 128 up (--charset). Off (the default): cells hold bytes,
// shown through pc_to_ascii unless literal_mode. On: cells hold Unicode code
// points, sent in UTF-8 when scr_utf8term, else as "?"; a wide character
// takes two cells (the second WIDE_TAIL). win_init takes both from the
// start-up options.
extern int scr_unicode;
extern int scr_utf8term;  // the user's terminal takes UTF-8 (its locale says so)
// A character with combining marks after it, as a cell value: at most
// SCR_MARKS marks a cell (further ones are dropped), and the first 65536
// different combinations of a run (after that a new one keeps its base
// character only). scr_cluster gives the value for cell value v with mark
// added; scr_chars the code points of a value (base first), returning how
// many.
inline constexpr char32_t SCR_CLUSTER = 0x200000;
inline constexpr int SCR_MARKS = 2;
char32_t scr_cluster(char32_t v, char32_t mark);
int scr_chars(char32_t v, char32_t out[1 + SCR_MARKS]);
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
// When set, each whole operation asked of the driver (scroll, lines, clear,
// chars, inschar) is told to it first as one line of words, such as
// "scroll 0 0 79 22 1": tests check that a caller asks for the operation
// rather than drawing its result.
extern void (*scr_trace)(const char *op);

// ---- Public operations ----
// Loads the terminal description and takes the terminal: 1 when it did, 0
// when the screen was up already, -1 after a message on standard error.
// win_init (window.h) calls it and then makes stdwin.
int scr_open();
// Giving the screen back, in two steps around the clearing of stdwin:
// scr_close_begin brings the terminal up to date and puts back its modes, the
// whole scroll region and the plain attribute (false when the screen is not
// up: nothing to give back); scr_close_end shows the cursor, sends the
// closing capabilities, writes everything out and frees the image.
bool scr_close_begin();
void scr_close_end();
void wflush();     // writes the output buffer to the terminal
void wbell();      // rings the bell and flushes
void wleave();     // hands the terminal back (suspension)
void wreturn();    // takes it again and repaints
// Asks the terminal to mark pasted text (ESC [ 200 ~ ... ESC [ 201 ~) or
// to stop; given back off by win_end and wleave (wreturn asks again).
void scr_paste(int on);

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
// Non-zero once output was dropped because the time the way out leaves
// (leave_within, base/session.h) was over.
int scr_gave_up();
// Bytes are queued that the terminal has not taken yet: wait until it can
// take more (poll for output on scr_outfd) and call wflush.
int scr_backlog();

// ---- Used by the window layer only ----
// Whole operations. Each changes the image and brings the terminal along
// (draw 1) in the fewest bytes the driver finds, or changes only the image
// (draw 0, for a window that is not shown yet). Rows and columns are screen
// positions and may reach past the screen (only what is on it counts); row
// LINES is the status line. Blanks that come in take attr and color.
//
// Scrolls rows top..bottom, columns left..right, n rows up (n > 0) or down
// (n < 0). Full-width rows go with the terminal's own scrolling (the whole
// screen, a scroll region that stays set for the next scroll of the same
// rows, or deleting and inserting lines); narrower ones either the same way,
// with the cells beside them put back afterwards, or by drawing the cells
// that changed, whichever costs less.
void scr_scroll(int left, int top, int right, int bottom, int n, int attr, scolor color, int draw);
// Inserts (ins) or deletes n rows at row y of the scroll region top..bottom
// (columns left..right): the rows from y down move, the region's other rows
// stay. With the terminal's insert or delete line in that region where that
// is cheaper, else as a scroll of rows y..bottom. The cursor is then
// somewhere the caller does not rely on.
void scr_insdel_lines(int y, int n, bool ins, int left, int top, int right, int bottom, int attr, scolor color,
                      int draw);
// Clears columns left..right of rows top..bottom: the whole screen with
// "cl", many full-width rows by deleting them in a scroll region (rtop..
// rbottom, the scroll region the rows belong to, when it ends on bottom: it
// then stays in force for their next scroll), a row reaching the last
// column with "ce" (nothing when the terminal shows it blank already),
// other cells with blanks.
void scr_clear(int left, int top, int right, int bottom, int rtop, int rbottom, int attr, scolor color, int draw);
// Inserts n blanks at (x, y), the cells up to column right moving right
// (those pushed past it are lost), or deletes n cells there (ins false), the
// cells up to right moving left and blanks coming in at right. With the
// terminal's "ic"/"IC" or "dc"/"DC" where the row reaches the last column,
// else by drawing the cells.
void scr_insdel_chars(int x, int y, int right, int n, bool ins, int attr, scolor color, int draw);
// Puts character c at (x, y) in insert mode: the same as inserting one
// blank there and then writing c.
void scr_inschar(int c, int x, int y, int right, int attr, scolor color, int draw);
// n characters from (x, y) to the right on one row, the same as n calls of
// scr_putcell with draw 0 or 1; cells past the last column are ignored.
void scr_putrun(const unsigned char *s, int n, int x, int y, int attr, scolor color, int draw);
// The same for code points of width 1 (scr_unicode).
void scr_putrunu(const char32_t *s, int n, int x, int y, int attr, scolor color, int draw);
void scr_putcell(int c, int draw, int x, int y, int attr, scolor color); // draw 0 store, 1 both, -1 show
// Adds combining mark m to the character at (x, y), shown when draw is 1.
void scr_combine(int x, int y, char32_t m, int draw);

// Row y (0..LINES) of the image, to read; null before win_init.
inline const CELL *scr_imagerow(int y)
{
    return scr_image ? scr_rows[y] : nullptr;
}

void scr_setattr(int attr, scolor color);
void scr_goto(int x, int y);             // row LINES is the status line
// Where the cursor should end up: sent only when it matters (wflush, or
// scr_settle before output that acts at the cursor). Drawing a cell or an
// explicit scr_goto replaces it.
void scr_gotolazy(int x, int y);
void scr_settle();
void scr_cursor(int on);
// What the terminal has in force, as recorded (cursor -1 and attribute and
// colour 255 where not known): windows save it when they open and put it
// back when they close.
struct ScrState {
    int x, y, attr;
    scolor color;
    int visible;
};
ScrState scr_state();

// Capabilities (null when absent).
struct ScrCaps {
    const char *cm, *me, *se, *ue, *as, *ae, *mb, *md, *mr, *so, *us;
    const char *ce, *al, *dl, *AL, *DL, *cs, *sf, *sr, *vb, *bl, *ve, *vi;
    const char *is, *rs, *ks, *ke, *cl, *ic, *dc, *IC, *DC, *RI, *bc, *cr, *nl, *ac;
    const char *eA, *ts, *fs, *ds;
    const char *ZH;       // italic on
    const char *smxx;     // strikethrough on (the terminfo name; termcap has none)
    int am, ms, bs, hs, es, ug;
    // Colours the terminal shows: 0 none, 8, 16, 256, or 1 << 24 (any RGB
    // colour: the description or COLORTERM says so).
    int colors;
    int xn;  // writing the last column wraps only with the next character
};
extern ScrCaps scr_caps;
// The colours the terminal called term shows (as ScrCaps::colors), read
// from its description and the environment before the screen is up (the
// colour rule of the start-up); 0 when it has none or is not known.
int scr_termcolors(const char *term);

// The nearest of the sixteen usual colours (8-15 the bright ones) to a
// colour of a pair, and the nearest of the 256 of the palette; the
// terminal's default colour comes back as -1.
int scr_nearest16(unsigned c);
int scr_nearest256(unsigned c);

// The line-drawing characters: [0] double, [1] single; each top-left,
// horizontal, top-right, bottom-left, vertical, bottom-right.
extern unsigned char scr_box[2][6];
// Attribute borders are drawn with: ATTR_ALTCHAR when the terminal has "as"
// and characters are translated, else 0.
int scr_boxattr();
// The terminal's character for line-drawing character ch (by its name in
// the "ac" capability: 'q' horizontal line, ...), '.' when it has none.
int scr_acschar(int ch);
