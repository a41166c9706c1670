// Serial line control: speed, framing, flow control, modem-control lines,
// flushing and the saved state of the port.
#include "serial/sysdep1.h"

#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/params.h"
#include "base/options.h"
#include "base/report.h"
#include "serial/inputwait.h"
#include "serial/linespeed.h"
#include "serial/port.h"
#include "window/dialogs.h"
#include "window/screen.h"
#include "window/window.h"

namespace {

struct termios savetty;  // the port's attributes when it was opened
int m_word;              // the port's modem-control word when it was opened
long savespeed;          // its speed in bits per second, which savetty may not hold

// On Linux the speed code that means "the speed is in c_ospeed" (BOTHER).
constexpr tcflag_t OTHER_SPEED = CBAUDEX;

constexpr long speed_table[] = {300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

// The speed in bits per second a text asks for, with found=false when it
// asks for none (the line's speed is then left alone). The speeds of old
// are found by the hundreds ("19250" is 19200); any other number is taken
// as it is, for the driver to make, only when the start-up options allow any speed.
long speed_value(const char *text, bool &found)
{
    found = true;
    char *end;
    long n = std::strtol(text, &end, 10);
    if (n / 100 == 0 && text[0] == '0')
        return 0;   // "0" hangs up
    for (long spd : speed_table)
        if (n / 100 == spd / 100)
            return spd;
    // Text that is not a number ("Curr") keeps the speed.
    found = start_opts.any_speed && text[0] >= '1' && text[0] <= '9' && n > 0 && n <= 0xffffffffL;
    return n;
}


// The POSIX code of a speed, or OTHER_SPEED when it has none.
speed_t speed_code(long spd)
{
    static constexpr struct {
        long bps;
        speed_t code;
    } codes[] = {
        {0, B0}, {50, B50}, {75, B75}, {110, B110}, {134, B134}, {150, B150}, {200, B200},
        {300, B300}, {600, B600}, {1200, B1200}, {1800, B1800}, {2400, B2400}, {4800, B4800},
        {9600, B9600}, {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200},
        {230400, B230400}, {460800, B460800}, {500000, B500000}, {576000, B576000},
        {921600, B921600}, {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
        {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000},
        {4000000, B4000000},
    };
    for (auto &c : codes)
        if (c.bps == spd)
            return c.code;
    return OTHER_SPEED;
}

// The speed asked of the line by the last m_setparms, and how that went;
// m_speedreport tells the user.
struct SpeedTry {
    bool pending = false;
    long asked = 0;
    long now = -1;   // the speed read back
    int err = 0;     // the driver's error, 0 when it took the request
} speed_try;

void set_speed(struct termios &t, speed_t code)
{
    t.c_cflag &= ~(CBAUD | CBAUDEX);
    t.c_cflag |= code;
    // Keep the separate speed fields in step with c_cflag.
    cfsetispeed(&t, code);
    cfsetospeed(&t, code);
}

} // namespace

long m_speedvalue(const char *text, bool &found)
{
    return speed_value(text, found);
}

void m_setrts(int fd)
{
    int mcs;
    if (ioctl(fd, TIOCMGET, &mcs) < 0)
        return;
    mcs |= TIOCM_RTS;
    ioctl(fd, TIOCMSET, &mcs);
}

static void local_setparms(int fd, const char *baudr, const char *par, const char *bits, int hwf,
                           int swf);

const LineControl local_line_ctl = {
    [](int fd) {
        int mcs;
        return ioctl(fd, TIOCMGET, &mcs) < 0 ? -1 : mcs;
    },
    [](int fd, int bits, bool on) { ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &bits); },
    [](int fd) { tcsendbreak(fd, 0); },
    [](int fd, char *buf, size_t n) { return ::read(fd, buf, n); },
    [](int fd, const char *buf, size_t n) { return ::write(fd, buf, n); },
    local_setparms,
    [](int fd) { return line_speed_get(fd); },
    [](int fd) { ioctl(fd, TCFLSH, TCIOFLUSH); },
    [](int) {},
};
LineControl line_ctl = local_line_ctl;

void m_setdtr(int fd, bool on) { line_ctl.set_modem(fd, TIOCM_DTR, on); }
void m_setrtsline(int fd, bool on) { line_ctl.set_modem(fd, TIOCM_RTS, on); }
void m_sendbreak(int fd) { line_ctl.send_break(fd); }
// The line whose modem-control query failed as not supported (a
// pseudo-terminal): it is not asked again, as the answer cannot change
// while the descriptor stays open.
static int no_lines_fd = -1;

void m_forget_lines()
{
    no_lines_fd = -1;
    // A line opened or closed: what was read from the old one is not shown.
    port_unread_drop();
}

int m_modemlines(int fd)
{
    if (fd < 0 || fd == no_lines_fd)
        return -1;
    errno = 0;
    int bits = line_ctl.get_modem(fd);
    if (bits < 0 && (errno == ENOTTY || errno == EINVAL))
        no_lines_fd = fd;
    return bits;
}

// Puts saved attributes back. The POSIX request cannot carry a speed that
// has no code: that one is put back through termios2.
static void put_back(int fd, const struct termios &t, long spd)
{
    tcsetattr(fd, TCSANOW, &t);
    if ((t.c_cflag & CBAUD) == OTHER_SPEED && spd > 0)
        line_speed_set(fd, static_cast<unsigned long>(spd));
}

void m_dtrtoggle(int fd)
{
    // Dropping DTR hangs the call up: nothing read from it is still to come.
    port_unread_drop(fd);
    struct termios tty, old;
    if (tcgetattr(fd, &tty) < 0 || tcgetattr(fd, &old) < 0) {
        // No terminal to take the speed from (a network line): DTR itself.
        m_setdtr(fd, false);
        sleep(1);
        m_setdtr(fd, true);
        return;
    }
    long spd = line_speed_get(fd);
    set_speed(tty, B0);
    tcsetattr(fd, TCSANOW, &tty);
    sleep(1);
    put_back(fd, old, spd);
}

int m_getdcd(int fd)
{
    // No modem-control lines to ask (a pseudo-terminal, a broken adapter):
    // no carrier. Callers that want a line without carrier detect to count
    // as connected do that through the hasdcd setting.
    int mcs = m_modemlines(fd);
    if (mcs < 0)
        return 0;
    return (mcs & TIOCM_CAR) ? 1 : 0;
}

void m_savestate(int fd)
{
    tcgetattr(fd, &savetty);
    savespeed = line_speed_get(fd);
    ioctl(fd, TIOCMGET, &m_word);
}

void m_restorestate(int fd)
{
    struct termios t = savetty;
    // Closing a line with HUPCL drops DTR, which resets many boards: a
    // direct session leaves DTR up after it.
    if (direct_line())
        t.c_cflag &= ~HUPCL;
    put_back(fd, t, savespeed);
    ioctl(fd, TIOCMSET, &m_word);
}

void m_nohang(int fd)
{
    struct termios t;
    if (tcgetattr(fd, &t) < 0)
        return;
    t.c_cflag |= CLOCAL;
    tcsetattr(fd, TCSANOW, &t);
}

void m_hupcl(int fd, int on)
{
    struct termios t;
    if (tcgetattr(fd, &t) < 0)
        return;
    if (on)
        t.c_cflag |= HUPCL;
    else
        t.c_cflag &= ~HUPCL;
    tcsetattr(fd, TCSANOW, &t);
}

void m_flush(int fd)
{
    // Input the program read but has not used yet is discarded with the rest.
    port_unread_drop(fd);
    line_ctl.flush(fd);
}

long m_getspeed(int fd)
{
    return line_ctl.get_speed(fd);
}

int m_getmaxspd()
{
    return 1152;
}

void m_makeparms(struct termios &tty, const char *baudr, const char *par, const char *bits,
                 int hwf, int swf)
{
    char bit = bits[0];
    // Mark and space parity travel as eight data bits; terminal mode and the
    // output hook take care of the eighth bit.
    if (bit == '7' && (par[0] == 'M' || par[0] == 'S'))
        bit = '8';

    bool found;
    long spd = speed_value(baudr, found);
    if (found && speed_code(spd) != OTHER_SPEED)
        set_speed(tty, speed_code(spd));

    tty.c_cflag &= ~CSIZE;
    switch (bit) {
    case '5': tty.c_cflag |= CS5; break;
    case '6': tty.c_cflag |= CS6; break;
    case '7': tty.c_cflag |= CS7; break;
    default: tty.c_cflag |= CS8; break;
    }

    tty.c_iflag &= ~(IGNBRK | INPCK | ISTRIP | INLCR | IGNCR | ICRNL | IUCLC | IXON | IXANY | IXOFF);
    tty.c_iflag |= BRKINT | IGNPAR;
    tty.c_oflag &= ~OPOST;
    tty.c_lflag &= ~(ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHONL);
    tty.c_cflag |= CREAD | CRTSCTS;
    tty.c_cc[VMIN] = 1;
    tty.c_cc[VTIME] = 5;

    if (!hwf)
        tty.c_cflag &= ~CRTSCTS;
    if (swf)
        tty.c_iflag |= IXON;

    // Stop bits only when this run asked for them (--mode, --device);
    // otherwise the line keeps its own.
    if (start_opts.stopbits)
        tty.c_cflag = (tty.c_cflag & ~CSTOPB) | (start_opts.stopbits == 2 ? CSTOPB : 0);

    tty.c_cflag &= ~(PARENB | PARODD);
    if (par[0] == 'E')
        tty.c_cflag |= PARENB;
    else if (par[0] == 'O')
        tty.c_cflag |= PARENB | PARODD;
}

void m_setparms(int fd, const char *baudr, const char *par, const char *bits,
                int hwf, int swf)
{
    line_ctl.set_params(fd, baudr, par, bits, hwf, swf);
}

static void local_setparms(int fd, const char *baudr, const char *par, const char *bits, int hwf,
                           int swf)
{
    struct termios tty;
    if (tcgetattr(fd, &tty) < 0)
        return;
    m_makeparms(tty, baudr, par, bits, hwf, swf);
    int r = tcsetattr(fd, TCSANOW, &tty);
    bool found;
    long spd = speed_value(baudr, found);
    if (found) {
        if (r == 0 && speed_code(spd) == OTHER_SPEED)
            r = line_speed_set(fd, static_cast<unsigned long>(spd));
        int err = r < 0 ? errno : 0;
        // A driver may refuse a speed, or make a near one, without a word:
        // what the line runs at is read back.
        speed_try = {true, spd, line_speed_get(fd), err};
    }
    m_setrts(fd);
}

bool table_speed(long bps)
{
    for (long spd : speed_table)
        if (bps / 100 == spd / 100)
            return true;
    return false;
}

int m_speedreport()
{
    SpeedTry t = speed_try;
    speed_try.pending = false;
    if (!t.pending || (t.err == 0 && t.now == t.asked))
        return 0;
    // A message window must fit the screen: there the device goes unnamed
    // (its path may be long, and the user knows it).
    const char *line = stdwin ? "The line" : P_PORT;
    char msg[200];
    if (t.err)
        std::snprintf(msg, sizeof msg, "%.63s does not take the speed %ld (%s)", line, t.asked,
                      std::strerror(t.err));
    else if (t.now >= 0)
        std::snprintf(msg, sizeof msg, "%.63s does not take the speed %ld: it runs at %ld", line,
                      t.asked, t.now);
    else
        return 0;   // nothing to read the speed with: nothing known to be wrong
    report("%s", msg);
    return -1;
}

pid_t m_wait(int *stt)
{
    int status;
    pid_t pid;
    // A signal (a window-size change) must not leave the child unreaped.
    while ((pid = wait(&status)) < 0 && errno == EINTR) {
    }
    if (pid < 0)
        return -1;
    int code = 0;
    if (WIFEXITED(status))
        code = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        code = WTERMSIG(status) << 8;
    if (stt)
        *stt = code;
    return pid;
}

void port_init(bool report)
{
    m_setparms(portfd, P_BAUDRATE, P_PARITY, P_BITS, P_RTSCTS[0] == 'Y', P_XONXOFF[0] == 'Y');
    if (report)
        m_speedreport();
}
