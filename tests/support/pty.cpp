/*
 * Opens pseudo-terminal pairs and moves bytes through them under time limits. A Pty owns both of
 * its descriptors and closes them when it goes, with -1 marking an end that is closed or moved
 * away. read_until and drain share read_once and differ in when they stop: the first at a
 * condition on the text gathered, the second at a pause. Both take a plain descriptor, so they
 * work on pipes as well.
 */
#include "support/pty.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace tst {

Pty::Pty(Pty &&o) noexcept : master(o.master), slave(o.slave), slave_path(std::move(o.slave_path))
{
    // The source must give up its descriptors, or its destructor would close the ones now owned
    // here.
    o.master = o.slave = -1;
}

Pty &Pty::operator=(Pty &&o) noexcept
{
    if (this != &o) {
        this->~Pty();
        master = o.master;
        slave = o.slave;
        slave_path = std::move(o.slave_path);
        o.master = o.slave = -1;
    }
    return *this;
}

Pty::~Pty()
{
    if (master >= 0) ::close(master);
    if (slave >= 0) ::close(slave);
}

void Pty::close_slave()
{
    if (slave >= 0) ::close(slave);
    // Makes a second call harmless and keeps the destructor from closing a number that may since
    // belong to another file.
    slave = -1;
}

void Pty::set_size(int rows, int cols)
{
    struct winsize ws {};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    // The kernel sends SIGWINCH to the terminal's foreground process group when the size changes.
    ioctl(master, TIOCSWINSZ, &ws);
}

void Pty::send(const std::string &s)
{
    size_t off = 0;
    while (off < s.size()) {
        // A write may take only part of the data, so off moves on by what was accepted and the
        // loop sends the rest.
        ssize_t n = ::write(master, s.data() + off, s.size() - off);
        if (n < 0) {
            // A full buffer on a non-blocking master gives EAGAIN; the short sleep lets the reader
            // catch up.
            if (errno == EINTR || errno == EAGAIN) { usleep(1000); continue; }
            throw std::runtime_error("pty write failed");
        }
        off += static_cast<size_t>(n);
    }
}

Pty open_pty(int rows, int cols, bool raw)
{
    Pty p;
    char name[256];
    struct winsize ws {};
    ws.ws_row = static_cast<unsigned short>(rows);
    ws.ws_col = static_cast<unsigned short>(cols);
    if (openpty(&p.master, &p.slave, name, nullptr, &ws) < 0)
        throw std::runtime_error("openpty failed");
    p.slave_path = name;
    // Programs started with exec must not inherit either end: a stray copy would keep the line
    // open after the test closes its own. A child that only forks still has to close them itself.
    fcntl(p.master, F_SETFD, FD_CLOEXEC);
    fcntl(p.slave, F_SETFD, FD_CLOEXEC);
    if (raw) {
        struct termios t;
        tcgetattr(p.slave, &t);
        // Turns off echo, line editing, signal keys and newline translation, so bytes pass through
        // unchanged.
        cfmakeraw(&t);
        tcsetattr(p.slave, TCSANOW, &t);
    }
    return p;
}

namespace {

// Waits up to wait_ms for fd to be readable and appends one read to out:
// 1 when something was read, 0 to try again (interrupted), -1 on time-out,
// end of file or an error.
int read_once(int fd, std::string &out, int wait_ms)
{
    struct pollfd pfd { fd, POLLIN, 0 };
    int r = poll(&pfd, 1, wait_ms);
    if (r < 0 && errno == EINTR) return 0;
    if (r <= 0) return -1;
    char buf[4096];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return 0;
    // Zero is end of file; a master whose slave ends are all closed fails with EIO instead, and
    // both end the reading.
    if (n <= 0) return -1;
    out.append(buf, static_cast<size_t>(n));
    return 1;
}

} // namespace

bool read_until(int fd, std::string &out, std::chrono::milliseconds deadline,
                const std::function<bool(const std::string &)> &pred)
{
    auto end = std::chrono::steady_clock::now() + deadline;
    for (;;) {
        // Tested before the first read, so text already in out can satisfy the condition without
        // waiting.
        if (pred && pred(out)) return true;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0 || read_once(fd, out, static_cast<int>(left.count())) < 0) break;
    }
    // Without a predicate the loop runs to the deadline or end of file and the result is true.
    return pred ? pred(out) : true;
}

std::string drain(int fd, std::chrono::milliseconds quiet, std::chrono::milliseconds max)
{
    std::string out;
    auto end = std::chrono::steady_clock::now() + max;
    while (std::chrono::steady_clock::now() < end)
        if (read_once(fd, out, static_cast<int>(quiet.count())) < 0) break;
    return out;
}

} // namespace tst
