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

// The nearest of the eight colours to an RGB colour, as the normal (0-7)
// and bright (8-15) colours of the usual sixteen look; bright ones come back
// as 8-15.
int nearest_colour(int r, int g, int b)
{
    static constexpr unsigned char pal[16][3] = {
        {0, 0, 0},       {205, 0, 0},     {0, 205, 0},     {205, 205, 0},
        {0, 0, 238},     {205, 0, 205},   {0, 205, 205},   {229, 229, 229},
        {127, 127, 127}, {255, 0, 0},     {0, 255, 0},     {255, 255, 0},
        {92, 92, 255},   {255, 0, 255},   {0, 255, 255},   {255, 255, 255},
    };
    int best = 0;
    long bestd = -1;
    for (int i = 0; i < 16; i++) {
        long dr = r - pal[i][0], dg = g - pal[i][1], db = b - pal[i][2];
        long d = dr * dr + dg * dg + db * db;
        if (bestd < 0 || d < bestd) {
            best = i;
            bestd = d;
        }
    }
    return best;
}

// Entry n of the 256-colour palette as one of the sixteen (8-15 bright).
int palette_colour(int n)
{
    if (n < 16) return n;
    if (n < 232) {
        static constexpr unsigned char level[6] = {0, 95, 135, 175, 215, 255};
        n -= 16;
        return nearest_colour(level[n / 36], level[n / 6 % 6], level[n % 6]);
    }
    int v = 8 + 10 * (n - 232);
    return nearest_colour(v, v, v);
}

// The arguments of SGR 38 or 48 from parameter i on: "5;n" or "2;r;g;b",
// or the same joined by ':' (where "2" may be followed by an empty colour
// space). Returns the colour (8-15 bright) or -1, and sets *next to the
// first parameter after the arguments.
int extended_colour(int i, int n, int *next)
{
    int end = i + 1;
    if (end < n && (V.sub & (1u << end))) {
        // ':' form: the arguments are the parameters joined to this one.
        while (end < n && (V.sub & (1u << end))) end++;
        *next = end;
        int k = end - (i + 1);
        const int *a = V.par + i + 1;
        if (k >= 2 && a[0] == 5) return a[1] <= 255 ? palette_colour(a[1]) : -1;
        if (k >= 4 && a[0] == 2) {
            const int *rgb = a + k - 3;
            if (rgb[0] > 255 || rgb[1] > 255 || rgb[2] > 255) return -1;
            return nearest_colour(rgb[0], rgb[1], rgb[2]);
        }
        return -1;
    }
    if (end < n && V.par[end] == 5) {
        *next = end + 2 < n ? end + 2 : n;
        if (end + 1 < n && V.par[end + 1] <= 255) return palette_colour(V.par[end + 1]);
        return -1;
    }
    if (end < n && V.par[end] == 2) {
        *next = end + 4 < n ? end + 4 : n;
        const int *rgb = V.par + end + 1;
        if (end + 3 < n && rgb[0] <= 255 && rgb[1] <= 255 && rgb[2] <= 255)
            return nearest_colour(rgb[0], rgb[1], rgb[2]);
        return -1;
    }
    // No colour kind given: only the 38 or 48 itself is consumed.
    *next = end;
    return -1;
}

void csi_sgr(WIN *w)
{
    int attr = (unsigned char)w->attr;
    int fg = ((unsigned char)w->color >> 4) & 15;
    int bg = (unsigned char)w->color & 15;
    int n = nstored();
    for (int i = 0; i < n; i++) {
        int p = V.par[i];
        if (p >= 30 && p <= 37) {
            fg = p - 30;
        } else if (p >= 40 && p <= 47) {
            bg = p - 40;
        } else if (p >= 90 && p <= 97) {
            fg = p - 90;
            attr |= ATTR_BOLD;
        } else if (p >= 100 && p <= 107) {
            bg = p - 100;
        } else if (p == 38 || p == 48) {
            int next;
            int c = extended_colour(i, n, &next);
            i = next - 1;
            if (c < 0) continue;
            if (p == 48) {
                bg = c & 7;
            } else {
                fg = c & 7;
                if (c >= 8) attr |= ATTR_BOLD;
            }
        } else if (V.sub & (1u << i)) {
            // Arguments of a rendition given with ':' (an underline style,
            // say) are not renditions themselves.
            continue;
        } else {
            switch (p) {
            case 0: attr = ATTR_NORMAL; fg = V.def_fg; bg = V.def_bg; break;
            case 1: attr |= ATTR_BOLD; break;
            case 4: attr |= ATTR_UNDERLINE; break;
            case 5: attr |= ATTR_BLINK; break;
            case 7: attr |= ATTR_REVERSE; break;
            case 22: attr &= ~ATTR_BOLD; break;
            case 24: attr &= ~ATTR_UNDERLINE; break;
            case 25: attr &= ~ATTR_BLINK; break;
            case 27: attr &= ~ATTR_REVERSE; break;
            case 39: fg = V.def_fg; break;
            case 49: bg = V.def_bg; break;
            default: continue;
            }
        }
        w->color = (signed char)color_byte(fg, bg);
    }
    w->attr = (signed char)attr;
}

}  // namespace emu
