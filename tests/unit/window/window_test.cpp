// Window behaviour a user sees: wrapping, line feeds around scroll regions,
// history, titles, clamping, and what scrolling costs on the line.
#include "support/vterm_screen.h"

#include "window/window.h"

#include <gtest/gtest.h>

#include <cstring>
#include <termcap.h>
#include <vector>

namespace {

class Win : public testing::Test {
protected:
    void SetUp() override
    {
        tst::reset_screen_flags();
        rig = std::make_unique<tst::ScreenRig>("xterm", 24, 80);
        ASSERT_TRUE(rig->ok());
        tst::DiffOpts o;
        rig->check_every_flush(o);
    }
    void TearDown() override { EXPECT_EQ(rig->first_diff(), ""); }
    std::string row(int r, int from, int n) { return rig->vt().row(r).substr(from, n); }
    std::string hist_row(WIN *w, int i)
    {
        std::string s;
        for (int x = 0; x < w->width; x++)
            s += (char)w->hist_buf[i * w->width + x].value;
        return s;
    }
    std::unique_ptr<tst::ScreenRig> rig;
};

TEST_F(Win, WrapAtTheLastColumn)
{
    WIN *w = wopen(10, 2, 14, 5, BORDER_NONE, 0, 7, 0, 1, 0, 1);
    wputs(w, "abcde");
    EXPECT_EQ(w->cur_x, 5);   // held past the end until the next character
    EXPECT_EQ(w->cur_y, 0);
    wputs(w, "f");
    EXPECT_EQ(row(2, 10, 5), "abcde");
    EXPECT_EQ(row(3, 10, 5), "f    ");

    wputs(w, "ghij\rX");      // a CR in between stays on the row
    EXPECT_EQ(row(3, 10, 5), "Xghij");
    EXPECT_EQ(row(4, 10, 5), "     ");

    w->wrap = 0;
    wlocate(w, 0, 2);
    wputs(w, "1234567");      // the last column is overwritten
    EXPECT_EQ(row(4, 10, 5), "12347");
    EXPECT_EQ(w->cur_x, 4);
    wputc(w, '\t');           // a tab stops at the last column too
    EXPECT_EQ(row(4, 10, 5), "1234 ");
    wlocate(w, 1, 1);
    wputc(w, '\t');           // ... after blanking it
    EXPECT_EQ(row(3, 10, 5), "X    ");
    EXPECT_EQ(w->cur_x, 4);
    wclose(w, 1);
}

TEST_F(Win, LineFeedsAroundTheScrollRegion)
{
    WIN *w = wopen(0, 0, 39, 9, BORDER_NONE, 0, 7, 0, 1, 0, 1);
    for (int i = 0; i < 10; i++)
        wprintf(w, "%d", i), wlocate(w, 0, i + 1 < 10 ? i + 1 : 9);
    w->scroll_top = 2;
    w->scroll_bottom = 5;

    // On the region's last row without autoscroll: back to its first row.
    w->autoscroll = 0;
    wlocate(w, 3, 5);
    wputc(w, '\n');
    EXPECT_EQ(w->cur_y, 2);
    EXPECT_EQ(w->cur_x, 0);
    EXPECT_EQ(row(5, 0, 1), "5");

    // With autoscroll only the region moves.
    w->autoscroll = 1;
    wlocate(w, 0, 5);
    wputs(w, "\nnew");
    EXPECT_EQ(row(1, 0, 1), "1");
    EXPECT_EQ(row(2, 0, 1), "3");
    EXPECT_EQ(row(5, 0, 3), "new");
    EXPECT_EQ(row(6, 0, 1), "6");

    // Below the region the cursor just goes down, and stops at the last row.
    wlocate(w, 0, 7);
    wputs(w, "\n\n\n\nend");
    EXPECT_EQ(w->cur_y, 9);
    EXPECT_EQ(row(9, 0, 3), "end");
    EXPECT_EQ(row(7, 0, 1), "7");
    wclose(w, 1);
}

TEST_F(Win, HistoryKeepsWhatScrollsOff)
{
    WIN *w = wopen(0, 0, 9, 3, BORDER_NONE, 0, 7, 0, 1, 3, 1);
    ASSERT_NE(w->hist_buf, nullptr);
    wputs(w, "one\ntwo\nthree\nfour\nfive");
    EXPECT_EQ(hist_row(w, 0), "one       ");
    EXPECT_EQ(w->hist_next, 1);

    // A region narrower than the window keeps nothing.
    w->scroll_top = 1;
    wputs(w, "\nsix");
    EXPECT_EQ(w->hist_next, 1);
    w->scroll_top = 0;

    // Clearing keeps the rows down to the last one with text, oldest first;
    // the ring wraps and starts again at the oldest.
    wlocate(w, 0, 0);
    wclreos(w);
    wputs(w, "a\nb");
    winclr(w);
    EXPECT_EQ(hist_row(w, 1), "a         ");
    EXPECT_EQ(hist_row(w, 2), "b         ");
    EXPECT_EQ(w->hist_next, 0);
    winclr(w);                  // wholly blank: adds nothing
    EXPECT_EQ(w->hist_next, 0);
    wclose(w, 1);
}

TEST_F(Win, TitlesAreCutAtTheBorder)
{
    struct Case {
        int pos;
        const char *title;
        const char *top;
    } cases[] = {
        {TITLE_LEFT, "Hi", "l[Hi]qqqqqqk"},
        {TITLE_RIGHT, "Hi", "lqqqqqq[Hi]k"},
        {TITLE_CENTER, "Hi", "lqqq[Hi]qqqk"},
        {TITLE_LEFT, "A long title", "l[A long tik"},       // no closing bracket
        {TITLE_RIGHT, "A long title", "l[A long tik"},
        {TITLE_CENTER, "A long title", "lqqqqqqqqqqk"},    // longer than the width: not shown
    };
    for (const Case &c : cases) {
        WIN *w = wopen(5, 5, 14, 6, BORDER_SINGLE, 0, 7, 0, 1, 0, 1);
        wtitle(w, c.pos, c.title);
        EXPECT_EQ(row(4, 4, 12), c.top) << c.title;
        wclose(w, 1);
    }
}

TEST_F(Win, LocateClampsAndFieldsPad)
{
    WIN *w = wopen(20, 10, 39, 14, BORDER_DOUBLE, 0, 7, 0, 1, 0, 1);
    wlocate(w, -5, 1000);
    EXPECT_EQ(w->cur_x, 0);
    EXPECT_EQ(w->cur_y, 4);
    EXPECT_EQ(rig->vt().cursor_col(), 20);
    EXPECT_EQ(rig->vt().cursor_row(), 14);

    wputs(w, "xxxxxxxxxx");
    wputfield(w, 0, 4, "ab", 6);
    EXPECT_EQ(row(14, 20, 10), "ab    xxxx");
    EXPECT_EQ(w->cur_x, 6);
    wclose(w, 1);
}

TEST_F(Win, InsertAndDeleteLineOutsideTheRegionDoNothing)
{
    WIN *w = wopen(0, 0, 79, 9, BORDER_NONE, 0, 7, 0, 1, 0, 1);
    for (int i = 0; i < 10; i++) {
        wlocate(w, 0, i);
        wprintf(w, "row %d", i);
    }
    w->scroll_top = 2;
    w->scroll_bottom = 5;
    wlocate(w, 0, 7);
    winsline(w);
    wdelline(w);
    wlocate(w, 0, 0);
    winsline(w);
    for (int i = 0; i < 10; i++)
        EXPECT_EQ(row(i, 0, 5), "row " + std::to_string(i));

    wlocate(w, 4, 3);           // inside: only the region's rows move
    wdelline(w);
    EXPECT_EQ(w->cur_x, 0);
    EXPECT_EQ(row(3, 0, 5), "row 4");
    EXPECT_EQ(row(5, 0, 5), "     ");
    EXPECT_EQ(row(6, 0, 5), "row 6");
    wclose(w, 1);
}

TEST_F(Win, InsertAndDeleteCharacters)
{
    WIN *w = wopen(5, 5, 14, 5, BORDER_NONE, 0, 7, 0, 1, 0, 1);
    wputs(w, "abcdefghij");
    wlocate(w, 2, 0);
    winsputc(w, 'X', 1);
    EXPECT_EQ(row(5, 5, 10), "abXcdefghi");
    EXPECT_EQ(w->cur_x, 3);
    winschar(w);
    EXPECT_EQ(row(5, 5, 10), "abX cdefgh");
    EXPECT_EQ(w->cur_x, 3);
    wdelchar(w);
    wdelchar(w);
    EXPECT_EQ(row(5, 5, 10), "abXdefgh  ");
    // At the last column the inserted blank takes the last cell and the
    // cursor stays there: the next character goes on the same row.
    wlocate(w, 9, 0);
    wputc(w, 'Z');
    wlocate(w, 9, 0);
    winschar(w);
    EXPECT_EQ(row(5, 5, 10), "abXdefgh  ");
    EXPECT_EQ(w->cur_x, 9);
    wputc(w, 'Q');
    EXPECT_EQ(row(5, 5, 10), "abXdefgh Q");
    wclose(w, 1);
}

// A bordered window narrower than the screen scrolls whichever way costs
// less: with the terminal's scroll region when the cells beside it come
// back cheaply (blanks and the border), by drawing the cells that changed
// inside it when the text beside it would all have to be drawn again.
// Either way the screen is what the image says, for fewer bytes than
// drawing each changed cell with a cursor motion of its own.
TEST(WinCost, NarrowWindowScrollsTheCheaperWay)
{
    for (bool beside : {false, true}) {
        SCOPED_TRACE(beside ? "text beside the window" : "blanks beside the window");
        tst::reset_screen_flags();
        tst::ScreenRig rig("xterm", 24, 80);
        ASSERT_TRUE(rig.ok());
        rig.check_every_flush(tst::DiffOpts{});
        for (int y = 0; beside && y < LINES; y++) {
            wlocate(stdwin, 0, y);
            for (int x = 0; x < COLS; x++)
                wputc(stdwin, 'a' + (x + 3 * y) % 26);
        }
        WIN *w = wopen(10, 2, 69, 20, BORDER_SINGLE, 0, 7, 0, 1, 0, 1);
        for (int i = 0; i < 25; i++)
            wprintf(w, "\nline %06d the quick brown fox jumps over the lazy dog", i);
        std::vector<CELL> before = tst::image_rows();
        rig.take_bytes();
        wputs(w, "\nnew row");
        std::string b = rig.take_bytes();
        size_t each = 0;
        std::vector<CELL> after = tst::image_rows();
        for (int i = 0; i < LINES * COLS; i++) {
            const CELL &o = before[i], &c = after[i];
            if (o.value != c.value || o.attr != c.attr || o.color != c.color)
                each += strlen(tgoto(scr_caps.cm, i % COLS, i / COLS)) + 1;
        }
        EXPECT_LT(b.size(), each) << testing::PrintToString(b);
        if (!beside) {
            EXPECT_LT(b.size(), 80u) << "the region scrolls: " << testing::PrintToString(b);
        }
        for (int y = 2; beside && y <= 20; y++)
            EXPECT_EQ(b.find(rig.vt().row(y).substr(0, 9)), std::string::npos)
                << "the text beside stays where it is: " << testing::PrintToString(b);
        EXPECT_EQ(rig.vt().row(20).substr(10, 7), "new row");
        EXPECT_EQ(rig.vt().row(19).substr(10, 11), "line 000024");
        EXPECT_EQ(tst::image_diff(rig.vt()), "");
        EXPECT_EQ(rig.first_diff(), "");
        wclose(w, 1);
        EXPECT_EQ(rig.first_diff(), "");
    }
}

// Inserting and deleting several rows inside the terminal window (a host's
// insert and delete line) is one insert or delete line string in the
// region the window scrolls in, where the terminal has one; the screen is
// what the image says, and rows deleted at the top go to the history as
// scrolling them off would.
TEST(WinCost, InsertAndDeleteRowsUseTheTerminalsOwn)
{
    struct Case {
        const char *term;
        const char *ins3, *del2;  // what must be sent
    } cases[] = {
        {"xterm", "\x1b[3L", "\x1b[2M"},
        {"vt102", "\x1b[L\x1b[L\x1b[L", "\x1b[M\x1b[M"},  // one line per string only
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.term);
        tst::reset_screen_flags();
        tst::ScreenRig rig(c.term, 24, 80);
        ASSERT_TRUE(rig.ok());
        rig.check_every_flush(tst::DiffOpts{});
        WIN *w = wopen(0, 0, 79, 22, BORDER_NONE, 0, 7, 0, 1, 10, 1);
        WIN *st = wopen(0, 23, 79, 23, BORDER_NONE, 0, 7, 0, 1, 0, 1);
        wputs(st, "status");
        for (int i = 0; i < 30; i++)
            wprintf(w, "\nline %d", i);
        int hist = w->hist_next;
        wlocate(w, 0, 5);
        rig.take_bytes();
        winslines(w, 3);
        std::string b = rig.take_bytes();
        EXPECT_NE(b.find(c.ins3), std::string::npos) << testing::PrintToString(b);
        EXPECT_LE(b.size(), 20u) << testing::PrintToString(b);
        EXPECT_EQ(rig.vt().row(5).find_first_not_of(' '), std::string::npos);
        EXPECT_EQ(w->cur_y, 5);
        wlocate(w, 4, 2);
        wdellines(w, 2);
        b = rig.take_bytes();
        EXPECT_NE(b.find(c.del2), std::string::npos) << testing::PrintToString(b);
        EXPECT_EQ(w->cur_x, 0);
        EXPECT_EQ(w->hist_next, hist) << "rows deleted below the top are not history";
        // At the top it is the same as scrolling: those rows are history.
        wlocate(w, 4, 0);
        wdellines(w, 2);
        EXPECT_EQ(w->hist_next, (hist + 2) % 10);
        EXPECT_EQ(rig.vt().row(23).substr(0, 6), "status");
        EXPECT_EQ(rig.first_diff(), "");
        wclose(st, 1);
        wclose(w, 1);
    }
}

} // namespace

namespace {

// The user-terminal harness itself: a program in a pty of a chosen size and
// TERM, its output rendered, keys sent, size changed, status collected.
TEST(UserTerminal, RendersAProgramsScreen)
{
    tst::UserTerm::Opts o;
    o.argv = {"/bin/sh", "-c",
              "printf '\\033[2J\\033[3;5H%s %s' \"$TERM\" \"$(stty size)\"; read k; "
              "printf '\\033[1;1Hgot %s' \"$k\"; sleep 0.2; stty size; exit 3"};
    o.rows = 20;
    o.cols = 60;
    o.term = "vt102";
    tst::UserTerm t(o);
    ASSERT_TRUE(t.started());
    ASSERT_TRUE(t.wait_text("vt102 20 60"));
    EXPECT_EQ(t.screen().row(2).substr(4, 11), "vt102 20 60");
    t.resize(30, 70);
    t.send("abc\r");
    EXPECT_TRUE(t.wait_text("got abc"));
    EXPECT_EQ(t.wait_exit(), 3);
    EXPECT_NE(t.output().find("30 70"), std::string::npos);
}

} // namespace
