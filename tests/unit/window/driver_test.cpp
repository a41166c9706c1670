// The screen driver on real terminal descriptions: start-up and its
// messages, translation, the bottom-right corner, the terminal's status
// line, leaving and returning, and a terminal that cannot be written. The
// bytes single operations cost (motion, attributes, scrolls, clears, the
// differences between two frames) are case files: cases/*.drv.
#include "support/vterm_screen.h"

#include "core/options.h"
#include "emul/vt.h"
#include "window/window.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

// Terminal descriptions the system does not have, compiled into a private
// database for the whole test program.
const char kEntries[] =
    "nocm|no cursor motion, lines#24, cols#80, clear=\\E[H\\E[J,\n"
    "nosize|no size, cup=\\E[%i%p1%d;%p2%dH,\n"
    "nocols|lines only, lines#24, cup=\\E[%i%p1%d;%p2%dH,\n"
    "plain|no attributes or line drawing, am, lines#24, cols#80, cup=\\E[%i%p1%d;%p2%dH,"
    " el=\\E[K, cr=\\r, ind=\\n,\n"
    "glitch|underline glitch, am, OTug#1, lines#24, cols#80, cup=\\E[%i%p1%d;%p2%dH,"
    " rev=\\E[7m, bold=\\E[1m, sgr0=\\E[m,\n"
    "withsl|own status line, am, hs, eslok, lines#24, cols#80, cup=\\E[%i%p1%d;%p2%dH,"
    " tsl=\\E]2;%p1%d|, fsl=\\E\\\\, dsl=\\E]2;\\E\\\\, rev=\\E[7m, bold=\\E[1m, sgr0=\\E[m,"
    " ind=\\n, bel=^G,\n"
    "noms|attributes smear when moving, am, lines#24, cols#80, cup=\\E[%i%p1%d;%p2%dH,"
    " rev=\\E[7m, bold=\\E[1m, sgr0=\\E[m, el=\\E[K,\n"
    "wrapnow|wraps on the last column at once, am, lines#24, cols#80,"
    " cup=\\E[%i%p1%d;%p2%dH, csr=\\E[%i%p1%d;%p2%dr, ind=\\n, ri=\\EM, cr=\\r,\n";

class TermDb : public testing::Environment {
public:
    void SetUp() override
    {
        char tmpl[] = "/tmp/velotra-terminfo-XXXXXX";
        dir = mkdtemp(tmpl);
        std::ofstream(dir + "/src") << kEntries;
        std::string cmd = "tic -x -o " + dir + " " + dir + "/src 2>/dev/null";
        ASSERT_EQ(system(cmd.c_str()), 0);
        setenv("TERMINFO", dir.c_str(), 1);
        signal(SIGPIPE, SIG_IGN);
    }
    void TearDown() override
    {
        std::string cmd = "rm -rf " + dir;
        (void)!system(cmd.c_str());
    }
    std::string dir;
};
const auto *const kDb = testing::AddGlobalTestEnvironment(new TermDb);

// Runs a test body with LINES and COLUMNS removed from the environment.
struct NoSizeEnv {
    std::string l, c;
    bool hl, hc;
    NoSizeEnv()
    {
        const char *a = getenv("LINES"), *b = getenv("COLUMNS");
        hl = a, hc = b;
        if (a) l = a;
        if (b) c = b;
        unsetenv("LINES");
        unsetenv("COLUMNS");
    }
    ~NoSizeEnv()
    {
        if (hl) setenv("LINES", l.c_str(), 1); else unsetenv("LINES");
        if (hc) setenv("COLUMNS", c.c_str(), 1); else unsetenv("COLUMNS");
    }
};

class WinInit : public testing::Test {
protected:
    void SetUp() override { tst::reset_screen_flags(); }
};
using Driver = WinInit;

bool has_sgr(const std::string &s)
{
    return std::regex_search(s, std::regex("\x1b\\[[0-9;]*m"));
}

TEST_F(WinInit, RefusesWithAClearMessage)
{
    NoSizeEnv env;
    struct Case {
        const char *term;
        int rows, cols;
        const char *msg;
    } cases[] = {
        {"", 24, 80, "Environment variable TERM not set\n"},
        {"no-such-terminal", 24, 80, "No termcap entry for no-such-terminal\n"},
        {"nocm", 24, 80, "No cursor motion capability (cm)\n"},
        {"nosize", 0, 0, "Number of terminal lines unknown\n"},
        {"nocols", 0, 0, "Number of terminal columns unknown\n"},
    };
    for (const Case &c : cases) {
        tst::ScreenRig rig(c.term, c.rows, c.cols);
        EXPECT_FALSE(rig.ok()) << c.term;
        EXPECT_EQ(rig.err(), c.msg);
        EXPECT_EQ(stdwin, nullptr);
        EXPECT_EQ(rig.all_bytes(), "") << "the terminal is left alone";
    }
}

TEST_F(WinInit, SizeFromTerminalThenEnvironmentThenDescription)
{
    NoSizeEnv env;
    struct Case {
        int rows, cols;
        const char *lines, *columns;
        int want_rows, want_cols;
    } cases[] = {
        {30, 100, "50", "50", 30, 100},   // the terminal's own size wins
        {0, 0, "33", "90", 33, 90},       // then LINES and COLUMNS
        {0, 0, nullptr, nullptr, 24, 80}, // then the description
        {0, 0, "abc", "-4", 24, 80},      // nonsense counts as unknown
    };
    for (const Case &c : cases) {
        if (c.lines) setenv("LINES", c.lines, 1); else unsetenv("LINES");
        if (c.columns) setenv("COLUMNS", c.columns, 1); else unsetenv("COLUMNS");
        tst::ScreenRig rig("xterm", c.rows, c.cols);
        ASSERT_TRUE(rig.ok()) << rig.err();
        EXPECT_EQ(LINES, c.want_rows);
        EXPECT_EQ(COLS, c.want_cols);
        EXPECT_EQ(stdwin->width, c.want_cols);
        EXPECT_EQ(stdwin->height, c.want_rows);
    }
}

TEST_F(WinInit, SecondCallChangesNothing)
{
    tst::ScreenRig rig("xterm", 24, 80);
    ASSERT_TRUE(rig.ok());
    wputs(stdwin, "kept");
    rig.take_bytes();
    EXPECT_EQ(win_init(1, 2, 0), 0);
    wflush();
    EXPECT_EQ(rig.take_bytes(), "");
    EXPECT_EQ(rig.vt().row(0).substr(0, 4), "kept");
}

// On a terminal without "ms" the attribute is switched off around a move.
TEST_F(Driver, AttributesOffWhileMovingWithoutMs)
{
    tst::ScreenRig rig("noms", 24, 80);
    ASSERT_TRUE(rig.ok()) << rig.err();
    rig.check_every_flush(tst::DiffOpts{});
    stdwin->attr = ATTR_BOLD;
    wputs(stdwin, "ab");
    rig.take_bytes();
    wlocate(stdwin, 4, 4);
    EXPECT_EQ(rig.take_bytes(), "\x1b[m\x1b[5;5H\x1b[m\x1b[1m");
    wputs(stdwin, "cd");
    EXPECT_EQ(rig.take_bytes(), "cd");
    EXPECT_EQ(rig.first_diff(), "");
    EXPECT_TRUE(rig.vt().cell(4, 4).bold);
}

// Terminals that cannot show reverse video, or that leave a blank where an
// attribute starts, get no attribute or colour sequences at all.
TEST_F(Driver, NoAttributesOnTerminalsThatCannotShowThem)
{
    for (const char *term : {"plain", "glitch"}) {
        for (int color : {0, 1}) {
            use_color = color;
            use_attr = 1;
            tst::ScreenRig rig(term, 24, 80);
            ASSERT_TRUE(rig.ok()) << rig.err();
            rig.take_bytes();
            WIN *w = wopen(2, 2, 30, 8, BORDER_SINGLE, ATTR_REVERSE, 3, 4, 1, 0, 1);
            wputs(w, "reverse text");
            w->attr = ATTR_BOLD;
            wputs(w, " bold");
            wclose(w, 1);
            EXPECT_FALSE(has_sgr(rig.take_bytes())) << term << " colour " << color;
            EXPECT_EQ(use_attr, 0);
        }
    }
}

TEST_F(Driver, PcCharactersAndBorders)
{
    {
        tst::ScreenRig rig("plain", 24, 80);
        ASSERT_TRUE(rig.ok());
        WIN *s = wopen(1, 1, 6, 2, BORDER_SINGLE, 0, 7, 0, 1, 0, 1);
        WIN *d = wopen(11, 1, 16, 2, BORDER_DOUBLE, 0, 7, 0, 1, 0, 1);
        wputs(d, "\xc9\xcd\xbb\x01");
        EXPECT_EQ(rig.vt().row(0).substr(0, 18), "+------+  +======+");
        EXPECT_EQ(rig.vt().row(1).substr(0, 18), "|      |  |+=+O  |");
        EXPECT_EQ(rig.vt().row(3).substr(0, 18), "+------+  +======+");
        wclose(d, 1);
        wclose(s, 1);
    }
    {
        literal_mode = 1;
        tst::ScreenRig rig("plain", 24, 80);
        ASSERT_TRUE(rig.ok());
        rig.take_bytes();
        wputs(stdwin, "\xc9");
        EXPECT_EQ(rig.take_bytes(), "\xc9");
    }
    {
        literal_mode = 0;
        tst::ScreenRig rig("vt100", 24, 80);
        ASSERT_TRUE(rig.ok());
        WIN *s = wopen(1, 1, 4, 1, BORDER_DOUBLE, 0, 7, 0, 1, 0, 1);
        EXPECT_EQ(rig.vt().row(0).substr(0, 6), "lqqqqk");
        EXPECT_EQ(rig.vt().row(1).substr(0, 6), "x    x");
        EXPECT_EQ(rig.vt().cell(0, 1).acs, 'q');
        wclose(s, 1);
    }
}

// The bottom-right cell of an auto-margin terminal. Where the cursor only
// waits at the margin ("xn") it is drawn, and the next move is absolute;
// where writing it would scroll the whole screen (no "xn") it is held back
// and shows up one row higher when the screen scrolls.
TEST_F(Driver, BottomRightCorner)
{
    for (const char *term : {"xterm", "wrapnow"}) {
        SCOPED_TRACE(term);
        bool xn = std::string(term) == "xterm";
        tst::ScreenRig rig(term, 10, 40);
        ASSERT_TRUE(rig.ok());
        wputs(stdwin, "top row");
        wlocate(stdwin, 39, 9);
        rig.take_bytes();
        wputc(stdwin, 'Z');
        EXPECT_EQ(rig.take_bytes().find('Z') != std::string::npos, xn);
        EXPECT_EQ(rig.vt().row(0).substr(0, 7), "top row") << "nothing scrolled";
        EXPECT_EQ(static_cast<char32_t>(scr_imagerow(9)[39].value), U'Z');   // a copy: the cell is packed
        EXPECT_EQ(tst::image_diff(rig.vt(), tst::DiffOpts{.skip_corner = !xn}), "");
        if (xn) {
            wlocate(stdwin, 3, 9);
            wputc(stdwin, 'y');
            EXPECT_EQ(rig.take_bytes(), "\x1b[10;4Hy");
            EXPECT_EQ(rig.vt().cell(9, 3).cp, (unsigned)'y');
        }

        wscroll(stdwin, SCROLL_UP);
        EXPECT_EQ(rig.vt().cell(8, 39).cp, (unsigned)'Z');
        EXPECT_EQ(rig.vt().row(0).substr(0, 7), "       ");
        EXPECT_EQ(tst::image_diff(rig.vt(), tst::DiffOpts{.skip_corner = false}), "");
    }
}

TEST_F(Driver, TerminalStatusLine)
{
    {
        use_status = 1;
        tst::ScreenRig rig("withsl", 24, 80);
        ASSERT_TRUE(rig.ok()) << rig.err();
        EXPECT_EQ(use_status, 1);
        WIN *st = wopen(0, 24, 79, 24, BORDER_NONE, ATTR_BOLD, 7, 0, 1, 0, 0);
        ASSERT_NE(st, nullptr);
        wlocate(stdwin, 3, 3);
        rig.take_bytes();
        wlocate(st, 5, 0);
        wputs(st, "online");
        // To the status line: "ts" with the column, the attribute in force sent
        // again, then the window's own.
        EXPECT_EQ(rig.take_bytes(), "\x1b]2;5|\x1b[m\x1b[m\x1b[1monline");
        wlocate(st, 20, 0);     // along the status line: leave and enter again
        EXPECT_EQ(rig.take_bytes().substr(0, 9), "\x1b\\\x1b]2;20|");
        wputs(stdwin, "x");
        // Back from the status line: leave it, send the attribute again, move.
        EXPECT_EQ(rig.take_bytes(), "\x1b\\\x1b[m\x1b[1m\x1b[4;4H\x1b[mx");
        wclose(st, 0);
    }
    {
        use_status = 1;
        tst::ScreenRig rig("xterm", 24, 80);
        ASSERT_TRUE(rig.ok());
        EXPECT_EQ(use_status, 0);
    }
}

TEST_F(Driver, BellUsesTheTerminalsBell)
{
    tst::ScreenRig rig("xterm", 24, 80);
    ASSERT_TRUE(rig.ok());
    wputc(stdwin, 7);
    EXPECT_EQ(rig.vt().bells(), 1);
    EXPECT_EQ(stdwin->cur_x, 0);
}

// Suspension: the user's modes come back and the screen is cleared; on
// return the window modes and the exact screen, cursor included, come back.
TEST_F(Driver, LeaveReturnAndEnd)
{
    tst::ScreenRig rig("xterm", 24, 80);
    ASSERT_TRUE(rig.ok());
    int slave = rig.pty().slave;
    struct termios t;
    tcgetattr(slave, &t);
    EXPECT_FALSE(t.c_lflag & ICANON);
    EXPECT_FALSE(t.c_oflag & OPOST);

    WIN *w = wopen(10, 5, 50, 12, BORDER_DOUBLE, ATTR_REVERSE, 7, 1, 1, 0, 1);
    wputs(w, "a dialog\nwith two rows");
    std::string before = rig.vt().text();
    int cx = rig.vt().cursor_col(), cy = rig.vt().cursor_row();

    wleave();
    tcgetattr(slave, &t);
    EXPECT_TRUE(t.c_lflag & ICANON);
    EXPECT_TRUE(t.c_lflag & ECHO);
    EXPECT_FALSE(rig.vt().contains("dialog"));
    EXPECT_TRUE(rig.vt().cursor_visible());

    rig.vt().feed("\x1b[5;5Hshell output");   // the shell draws meanwhile
    wreturn();
    tcgetattr(slave, &t);
    EXPECT_FALSE(t.c_lflag & ICANON);
    EXPECT_EQ(rig.vt().text(), before);
    EXPECT_EQ(rig.vt().cursor_col(), cx);
    EXPECT_EQ(rig.vt().cursor_row(), cy);
    tst::DiffOpts o;
    o.blank_attrs = true;
    EXPECT_EQ(tst::image_diff(rig.vt(), o), "");

    wclose(w, 1);
    wclose(stdwin, 1);
    EXPECT_EQ(stdwin, nullptr);
    tcgetattr(slave, &t);
    EXPECT_TRUE(t.c_lflag & ICANON);
    EXPECT_FALSE(rig.vt().contains("dialog"));
    EXPECT_TRUE(rig.vt().cursor_visible());

    // And the screen can be taken again, at a new size.
    rig.pty().set_size(30, 100);
    ASSERT_EQ(win_init(7, 0, 0), 0);
    EXPECT_EQ(LINES, 30);
    EXPECT_EQ(COLS, 100);
}

size_t count(const std::string &s, const std::string &what)
{
    size_t n = 0;
    for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1))
        n++;
    return n;
}

// The terminal window above a status line scrolls within a region that stays
// set: one region setting for many scrolls, a new one only when other rows
// scroll, the whole screen again before anything that scrolls all of it, and
// the user gets the whole screen back when the program leaves or suspends.
TEST_F(Driver, ScrollRegionIsKeptBetweenScrolls)
{
    const std::string region = "\x1b[1;23r", middle = "\x1b[6;16r", whole = "\x1b[1;24r";
    auto shell_scrolls = [](tst::VScreen &vt) {
        // What a shell prints on the bottom row must scroll the whole screen.
        vt.feed("\x1b[24;1Hone\r\ntwo");
        return vt.row(22).substr(0, 3) == "one" && vt.row(23).substr(0, 3) == "two";
    };
    for (int leave = 0; leave < 2; leave++) {
        tst::ScreenRig rig("xterm", 24, 80);
        ASSERT_TRUE(rig.ok());
        rig.check_every_flush(tst::DiffOpts{});
        WIN *us = wopen(0, 0, 79, 22, BORDER_NONE, 0, 7, 0, 1, 0, 1);
        WIN *st = wopen(0, 23, 79, 23, BORDER_NONE, ATTR_REVERSE, 7, 0, 1, 0, 1);
        rig.take_bytes();
        for (int i = 0; i < 60; i++)
            wprintf(us, "line %d\n", i);
        // The cursor stands at the start of the region's bottom row: a move
        // to the status line below must not scroll the region.
        wputs(st, "status");
        std::string b = rig.take_bytes();
        EXPECT_EQ(count(b, region), 1u);
        EXPECT_EQ(count(b, whole), 0u);
        EXPECT_EQ(rig.vt().row(21).substr(0, 8), "line 59 ");
        EXPECT_EQ(rig.vt().row(23).substr(0, 6), "status");

        us->scroll_top = 5;
        us->scroll_bottom = 15;
        wlocate(us, 0, 15);
        wputs(us, "\nin the middle\nagain");
        us->scroll_top = 0;
        us->scroll_bottom = 22;
        wlocate(us, 0, 22);
        wputs(us, "\nback");
        b = rig.take_bytes();
        EXPECT_EQ(count(b, middle), 1u);
        EXPECT_EQ(count(b, region), 1u);
        EXPECT_LT(b.find(middle), b.find(region));

        // A whole-screen scroll relies on the terminal's own scrolling.
        wscroll(stdwin, SCROLL_UP);
        b = rig.take_bytes();
        EXPECT_EQ(count(b, whole), 1u);
        EXPECT_EQ(rig.vt().row(21).substr(0, 4), "back");
        EXPECT_EQ(rig.first_diff(), "") << "every flush until here";

        wputs(us, "\nagain");
        EXPECT_EQ(count(rig.take_bytes(), region), 1u);
        if (leave) {
            wleave();
            EXPECT_TRUE(shell_scrolls(rig.vt()));
            wreturn();
            wputs(us, "\nafter return");
            EXPECT_EQ(count(rig.take_bytes(), region), 1u) << "the region is set again";
            EXPECT_EQ(tst::image_diff(rig.vt()), "");
        }
        wclose(st, 1);
        wclose(us, 1);
        wclose(stdwin, 1);
        EXPECT_TRUE(shell_scrolls(rig.vt()));
    }
}

// Rows outside a kept region: character insertion and deletion there, and
// on a terminal that wraps as soon as its last column is written, that
// column on the region's bottom row, get the whole screen back first.
TEST_F(Driver, ScrollRegionGivesWayWhereItWouldGetInTheWay)
{
    {
        tst::ScreenRig rig("xterm", 24, 80);
        ASSERT_TRUE(rig.ok());
        rig.check_every_flush(tst::DiffOpts{});
        WIN *us = wopen(0, 0, 79, 22, BORDER_NONE, 0, 7, 0, 1, 0, 1);
        WIN *st = wopen(0, 23, 79, 23, BORDER_NONE, 0, 7, 0, 1, 0, 1);
        for (int i = 0; i < 30; i++)
            wprintf(us, "line %d\n", i);
        wputs(st, "abcdef");
        wlocate(st, 1, 0);
        wdelchar(st);
        wlocate(st, 0, 0);
        winsputc(st, 'X', 1);
        EXPECT_EQ(rig.vt().row(23).substr(0, 6), "Xacdef");
        EXPECT_EQ(rig.first_diff(), "");
        wclose(st, 1);
        wclose(us, 1);
    }
    {
        tst::ScreenRig rig("wrapnow", 24, 80);
        ASSERT_TRUE(rig.ok());
        WIN *us = wopen(0, 0, 79, 22, BORDER_NONE, 0, 7, 0, 1, 0, 1);
        for (int i = 0; i < 30; i++)
            wprintf(us, "line %d\n", i);
        rig.take_bytes();
        wputs(us, std::string(80, 'z').c_str());
        std::string b = rig.take_bytes();
        size_t reset = b.find("\x1b[1;24r");
        ASSERT_NE(reset, std::string::npos) << testing::PrintToString(b);
        EXPECT_EQ(b.find('z', reset), b.rfind('z')) << "only the last column after the reset";
        wclose(us, 1);
    }
}

// Clearing many rows of a full-width window above a row that must stay (the
// status line) deletes them inside a scroll region instead of erasing each:
// a few bytes, the row below untouched, the screen as the image says. Where
// deleting lines costs more (vt102 deletes one line per string), or with
// few rows to erase, the rows are erased one by one as before.
TEST_F(Driver, ManyRowsAreClearedByDeletingLines)
{
    struct Case {
        const char *term;
        int filled;         // rows of text before the clear
        bool by_deleting;   // expect a delete-lines string rather than erases
        size_t most;        // at most this many bytes for the whole-window clear
    } cases[] = {{"xterm", 23, true, 20}, {"linux", 10, true, 20}, {"xterm", 1, false, 16},
                 {"vt102", 4, false, 40}, {"vt102", 23, true, 80}};
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.term) + " " + std::to_string(k.filled));
        tst::ScreenRig rig(k.term, 24, 80);
        ASSERT_TRUE(rig.ok());
        rig.check_every_flush(tst::DiffOpts{.blank_attrs = true});
        WIN *st = wopen(0, 23, 79, 23, BORDER_NONE, 0, 7, 0, 1, 0, 1);
        wputs(st, "STATUS LINE");
        WIN *us = wopen(0, 0, 79, 22, BORDER_NONE, 0, 7, 0, 1, 0, 1);
        for (int i = 0; i < k.filled; i++) {
            wlocate(us, 5, i);
            wprintf(us, "row %d", i);
        }
        wflush();
        rig.take_bytes();
        // Erase in display from the middle of row 2, then the whole window.
        wlocate(us, 8, 2);
        wclreos(us);
        wflush();
        std::string b = rig.take_bytes();
        bool deleted = b.find('M') != std::string::npos;
        EXPECT_EQ(deleted, k.by_deleting && k.filled > 3) << testing::PrintToString(b);
        EXPECT_EQ(rig.vt().row(23).substr(0, 11), "STATUS LINE");
        if (k.filled > 2) {
            EXPECT_EQ(rig.vt().row(2).substr(0, 8), "     row");
        }
        EXPECT_EQ(rig.first_diff(), "");
        for (int i = 0; i < k.filled; i++) {
            wlocate(us, 5, i);
            wprintf(us, "row %d", i);
        }
        wflush();
        rig.take_bytes();
        winclr(us);
        b = rig.take_bytes();
        EXPECT_EQ(b.find('M') != std::string::npos, k.by_deleting) << testing::PrintToString(b);
        EXPECT_LE(b.size(), k.most) << testing::PrintToString(b);
        EXPECT_EQ(rig.vt().row(23).substr(0, 11), "STATUS LINE");
        EXPECT_EQ(rig.vt().row(0).find_first_not_of(' '), std::string::npos);
        EXPECT_EQ(rig.first_diff(), "");
        // Text written after the clear lands where it should.
        wlocate(us, 0, 22);
        wputs(us, "bottom\n");
        wflush();
        EXPECT_EQ(rig.vt().row(21).substr(0, 6), "bottom");
        EXPECT_EQ(rig.vt().row(23).substr(0, 11), "STATUS LINE");
        EXPECT_EQ(rig.first_diff(), "");
        wclose(us, 1);
        wclose(st, 1);
    }
}

// A terminal that stops taking output: the program core hears of it once,
// and nothing is retried.
int fail_calls;
void count_failure() { fail_calls++; }

TEST_F(Driver, UnwritableTerminalIsReportedOnceAndNotRetried)
{
    tst::ScreenRig rig("xterm", 24, 80);
    ASSERT_TRUE(rig.ok());
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);
    scr_sink = nullptr;
    scr_outfd = fds[1];
    fail_calls = 0;
    scr_onfail = count_failure;
    wputs(stdwin, "nobody reads this");
    EXPECT_EQ(fail_calls, 1);
    EXPECT_EQ(scr_write_failed, 1);
    for (int i = 0; i < 100; i++)
        wprintf(stdwin, "line %d\n", i);
    EXPECT_EQ(fail_calls, 1);
    scr_onfail = nullptr;
    close(fds[1]);
}

// Without the test sink the bytes go to the terminal descriptor, in full,
// however many buffers they take.
TEST_F(Driver, EveryByteReachesTheTerminal)
{
    tst::ScreenRig rig("xterm", 24, 80);
    ASSERT_TRUE(rig.ok());
    tst::VScreen seen(24, 80);
    int master = rig.pty().master;
    std::atomic<bool> done{false};
    std::thread reader([&] {
        std::string got;
        while (!done) {
            got.clear();
            tst::read_until(master, got, std::chrono::milliseconds(50));
            seen.feed(got);
        }
        got.clear();
        tst::read_until(master, got, std::chrono::milliseconds(100));
        seen.feed(got);
    });
    scr_sink = nullptr;
    seen.feed("\x1b[H\x1b[2J");
    winclr(stdwin);
    for (int i = 0; i < 200; i++)
        wprintf(stdwin, "%03d %s\n", i, "0123456789abcdefghijklmnopqrstuvwxyz");
    WIN *w = wopen(5, 5, 60, 15, BORDER_SINGLE, ATTR_BOLD, 7, 0, 1, 0, 1);
    wputs(w, "over the top");
    done = true;
    reader.join();
    EXPECT_EQ(tst::image_diff(seen), "");
    wclose(w, 1);
}

// A line longer than the screen is sent as it is on a terminal whose cursor
// waits at the margin ("xn"): it wraps, and at the bottom of the region
// scrolls, by itself, with nothing sent for the new row. What is shown
// after every flush stays what the image says, a wait at the margin
// included.
TEST_F(Driver, LongLinesWrapByThemselves)
{
    for (const char *term : {"xterm", "wrapnow"}) {
        SCOPED_TRACE(term);
        bool xn = std::string(term) == "xterm";
        tst::ScreenRig rig(term, 24, 80);
        ASSERT_TRUE(rig.ok());
        rig.check_every_flush(tst::DiffOpts{});
        WIN *us = wopen(0, 0, 79, 22, BORDER_NONE, 0, 7, 0, 1, 0, 1);
        WIN *st = wopen(0, 23, 79, 23, BORDER_NONE, 0, 7, 0, 1, 0, 1);
        wputs(st, "status");
        int keep = dirflush;
        dirflush = 0;
        std::string text;
        for (int i = 0; i < 200; i++)
            text += (char)('a' + i % 26);
        // The region the window scrolls in is in force already.
        wlocate(us, 0, 22);
        wputs(us, "\n");
        for (int row : {5, 22}) {
            wlocate(us, 0, row);
            wflush();
            rig.take_bytes();
            wputs(us, text.c_str());
            wflush();
            std::string b = rig.take_bytes();
            EXPECT_EQ(b.find(text) != std::string::npos, xn) << testing::PrintToString(b);
            EXPECT_EQ(rig.first_diff(), "");
        }
        // A flush while the cursor waits at the margin, then more text.
        wputs(us, std::string(40, 'x').c_str());
        wflush();
        wputs(us, "y\nz");
        wflush();
        EXPECT_EQ(rig.vt().row(21).substr(0, 1), "y");
        EXPECT_EQ(rig.vt().row(22).substr(0, 1), "z");
        EXPECT_EQ(rig.vt().row(23).substr(0, 6), "status");
        EXPECT_EQ(rig.first_diff(), "");
        dirflush = keep;
        wclose(st, 1);
        wclose(us, 1);
    }
}

// In terminal mode a terminal that stops reading is never waited for: the
// drawing goes on into the image, and once the terminal reads again it is
// brought up to date from the image (far fewer bytes than were drawn), with
// no escape sequence cut and the cursor where the window has it.
TEST_F(Driver, TerminalThatStopsReadingIsBroughtUpToDate)
{
    for (int nonblocking_fd : {0, 1}) {
        SCOPED_TRACE(nonblocking_fd);
        tst::ScreenRig rig("xterm", 24, 80);
        ASSERT_TRUE(rig.ok());
        int master = rig.pty().master;
        tst::VScreen seen(24, 80);
        scr_sink = nullptr;
        if (nonblocking_fd)
            fcntl(scr_outfd, F_SETFL, fcntl(scr_outfd, F_GETFL) | O_NONBLOCK);
        seen.feed("\x1b[H\x1b[2J");
        winclr(stdwin);
        WIN *us = wopen(0, 0, 79, 22, BORDER_NONE, 0, 7, 0, 1, 0, 1);
        WIN *st = wopen(0, 23, 79, 23, BORDER_NONE, ATTR_REVERSE, 7, 0, 1, 0, 1);
        wputs(st, "status");
        int keep = dirflush;
        dirflush = 0;
        scr_nonblocking(1);
        size_t drawn = 0;
        char line[128];
        for (int i = 0; i < 6000; i++) {
            int n = snprintf(line, sizeof line, "\n%05d %s", i, "the quick brown fox jumps over the lazy dog");
            drawn += (size_t)n;
            wputs(us, line);
            if (i % 7 == 0) {
                us->attr = (signed char)(i % 2 ? ATTR_BOLD : 0);
                winsline(us);
            }
            if (i % 50 == 0)
                wflush();
            scr_checkpoint();
        }
        wcursor(us, 0);
        wbell();
        wlocate(us, 17, 5);
        wflush();
        EXPECT_TRUE(scr_backlog()) << "the terminal took everything?";

        // The terminal reads again: it is written to whenever it has room.
        std::string got;
        for (int round = 0; round < 2000; round++) {
            std::string part;
            tst::read_until(master, part, std::chrono::milliseconds(scr_backlog() ? 20 : 100));
            got += part;
            wflush();
            if (part.empty() && !scr_backlog())
                break;
        }
        seen.feed(got);
        EXPECT_FALSE(scr_backlog());
        EXPECT_EQ(tst::image_diff(seen, tst::DiffOpts{.skip_corner = false, .cursor = true,
                                                     .cursor_x = 17, .cursor_y = 5}), "");
        EXPECT_LT(got.size(), drawn / 2);
        EXPECT_FALSE(seen.cursor_visible());
        EXPECT_EQ(seen.bells(), 1);
        EXPECT_EQ(seen.row(23).substr(0, 6), "status");
        scr_nonblocking(0);
        dirflush = keep;
        wclose(st, 1);
        wclose(us, 1);
        if (nonblocking_fd)
            fcntl(scr_outfd, F_SETFL, fcntl(scr_outfd, F_GETFL) & ~O_NONBLOCK);
        else
            EXPECT_FALSE(fcntl(scr_outfd, F_GETFL) & O_NONBLOCK) << "the descriptor's own mode is kept";
    }
}

} // namespace

// The move that ends a window operation waits: when the next drawing goes
// elsewhere it is never sent, yet a flush with nothing drawn since leaves
// the cursor on the window cursor, and erasing at the cursor still lands.
// A host that writes past the end of a row without wrap (a VT102's start
// state) overwrites the last column again and again. Only the last of those
// characters reaches the terminal, once, with one move there; the screen
// after every flush is the image, and the same as when each byte came on
// its own. Also where the held character has to go out before a scroll.
TEST_F(Driver, LastColumnOverwritesAreDrawnOnce)
{
    const std::string host = "\x1b[5;1H" + std::string(79, '-') + "uv\x1b[31mwx\x1b[1;32myz\x1b[0mZ" +
                             "\x1b[23;1H" + std::string(79, '=') + "uv\x1b[34mwxQ\n" + "\x1b[2;3Hend";
    for (const char *term : {"xterm", "wrapnow"}) {
        SCOPED_TRACE(term);
        std::vector<std::string> rows[2];
        for (int byte_by_byte : {0, 1}) {
            tst::ScreenRig rig(term, 24, 80);
            ASSERT_TRUE(rig.ok());
            rig.check_every_flush(tst::DiffOpts{});
            WIN *us = wopen(0, 0, 79, 22, BORDER_NONE, 0, 7, 0, 1, 0, 1);
            WIN *st = wopen(0, 23, 79, 23, BORDER_NONE, ATTR_REVERSE, 7, 4, 1, 0, 1);
            wputs(st, "status");
            us->autocr = 0;
            vt_install([](const char *, int) {}, nullptr, us);
            vt_init(VT102, 7, 0, 0);
            int keep = dirflush;
            dirflush = 0;
            wflush();
            rig.take_bytes();
            if (byte_by_byte) {
                for (char c : host) {
                    vt_out((unsigned char)c);
                    wflush();
                }
            } else {
                vt_outs(host.data(), (int)host.size());
                wflush();
                std::string out = rig.take_bytes();
                for (char c : std::string("uvwxyz"))
                    EXPECT_EQ(out.find(c), std::string::npos) << c << " " << testing::PrintToString(out);
                EXPECT_EQ(count(out, "Z"), 1u) << testing::PrintToString(out);
                EXPECT_EQ(count(out, "Q"), 1u) << testing::PrintToString(out);
                EXPECT_LE(count(out, "\x1b[5;80H"), 1u) << testing::PrintToString(out);
            }
            EXPECT_EQ(rig.first_diff(), "");
            for (int y = 0; y < 24; y++)
                rows[byte_by_byte].push_back(rig.vt().row(y));
            EXPECT_EQ(rows[byte_by_byte][3], std::string(79, '-') + "Z");   // one row up after the scroll
            EXPECT_EQ(rows[byte_by_byte][21], std::string(79, '=') + "Q");
            EXPECT_EQ(rows[byte_by_byte][1].substr(0, 5), "  end");
            dirflush = keep;
            vt_install(nullptr, nullptr, nullptr);
            wclose(st, 1);
            wclose(us, 1);
        }
        EXPECT_EQ(rows[0], rows[1]);
    }
}

// A character held for the last column right after a move there leaves the
// cursor waiting at the margin, as the character sent at once would: the
// next one wraps by itself, with no move back in between.
TEST_F(Driver, HeldLastColumnKeepsTheWaitAtTheMargin)
{
    tst::ScreenRig rig("xterm", 24, 80);
    ASSERT_TRUE(rig.ok());
    rig.check_every_flush(tst::DiffOpts{});
    WIN *us = wopen(0, 0, 79, 22, BORDER_NONE, 0, 7, 0, 1, 0, 1);
    us->autocr = 0;
    vt_install([](const char *, int) {}, nullptr, us);
    vt_init(VT102, 7, 0, 1);
    int keep = dirflush;
    dirflush = 0;
    vt_outs("\x1b[10;80HQ", 9);
    wflush();
    std::string out = rig.take_bytes();
    EXPECT_EQ(count(out, "\x1b[10;80H"), 1u) << testing::PrintToString(out);
    EXPECT_EQ(out.back(), 'Q') << testing::PrintToString(out);
    vt_outs("R", 1);
    wflush();
    EXPECT_EQ(rig.take_bytes(), "R");
    EXPECT_EQ(rig.vt().row(10).substr(0, 1), "R");
    EXPECT_EQ(rig.first_diff(), "");
    dirflush = keep;
    vt_install(nullptr, nullptr, nullptr);
    wclose(us, 1);
}

TEST_F(Driver, EndOfOperationMoveIsSentOnlyWhenItMatters)
{
    tst::ScreenRig rig("xterm", 24, 80);
    ASSERT_TRUE(rig.ok());
    rig.check_every_flush(tst::DiffOpts{});
    WIN *us = wopen(0, 0, 79, 22, BORDER_NONE, 0, 7, 0, 1, 0, 1);
    wlocate(us, 0, 3);
    wputs(us, "three");
    rig.take_bytes();
    int keep = dirflush;
    dirflush = 0;

    winclr(us);             // would end at the top-left corner
    wlocate(us, 10, 7);     // would move again
    wputs(us, "x");
    wflush();
    std::string out = rig.take_bytes();
    EXPECT_EQ(count(out, "\x1b[H"), 0u) << out;
    EXPECT_EQ(count(out, "\x1b[1;1H"), 0u) << out;
    EXPECT_EQ(count(out, "\x1b[8;11H"), 1u) << out;

    wlocate(us, 4, 2);
    wflush();
    EXPECT_EQ(rig.take_bytes(), "\x1b[3;5H");
    EXPECT_EQ(rig.vt().cursor_row(), 2);
    EXPECT_EQ(rig.vt().cursor_col(), 4);

    wlocate(us, 9, 7);
    wclreol(us);
    wflush();
    EXPECT_EQ(rig.vt().cursor_row(), 7);
    EXPECT_EQ(rig.vt().cursor_col(), 9);
    EXPECT_EQ(rig.first_diff(), "");
    dirflush = keep;
    wclose(us, 1);
}
