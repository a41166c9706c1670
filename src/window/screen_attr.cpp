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
    attr &= 63;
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

void scr_setattr(int attr, int color)
{
    settle_held();
    if (!use_attr)
        return;
    if (behind) {
        // Recorded only: a scroll made meanwhile fills with it.
        scr_curattr = attr & 0xFF;
        scr_curcolor = color & 0xFF;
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

namespace drv {
void set_attr(int attr, int color)
{
    attr &= 0xFF;
    color &= 0xFF;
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
    // When no attribute has to be turned off (the same ones, or none in force
    // so far), the reset is skipped and only the colour that changed goes out.
    bool keep = scr_curcolor != 255 && (scr_curattr == attr || scr_curattr == 0);
    if (!keep)
        attrs_off();
    // ESC [ 3x ; 4x m, where the numbers run 30-45 and 40-55: always two digits.
    int f = 30 + ((color >> 4) & 0x0F), b = 40 + (color & 0x0F);
    char seq[8] = {'\033', '['};
    int n = 2;
    bool newf = !keep || ((color ^ scr_curcolor) & 0xF0), newb = !keep || ((color ^ scr_curcolor) & 0x0F);
    if (newf) {
        seq[n++] = (char)('0' + f / 10);
        seq[n++] = (char)('0' + f % 10);
    }
    if (newf && newb)
        seq[n++] = ';';
    if (newb) {
        seq[n++] = (char)('0' + b / 10);
        seq[n++] = (char)('0' + b % 10);
    }
    seq[n++] = 'm';
    if (n > 3)
        put_bytes(seq, (size_t)n);
    if (!keep || attr != scr_curattr)
        attrs_on(attr);
    scr_curattr = attr;
    scr_curcolor = color;
}

// Send the recorded attribute and colour again (after the status line).
void reassert_attr()
{
    int a = scr_curattr, c = scr_curcolor;
    scr_curattr = 255;
    if (a != 255)
        scr_setattr(a, c);
}
} // namespace drv
