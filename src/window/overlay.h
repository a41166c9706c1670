// Drawing on the terminal alone, over a window whose image goes on changing
// beneath: a session command's window (help, scrollback) covers the terminal
// window while host output keeps arriving, and taking it down shows what the
// host drew meanwhile.
#pragma once

#include "window/screen.h"

// From now on w changes only the image; the terminal is drawn with ovl_*.
void ovl_begin(WIN *w);
// Text at screen column x, row y, filled with blanks to width columns.
void ovl_text(int x, int y, const char *s, int width, int attr, int color);
// n cells at screen column x, row y.
void ovl_cells(int x, int y, const CELL *cells, int n);
// A single-line frame around columns l..r, rows t..b (the frame lies outside).
void ovl_box(int l, int t, int r, int b, int attr, int color);
// The terminal shows w's image again and w draws directly, as before.
void ovl_end(WIN *w);
