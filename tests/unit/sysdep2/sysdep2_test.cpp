// Console modes and screen size, on a real pseudo-terminal standing in for
// the user's terminal: what the program reads when keys are typed.
#include "keys/sysdep2.h"
#include "support/pty.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <thread>

namespace {

using std::chrono::milliseconds;

class ConsoleModes : public testing::Test {
protected:
    void SetUp() override
    {
        pty = tst::open_pty(24, 80, false);
        // The user's modes: flow control, stripping, CR to NL, erase = DEL.
        struct termios t;
        tcgetattr(pty.slave, &t);
        t.c_iflag |= IXON | ISTRIP | ICRNL;
        t.c_cc[VERASE] = 0x7f;
        tcsetattr(pty.slave, TCSANOW, &t);
        tcgetattr(pty.slave, &user);
        tty_set_fd(pty.slave);
    }
    void TearDown() override { tty_set_fd(0); }

    // Types keys on the terminal and returns what the program can read.
    std::string typed(const std::string &keys)
    {
        pty.send(keys);
        std::string got;
        tst::read_until(pty.slave, got, milliseconds(150));
        return got;
    }
    tst::Pty pty;
    struct termios user;
};

TEST_F(ConsoleModes, ReportOnlyStillTakesTheUserModes)
{
    EXPECT_EQ(setcbreak(3), 0x7f);
    // Changing the terminal now does not change what mode 0 restores.
    struct termios t;
    tcgetattr(pty.slave, &t);
    t.c_lflag &= ~ECHO;
    tcsetattr(pty.slave, TCSANOW, &t);
    EXPECT_EQ(setcbreak(0), 0x7f);
    tcgetattr(pty.slave, &t);
    EXPECT_TRUE(t.c_lflag & ECHO);
}

TEST_F(ConsoleModes, WindowModeKeepsFlowControl)
{
    setcbreak(1);
    struct termios t;
    tcgetattr(pty.slave, &t);
    EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG));
    EXPECT_FALSE(t.c_oflag & OPOST);
    EXPECT_EQ(t.c_cc[VMIN], 1);
    EXPECT_EQ(t.c_cc[VTIME], 5);
    // Keys arrive one by one, CR as 13; Ctrl-S/Ctrl-Q stay flow control,
    // and the eighth bit is stripped as the user's modes say.
    EXPECT_EQ(typed("a\r"), "a\r");
    EXPECT_EQ(typed("x\x13y\x11z"), "xyz");
    EXPECT_EQ(typed("\xe9"), "i");
    EXPECT_EQ(typed("\x03"), "\x03");   // no signal
}

TEST_F(ConsoleModes, TransparentModePassesEveryByte)
{
    setcbreak(2);
    struct termios t;
    tcgetattr(pty.slave, &t);
    EXPECT_TRUE(t.c_iflag & BRKINT);
    EXPECT_TRUE(t.c_iflag & IGNPAR);
    EXPECT_EQ(typed("x\x13y\x11z\r"), "x\x13y\x11z\r");
    EXPECT_EQ(typed("\xe9\x80"), "\xe9\x80");
    EXPECT_EQ(typed("\x03\x1c\x1a"), "\x03\x1c\x1a");
}

TEST_F(ConsoleModes, ModeZeroRestoresExactly)
{
    setcbreak(2);
    setcbreak(1);
    EXPECT_EQ(setcbreak(0), 0x7f);
    struct termios t;
    tcgetattr(pty.slave, &t);
    EXPECT_EQ(t.c_iflag, user.c_iflag);
    EXPECT_EQ(t.c_oflag, user.c_oflag);
    EXPECT_EQ(t.c_lflag, user.c_lflag);
    EXPECT_EQ(t.c_cflag, user.c_cflag);
    EXPECT_EQ(0, memcmp(t.c_cc, user.c_cc, sizeof(t.c_cc)));
}

// Switching between the program's modes never passes through the user's
// echoing modes: keys typed meanwhile are not echoed back to the screen.
TEST_F(ConsoleModes, SwitchingModesNeverEchoesKeys)
{
    setcbreak(2);
    tst::drain(pty.master);
    std::atomic<bool> stop{false};
    std::thread typist([&] {
        for (int n = 0; n < 1500 && !stop; n++) {
            pty.send("k");
            usleep(50);
        }
    });
    for (int i = 0; i < 2000; i++)
        setcbreak(i % 2 ? 2 : 1);
    stop = true;
    typist.join();
    setcbreak(2);
    EXPECT_EQ(tst::drain(pty.master), "");
}

TEST_F(ConsoleModes, SignalsAroundExternalPrograms)
{
    setcbreak(1);
    enab_sig(1, 0);
    struct termios t;
    tcgetattr(pty.slave, &t);
    EXPECT_TRUE(t.c_lflag & ISIG);
    EXPECT_EQ(t.c_cc[VINTR], user.c_cc[VINTR]);

    enab_sig(1, 7);
    tcgetattr(pty.slave, &t);
    EXPECT_EQ(t.c_cc[VINTR], 7);
    EXPECT_EQ(t.c_cc[VQUIT], 255);
    EXPECT_EQ(t.c_cc[VSUSP], 255);

    enab_sig(0, 0);
    tcgetattr(pty.slave, &t);
    EXPECT_FALSE(t.c_lflag & ISIG);
    EXPECT_EQ(typed("\x07\x1c"), "\x07\x1c");
}

TEST(ScreenSize, TerminalThenEnvironment)
{
    const char *ol = getenv("LINES"), *oc = getenv("COLUMNS");
    std::string sl = ol ? ol : "", sc = oc ? oc : "";
    struct Case {
        int rows, cols;
        const char *lines, *columns;
        int want_rows, want_cols;
    } cases[] = {
        {40, 120, "30", "90", 40, 120},
        {0, 0, "30", "90", 30, 90},
        {0, 0, nullptr, nullptr, 0, 0},
        {0, 50, "30", nullptr, 30, 50},
        // Whatever the terminal claims, row * column stays far from overflowing.
        {65535, 65535, nullptr, nullptr, 9999, 9999},
        {0, 0, "10000", "9999", 0, 9999},
    };
    for (const Case &c : cases) {
        tst::Pty p = tst::open_pty(c.rows, c.cols, false);
        tty_set_fd(p.slave);
        if (c.lines) setenv("LINES", c.lines, 1); else unsetenv("LINES");
        if (c.columns) setenv("COLUMNS", c.columns, 1); else unsetenv("COLUMNS");
        int r = 0, k = 0;
        getrowcols(&r, &k);
        EXPECT_EQ(r, c.want_rows);
        EXPECT_EQ(k, c.want_cols);
    }
    // Not a terminal at all: only the environment.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    tty_set_fd(fds[0]);
    setenv("LINES", "33", 1);
    unsetenv("COLUMNS");
    int r = 0, k = 0;
    getrowcols(&r, &k);
    EXPECT_EQ(r, 33);
    EXPECT_EQ(k, 0);
    close(fds[0]);
    close(fds[1]);
    tty_set_fd(0);
    if (ol) setenv("LINES", sl.c_str(), 1); else unsetenv("LINES");
    if (oc) setenv("COLUMNS", sc.c_str(), 1); else unsetenv("COLUMNS");
}

} // namespace
