#include "serial/portwrite.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "config/params.h"
#include "serial/port.h"
#include "serial/sysdep1.h"
#include "window/dialogs.h"
#include "window/screen.h"
#include "window/window.h"

int port_write_wait_ms = 500;

namespace {

bool stalled;           // the last write gave up: the line is not taking output
bool took_since_told;   // the line took output again after the user was told
long told_at = -1;      // when the user was told (ms), -1 never
// Told again only after the line took output again and this long after the
// last time: a line that just crawls must not keep interrupting the user.
constexpr long RETELL_MS = 60000;

long now_ms()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000L + ts.tv_nsec / 1000000L;
}

void nap(long ms)
{
    timespec ts{0, ms * 1000000L};
    nanosleep(&ts, nullptr);
}

void tell_stalled()
{
    if (!stdwin || (told_at >= 0 && !(took_since_told && now_ms() - told_at >= RETELL_MS)))
        return;
    told_at = now_ms();
    took_since_told = false;
    bool hw = P_RTSCTS[0] == 'Y', sw = P_XONXOFF[0] == 'Y';
    if (hw || sw)
        werror("The line is not taking output - likely flow control (%s%s%s)", hw ? "RTS/CTS" : "",
               hw && sw ? ", " : "", sw ? "XON/XOFF" : "");
    else
        werror("The line is not taking output");
}

int nonblock_fd = -1;    // the port, while it is non-blocking by our doing

} // namespace

void m_nonblock(int fd, bool on)
{
    nonblock_fd = -1;
    if (fd < 0)
        return;
    int fl = fcntl(fd, F_GETFL);
    if (fl < 0)
        return;
    if (on != ((fl & O_NONBLOCK) != 0))
        fcntl(fd, F_SETFL, on ? fl | O_NONBLOCK : fl & ~O_NONBLOCK);
    if (on)
        nonblock_fd = fd;
}

bool m_write(const char *buf, size_t len)
{
    int fd = portfd;
    if (fd < 0)
        return true;
    // The port is non-blocking while it is ours. While a program borrows it
    // (blocking, as programs expect), a write of ours makes it non-blocking
    // for that write only.
    int fl = fd == nonblock_fd ? -1 : fcntl(fd, F_GETFL);
    if (fl >= 0 && !(fl & O_NONBLOCK))
        fcntl(fd, F_SETFL, fl | O_NONBLOCK);
    long budget = stalled ? 0 : port_write_wait_ms;
    long since = now_ms();
    bool gave_up = false, failed = false;
    while (len > 0) {
        ssize_t n = line_ctl.write(fd, buf, len);
        if (n > 0) {
            buf += n;
            len -= static_cast<size_t>(n);
            since = now_ms();
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN) {
            failed = true;
            break;
        }
        long left = budget - (now_ms() - since);
        if (left <= 0) {
            gave_up = true;
            break;
        }
        // A stopped line may still poll as writable: never spin on it.
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, static_cast<int>(left < 20 ? left : 20)) > 0)
            nap(5);
    }
    if (fl >= 0 && !(fl & O_NONBLOCK))
        fcntl(fd, F_SETFL, fl);
    if (gave_up) {
        stalled = true;
        tell_stalled();
        return false;
    }
    if (!failed && stalled) {
        stalled = false;
        took_since_told = true;
    }
    return true;
}

void m_drop_stuck_output(int fd)
{
    int queued = 0;
    for (int i = 0; i < 50 && ioctl(fd, TIOCOUTQ, &queued) == 0 && queued > 0; i++)
        nap(20);
    if (queued > 0)
        tcflush(fd, TCOFLUSH);
}
