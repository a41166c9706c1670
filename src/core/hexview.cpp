// Hex view of the host's bytes in the terminal window.
#include "core/hexview.h"

#include <cstdio>

#include "core/status.h"
#include "window/window.h"

int hex_view = 0;

namespace {

int col;   // bytes on the current row; 0 before the first of a row

int per_row() { return us && us->width < 16 * 3 + 1 + 16 ? 8 : 16; }

void new_row()
{
    wputc(us, '\r');
    wputc(us, '\n');
    col = 0;
}

} // namespace

void hex_set(int on)
{
    hex_view = on;
    if (on && us) {
        // The rows begin at the left margin, below whatever was there.
        if (us->cur_x != 0)
            new_row();
        col = 0;
    }
}

void hex_out(const char *buf, int n)
{
    if (!us)
        return;
    const int per = per_row();
    for (int i = 0; i < n; i++) {
        unsigned char b = static_cast<unsigned char>(buf[i]);
        if (col == per)
            new_row();
        int y = us->cur_y;
        char pair[4];
        std::snprintf(pair, sizeof pair, "%02x", b);
        wlocate(us, col * 3, y);
        wputs(us, pair);
        wlocate(us, per * 3 + 1 + col, y);
        wputc(us, b >= 0x20 && b < 0x7f ? b : '.');
        col++;
    }
}
