// Runs the screen driver's cases in cases/*.drv: a terminal description, the
// driver's operations one a line, and after each what the terminal is sent
// and what it then shows. Every flush is also compared with the screen image
// through libvterm: whatever a case expects, the terminal must show what the
// image says.
//
// Case file format, one directive a line ('#' starts a comment line):
//   === name                    starts a case
//   term NAME [ROWSxCOLS]       terminal description and size (default xterm 24x80)
//   colour on|off               colour sequences (-c), before the first operation
// Operations (each followed by a flush):
//   pen ATTR COLOUR             rendition of what follows: attribute bits (bold+reverse,
//                               ..., or normal) and a colour byte in hex (70: white on black)
//   text X Y |TEXT|             the text at (X, Y) in the pen
//   fill TOP BOTTOM             rows TOP..BOTTOM filled with text across the screen
//   goto X Y                    the cursor to (X, Y)
//   attr ATTR COLOUR            the rendition in force, sent now
//   scroll L T R B N            rows T..B, columns L..R, N up (negative: down)
//   lines ins|del Y N L T R B   N rows inserted or deleted at row Y of region T..B
//   clear L T R B [RT RB]       cells cleared; RT..RB the rows' scroll region
//   chars ins|del X Y RIGHT N   N blanks inserted or cells deleted at (X, Y)
//   frame Y |SHOWN| |IMAGE|     the terminal shows SHOWN on row Y and the image holds
//                               IMAGE (both blank after the text): the differences
//                               drawn between the two frames
// Expectations, about the bytes of the last operation:
//   bytes BYTES                 exactly these (\E or \e ESC, \r \n \b \t, \xHH)
//   has BYTES / lacks BYTES     these bytes occur / do not occur
//   count N BYTES               they occur N times
//   cost <= N                   at most N bytes
// and about what the terminal shows:
//   row Y |TEXT|                row Y begins with TEXT
//   cursor X Y                  the terminal's cursor
//   colours X Y FG BG           the colours the terminal shows at (X, Y)
#include <gtest/gtest.h>

#include <sstream>
#include <vector>

#include "base/options.h"
#include "support/casefile.h"
#include "support/vterm_screen.h"
#include "window/screen_int.h"
#include "window/window.h"

namespace {

const std::vector<tst::CaseText> &cases()
{
    static std::vector<tst::CaseText> all =
        tst::read_cases(std::string(SOURCE_DIR) + "/tests/unit/window/cases", ".drv");
    return all;
}

int attr_of(const std::string &s)
{
    static const struct {
        const char *name;
        int bit;
    } names[] = {{"blink", ATTR_BLINK},       {"bold", ATTR_BOLD},           {"reverse", ATTR_REVERSE},
                 {"standout", ATTR_STANDOUT}, {"underline", ATTR_UNDERLINE}, {"altchar", ATTR_ALTCHAR}};
    int a = 0;
    std::istringstream is(s);
    std::string w;
    while (std::getline(is, w, '+'))
        for (const auto &n : names)
            if (w == n.name)
                a |= n.bit;
    return a;
}

size_t occurrences(const std::string &s, const std::string &what)
{
    size_t n = 0;
    for (size_t p = s.find(what); !what.empty() && p != std::string::npos; p = s.find(what, p + 1))
        n++;
    return n;
}

// The two |...| texts of a line, in order.
std::vector<std::string> bars(const std::string &s)
{
    std::vector<std::string> v;
    for (size_t a = s.find('|'); a != std::string::npos;) {
        size_t z = s.find('|', a + 1);
        if (z == std::string::npos)
            break;
        v.push_back(s.substr(a + 1, z - a - 1));
        a = s.find('|', z + 1);
    }
    return v;
}

class DriverCase : public ::testing::TestWithParam<size_t> {};

TEST_P(DriverCase, Run)
{
    const tst::CaseText &c = cases()[GetParam()];
    tst::reset_screen_flags();
    std::string term = "xterm";
    int rows = 24, cols = 80;
    size_t i = 0;
    for (; i < c.lines.size(); i++) {
        const tst::CaseLine &ln = c.lines[i];
        std::istringstream is(ln.rest);
        if (ln.verb == "term") {
            char x;
            is >> term;
            if (is >> rows)
                is >> x >> cols;
        } else if (ln.verb == "colour") {
            use_color = ln.rest == "on";
        } else {
            break;
        }
    }
    tst::ScreenRig rig(term, rows, cols);
    ASSERT_TRUE(rig.ok()) << rig.err();
    rig.check_every_flush(tst::DiffOpts{.colors = use_color != 0});
    rig.take_bytes();

    int attr = 0, colour = 0x70;
    std::string last;  // the bytes of the last operation
    auto put = [&](int x, int y, const std::string &s, int draw) {
        scr_putrun(reinterpret_cast<const unsigned char *>(s.data()), (int)s.size(), x, y, attr, colour, draw);
    };
    for (; i < c.lines.size(); i++) {
        const tst::CaseLine &ln = c.lines[i];
        SCOPED_TRACE(c.file + ":" + std::to_string(ln.no) + ": " + ln.verb + " " + ln.rest);
        std::istringstream is(ln.rest);
        bool op = true;
        if (ln.verb == "pen" || ln.verb == "attr") {
            std::string a;
            is >> a >> std::hex >> colour;
            attr = attr_of(a);
            if (ln.verb == "attr")
                scr_setattr(attr, colour);
        } else if (ln.verb == "text") {
            int x, y;
            is >> x >> y;
            put(x, y, tst::barred(ln.rest.substr(ln.rest.find('|'))), 1);
        } else if (ln.verb == "fill") {
            int top, bot;
            is >> top >> bot;
            for (int y = top; y <= bot; y++) {
                std::string s = "row " + std::to_string(y) + " ";
                while ((int)s.size() < COLS)
                    s += (char)('a' + (s.size() + y) % 26);
                put(0, y, s, 1);
            }
        } else if (ln.verb == "goto") {
            int x, y;
            is >> x >> y;
            scr_goto(x, y);
        } else if (ln.verb == "scroll") {
            int l, t, r, b, n;
            is >> l >> t >> r >> b >> n;
            scr_scroll(l, t, r, b, n, attr, colour, 1);
        } else if (ln.verb == "lines") {
            std::string w;
            int y, n, l, t, r, b;
            is >> w >> y >> n >> l >> t >> r >> b;
            scr_insdel_lines(y, n, w == "ins", l, t, r, b, attr, colour, 1);
        } else if (ln.verb == "clear") {
            int l, t, r, b, rt = 0, rb = LINES - 1;
            is >> l >> t >> r >> b >> rt >> rb;
            scr_clear(l, t, r, b, rt, rb, attr, colour, 1);
        } else if (ln.verb == "chars") {
            std::string w;
            int x, y, right, n;
            is >> w >> x >> y >> right >> n;
            scr_insdel_chars(x, y, right, n, w == "ins", attr, colour, 1);
        } else if (ln.verb == "frame") {
            int y;
            is >> y;
            std::vector<std::string> f = bars(ln.rest);
            ASSERT_EQ(f.size(), 2u) << "frame Y |SHOWN| |IMAGE|";
            for (std::string &t : f)
                t.resize(COLS, ' ');
            put(0, y, f[0], 1);
            wflush();
            std::vector<CELL> was(scr_rows[y], scr_rows[y] + COLS);
            put(0, y, f[1], 0);
            rig.take_bytes();
            draw_changes(was.data(), scr_rows[y], y);
        } else {
            op = false;
        }
        if (op) {
            wflush();
            last = rig.take_bytes();
            continue;
        }
        std::string rest = ln.rest;
        if (ln.verb == "bytes") {
            EXPECT_EQ(tst::printable(last), tst::printable(tst::unescape(rest)));
        } else if (ln.verb == "has" || ln.verb == "lacks") {
            EXPECT_EQ(occurrences(last, tst::unescape(rest)) > 0, ln.verb == "has") << tst::printable(last);
        } else if (ln.verb == "count") {
            size_t n;
            is >> n;
            EXPECT_EQ(occurrences(last, tst::unescape(rest.substr(rest.find(' ') + 1))), n) << tst::printable(last);
        } else if (ln.verb == "cost") {
            std::string le;
            size_t n;
            is >> le >> n;
            EXPECT_LE(last.size(), n) << tst::printable(last);
        } else if (ln.verb == "row") {
            int y;
            is >> y;
            std::string want = tst::barred(rest.substr(rest.find('|')));
            EXPECT_EQ(rig.vt().row(y).substr(0, want.size()), want);
        } else if (ln.verb == "cursor") {
            int x, y;
            is >> x >> y;
            EXPECT_EQ(rig.vt().cursor_col(), x);
            EXPECT_EQ(rig.vt().cursor_row(), y);
        } else if (ln.verb == "colours") {
            int x, y, f, b;
            is >> x >> y >> f >> b;
            EXPECT_EQ(rig.vt().cell(y, x).fg, f) << "foreground";
            EXPECT_EQ(rig.vt().cell(y, x).bg, b) << "background";
        } else {
            ADD_FAILURE() << "unknown directive";
        }
    }
    EXPECT_EQ(rig.first_diff(), "") << "the terminal shows what the image says";
    EXPECT_EQ(tst::image_diff(rig.vt(), tst::DiffOpts{.colors = use_color != 0}), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, DriverCase, ::testing::ValuesIn(tst::case_indexes(cases().size())),
                         [](const ::testing::TestParamInfo<size_t> &info) {
                             return tst::case_test_name(cases()[info.param], info.param);
                         });

TEST(DriverCases, CaseFilesFound)
{
    EXPECT_FALSE(cases().empty());
}

} // namespace
