// Line control on a real serial line: a pty pair whose slave is the port.
// tcgetattr on the master shows what the slave was programmed with.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "config/params.h"
#include "base/options.h"
#include "base/util.h"
#include "serial/linespeed.h"
#include "serial/port.h"
#include "serial/sysdep1.h"
#include "support/linespeed2.h"
#include "support/pty.h"

namespace {

using namespace std::chrono_literals;

struct termios line_attrs(const tst::Pty &p)
{
    struct termios t;
    EXPECT_EQ(tcgetattr(p.master, &t), 0);
    return t;
}

// Starting point for each test: a line at 4800 with every flag that
// m_setparms is meant to clear switched on, so a flag left alone shows.
tst::Pty busy_line()
{
    tst::Pty p = tst::open_pty();
    struct termios t;
    tcgetattr(p.slave, &t);
    cfsetispeed(&t, B4800);
    cfsetospeed(&t, B4800);
    t.c_iflag |= IGNBRK | INPCK | ISTRIP | INLCR | IGNCR | ICRNL | IUCLC | IXON | IXANY | IXOFF | IMAXBEL;
    t.c_iflag &= ~(BRKINT | IGNPAR);
    t.c_oflag |= OPOST | ONLCR;
    t.c_lflag |= ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHONL | IEXTEN;
    t.c_cflag &= ~(CREAD | CRTSCTS | CLOCAL);
    t.c_cflag |= PARENB | PARODD;
    t.c_cc[VMIN] = 0;
    t.c_cc[VTIME] = 0;
    tcsetattr(p.slave, TCSANOW, &t);
    return p;
}

bool same_attrs(const struct termios &a, const struct termios &b)
{
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
           cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

struct SpeedCase {
    const char *text;
    long bps;        // what the line runs at afterwards
    speed_t code;    // its code in the attributes (BOTHER: none, the speed is set as it is)
};

TEST(SetParms, SpeedTextPicksTheLineSpeed)
{
    constexpr speed_t BOTHER_CODE = CBAUDEX;
    const SpeedCase cases[] = {
        {"300", 300, B300},             {"600", 600, B600},         {"1200", 1200, B1200},
        {"2400", 2400, B2400},          {"4800", 4800, B4800},      {"9600", 9600, B9600},
        {"19200", 19200, B19200},       {"19299", 19200, B19200},   {"38400", 38400, B38400},
        {"57600", 57600, B57600},       {"115200", 115200, B115200},
        // Beyond the table: the Linux codes, and any other speed as it is.
        {"110", 110, B110},             {"230400", 230400, B230400}, {"921600", 921600, B921600},
        {"1500000", 1500000, B1500000}, {"4000000", 4000000, B4000000},
        {"99", 99, BOTHER_CODE},        {"250000", 250000, BOTHER_CODE},
        {"1234567", 1234567, BOTHER_CODE},
        // No number: the speed stays as it was (4800).
        {"Curr", 4800, B4800},          {"", 4800, B4800},          {"-9600", 4800, B4800},
        // Zero hangs up, but only when written as a number.
        {"0", 0, B0},                   {"00", 0, B0},
    };
    // Any speed: --speed and direct sessions.
    start_opts.any_speed = true;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        tst::Pty p = busy_line();
        m_setparms(p.slave, c.text, "N", "8", 0, 0);
        struct termios t = line_attrs(p);
        EXPECT_EQ(t.c_cflag & (CBAUD | CBAUDEX), c.code);
        EXPECT_EQ(tst::termios2_speed(p.master), c.bps);
        EXPECT_EQ(m_getspeed(p.slave), c.bps);
        // Input runs at the output speed.
        EXPECT_EQ(t.c_cflag & (CIBAUD), 0u);
        EXPECT_EQ(m_speedreport(), 0) << "nothing to tell";
    }
    // A modem session keeps to the table: any other speed (a modem's link
    // rate, a directory entry's) leaves the line as it was.
    start_opts.any_speed = false;
    for (const SpeedCase &c : {SpeedCase{"28800", 4800, B4800}, SpeedCase{"230400", 4800, B4800},
                               SpeedCase{"14400", 4800, B4800}, SpeedCase{"19250", 19200, B19200},
                               SpeedCase{"115200", 115200, B115200}, SpeedCase{"0", 0, B0}}) {
        SCOPED_TRACE(c.text);
        tst::Pty p = busy_line();
        m_setparms(p.slave, c.text, "N", "8", 0, 0);
        EXPECT_EQ(line_attrs(p).c_cflag & (CBAUD | CBAUDEX), c.code);
        EXPECT_EQ(m_getspeed(p.slave), c.bps);
        EXPECT_EQ(m_speedreport(), 0);
    }
}

// A driver that refuses a speed, or makes a near one, is reported; the
// message goes to standard error while there is no screen.
TEST(SetParms, SpeedTheDriverDoesNotTakeIsReported)
{
    params_reset();
    start_opts.any_speed = true;
    strlcopy(P_PORT, "/dev/ttyUSB7");
    auto real_set = line_speed_set;
    auto real_get = line_speed_get;
    struct Case {
        const char *text;
        int (*set)(int, unsigned long);
        long (*get)(int);
        std::string err;
    } const cases[] = {
        {"1234567", [](int, unsigned long) { errno = EINVAL; return -1; }, real_get,
         "velotra: /dev/ttyUSB7 does not take the speed 1234567 (Invalid argument)\n"},
        {"921600", real_set, [](int) { return 921000L; },
         "velotra: /dev/ttyUSB7 does not take the speed 921600: it runs at 921000\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        tst::Pty p = busy_line();
        line_speed_set = c.set;
        line_speed_get = c.get;
        m_setparms(p.slave, c.text, "N", "8", 0, 0);
        line_speed_set = real_set;
        line_speed_get = real_get;
        testing::internal::CaptureStderr();
        EXPECT_EQ(m_speedreport(), -1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.err);
        EXPECT_EQ(m_speedreport(), 0) << "told once";
    }
    params_reset();
}

struct FrameCase {
    const char *parity, *bits;
    tcflag_t size, parflags;
};

// A pty keeps only PARODD of the framing (it forces CS8 and clears PARENB),
// so the framing is checked on the attributes the line is handed.
TEST(SetParms, CharacterSizeAndParity)
{
    const FrameCase cases[] = {
        {"N", "8", CS8, 0},
        {"N", "7", CS7, 0},
        {"E", "7", CS7, PARENB},
        {"O", "7", CS7, PARENB | PARODD},
        {"O", "8", CS8, PARENB | PARODD},
        {"N", "6", CS6, 0},
        {"E", "5", CS5, PARENB},
        {"E", "8", CS8, PARENB},
        // Mark and space parity are carried as eight data bits, no parity.
        {"M", "7", CS8, 0},
        {"S", "7", CS8, 0},
        {"M", "8", CS8, 0},
        {"S", "6", CS6, 0},
        {"X", "9", CS8, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.parity) + c.bits);
        tst::Pty p = busy_line();
        struct termios t = line_attrs(p);
        t.c_cflag = (t.c_cflag & ~CSIZE) | CS5 | PARENB | PARODD;
        m_makeparms(t, "9600", c.parity, c.bits, 0, 0);
        EXPECT_EQ(t.c_cflag & CSIZE, c.size);
        EXPECT_EQ(t.c_cflag & (PARENB | PARODD), c.parflags);
        // What the pty can show agrees.
        m_setparms(p.slave, "9600", c.parity, c.bits, 0, 0);
        EXPECT_EQ(line_attrs(p).c_cflag & PARODD, c.parflags & PARODD);
    }
}

TEST(SetParms, RawModesAndReadControl)
{
    tst::Pty p = busy_line();
    m_setparms(p.slave, "9600", "N", "8", 1, 0);
    struct termios t = line_attrs(p);
    EXPECT_EQ(t.c_iflag & (IGNBRK | INPCK | ISTRIP | INLCR | IGNCR | ICRNL | IUCLC | IXON | IXANY | IXOFF), 0u);
    EXPECT_EQ(t.c_iflag & (BRKINT | IGNPAR), BRKINT | IGNPAR);
    EXPECT_TRUE(t.c_iflag & IMAXBEL) << "other input flags are left alone";
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_lflag & (ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHONL), 0u);
    EXPECT_TRUE(t.c_cflag & CREAD);
    EXPECT_EQ(t.c_cc[VMIN], 1);
    EXPECT_EQ(t.c_cc[VTIME], 5);

    // On the wire: no newline translation out, no line editing or echo in.
    const char out[] = "a\nb";
    ASSERT_EQ(write(p.slave, out, 3), 3);
    std::string got;
    tst::read_until(p.master, got, 1000ms, [](const std::string &s) { return s.size() >= 3; });
    EXPECT_EQ(got, "a\nb");
    p.send("xy\x03");
    char in[8] = {};
    EXPECT_EQ(read(p.slave, in, sizeof in), 3);
    EXPECT_STREQ(in, "xy\x03");
    EXPECT_EQ(tst::drain(p.master, 100ms), "") << "nothing echoed back";
}

TEST(SetParms, FlowControlFlags)
{
    struct Case {
        int hw, sw;
        bool crtscts, ixon;
    } const cases[] = {{0, 0, false, false}, {1, 0, true, false}, {0, 1, false, true}, {1, 1, true, true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.hw * 10 + c.sw);
        tst::Pty p = busy_line();
        m_setparms(p.slave, "9600", "N", "8", c.hw, c.sw);
        struct termios t = line_attrs(p);
        EXPECT_EQ((t.c_cflag & CRTSCTS) != 0, c.crtscts);
        EXPECT_EQ((t.c_iflag & IXON) != 0, c.ixon);
        EXPECT_EQ(t.c_iflag & (IXOFF | IXANY), 0u) << "output flow control only";
    }
}

TEST(SetParms, PortInitAppliesTheConfiguredSettings)
{
    params_reset();
    tst::Pty p = busy_line();
    strlcopy(P_BAUDRATE, "57600");
    strlcopy(P_PARITY, "O");
    strlcopy(P_BITS, "7");
    strlcopy(P_RTSCTS, "No");
    strlcopy(P_XONXOFF, "Yes");
    portfd = static_cast<short>(p.slave);
    port_init();
    portfd = -1;
    struct termios t = line_attrs(p);
    EXPECT_EQ(cfgetospeed(&t), B57600);
    EXPECT_EQ(t.c_cflag & (PARODD | CRTSCTS), PARODD);
    EXPECT_TRUE(t.c_iflag & IXON);
    params_reset();
}

TEST(LineState, RestoreBringsBackExactlyWhatWasSaved)
{
    tst::Pty p = busy_line();
    struct termios before = line_attrs(p);
    m_savestate(p.slave);
    m_setparms(p.slave, "115200", "E", "7", 1, 1);
    m_nohang(p.slave);
    m_hupcl(p.slave, 1);
    ASSERT_FALSE(same_attrs(before, line_attrs(p)));
    m_restorestate(p.slave);
    EXPECT_TRUE(same_attrs(before, line_attrs(p)));
}

// A speed without a code survives what saves and puts back the attributes.
TEST(LineState, SpeedWithoutACodeIsRestored)
{
    tst::Pty p = busy_line();
    m_setparms(p.slave, "250000", "N", "8", 0, 0);
    m_savestate(p.slave);
    m_setparms(p.slave, "1234567", "E", "7", 1, 1);
    m_restorestate(p.slave);
    EXPECT_EQ(tst::termios2_speed(p.master), 250000);
    m_dtrtoggle(p.slave);
    EXPECT_EQ(tst::termios2_speed(p.master), 250000);
}

TEST(LineState, DirectSessionRestoresWithoutHupcl)
{
    tst::Pty p = busy_line();
    m_hupcl(p.slave, 1);
    struct termios before = line_attrs(p);
    m_savestate(p.slave);
    m_setparms(p.slave, "115200", "N", "8", 0, 0);
    start_opts.device = "/dev/ttyUSB0";
    m_restorestate(p.slave);
    start_opts.device = nullptr;
    struct termios after = line_attrs(p);
    EXPECT_FALSE(after.c_cflag & HUPCL);
    after.c_cflag |= HUPCL;
    EXPECT_TRUE(same_attrs(before, after)) << "everything else as it was";
}

TEST(LineState, DtrToggleDropsSpeedForASecondThenRestores)
{
    tst::Pty p = busy_line();
    m_setparms(p.slave, "38400", "O", "7", 1, 0);
    struct termios before = line_attrs(p);

    std::thread toggler([&] { m_dtrtoggle(p.slave); });
    bool saw_zero = false;
    for (int i = 0; i < 80 && !saw_zero; i++) {
        struct termios t = line_attrs(p);
        saw_zero = cfgetospeed(&t) == B0;
        // Everything but the speed stays while DTR is down.
        if (saw_zero) {
            EXPECT_EQ(t.c_cflag & ~(CBAUD | CBAUDEX), before.c_cflag & ~(CBAUD | CBAUDEX));
        }
        std::this_thread::sleep_for(10ms);
    }
    toggler.join();
    EXPECT_TRUE(saw_zero);
    EXPECT_TRUE(same_attrs(before, line_attrs(p)));
}

TEST(LineState, HupclAndNohang)
{
    tst::Pty p = busy_line();
    m_hupcl(p.slave, 1);
    EXPECT_TRUE(line_attrs(p).c_cflag & HUPCL);
    m_hupcl(p.slave, 0);
    EXPECT_FALSE(line_attrs(p).c_cflag & HUPCL);
    m_nohang(p.slave);
    EXPECT_TRUE(line_attrs(p).c_cflag & CLOCAL);
}

TEST(LineState, FlushDiscardsPendingInput)
{
    tst::Pty p = busy_line();
    m_setparms(p.slave, "9600", "N", "8", 0, 0);
    p.send("stale bytes");
    std::this_thread::sleep_for(50ms);
    m_flush(p.slave);
    p.send("Z");
    char buf[32];
    ssize_t n = read(p.slave, buf, sizeof buf);
    ASSERT_EQ(n, 1);
    EXPECT_EQ(buf[0], 'Z');
}

// A line that answers the modem-control query with "not supported" cannot
// come to have the lines while it stays open: it is asked once. Other
// failures (a line that is there but did not answer) are asked again.
TEST(LineState, ModemLinesNotAskedAgainWhereUnsupported)
{
    static int asked, err;
    LineControl saved = line_ctl;
    line_ctl.get_modem = [](int) {
        asked++;
        errno = err;
        return err ? -1 : TIOCM_CAR;
    };
    struct Case { int err, asks; } cases[] = {{ENOTTY, 1}, {EINVAL, 1}, {EIO, 3}, {0, 3}};
    for (auto c : cases) {
        m_forget_lines();
        asked = 0;
        err = c.err;
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(m_getdcd(7), c.err ? 0 : 1) << strerror(c.err);
        EXPECT_EQ(asked, c.asks) << strerror(c.err);
    }
    // Another line, or the port opened again, is asked anew.
    m_forget_lines();
    asked = 0;
    err = ENOTTY;
    m_getdcd(7);
    EXPECT_EQ(m_modemlines(7), -1);
    m_getdcd(8);
    EXPECT_EQ(asked, 2);
    m_forget_lines();
    m_getdcd(8);
    EXPECT_EQ(asked, 3);
    line_ctl = saved;
    m_forget_lines();
}

TEST(LineState, NoCarrierWithoutModemControlLines)
{
    // A pty has no modem-control lines, a pipe is no terminal at all.
    tst::Pty p = tst::open_pty();
    EXPECT_EQ(m_getdcd(p.slave), 0);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    EXPECT_EQ(m_getdcd(fds[0]), 0);
    // Nor does anything else touch a descriptor that is no terminal.
    m_setparms(fds[1], "9600", "N", "8", 1, 1);
    m_dtrtoggle(-1);
    ASSERT_EQ(write(fds[1], "k", 1), 1);
    char c;
    EXPECT_EQ(read(fds[0], &c, 1), 1);
    close(fds[0]);
    close(fds[1]);
}

TEST(Wait, ReportsExitCodeAndSignal)
{
    pid_t a = fork();
    if (a == 0)
        _exit(3);
    int st = -1;
    EXPECT_EQ(m_wait(&st), a);
    EXPECT_EQ(st, 3);

    pid_t b = fork();
    if (b == 0) {
        pause();
        _exit(0);
    }
    kill(b, SIGKILL);
    EXPECT_EQ(m_wait(&st), b);
    EXPECT_EQ(st, SIGKILL << 8);

    EXPECT_EQ(m_wait(&st), -1) << "no child left";
}

} // namespace
