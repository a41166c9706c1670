// The emulator's text: the character sets a host designates and shifts
// between, the line-drawing translation, and the rendition (SGR) with its
// colours.
#include "emul/vt_int.h"

namespace emu {

void charsets_init()
{
    std::memset(V.gset, VT_CS_ASCII, sizeof V.gset);
    V.gl = 0;
    V.single_shift = 0;
    charsets_changed();
}

// A designator's final byte: "0" the line-drawing set, "B" (and the
// British "A", whose one difference hosts do not rely on) ASCII. Sets not
// kept here leave the designation as it was.
void designate(int g, int c)
{
    // Intermediate bytes belong to designators of sets not kept here
    // (ESC ( % 5); the designator ends with the byte after them.
    if (c >= 0x20 && c <= 0x2F) return;
    V.state = VtParse::NORMAL;
    if (c == '0')
        V.gset[g] = VT_CS_DEC;
    else if (c == 'B' || c == 'A')
        V.gset[g] = VT_CS_ASCII;
    charsets_changed();
}

// The DEC special graphics, characters 0x5F-0x7E, as Unicode.
constexpr char16_t dec_unicode[32] = {
    0x00A0, 0x25C6, 0x2592, 0x2409, 0x240C, 0x240D, 0x240A, 0x00B0,
    0x00B1, 0x2424, 0x240B, 0x2518, 0x2510, 0x250C, 0x2514, 0x253C,
    0x23BA, 0x23BB, 0x2500, 0x23BC, 0x23BD, 0x251C, 0x2524, 0x2534,
    0x252C, 0x2502, 0x2264, 0x2265, 0x03C0, 0x2260, 0x00A3, 0x00B7,
};

// The same as characters of the PC set, for a screen that holds bytes: the
// driver shows them literally or as their look-alikes.
constexpr unsigned char dec_pc[32] = {
    0x20, 0x04, 0xB1, 0x09, 0x0C, 0x0D, 0x0A, 0xF8,
    0xF1, 0x0A, 0x0B, 0xD9, 0xBF, 0xDA, 0xC0, 0xC5,
    0xC4, 0xC4, 0xC4, 0xC4, 0xC4, 0xC3, 0xB4, 0xC1,
    0xC2, 0xB3, 0xF3, 0xF2, 0xE3, 0x23, 0x9C, 0xFA,
};

// Character c (0x5F-0x7E) of the line-drawing set as a cell value; *extra
// gets the attribute it needs beside the window's. A UTF-8 terminal gets the
// box-drawing characters themselves; otherwise the terminal's own
// line-drawing set where it has one, else the PC character (bytes) or its
// look-alike (code points).
int line_char(int c, int *extra)
{
    int i = c - 0x5F;
    *extra = 0;
    if (scr_unicode && scr_utf8term) return dec_unicode[i];
    if (scr_boxattr()) {
        *extra = ATTR_ALTCHAR;
        return scr_acschar(c);
    }
    unsigned char pc = dec_pc[i];
    // The control-picture characters have no PC form: a look-alike dot.
    if (pc < 0x20) pc = 0xFA;
    return scr_unicode ? pc_to_ascii[pc] : pc;
}

// The arguments of SGR 38, 48 or 58 from parameter i on: "5;n" or
// "2;r;g;b", or the same joined by ':' (where "2" may be followed by an
// empty colour space). Returns the colour as a window keeps it, or -1, and
// sets *next to the first parameter after the arguments.
long extended_colour(int i, int n, int *next)
{
    int end = i + 1;
    if (end < n && (V.sub & (1u << end))) {
        // ':' form: the arguments are the parameters joined to this one.
        while (end < n && (V.sub & (1u << end))) end++;
        *next = end;
        int k = end - (i + 1);
        const int *a = V.par + i + 1;
        if (k >= 2 && a[0] == 5) return a[1] <= 255 ? (long)scr_palette(a[1]) : -1;
        if (k >= 4 && a[0] == 2) {
            const int *rgb = a + k - 3;
            if (rgb[0] > 255 || rgb[1] > 255 || rgb[2] > 255) return -1;
            return scr_rgb(rgb[0], rgb[1], rgb[2]);
        }
        return -1;
    }
    if (end < n && V.par[end] == 5) {
        *next = end + 2 < n ? end + 2 : n;
        if (end + 1 < n && V.par[end + 1] <= 255) return scr_palette(V.par[end + 1]);
        return -1;
    }
    if (end < n && V.par[end] == 2) {
        *next = end + 4 < n ? end + 4 : n;
        const int *rgb = V.par + end + 1;
        if (end + 3 < n && rgb[0] <= 255 && rgb[1] <= 255 && rgb[2] <= 255)
            return scr_rgb(rgb[0], rgb[1], rgb[2]);
        return -1;
    }
    // No colour kind given: only the 38 or 48 itself is consumed.
    *next = end;
    return -1;
}

// The host's colours are kept as they came (the screen driver shows them
// as near as the user's terminal can); bright colours are colours, not bold.
void csi_sgr(WIN *w)
{
    // A lone reset or colour, the commonest by far, without the loop.
    if (V.npar <= 0) {
        int p = V.par[0];
        if (p == 0) {
            w->attr = ATTR_NORMAL;
            w->color = scr_pair(scr_colornum(V.def_fg), scr_colornum(V.def_bg));
            return;
        }
        if (p >= 30 && p <= 37) {
            w->color = scr_pair(scr_palette(p - 30), scr_bg(w->color));
            return;
        }
    }
    int attr = (unsigned char)w->attr;
    unsigned fg = scr_fg(w->color), bg = scr_bg(w->color);
    int n = nstored();
    for (int i = 0; i < n; i++) {
        int p = V.par[i];
        if (p >= 30 && p <= 37) {
            fg = scr_palette(p - 30);
        } else if (p >= 40 && p <= 47) {
            bg = scr_palette(p - 40);
        } else if (p >= 90 && p <= 97) {
            fg = scr_palette(p - 90 + 8);
        } else if (p >= 100 && p <= 107) {
            bg = scr_palette(p - 100 + 8);
        } else if (p == 38 || p == 48 || p == 58) {
            // 58 is the underline colour: consumed, not shown.
            int next;
            long c = extended_colour(i, n, &next);
            i = next - 1;
            if (c < 0 || p == 58) continue;
            if (p == 48)
                bg = (unsigned)c;
            else
                fg = (unsigned)c;
        } else if (V.sub & (1u << i)) {
            // Arguments of a rendition given with ':' (an underline style,
            // say) are not renditions themselves.
            continue;
        } else {
            switch (p) {
            case 0: attr = ATTR_NORMAL; fg = scr_colornum(V.def_fg); bg = scr_colornum(V.def_bg); break;
            case 1: attr |= ATTR_BOLD; break;
            case 3: attr |= ATTR_ITALIC; break;
            case 4: attr |= ATTR_UNDERLINE; break;
            case 5: attr |= ATTR_BLINK; break;
            case 7: attr |= ATTR_REVERSE; break;
            case 9: attr |= ATTR_STRIKE; break;
            case 22: attr &= ~ATTR_BOLD; break;
            case 23: attr &= ~ATTR_ITALIC; break;
            case 24: attr &= ~ATTR_UNDERLINE; break;
            case 25: attr &= ~ATTR_BLINK; break;
            case 27: attr &= ~ATTR_REVERSE; break;
            case 29: attr &= ~ATTR_STRIKE; break;
            case 39: fg = scr_colornum(V.def_fg); break;
            case 49: bg = scr_colornum(V.def_bg); break;
            default: continue;
            }
        }
        w->color = scr_pair(fg, bg);
    }
    w->attr = (signed char)attr;
}

}  // namespace emu
