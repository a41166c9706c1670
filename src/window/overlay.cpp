// Windows drawn on the terminal only.
#include "window/overlay.h"

#include "window/window.h"

void ovl_begin(WIN *w)
{
    w->direct = 0;
}

void ovl_text(int x, int y, const char *s, int width, int attr, int color)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(s);
    for (int i = 0; i < width; i++) {
        int c = *p ? *p++ : ' ';
        scr_putcell(c, -1, x + i, y, attr, color);
    }
}

void ovl_cells(int x, int y, const CELL *cells, int n)
{
    for (int i = 0; i < n; i++)
        scr_putcell(static_cast<int>(cells[i].value), -1, x + i, y, cells[i].attr, cells[i].color);
}

void ovl_box(int l, int t, int r, int b, int attr, int color)
{
    const unsigned char *bx = scr_box[1];
    int a = attr | scr_boxattr();
    scr_putcell(bx[0], -1, l - 1, t - 1, a, color);
    scr_putcell(bx[2], -1, r + 1, t - 1, a, color);
    scr_putcell(bx[3], -1, l - 1, b + 1, a, color);
    scr_putcell(bx[5], -1, r + 1, b + 1, a, color);
    for (int x = l; x <= r; x++) {
        scr_putcell(bx[1], -1, x, t - 1, a, color);
        scr_putcell(bx[1], -1, x, b + 1, a, color);
    }
    for (int y = t; y <= b; y++) {
        scr_putcell(bx[4], -1, l - 1, y, a, color);
        scr_putcell(bx[4], -1, r + 1, y, a, color);
    }
}

void ovl_end(WIN *w)
{
    wredraw(w, 1);
}
