// Windows: rectangles of the screen with their own cursor, attribute,
// colour, border, title, scroll region and optional history ring. Opening a
// window saves the screen image it covers; closing it puts that back, so
// windows are closed in the reverse order of opening. Positions are inner-area
// coordinates (0-based). After an operation on a direct window the terminal
// cursor stands at the window cursor, flushed when dirflush is set.
#pragma once

#include "window/screen.h"

inline constexpr int BORDER_NONE = 0;
inline constexpr int BORDER_SINGLE = 1;
inline constexpr int BORDER_DOUBLE = 2;

inline constexpr int TITLE_LEFT = 0;
inline constexpr int TITLE_CENTER = 1;
inline constexpr int TITLE_RIGHT = 2;

inline constexpr int SCROLL_UP = 1;
inline constexpr int SCROLL_DOWN = 2;

// Set while wputs, wprintf or wdelline write several characters.
extern int in_wputs;

// left, top, right, bottom: screen coordinates of the inner area.
WIN *wopen(int left, int top, int right, int bottom, int border, int attr,
           int fg, int bg, int direct, int histlines, int doclr);
void wclose(WIN *w, int replace);

extern WIN *stdwin;      // the whole-screen window; null when the screen is not up
// Initialises the screen: fg and bg colour numbers and attribute of stdwin.
// Returns 0, or -1 after a message on standard error.
int win_init(int fg, int bg, int attr);
void win_end();    // gives the screen back (reached through wclose(stdwin))
void wredraw(WIN *w, int newdirect);
void wlocate(WIN *w, int x, int y);
void wputc(WIN *w, int c);
void wputs(WIN *w, const char *s);
// n printable characters (none of 7, 8, 9, 10, 13): the same as n calls of
// wputc, drawn as runs.
void wputrun(WIN *w, const unsigned char *s, int n);
// The same for code points of width 1 (scr_unicode).
void wputrunu(WIN *w, const char32_t *s, int n);
int wprintf(WIN *w, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void wscroll(WIN *w, int dir);
void winclr(WIN *w);
void wclreol(WIN *w);
void wclrel(WIN *w);
void wclrbol(WIN *w);
void wclreos(WIN *w);
void wclrbos(WIN *w);
void winsline(WIN *w);
void wdelline(WIN *w);
// n times winsline or wdelline, as one operation on the terminal where it can.
void winslines(WIN *w, int n);
void wdellines(WIN *w, int n);
void winsputc(WIN *w, int c, int move);
void winschar(WIN *w);
void wdelchar(WIN *w);
// n times winschar or wdelchar, as one operation on the terminal where it can.
void winschars(WIN *w, int n);
void wdelchars(WIN *w, int n);
void wcursor(WIN *w, int on);
void wtitle(WIN *w, int pos, const char *s);
void wputfield(WIN *w, int x, int y, const char *s, int n);
// Clears from the cursor to the end of its row (the cursor stays put).
void wclrrest(WIN *w);
// Clears n cells from the cursor to the right, at most to the end of its
// row (the cursor stays put).
void wclrchars(WIN *w, int n);
// The window's cells (width * height, row by row) copied out of the image,
// and put back (a copy of width x height cells; what does not fit the
// window now is left out, what the copy does not reach is cleared).
void wgetcells(WIN *w, CELL *cells);
void wputcells(WIN *w, const CELL *cells, int width, int height);
