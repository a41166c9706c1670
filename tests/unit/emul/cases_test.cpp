// Runs the emulator cases in cases/*.vt. Each case sets up a screen and a
// terminal window, pushes host bytes or sends keys, and states what a person
// would then see (the rows libvterm renders from velotra's terminal output,
// attributes, colours, cursor) and what the host would receive.
//
// Case file format, one directive a line ('#' starts a comment line):
//   === name                       starts a case
//   size COLSxROWS                 screen size (default 20x5)
//   window L T R B                 terminal window inner area (default: whole screen)
//   emul vt102|minix|ansi|vt220    emulation for vt_init (default vt102)
//   history N                      history rows of the terminal window (default 0)
//   colors FG BG                   configured colours for vt_init (default 7 0)
//   wrap N                         wrap argument of vt_init (default 0 for vt102, else 1)
//   charset utf-8                  the host talks UTF-8 to a UTF-8 terminal (rows in UTF-8;
//                                  whole-screen windows only)
//   push BYTES                     bytes from the host; \e ESC, \xHH, \r \n \t \b, a doubled backslash for one
//   pushrun BYTES                  the same in one vt_outs call, as terminal mode feeds a read
//                                  (every case runs a second time with each push as a pushrun)
//   key NAME|NUMBER                vt_send of a key (K_UP, ... or a number)
//   set ERASE ECHO                 vt_set
//   pinit FG BG                    vt_pinit on the terminal window
//   row Y |TEXT|                   row Y of the window as shown (trailing blanks ignored)
//   screen                         followed by lines |TEXT| for rows 0, 1, ... of the window
//   cursor X Y                     window cursor column and row
//   attr X Y bold+underline|normal attribute of the window cell
//   color X Y FG BG                colours of the window cell; each a colour number or pN
//                                  (palette N), d (the terminal's default), #RRGGBB
//   pen ATTR FG BG                 attribute and colours the next character gets
//   out BYTES                      bytes sent to the host since the last `out` (exactly)
//   mode NAME VALUE                insert, newline, origin, keypad, cursorkey, echo, wrap, cursor,
//                                  altscreen, paste
//   hist K |TEXT|                  history row K of the window, 1 being the row that left last
//   margins TOP BOTTOM             scrolling region (window rows)
//   kbhook KEYPAD CURSOR CALLS     last keyboard-mode hook call and number of calls
//   ops OP; OP; ...                the whole operations (scroll, clear, lines, chars,
//                                  inschar) asked of the screen driver since the last
//                                  `ops` line, as the driver's trace words them; empty: none
// A case fails when the host received bytes that no `out` line expected.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "keys/wkeys.h"
#include "support/casefile.h"
#include "support/vterm_screen.h"
#include "vtfix.h"

namespace {

using tst::barred;
using tst::printable;
using tst::unescape;
using Line = tst::CaseLine;

struct Case {
    std::string file;
    std::string name;
    int cols = 20, rows = 5;
    int l = -1, t = -1, r = -1, b = -1;
    int emul = VT102, fg = 7, bg = 0, wrap = -2;
    int histlines = 0;
    bool utf8 = false;
    std::vector<Line> lines;
};

int emul_of(const std::string &s)
{
    if (s == "minix") return MINIX;
    if (s == "ansi") return ANSI;
    if (s == "vt220") return VT220;
    return VT102;
}

std::vector<Case> load_cases()
{
    std::vector<Case> all;
    for (const tst::CaseText &t : tst::read_cases(std::string(SOURCE_DIR) + "/tests/unit/emul/cases", ".vt")) {
        all.push_back(Case{});
        Case *c = &all.back();
        c->file = t.file;
        c->name = t.name;
        for (const Line &ln : t.lines) {
            std::istringstream is(ln.rest);
            if (ln.verb == "size") {
                char x;
                is >> c->cols >> x >> c->rows;
            } else if (ln.verb == "window") {
                is >> c->l >> c->t >> c->r >> c->b;
            } else if (ln.verb == "emul") {
                c->emul = emul_of(ln.rest);
            } else if (ln.verb == "colors") {
                is >> c->fg >> c->bg;
            } else if (ln.verb == "history") {
                is >> c->histlines;
            } else if (ln.verb == "wrap") {
                is >> c->wrap;
            } else if (ln.verb == "charset") {
                c->utf8 = ln.rest == "utf-8";
            } else {
                c->lines.push_back(ln);
            }
        }
    }
    return all;
}

const std::vector<Case> &cases()
{
    static std::vector<Case> all = load_cases();
    return all;
}

int key_code(const std::string &s)
{
    static const std::map<std::string, int> names = {
        {"K_F1", K_F1}, {"K_F2", K_F2}, {"K_F3", K_F3}, {"K_F4", K_F4}, {"K_F5", K_F5},
        {"K_F6", K_F6}, {"K_F7", K_F7}, {"K_F8", K_F8}, {"K_F9", K_F9}, {"K_F10", K_F10},
        {"K_F11", K_F11}, {"K_F12", K_F12}, {"K_HOME", K_HOME}, {"K_PGUP", K_PGUP},
        {"K_UP", K_UP}, {"K_LT", K_LT}, {"K_RT", K_RT}, {"K_DN", K_DN}, {"K_END", K_END},
        {"K_PGDN", K_PGDN}, {"K_INS", K_INS}, {"K_DEL", K_DEL},
    };
    auto it = names.find(s);
    return it != names.end() ? it->second : std::stoi(s);
}

// A colour of a case line: a colour number or pN, d, #RRGGBB.
unsigned colour_of(const std::string &s)
{
    if (s == "d") return SC_DEFAULT;
    if (s[0] == '#') {
        unsigned v = (unsigned)std::stoul(s.substr(1), nullptr, 16);
        return scr_rgb((int)(v >> 16), (int)(v >> 8 & 255), (int)(v & 255));
    }
    return scr_palette(std::stoi(s[0] == 'p' ? s.substr(1) : s));
}

int attr_of(const std::string &s)
{
    int a = 0;
    std::istringstream is(s);
    std::string w;
    while (std::getline(is, w, '+')) {
        if (w == "bold") a |= ATTR_BOLD;
        else if (w == "underline") a |= ATTR_UNDERLINE;
        else if (w == "blink") a |= ATTR_BLINK;
        else if (w == "reverse") a |= ATTR_REVERSE;
        else if (w == "italic") a |= ATTR_ITALIC;
        else if (w == "strike") a |= ATTR_STRIKE;
    }
    return a;
}

class EmulCase : public ::testing::TestWithParam<size_t> {};

// as_run: every push goes in one vt_outs call, as terminal mode hands over a
// read; the screen, the cursor and the replies must be the same as byte by byte.
void run_case(const Case &c, bool as_run)
{
    vtfix::Term term;
    term.histlines = c.histlines;
    int wrap = c.wrap != -2 ? c.wrap : (c.emul == VT102 ? 0 : 1);
    ASSERT_TRUE(term.open(c.cols, c.rows, c.emul, c.fg, c.bg, wrap, c.l, c.t, c.r, c.b, c.utf8));
    WIN *w = term.win;
    int screen_row = -1;

    // The screen image must always match the terminal: a difference means
    // the image and the bytes sent disagree, whatever the case expects.
    auto check_image = [&]() {
#ifdef HAVE_VTERM
        int y = 0;
        if (!term.shows_image(&y)) {
            ASSERT_EQ(term.shown_row(y), term.image_row(y)) << "terminal and screen image, row " << y;
        }
#endif
    };
    auto row_text = [&](int y) {
        std::string s;
#ifdef HAVE_VTERM
        s = term.shown_row(w->top + y);
#else
        s = term.image_row(w->top + y);
#endif
        // Rows of a whole-screen window may hold line drawing in UTF-8.
        bool whole = w->left == 0 && w->width == term.cols;
        return vtfix::Term::trim(c.utf8 || whole ? s : s.substr(w->left, w->width));
    };

    for (const Line &ln : c.lines) {
        SCOPED_TRACE(c.file + ":" + std::to_string(ln.no) + ": " + ln.verb + " " + ln.rest);
        std::istringstream is(ln.rest);
        if (ln.verb != "|") screen_row = -1;
        if (ln.verb == "push" && !as_run) {
            term.push(unescape(ln.rest));
        } else if (ln.verb == "push" || ln.verb == "pushrun") {
            std::string b = unescape(ln.rest);
            vt_outs(b.data(), (int)b.size());
            wflush();
        } else if (ln.verb == "key") {
            vt_send(key_code(ln.rest));
            wflush();
        } else if (ln.verb == "set") {
            int e, o;
            is >> e >> o;
            vt_set(e, o);
        } else if (ln.verb == "pinit") {
            int f, b;
            is >> f >> b;
            vt_pinit(w, f, b);
        } else if (ln.verb == "row") {
            int y;
            is >> y;
            check_image();
            EXPECT_EQ(row_text(y), vtfix::Term::trim(barred(ln.rest))) << "row " << y;
        } else if (ln.verb == "screen") {
            check_image();
            screen_row = 0;
        } else if (ln.verb == "|") {
            ASSERT_GE(screen_row, 0) << "row line outside a screen block";
            EXPECT_EQ(row_text(screen_row), vtfix::Term::trim(barred(ln.rest))) << "row " << screen_row;
            screen_row++;
        } else if (ln.verb == "cursor") {
            int x, y;
            is >> x >> y;
            EXPECT_EQ(w->cur_x, x);
            EXPECT_EQ(w->cur_y, y);
#ifdef HAVE_VTERM
            if (w->cur_x < w->width) {
                int tx, ty;
                term.shown_cursor(tx, ty);
                EXPECT_EQ(tx, w->left + w->cur_x) << "terminal cursor column";
                EXPECT_EQ(ty, w->top + w->cur_y) << "terminal cursor row";
            }
#endif
        } else if (ln.verb == "attr") {
            int x, y;
            std::string a;
            is >> x >> y >> a;
            const CELL &cell = scr_imagerow(w->top + y)[w->left + x];
            EXPECT_EQ(cell.attr, attr_of(a)) << "image attribute";
#ifdef HAVE_VTERM
            // In colour the screen shows reverse alone, without bold or underline.
            int shown = attr_of(a);
            // An eight-colour terminal shows a bright foreground as bold.
            bool bright = false;
            tst::shown_colour(scr_fg(cell.color), scr_caps.colors, true, &bright);
            if (bright) shown |= ATTR_BOLD;
            if (shown & ATTR_REVERSE) shown &= ~(ATTR_BOLD | ATTR_UNDERLINE);
            EXPECT_EQ(term.shown_attr(w->left + x, w->top + y), shown) << "shown attribute";
#endif
        } else if (ln.verb == "color") {
            int x, y;
            std::string f, b;
            is >> x >> y >> f >> b;
            const CELL &cell = scr_imagerow(w->top + y)[w->left + x];
            scolor got = cell.color;   // a copy: the cell is packed
            EXPECT_EQ(got, scr_pair(colour_of(f), colour_of(b))) << "image colour";
#ifdef HAVE_VTERM
            EXPECT_EQ(term.shown_exact(w->left + x, w->top + y, true),
                      tst::shown_colour(colour_of(f), scr_caps.colors, true)) << "shown foreground";
            EXPECT_EQ(term.shown_exact(w->left + x, w->top + y, false),
                      tst::shown_colour(colour_of(b), scr_caps.colors, false)) << "shown background";
#endif
        } else if (ln.verb == "pen") {
            std::string a, f, b;
            is >> a >> f >> b;
            EXPECT_EQ((unsigned char)w->attr, attr_of(a));
            EXPECT_EQ(w->color, scr_pair(colour_of(f), colour_of(b)));
        } else if (ln.verb == "out") {
            EXPECT_EQ(printable(term.out), printable(unescape(ln.rest)));
            term.out.clear();
        } else if (ln.verb == "ops") {
            std::string got;
            for (const std::string &op : term.ops)
                got += (got.empty() ? "" : "; ") + op;
            EXPECT_EQ(got, ln.rest) << "whole operations asked of the screen driver";
            term.ops.clear();
        } else if (ln.verb == "mode") {
            std::string name;
            int v;
            is >> name >> v;
            int got = name == "insert"      ? vt_state.insert_mode
                      : name == "newline"   ? vt_state.newline_mode
                      : name == "origin"    ? vt_state.origin_mode
                      : name == "keypad"    ? vt_state.keypad_mode
                      : name == "cursorkey" ? vt_state.cursor_mode
                      : name == "echo"      ? vt_state.local_echo
                      : name == "wrap"      ? w->wrap
                      : name == "cursor"    ? w->cursor_on
                      : name == "altscreen" ? vt_state.alt_screen
                      : name == "paste"     ? vt_state.bracketed_paste
                                            : -999;
            EXPECT_EQ(got, v) << "mode " << name;
        } else if (ln.verb == "hist") {
            int k;
            is >> k;
            EXPECT_EQ(term.history_row(k), vtfix::Term::trim(barred(ln.rest))) << "history row " << k;
        } else if (ln.verb == "margins") {
            int t, b;
            is >> t >> b;
            EXPECT_EQ(vt_state.top_margin, t);
            EXPECT_EQ(vt_state.bottom_margin, b);
            EXPECT_EQ(w->scroll_top, w->top + t);
            EXPECT_EQ(w->scroll_bottom, w->top + b);
        } else if (ln.verb == "kbhook") {
            int k, cm, n;
            is >> k >> cm >> n;
            EXPECT_EQ(term.kb_keypad, k);
            EXPECT_EQ(term.kb_cursor, cm);
            EXPECT_EQ(term.kb_calls, n);
        } else {
            ADD_FAILURE() << "unknown directive";
        }
    }
    EXPECT_EQ(printable(term.out), "") << "bytes sent to the host that no case line expected";
    check_image();
}

TEST_P(EmulCase, Run) { run_case(cases()[GetParam()], false); }

TEST_P(EmulCase, AsRuns) { run_case(cases()[GetParam()], true); }

std::string case_name(const ::testing::TestParamInfo<size_t> &info)
{
    const Case &c = cases()[info.param];
    return tst::case_test_name(tst::CaseText{c.file, c.name, {}}, info.param);
}

INSTANTIATE_TEST_SUITE_P(Cases, EmulCase, ::testing::ValuesIn(tst::case_indexes(cases().size())), case_name);

TEST(EmulCases, CaseFilesFound)
{
    EXPECT_FALSE(cases().empty());
}

}  // namespace
