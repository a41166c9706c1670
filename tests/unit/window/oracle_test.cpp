// Windows drawn on a real terminal description, every flush checked against
// an independent terminal emulator: the screen a user sees must be the screen
// the program believes it shows.
#include "support/vterm_screen.h"

#include "core/options.h"
#include "window/window.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

// Each name must have a terminal description on the machine running the tests; if the rig can't
// start, the EXPECT in start() fails.
const char *const kTerms[] = {"xterm", "vt100", "vt102", "ansi", "linux", "screen"};

std::vector<CELL> snapshot()
{
    return tst::image_rows();
}

// Characters only, without attributes or colours, so a failure message may look identical to the
// expected screen when just those differ.
std::string image_text()
{
    std::string s;
    for (int y = 0; y < LINES; y++) {
        for (int x = 0; x < COLS; x++)
            s += (char)scr_imagerow(y)[x].value;
        s += '\n';
    }
    return s;
}

// The snapshot must come from a screen of the present size: both vectors are indexed up to LINES *
// COLS with no check on their length.
bool same_image(const std::vector<CELL> &a)
{
    std::vector<CELL> b = tst::image_rows();
    for (int i = 0; i < LINES * COLS; i++)
        if (a[i].value != b[i].value || a[i].attr != b[i].attr || a[i].color != b[i].color)
            return false;
    return true;
}

struct Mode {
    const char *term;
    bool color;
};

// googletest accepts only letters, digits and underscores here, and names must be unique.
// {"vt100", false} gives "vt100_mono"; a terminal name with a hyphen would have to be converted
// first.
std::string mode_name(const testing::TestParamInfo<Mode> &i)
{
    return std::string(i.param.term) + (i.param.color ? "_color" : "_mono");
}

std::vector<Mode> all_modes()
{
    std::vector<Mode> m;
    for (const char *t : kTerms) {
        m.push_back({t, false});
        m.push_back({t, true});
    }
    return m;
}

class Oracle : public testing::TestWithParam<Mode> {
protected:
    tst::DiffOpts opts()
    {
        tst::DiffOpts o;
        o.colors = GetParam().color;
        return o;
    }
    // The mode's colour choice is set after the reset, so it stands whatever the reset does, and
    // before the rig is built. ASSERT_TRUE can't be used in a function that returns a value, so a
    // failed start is only recorded here and each caller must test ok() again.
    std::unique_ptr<tst::ScreenRig> start(int rows, int cols)
    {
        tst::reset_screen_flags();
        use_color = GetParam().color;
        auto rig = std::make_unique<tst::ScreenRig>(GetParam().term, rows, cols);
        EXPECT_TRUE(rig->ok()) << rig->err();
        rig->check_every_flush(opts());
        return rig;
    }
};

// A scripted session: text on the whole screen, overlapping dialogs with
// borders and titles, scrolling, clearing, insertion and deletion, then the
// dialogs closed in reverse order.
TEST_P(Oracle, ScriptedSession)
{
    auto rig = start(24, 80);
    if (!rig->ok())
        return;
    WIN *w = stdwin;
    // Thirty lines are more than the 24 rows hold, so the base screen has already scrolled before
    // any dialog covers it.
    for (int i = 0; i < 30; i++)
        wprintf(w, "line %d: the quick brown fox \x01\xc9\xcd\xbb jumps\n", i);
    auto before = snapshot();
    std::string vt_before = rig->vt().text();

    // Corners are inclusive and the border lies outside them: this is 46 columns by 10 rows of
    // text, so the 15 lines written below must scroll.
    WIN *a = wopen(5, 3, 50, 12, BORDER_DOUBLE, ATTR_BOLD, 3, 4, 1, 0, 1);
    ASSERT_NE(a, nullptr);
    wtitle(a, TITLE_CENTER, "First");
    wputs(a, "Hello, world.\nSecond row\twith a tab\r\nThird");
    a->attr = ATTR_REVERSE;
    wputs(a, " reversed");
    a->attr = ATTR_UNDERLINE | ATTR_BLINK;
    wputs(a, " under-blink\n");
    for (int i = 0; i < 15; i++)
        wprintf(a, "scrolling %d\n", i);
    wlocate(a, 3, 2);
    wclreol(a);
    wlocate(a, 10, 4);
    wclrbol(a);
    winsline(a);
    wputs(a, "inserted");
    wlocate(a, 0, 6);
    wdelline(a);
    wlocate(a, 2, 1);
    winschar(a);
    winsputc(a, 'X', 1);
    wdelchar(a);
    wscroll(a, SCROLL_DOWN);

    // Covers columns 30 to 50 and rows 8 to 12 of the first dialog. Each line printed into it has
    // 55 characters for 41 columns.
    WIN *b = wopen(30, 8, 70, 20, BORDER_SINGLE, 0, 7, 1, 1, 0, 1);
    ASSERT_NE(b, nullptr);
    wtitle(b, TITLE_RIGHT, "Second");
    wtitle(b, TITLE_LEFT, "L");
    for (int i = 0; i < 20; i++)
        wprintf(b, "%02d %s\n", i, "abcdefghijklmnopqrstuvwxyz0123456789abcdefghijklmnop");
    wlocate(b, 5, 5);
    wclreos(b);
    wlocate(b, 5, 3);
    wclrbos(b);
    winclr(b);
    wputs(b, "cleared");

    wclose(b, 1);
    wclose(a, 1);
    // Agreement between emulator and image isn't enough: a leftover piece of a dialog could be in
    // both. The two comparisons with the earlier state catch that.
    EXPECT_EQ(rig->first_diff(), "");
    EXPECT_TRUE(same_image(before)) << image_text();
    EXPECT_EQ(rig->vt().text(), vt_before);
}

// Full-width windows scroll with the terminal's own scrolling; the terminal
// window above a one-row status line is the common case.
TEST_P(Oracle, FullWidthRegions)
{
    auto rig = start(24, 80);
    if (!rig->ok())
        return;
    WIN *us = wopen(0, 0, 79, 22, BORDER_NONE, 0, 7, 0, 1, 50, 1);
    WIN *st = wopen(0, 23, 79, 23, BORDER_NONE, ATTR_REVERSE, 7, 4, 1, 0, 1);
    ASSERT_TRUE(us && st);
    wputs(st, " status line");
    for (int i = 0; i < 40; i++)
        wprintf(us, "row %d %s\n", i, i % 3 ? "x" : "yyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyyy");
    // A scroll region in the middle, as a host sets one.
    us->scroll_top = 5;
    us->scroll_bottom = 15;
    // From the region's last row each leading newline scrolls rows 5 to 15 only. After eight of
    // them "region 7" is on row 15 and "region 0" on row 8.
    wlocate(us, 0, 15);
    for (int i = 0; i < 8; i++)
        wprintf(us, "\nregion %d", i);
    wlocate(us, 0, 5);
    wscroll(us, SCROLL_DOWN);
    wlocate(us, 0, 8);
    winsline(us);
    wdelline(us);
    wdelchar(us);
    winsputc(us, 'Q', 1);
    wlocate(us, 3, 9);
    // The insert and delete counts differ, so the pairs don't cancel out and hide a wrong result.
    winschars(us, 5);
    wdelchars(us, 3);
    winslines(us, 2);
    wdellines(us, 3);
    // The region's limits are inclusive screen rows, so 0 and 22 give the window its full height
    // back, still leaving out the status line.
    us->scroll_top = 0;
    us->scroll_bottom = 22;
    wscroll(us, SCROLL_DOWN);
    wscroll(us, SCROLL_UP);
    winclr(us);
    wputs(us, "done");
    EXPECT_EQ(rig->first_diff(), "");
    wclose(st, 1);
    wclose(us, 1);
    EXPECT_EQ(rig->first_diff(), "");
}

// Random sequences of window operations on random, possibly overlapping and
// partly off-screen windows; every flush is compared, and closing every
// window in reverse order gives back the first screen exactly.
TEST_P(Oracle, RandomSequences)
{
    const int sizes[][2] = {{24, 80}, {10, 40}, {30, 100}};
    for (unsigned seed = 1; seed <= 6; seed++) {
        // Seeds 1 to 6 use each size twice, starting with 10 by 40.
        const int rows = sizes[seed % 3][0], cols = sizes[seed % 3][1];
        auto rig = start(rows, cols);
        if (!rig->ok())
            return;
        // The seed is fixed, so a failing step can be run again. Seeds lie 7919 apart, so adding 1
        // for colour never gives two runs the same one.
        std::mt19937 rnd(seed * 7919 + (unsigned)GetParam().color);
        // Gives 0 to n - 1; n must be above zero.
        auto R = [&](int n) { return (int)(rnd() % (unsigned)n); };
        for (int i = 0; i < rows; i++)
            wprintf(stdwin, "%d base text %d\n", i, R(100000));
        auto base = snapshot();
        std::vector<WIN *> wins;
        for (int step = 0; step < 400; step++) {
            int op = R(20);
            if (wins.empty() || (op == 0 && wins.size() < 5)) {
                // On 80 columns the left edge runs from -3 to 76 and the right edge from one
                // column beyond it up to 156, so windows may hang over any side. A window has at
                // least two columns and one row.
                int l = R(cols) - 3, t = R(rows) - 2;
                int r = l + 1 + R(cols), b = t + R(rows);
                if (R(3) == 0) {
                    l = 0;
                    r = cols - 1;
                }
                WIN *w = wopen(l, t, r, b, R(3), R(64) & ~ATTR_STANDOUT, R(8), R(8), 1, R(2) * 5, R(2));
                ASSERT_NE(w, nullptr);
                if (R(2))
                    wtitle(w, R(3), "Title text");
                wins.push_back(w);
                continue;
            }
            // Only the window opened last is changed; those beneath it stay as they were until it
            // is closed.
            WIN *w = wins.back();
            // Built before the operation, because case 1 closes w. Taking the bytes here also
            // empties the buffer, so the failure message below shows this step's output
            // separately.
            std::string dbg = "prev: " + testing::PrintToString(rig->take_bytes()) + "\n" + "win " + std::to_string(w->left) + "," + std::to_string(w->top) + "-" + std::to_string(w->right) + "," + std::to_string(w->bottom) + " cur " + std::to_string(w->cur_x) + "," + std::to_string(w->cur_y) + " wrap " + std::to_string(w->wrap);
            switch (op) {
            case 1:
                wclose(w, 1);
                wins.pop_back();
                break;
            case 2: {
                std::string s;
                for (int n = R(60); n > 0; n--) {
                    int k = R(40);
                    // Values 0 to 4 of 40 give control characters or a byte from 0x80 up, the
                    // latter replaced by printable ASCII under ATTR_ALTCHAR. No NUL is ever
                    // produced, so c_str() passes on the whole string.
                    s += k == 0 ? '\n' : k == 1 ? '\r' : k == 2 ? '\t' : k == 3 ? '\b' : k == 4 && !(w->attr & ATTR_ALTCHAR) ? (char)(0x80 + R(128)) : (char)(' ' + R(95));
                }
                wputs(w, s.c_str());
                dbg += " text " + testing::PrintToString(s);
                break;
            }
            // Goes up to two cells outside the window on each side, which wlocate must clamp: for
            // width 20, x is -2 to 21.
            case 3: wlocate(w, R(w->width + 4) - 2, R(w->height + 4) - 2); break;
            case 4: wscroll(w, 1 + R(2)); break;
            case 5: wclreol(w); break;
            case 6: wclrel(w); break;
            case 7: wclrbol(w); break;
            case 8: wclreos(w); break;
            case 9: wclrbos(w); break;
            case 10: winclr(w); break;
            case 11: winsline(w); break;
            case 12: wdelline(w); break;
            case 13: winsputc(w, ' ' + R(95), R(2)); break;
            case 14: wdelchar(w); break;
            // The largest colour is 7 * 16 + 7 = 119, which still fits a signed char.
            case 15: w->attr = (signed char)(R(64) & ~ATTR_STANDOUT); w->color = (signed char)(R(8) * 16 + R(8)); break;
            case 16: {
                // Keeps top <= bottom inside the window: with height 10 and t = 4, b is 4 to 9.
                // Adding w->top turns them into screen rows.
                int t = R(w->height), b = t + R(w->height - t);
                w->scroll_top = w->top + t;
                w->scroll_bottom = w->top + b;
                break;
            }
            case 17: w->wrap = (signed char)R(2); w->autoscroll = (signed char)R(2); break;
            case 18: wputc(w, ' ' + R(95)); break;
            // Takes 19, and also 0 when five windows are already open.
            default: winschar(w); break;
            }
            // Checked after each operation, so the step reported is the one that broke the screen.
            ASSERT_EQ(rig->first_diff(), "") << "seed " << seed << " step " << step << " op " << op << "\n" << dbg << "\n" << testing::PrintToString(rig->take_bytes());
        }
        while (!wins.empty()) {
            wclose(wins.back(), 1);
            wins.pop_back();
        }
        EXPECT_EQ(rig->first_diff(), "") << "seed " << seed;
        // No step writes to stdwin, so the base text must be back, attributes and colours
        // included.
        EXPECT_TRUE(same_image(base)) << "seed " << seed;
    }
}

// Six terminals in two colour modes make 12 runs of each test, named like
// Terms/Oracle.RandomSequences/vt102_color.
INSTANTIATE_TEST_SUITE_P(Terms, Oracle, testing::ValuesIn(all_modes()), mode_name);

} // namespace
