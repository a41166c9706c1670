// The screen driver's attributes and colours: the sequences that set them,
// worked out once, and the rendition in force.
#include "window/screen_int.h"

// ------------------------------------------------------------ attributes

namespace drv {
// The attribute sequences are built from capabilities through one of
// these: sent at once (q null), or collected into q while every part is plain.
void seq_cap(AttrSeq *q, const char *cap)
{
    if (q == nullptr) {
        scr_putcap(cap);
        return;
    }
    size_t n;
    if (cap == nullptr || q->state < 0)
        return;
    if (!plain_cap(cap, &n) || q->len + n > sizeof(q->s)) {
        q->state = -1;
        return;
    }
    memcpy(q->s + q->len, cap, n);
    q->len = (unsigned char)(q->len + n);
}

void attrs_off_to(AttrSeq *q)
{
    const ScrCaps &c = scr_caps;
    if (c.me) {
        seq_cap(q, c.me);
    } else {
        seq_cap(q, c.se);
        seq_cap(q, c.ue);
    }
}

void attrs_on_to(AttrSeq *q, int attr)
{
    const ScrCaps &c = scr_caps;
    // In colour mode reverse stands alone: bold or underline on top of it
    // would change the colours again on many terminals.
    bool plain = !(use_color && (attr & ATTR_REVERSE));
    if (plain && (attr & ATTR_BOLD))
        seq_cap(q, c.md);
    if (plain && (attr & ATTR_STANDOUT))
        seq_cap(q, c.so);
    if (plain && (attr & ATTR_UNDERLINE))
        seq_cap(q, c.us);
    if (attr & ATTR_REVERSE)
        seq_cap(q, c.mr);
    if (attr & ATTR_BLINK)
        seq_cap(q, c.mb);
    if (attr & ATTR_ALTCHAR)
        seq_cap(q, c.as);
    if (attr & ATTR_ITALIC)
        seq_cap(q, c.ZH);
    if (attr & ATTR_STRIKE)
        seq_cap(q, c.smxx);
}

// Sends a kept sequence, working it out first if need be; false when it
// has to go through tputs instead.
bool put_seq(AttrSeq &q)
{
    if (q.state <= 0)
        return false;
    put_bytes(q.s, q.len);
    return true;
}

// True when the attributes-off string also selects the normal character set.
bool me_resets_charset()
{
    const ScrCaps &c = scr_caps;
    return c.me && c.ae && *c.ae && strstr(c.me, c.ae) != nullptr;
}

void attrs_off()
{
    if (off_seq.state == 0) {
        off_seq.state = 1;
        attrs_off_to(&off_seq);
    }
    if (!put_seq(off_seq))
        attrs_off_to(nullptr);
    if (me_resets_charset())
        scr_charset = 0;
    // The normal character set is selected again only when the terminal may
    // have another one in force.
    if (scr_charset != 0 && scr_caps.ae) {
        scr_putcap(scr_caps.ae);
        scr_charset = 0;
    }
}

void attrs_on(int attr)
{
    attr &= 255;
    AttrSeq &q = on_seq[use_color ? 1 : 0][attr];
    if (q.state == 0) {
        q.state = 1;
        attrs_on_to(&q, attr);
    }
    if (!put_seq(q))
        attrs_on_to(nullptr, attr);
    if ((attr & ATTR_ALTCHAR) && scr_caps.as)
        scr_charset = 1;
}

// Joins adjacent select-graphic-rendition sequences (ESC [ digits and
// semicolons m) made from outbuf[from] on into one: "\E[0m\E[37;40m" becomes
// "\E[0;37;40m". A sequence without parameters is left as it is (an empty
// first parameter is not read alike everywhere).
void join_sgr(size_t from)
{
    char *b = outbuf;
    size_t r = from, w = from;
    size_t open_m = (size_t)-1;  // where the 'm' of a joinable sequence just written is
    while (r < outpos) {
        if (b[r] == '\033' && r + 1 < outpos && b[r + 1] == '[') {
            size_t e = r + 2;
            while (e < outpos && ((b[e] >= '0' && b[e] <= '9') || b[e] == ';'))
                e++;
            size_t plen = e - (r + 2);
            if (e < outpos && b[e] == 'm' && plen > 0) {
                if (open_m != (size_t)-1 && open_m + 1 == w) {
                    b[w - 1] = ';';
                    memmove(b + w, b + r + 2, plen + 1);
                    w += plen + 1;
                } else {
                    memmove(b + w, b + r, plen + 3);
                    w += plen + 3;
                }
                open_m = w - 1;
                r = e + 1;
                continue;
            }
        }
        b[w++] = b[r++];
    }
    outpos = w;
}
} // namespace drv

void scr_setattr(int attr, scolor color)
{
    settle_held();
    if (!use_attr)
        return;
    if (behind) {
        // Recorded only: a scroll made meanwhile fills with it.
        scr_curattr = attr & 0xFF;
        scr_curcolor = color;
        return;
    }
    // The sequences are made in the buffer in one piece and joined there.
    if (outpos + 256 > outcap)
        make_room(256);
    size_t from = outpos;
    set_attr(attr, color);
    if (buffered && outpos > from)
        join_sgr(from);
}

int scr_nearest16(unsigned c)
{
    if ((c & SC_KIND) == SC_DEFAULT)
        return -1;
    int r, g, b;
    if ((c & SC_KIND) == SC_PALETTE) {
        int n = (int)(c & 255);
        if (n < 16)
            return n;
        if (n < 232) {
            static constexpr unsigned char level[6] = {0, 95, 135, 175, 215, 255};
            n -= 16;
            r = level[n / 36], g = level[n / 6 % 6], b = level[n % 6];
        } else {
            r = g = b = 8 + 10 * (n - 232);
        }
    } else {
        r = (int)(c >> 16 & 255), g = (int)(c >> 8 & 255), b = (int)(c & 255);
    }
    // The sixteen as they usually look.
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

int scr_nearest256(unsigned c)
{
    if ((c & SC_KIND) == SC_DEFAULT)
        return -1;
    if ((c & SC_KIND) == SC_PALETTE)
        return (int)(c & 255);
    int r = (int)(c >> 16 & 255), g = (int)(c >> 8 & 255), b = (int)(c & 255);
    // The 6x6x6 cube and the grey ramp: the closer of the two.
    auto level = [](int v) { return v < 48 ? 0 : v < 115 ? 1 : (v - 35) / 40; };
    static constexpr int lv[6] = {0, 95, 135, 175, 215, 255};
    int ri = level(r), gi = level(g), bi = level(b);
    int avg = (r + g + b) / 3;
    int gi24 = avg > 238 ? 23 : avg < 8 ? 0 : (avg - 3) / 10;
    int gv = 8 + 10 * gi24;
    auto dist = [&](int x, int y, int z) { return (r - x) * (r - x) + (g - y) * (g - y) + (b - z) * (b - z); };
    if (dist(gv, gv, gv) < dist(lv[ri], lv[gi], lv[bi]))
        return 232 + gi24;
    return 16 + 36 * ri + 6 * gi + bi;
}

// Decimal digits of v appended at p; returns the end. Colour parameters
// come with every change of colour, too often for snprintf.
static char *put_dec(char *p, unsigned v)
{
    char d[10];
    int k = 0;
    do
        d[k++] = (char)('0' + v % 10);
    while ((v /= 10) != 0);
    while (k > 0)
        *p++ = d[--k];
    return p;
}

// The parameters of one colour of a pair as this terminal takes them,
// appended at p (fg: foreground, else background); returns the end. A
// bright colour that an eight-colour terminal does not have sets *bold.
static char *colour_params(char *p, unsigned c, bool fg, bool *bold)
{
    int depth = scr_caps.colors;
    if ((c & SC_KIND) == SC_DEFAULT)
        return put_dec(p, fg ? 39 : 49);
    if ((c & SC_KIND) == SC_RGB && depth >= (1 << 24)) {
        p = put_dec(p, fg ? 38 : 48);
        *p++ = ';';
        *p++ = '2';
        for (int shift = 16; shift >= 0; shift -= 8) {
            *p++ = ';';
            p = put_dec(p, c >> shift & 255);
        }
        return p;
    }
    int n = depth >= 256 ? scr_nearest256(c) : scr_nearest16(c);
    if (n >= 16) {
        p = put_dec(p, fg ? 38 : 48);
        *p++ = ';';
        *p++ = '5';
        *p++ = ';';
        return put_dec(p, (unsigned)n);
    }
    if (n >= 8 && depth >= 16)
        return put_dec(p, (unsigned)((fg ? 90 : 100) + n - 8));
    if (n >= 8 && fg)
        *bold = true;
    return put_dec(p, (unsigned)((fg ? 30 : 40) + (n & 7)));
}

namespace drv {
// The attribute a cell is shown with: an eight-colour terminal shows a
// bright foreground as bold.
static inline int shown_attr(int attr, scolor color)
{
    if (scr_caps.colors < 16 && (scr_fg(color) & SC_KIND) != SC_DEFAULT) {
        int n = scr_nearest16(scr_fg(color));
        if (n >= 8)
            attr |= ATTR_BOLD;
    }
    return attr;
}

void set_attr(int attr, scolor color)
{
    attr &= 0xFF;
    if (!use_color) {
        scr_curcolor = color;
        if (attr == scr_curattr)
            return;
        scr_curattr = attr;
        attrs_off();
        attrs_on(attr);
        return;
    }
    if (attr == scr_curattr && color == scr_curcolor)
        return;
    int sattr = shown_attr(attr, color);
    int cattr = scr_curcolor == SC_UNKNOWN || scr_curattr == 255 ? scr_curattr : shown_attr(scr_curattr, scr_curcolor);
    // When no attribute has to be turned off (the same ones, or none in force
    // so far), the reset is skipped and only the colour that changed goes out.
    bool keep = scr_curcolor != SC_UNKNOWN && (cattr == sattr || cattr == 0);
    if (!keep)
        attrs_off();
    bool newf = !keep || scr_fg(color) != scr_fg(scr_curcolor);
    bool newb = !keep || scr_bg(color) != scr_bg(scr_curcolor);
    char seq[64] = {'\033', '['};
    char *p = seq + 2;
    bool bold = false;
    if (newf)
        p = colour_params(p, scr_fg(color), true, &bold);
    if (newf && newb)
        *p++ = ';';
    if (newb)
        p = colour_params(p, scr_bg(color), false, &bold);
    *p++ = 'm';
    if (newf || newb)
        put_bytes(seq, (size_t)(p - seq));
    if (!keep || sattr != cattr)
        attrs_on(sattr);
    scr_curattr = attr;
    scr_curcolor = color;
}

// Send the recorded attribute and colour again (after the status line).
void reassert_attr()
{
    int a = scr_curattr;
    scolor c = scr_curcolor;
    scr_curattr = 255;
    if (a != 255)
        scr_setattr(a, c);
}
} // namespace drv
