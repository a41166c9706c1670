// The terminal and status windows as the screen image holds them: where the
// status line goes, and what each field shows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "config/params.h"
#include "core/options.h"
#include "serial/port.h"
#include "core/status.h"
#include "core/term.h"
#include "base/util.h"
#include "emul/vt.h"
#include "keys/sysdep2.h"
#include "serial/linespeed.h"
#include "serial/sysdep1.h"
#include "window/dialogs.h"
#include "support/pty.h"
#include "support/run.h"
#include "window/screen.h"
#include "window/window.h"

namespace {

void discard(const char *, std::size_t) {}

// A screen of the given size on a pty; output is discarded (the image is
// what is looked at here; the end-to-end tests look at the terminal).
struct ScreenFixture : ::testing::Test {
    tst::Pty tty;
    int saved_fd = -1;

    void open_screen(int rows, int cols)
    {
        tty = tst::open_pty(rows, cols, false);
        setenv("TERM", "xterm", 1);
        tty_set_fd(tty.slave);
        scr_sink = discard;
        ASSERT_EQ(win_init(tfcolor, tbcolor, 0), 0);
    }
    void SetUp() override
    {
        // As the program does when it starts: the core's hooks, and reports
        // in message boxes.
        status_hooks_install();
        report_through_window();
        params_reset();
        online = -1;
        bogus_dcd = 0;
        use_status = 0;
        cursormode = 1;
    }
    void TearDown() override
    {
        wclose(us, 0);
        us = nullptr;
        wclose(st, 0);
        st = nullptr;
        if (stdwin)
            wclose(stdwin, 0);
        scr_sink = nullptr;
        tty_set_fd(0);
        params_reset();
        online = -1;
        bogus_dcd = 0;
    }
    std::string row(int y) const
    {
        std::string s;
        for (int x = 0; x < COLS; x++)
            s += static_cast<char>(scr_imagerow(y)[x].value);
        return s;
    }
};

// The line settings field shows the speed the line runs at, which the
// driver may have made other than the one asked for; seven digits fit.
TEST_F(ScreenFixture, StatusLineShowsTheSpeedTheLineRunsAt)
{
    open_screen(25, 80);
    tst::Pty line = tst::open_pty();
    strlcopy(P_BAUDRATE, "921600");
    ASSERT_EQ(line_speed_set(line.slave, 921000), 0);
    portfd = static_cast<short>(line.slave);
    init_emul(VT102, 1);
    EXPECT_NE(row(24).find("x921000 8N1 x"), std::string::npos) << row(24);
    ASSERT_EQ(line_speed_set(line.slave, 1500000), 0);
    mode_status();
    EXPECT_NE(row(24).find("x1500000 8N1x"), std::string::npos) << row(24);
    portfd = -1;
}

// Once the screen is up, a speed the line did not take is told in a message
// window.
TEST_F(ScreenFixture, SpeedNotTakenIsToldInAWindow)
{
    open_screen(25, 80);
    static std::string drawn;
    drawn.clear();
    scr_sink = [](const char *b, std::size_t n) { drawn.append(b, n); };
    int wait = werror_wait_ms;
    werror_wait_ms = 0;
    tst::Pty line = tst::open_pty();
    auto real_get = line_speed_get;
    line_speed_get = [](int) { return 230400L; };
    start_opts.any_speed = true;
    m_setparms(line.slave, "250000", "N", "8", 0, 0);
    start_opts.any_speed = false;
    line_speed_get = real_get;
    EXPECT_EQ(m_speedreport(), -1);
    werror_wait_ms = wait;
    EXPECT_NE(drawn.find("The line does not take the speed 250000: it runs at 230400"), std::string::npos)
        << drawn;
}

TEST_F(ScreenFixture, StatusLineOnTheLastRowWhenTheScreenHasMoreThan24)
{
    open_screen(25, 80);
    init_emul(VT102, 1);
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(st->top, 24);
    EXPECT_EQ(us->top, 0);
    EXPECT_EQ(us->bottom, 23);
    EXPECT_EQ(row(24),
              " CTRL-A Z for help x 19200 8N1 x NOR x Velotra 1.71 1995 x VT102 x Offline      ");
}

TEST_F(ScreenFixture, NoStatusLineOn24RowsOrWhenDisabled)
{
    struct Case { int rows; const char *param; } cases[] = {{24, "enabled"}, {30, "disabled"}};
    for (auto &c : cases) {
        SCOPED_TRACE(c.rows);
        open_screen(c.rows, 80);
        strlcopy(P_STATUSLINE, c.param);
        init_emul(VT102, 1);
        EXPECT_EQ(st, nullptr);
        EXPECT_EQ(us->bottom, c.rows - 1);
        TearDown();
        SetUp();
    }
}

// A terminal with a status line of its own: with -z the status window goes
// there (row LINES), and the terminal window keeps every normal row, also on
// a screen of 24 rows.
TEST_F(ScreenFixture, OwnStatusLineWithDashZ)
{
    char tmpl[] = "/tmp/velotra-core-terminfo-XXXXXX";
    std::string dir = mkdtemp(tmpl);
    tst::write_file(dir + "/src",
                    "withsl|own status line, use=xterm, hs, eslok, tsl=\\E]2;, fsl=^G, dsl=\\E]2;^G,\n");
    ASSERT_EQ(system(("tic -x -o " + dir + " " + dir + "/src 2>/dev/null").c_str()), 0);
    setenv("TERMINFO", dir.c_str(), 1);

    use_status = 1;
    tty = tst::open_pty(24, 80, false);
    setenv("TERM", "withsl", 1);
    tty_set_fd(tty.slave);
    scr_sink = discard;
    ASSERT_EQ(win_init(tfcolor, tbcolor, 0), 0);
    ASSERT_EQ(use_status, 1);
    init_emul(VT102, 1);
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(st->top, 24);
    EXPECT_EQ(us->bottom, 23);
    EXPECT_EQ(row(24).substr(0, 18), " CTRL-A Z for help");

    use_status = 0;
    unsetenv("TERMINFO");
    tst::remove_tree(dir);
}

TEST_F(ScreenFixture, FieldFormats)
{
    open_screen(25, 80);
    strlcopy(P_HASDCD, "No");
    init_emul(ANSI, 1);
    auto field = [&](int col, int len) { return row(24).substr(col, len); };

    EXPECT_EQ(field(59, 5), "ANSI ");
    EXPECT_EQ(field(66, 13), " OFFLINE     ");

    struct Speed { const char *baud, *bits, *par, *shown; } speeds[] = {
        {"300", "7", "E", "   300 7E1"},
        {"38400", "8", "N", " 38400 8N1"},
        {"115200", "8", "M", "115200 8M1"},
    };
    for (auto &s : speeds) {
        strlcopy(P_BAUDRATE, s.baud);
        strlcopy(P_BITS, s.bits);
        strlcopy(P_PARITY, s.par);
        mode_status();
        EXPECT_EQ(field(20, 10), s.shown);
    }

    struct Online { long secs; const char *shown; } times[] = {
        {0, " ONLINE 00:00"}, {59, " ONLINE 00:00"}, {60, " ONLINE 00:01"}, {3725, " ONLINE 01:02"},
    };
    for (auto &t : times) {
        online = t.secs;
        updtime();
        EXPECT_EQ(field(66, 13), t.shown) << t.secs;
    }
    strlcopy(P_HASDCD, "Yes");
    time_status();
    EXPECT_EQ(field(66, 13), " Online 01:02");
    online = -1;
    updtime();
    EXPECT_EQ(field(66, 13), " Offline     ");

    kb_handler(1, 2);
    EXPECT_EQ(field(33, 3), "APP");
    kb_handler(1, 1);
    EXPECT_EQ(field(33, 3), "NOR");

    scriptname("login.scr");
    EXPECT_EQ(field(39, 17), "script login.scr ");
    scriptname("");
    EXPECT_EQ(field(39, 17), "Velotra 1.71 1995");
}

TEST_F(ScreenFixture, RebuiltWindowsKeepTheCursorAndTheStatusLineIsRedrawn)
{
    open_screen(25, 80);
    init_emul(VT102, 1);
    wlocate(us, 10, 5);
    // Windows rebuilt at a new, smaller size, as after a size change: the
    // cursor is kept where it still fits.
    int x = us->cur_x, y = us->cur_y;
    wclose(us, 0);
    us = nullptr;
    wclose(st, 0);
    st = nullptr;
    wclose(stdwin, 0);
    tty.set_size(30, 40);
    ASSERT_EQ(win_init(tfcolor, tbcolor, 0), 0);
    reinit_emul(terminal, x, y, 0);
    ASSERT_NE(st, nullptr);
    EXPECT_EQ(st->top, 29);
    EXPECT_EQ(us->cur_x, 10);
    EXPECT_EQ(us->cur_y, 5);
    // 40 columns: the line is cut, not wrapped.
    EXPECT_EQ(row(29).substr(0, 39), " CTRL-A Z for help x 19200 8N1 x NOR x ");

    // Shrunk below the cursor: it stays inside the window.
    wclose(us, 0);
    us = nullptr;
    wclose(st, 0);
    st = nullptr;
    wclose(stdwin, 0);
    tty.set_size(12, 40);
    ASSERT_EQ(win_init(tfcolor, tbcolor, 0), 0);
    reinit_emul(terminal, 30, 20, 0);
    EXPECT_EQ(us->cur_y, us->height - 1);
    EXPECT_EQ(us->cur_x, 30);
}

TEST_F(ScreenFixture, HistoryLinesAreBounded)
{
    open_screen(25, 80);
    struct Case { const char *param; int lines; } cases[] = {{"-5", 0}, {"256", 256}, {"99999", 5000}};
    for (auto &c : cases) {
        strlcopy(P_HISTLINES, c.param);
        init_emul(VT102, 1);
        EXPECT_EQ(us->hist_lines, c.lines) << c.param;
    }
}

} // namespace
