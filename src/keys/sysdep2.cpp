// Console terminal modes and screen size.
#include "keys/sysdep2.h"

#include "base/session.h"

#include <cstdlib>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

int tty_fd = 0;

static struct termios savetty;
static int erasechar;
static int init;

void tty_set_fd(int fd)
{
    tty_fd = fd;
    init = 0;
}

// When new modes take effect: once the terminal has taken our output. On
// the way out it gets only the time left for that (a terminal that stopped
// reading would keep us for ever); then what it did not take is dropped.
static int drain_when()
{
    for (;;) {
        int left = leave_ms_left();
        if (left < 0)
            return TCSADRAIN;
        int queued = 0;
        if (ioctl(tty_fd, TIOCOUTQ, &queued) < 0 || queued == 0)
            return TCSADRAIN;
        if (left == 0) {
            tcflush(tty_fd, TCOFLUSH);
            return TCSANOW;
        }
        usleep(10000);
    }
}

int setcbreak(int mode)
{
    struct termios tty;

    if (!init) {
        tcgetattr(tty_fd, &savetty);
        erasechar = savetty.c_cc[VERASE];
        init = 1;
    }
    if (mode == 3)
        return erasechar;

    // Every switch starts from the modes found at start. The new modes are
    // worked out from the saved ones and set in one go: putting the saved
    // (echoing, line-by-line) modes back for a moment first would let a key
    // typed just then be echoed or held in a line.
    if (mode == 0) {
        tcsetattr(tty_fd, drain_when(), &savetty);
        return erasechar;
    }
    tty = savetty;
    tty.c_oflag &= ~OPOST;
    tty.c_lflag &= ~(ISIG | ICANON | XCASE | ECHO | ECHONL | NOFLSH);
    tty.c_cflag |= CREAD;
    tty.c_cc[VMIN] = 1;
    tty.c_cc[VTIME] = 5;
    if (mode == 2) {
        tty.c_iflag &= ~(IGNBRK | INPCK | ISTRIP | INLCR | IGNCR | ICRNL | IUCLC | IXON | IXANY | IXOFF);
        tty.c_iflag |= BRKINT | IGNPAR;
    } else {
        tty.c_iflag &= ~(INLCR | ICRNL);
    }
    tcsetattr(tty_fd, drain_when(), &tty);
    return erasechar;
}

void enab_sig(int on, int c)
{
    struct termios tty;

    if (tcgetattr(tty_fd, &tty) < 0)
        return;
    if (on) {
        tty.c_lflag |= ISIG;
        if (c) {
            tty.c_cc[VINTR] = (cc_t)c;
            tty.c_cc[VQUIT] = 255;
            tty.c_cc[VSUSP] = 255;
        }
    } else {
        tty.c_lflag &= ~ISIG;
    }
    tcsetattr(tty_fd, drain_when(), &tty);
}

// The largest number of rows or columns taken from anywhere: the screen
// image is indexed with row * columns, which must stay far from overflowing
// whatever size the terminal (or whoever set its size) claims.
static constexpr int MAX_SIDE = 9999;

// A decimal count from the environment; anything that is not a plain
// positive number leaves the count alone.
static void env_count(const char *name, int *count)
{
    const char *s = getenv(name);
    if (s == nullptr || *s == 0)
        return;
    char *end;
    long v = strtol(s, &end, 10);
    if (*end == 0 && v > 0 && v <= MAX_SIDE)
        *count = (int)v;
}

void getrowcols(int *rows, int *cols)
{
    struct winsize ws;

    if (ioctl(tty_fd, TIOCGWINSZ, &ws) == 0) {
        *rows = ws.ws_row > MAX_SIDE ? MAX_SIDE : ws.ws_row;
        *cols = ws.ws_col > MAX_SIDE ? MAX_SIDE : ws.ws_col;
    }
    if (*rows == 0)
        env_count("LINES", rows);
    if (*cols == 0)
        env_count("COLUMNS", cols);
}
