// The communication parameters dialog: one key per speed, parity and data
// bits, and the "Current" choice of the dialing directory editor.
#include "menus/commparms.h"

#include "config/params.h"
#include "base/options.h"
#include "base/util.h"
#include "keys/wkeys.h"
#include "serial/sysdep1.h"
#include "window/window.h"

int (*commparms_maxspd)() = m_getmaxspd;

namespace {

// Speed keys A..I.
const char *const speeds[] = {"300", "1200", "2400", "9600", "19200", "38400", "57600", "115200", "Curr"};

// Lowest highest-speed (in 100 bit/s) at which the speed keys E..H are offered.
constexpr int need_e = 192, need_f = 384, need_g = 576, need_h = 1152;

void set1(char *s, char c)
{
    s[0] = c;
    s[1] = 0;
}

} // namespace

void commparms(char *speed, char *bits, char *parity, int offer_current)
{
    const int maxspd = commparms_maxspd();

    WIN *w = wopen(21, 4, 60, 20, BORDER_DOUBLE, dialog_attr, menu_fg, menu_bg, 0, 0, 1);
    if (w == nullptr)
        return;
    wtitle(w, TITLE_CENTER, "Comm Parameters");
    const int keep_flush = dirflush;
    dirflush = 0;

    // The lines of speeds the port cannot reach keep only their other column,
    // so the layout stays the same whatever is offered.
    wlocate(w, 0, 3);
    wputs(w, "   Speed          Parity          Data\n\n");
    wputs(w, " A: 300           J: None         Q: 5\n");
    wputs(w, " B: 1200          K: Even         R: 6\n");
    wputs(w, " C: 2400          L: Odd          S: 7\n");
    wputs(w, " D: 9600          M: Mark         T: 8\n");
    wputs(w, maxspd > 96 ? " E: 19200         N: Space\n" : "                  N: Space\n");
    wputs(w, maxspd > 192 ? " F: 38400\n" : "\n");
    wputs(w, maxspd > 384 ? " G: 57600\n" : "\n");
    wputs(w, maxspd > 576 ? " H: 115200        O: 8-N-1\n" : "                  O: 8-N-1\n");
    wputs(w, offer_current ? " I: Current       P: 7-E-1\n" : "                  P: 7-E-1\n");
    wputs(w, "\n Choice, or <Enter> to exit? ");
    const int x = w->cur_x, y = w->cur_y;

    if (bits[0])
        bits[1] = 0;
    if (parity[0])
        parity[1] = 0;
    wredraw(w, 1);

    for (;;) {
        wlocate(w, 1, 1);
        wprintf(w, "Current: %5s %s%s1  ", speed, bits, parity);
        wlocate(w, x, y);
        wflush();

        int c = getch();
        // The keyboard is gone: close as Escape would rather than spin.
        if (c < 0)
            c = 27;
        if (c > 96)
            c -= 32;

        switch (c) {
        case 13:
        case 10:
        case 27:
            dirflush = keep_flush;
            wclose(w, 1);
            return;
        case 'A': case 'B': case 'C': case 'D':
            strlcopy(speed, speeds[c - 'A'], 7);
            break;
        case 'E':
        case 'F':
        case 'G':
        case 'H': {
            static const int need[] = {need_e, need_f, need_g, need_h};
            if (maxspd >= need[c - 'E'])
                strlcopy(speed, speeds[c - 'A'], 7);
            break;
        }
        case 'I':
            if (offer_current)
                strlcopy(speed, speeds[8], 7);
            break;
        case 'J': set1(parity, 'N'); break;
        case 'K': set1(parity, 'E'); break;
        case 'L': set1(parity, 'O'); break;
        case 'M': set1(parity, 'M'); break;
        case 'N': set1(parity, 'S'); break;
        case 'O':
            set1(parity, 'N');
            set1(bits, '8');
            break;
        case 'P':
            set1(parity, 'E');
            set1(bits, '7');
            break;
        case 'Q': set1(bits, '5'); break;
        case 'R': set1(bits, '6'); break;
        case 'S': set1(bits, '7'); break;
        case 'T': set1(bits, '8'); break;
        default:
            break;
        }
    }
}
