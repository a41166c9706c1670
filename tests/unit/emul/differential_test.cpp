// velotra against libvterm on generated host streams. The same bytes go to
// velotra (whose terminal output a second libvterm renders: what a person
// sees) and straight to a reference libvterm; after every operation the two
// screens and cursors must agree.
//
// The streams keep to what both terminals should do alike. Where velotra
// deliberately behaves otherwise, the generator steers around it; every such
// place is listed here and nowhere else:
//  - A cursor written past the last column: velotra keeps the column beyond
//    the edge, a VT keeps it on the last column with a pending-wrap flag, so
//    BS, cursor motion, erase and insert/delete start from different columns.
//    A text run that ends there is followed by CR.
//  - Cursor up/down while a scrolling region is set: velotra always stops at
//    the margins, even coming from outside the region. Not generated then.
//  - Setting a scrolling region puts velotra's cursor on the top margin (a VT
//    homes it), and erase-in-display 2 homes velotra's cursor: both are
//    followed by an explicit cursor position. An invalid region (top not above
//    bottom) resets velotra's region; only valid regions are generated.
//  - Insert/delete line with the cursor outside the region: not generated.
//    After insert/delete line the column is set again, since velotra's delete
//    line goes to column 0 (a VT keeps the column).
//  - Insert/delete character with the cursor outside the region: the
//    reference ignores them there, a VT102 and velotra do not. Not generated.
//  - Erased and scrolled-in cells take velotra's current attribute; a VT's
//    take only its colours. Attributes and colours are compared on cells that
//    show a character.
//  - In colour, the screen shows reverse without bold or underline.
//  - The bottom-right corner of an automatic-margin terminal is never written
//    by the screen driver (it would scroll the terminal); it is not compared.
//  - Restore cursor without an earlier save: velotra goes home in white on
//    black. Not generated.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "vtfix.h"

#ifdef HAVE_VTERM

namespace {

struct Rng {
    uint64_t s;
    explicit Rng(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 1) {}
    uint32_t next()
    {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return (uint32_t)(s >> 11);
    }
    int below(int n) { return (int)(next() % (uint32_t)n); }
};

struct Reference {
    VTerm *vt;
    VTermScreen *vs;
    Reference(int rows, int cols)
    {
        vt = vterm_new(rows, cols);
        vterm_set_utf8(vt, 0);
        vs = vterm_obtain_screen(vt);
        vterm_screen_reset(vs, 1);
    }
    ~Reference() { vterm_free(vt); }
    void push(const std::string &s) { vterm_input_write(vt, s.data(), s.size()); }
    VTermScreenCell cell(int x, int y) const
    {
        VTermScreenCell c;
        vterm_screen_get_cell(vs, VTermPos{y, x}, &c);
        return c;
    }
};

std::string printable(const std::string &s)
{
    std::string o;
    for (unsigned char c : s) {
        if (c == 27) o += "\\e";
        else if (c == '\r') o += "\\r";
        else if (c == '\n') o += "\\n";
        else if (c < 32) o += "^" + std::string(1, (char)(c + 64));
        else o += (char)c;
    }
    return o;
}

std::string csi(int n, char f) { return "\033[" + std::to_string(n) + f; }

// One operation of the stream, chosen with velotra's state in view only to
// steer around the differences listed above.
std::string next_op(Rng &r, const vtfix::Term &t, bool &saved)
{
    const WIN *w = t.win;
    bool full_region = vt_state.top_margin == 0 && vt_state.bottom_margin == w->height - 1;
    auto cup = [&](int y, int x) { return "\033[" + std::to_string(y + 1) + ";" + std::to_string(x + 1) + "H"; };
    static const int sgr[] = {0, 1, 4, 7, 22, 24, 27, 31, 32, 34, 37, 39, 40, 43, 46, 49};
    switch (r.below(22)) {
    case 0: case 1: case 2: case 3: {
        std::string s;
        for (int n = 1 + r.below(30); n > 0; n--) s += (char)(33 + r.below(94));
        if (r.below(3) == 0) s[r.below((int)s.size())] = ' ';
        return s;
    }
    case 4: return "\r";
    case 5: return "\n";
    case 6: return "\b";
    case 7: return "\t";
    case 8:
        if (!full_region) return "\r";
        return csi(r.below(6), "AB"[r.below(2)]);
    case 9: return csi(r.below(12), "CD"[r.below(2)]);
    case 10: return cup(r.below(t.rows + 2), r.below(t.cols + 4));
    case 11: {
        int how = r.below(3);
        std::string s = csi(how, 'J');
        if (how == 2) s += cup(r.below(t.rows), r.below(t.cols));
        return s;
    }
    case 12: return csi(r.below(3), 'K');
    case 13: {
        if (w->cur_y < vt_state.top_margin || w->cur_y > vt_state.bottom_margin) return "\r";
        return csi(r.below(4), "LM"[r.below(2)]) + cup(w->cur_y, w->cur_x);
    }
    case 14:
        if (w->cur_y < vt_state.top_margin || w->cur_y > vt_state.bottom_margin) return "\r";
        return csi(r.below(8), "@P"[r.below(2)]);
    case 15: {
        std::string s;
        if (r.below(4) == 0) {
            s = "\033[r";
        } else {
            int top = r.below(t.rows - 1);
            int bot = top + 1 + r.below(t.rows - top - 1);
            s = "\033[" + std::to_string(top + 1) + ";" + std::to_string(bot + 1) + "r";
        }
        return s + cup(r.below(t.rows), r.below(t.cols));
    }
    case 16: return "\033D";
    case 17: return "\033M";
    case 18: case 19: {
        std::string s = "\033[" + std::to_string(sgr[r.below(16)]);
        if (r.below(2)) s += ";" + std::to_string(sgr[r.below(16)]);
        return s + "m";
    }
    case 20: saved = true; return "\0337";
    default: return saved ? "\0338" : "\0337";
    }
}

std::string side_by_side(const vtfix::Term &t, const Reference &ref)
{
    std::string o;
    for (int y = 0; y < t.rows; y++) {
        std::string b;
        for (int x = 0; x < t.cols; x++) {
            uint32_t c = ref.cell(x, y).chars[0];
            b += c ? (char)c : ' ';
        }
        o += "|" + t.shown_row(y) + "|   |" + b + "|\n";
    }
    return o;
}

void compare(const vtfix::Term &t, const Reference &ref, std::string &why)
{
    for (int y = 0; y < t.rows; y++) {
        for (int x = 0; x < t.cols; x++) {
            if (y == t.rows - 1 && x == t.cols - 1) continue;
            VTermScreenCell a = t.cell(x, y), b = ref.cell(x, y);
            uint32_t ca = a.chars[0] ? a.chars[0] : ' ', cb = b.chars[0] ? b.chars[0] : ' ';
            if (ca != cb) {
                why = "character at column " + std::to_string(x) + ", row " + std::to_string(y) +
                      ": velotra shows '" + std::string(1, (char)ca) + "', reference '" +
                      std::string(1, (char)cb) + "'";
                return;
            }
            if (ca == ' ') continue;
            // In colour the screen shows reverse alone, without bold or underline.
            bool plain = a.attrs.reverse;
            if (a.attrs.reverse != b.attrs.reverse ||
                (!plain && (a.attrs.bold != b.attrs.bold || a.attrs.underline != b.attrs.underline))) {
                why = "attributes at column " + std::to_string(x) + ", row " + std::to_string(y);
                return;
            }
            if (vtfix::Term::colour_of(a.fg, 7) != vtfix::Term::colour_of(b.fg, 7) ||
                vtfix::Term::colour_of(a.bg, 0) != vtfix::Term::colour_of(b.bg, 0)) {
                why = "colours at column " + std::to_string(x) + ", row " + std::to_string(y);
                return;
            }
        }
    }
    VTermPos p;
    vterm_state_get_cursorpos(vterm_obtain_state(ref.vt), &p);
    if (p.col != t.win->cur_x || p.row != t.win->cur_y)
        why = "cursor: velotra " + std::to_string(t.win->cur_x) + "," + std::to_string(t.win->cur_y) +
              ", reference " + std::to_string(p.col) + "," + std::to_string(p.row);
}

void run_streams(int cols, int rows, int streams, int ops)
{
    for (int seed = 1; seed <= streams; seed++) {
        vtfix::Term t;
        ASSERT_TRUE(t.open(cols, rows, VT102, WHITE, BLACK, 1));
        Reference ref(rows, cols);
        Rng r((uint64_t)seed * 7919 + (uint64_t)cols);
        bool saved = false;
        std::string recent;
        for (int i = 0; i < ops; i++) {
            std::string op = next_op(r, t, saved);
            t.push(op);
            ref.push(op);
            // A run that left the cursor past the last column ends with CR.
            if (t.win->cur_x >= t.win->width) {
                t.push("\r");
                ref.push("\r");
                op += "\r";
            }
            recent += op;
            if (recent.size() > 300) recent.erase(0, recent.size() - 300);
            std::string why;
            compare(t, ref, why);
            if (!why.empty()) {
                ADD_FAILURE() << cols << "x" << rows << " stream " << seed << ", operation " << i << ": "
                              << why << "\nlast bytes: " << printable(recent) << "\nvelotra | reference\n"
                              << side_by_side(t, ref);
                return;
            }
        }
        EXPECT_TRUE(t.out.empty()) << "nothing in these streams asks for a reply";
    }
}

TEST(EmulDifferential, SmallScreen) { run_streams(20, 6, 150, 300); }
TEST(EmulDifferential, StandardScreen) { run_streams(80, 24, 40, 400); }
TEST(EmulDifferential, OddScreen) { run_streams(33, 9, 80, 300); }

}  // namespace

#endif
