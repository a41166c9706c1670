// Waiting on the port and the keyboard at once, and keyboard(): the one
// entry point for reading keys and setting the command key and Backspace code.
#include "serial/inputwait.h"

#include "emul/vt.h"
#include "keys/wkeys.h"
#include "serial/linelog.h"
#include "serial/sysdep1.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <unistd.h>


namespace {

// Line input given back by its reader (port_unread), waiting for the next
// check_io on the same descriptor.
struct Unread {
    int fd = -1;
    char bytes[PORT_UNREAD_MAX];
    std::size_t pos = 0, len = 0;
    bool lf_owed = false;   // an LF first from the port belongs to a CR already used
} unread;

} // namespace

void port_unread(int port_fd, const char *buf, std::size_t n, bool lf_owed)
{
    if (port_fd < 0)
        return;
    if (unread.fd != port_fd)
        port_unread_drop();
    // What is still held moves to the front so that the new bytes follow it.
    if (unread.pos > 0) {
        std::memmove(unread.bytes, unread.bytes + unread.pos, unread.len - unread.pos);
        unread.len -= unread.pos;
        unread.pos = 0;
    }
    std::size_t room = sizeof unread.bytes - unread.len;
    if (n > room)
        n = room;
    std::memcpy(unread.bytes + unread.len, buf, n);
    unread.len += n;
    unread.fd = port_fd;
    unread.lf_owed = lf_owed;
}

bool port_unread_pending(int port_fd)
{
    return port_fd >= 0 && unread.fd == port_fd && unread.pos < unread.len;
}

std::size_t port_unread_take(int port_fd, char *buf, std::size_t size)
{
    if (!port_unread_pending(port_fd))
        return 0;
    std::size_t n = unread.len - unread.pos;
    if (n > size)
        n = size;
    std::memcpy(buf, unread.bytes + unread.pos, n);
    unread.pos += n;
    return n;
}

void port_unread_drop(int port_fd)
{
    if (port_fd >= 0 && port_fd != unread.fd)
        return;
    unread.fd = -1;
    unread.pos = unread.len = 0;
    unread.lf_owed = false;
}

namespace {

// The port's part of check_io once the port counts as ready (ret holds
// IO_PORT): the bytes given back, or one read of the line.
int take_port(int port_fd, bool held, int ret, char *buf, int *count, int size)
{
    ssize_t got = 0;
    const size_t room = static_cast<size_t>(size > 1 ? size - 1 : 1);
    if ((ret & IO_PORT) && held) {
        // Logged when they were first read.
        got = static_cast<ssize_t>(port_unread_take(port_fd, buf, room));
    } else if (ret & IO_PORT) {
        got = line_ctl.read(port_fd, buf, room);
        if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN))
            ret |= IO_PORT_DEAD;
        else if (got > 0)
            log_bytes(buf, static_cast<size_t>(got));
        if (got > 0 && unread.lf_owed && unread.fd == port_fd) {
            // The log has the line as it came; the screen does not show
            // the second half of a CR LF a second time.
            unread.lf_owed = false;
            if (buf[0] == '\n')
                std::memmove(buf, buf + 1, static_cast<size_t>(--got));
        }
    }
    buf[got > 0 ? got : 0] = 0;
    if (count)
        *count = (int)got;
    return ret;
}

} // namespace

int check_io(int port_fd, int kbd_fd, int tmout, char *buf, int *count, int size)
{
    int ret = 0;
    // Bytes given back are ready now: the wait below only polls.
    const bool held = port_unread_pending(port_fd);

    // Bytes the key decoder already holds are invisible to the wait below:
    // report the keyboard ready at once and leave the port for the next call.
    if (kbd_fd == 0 && io_pending) {
        ret = IO_KEYBOARD;
    } else {
        pollfd fds[2];
        int n = 0, pi = -1, ki = -1;
        if (port_fd >= 0) {
            fds[n] = {port_fd, POLLIN, 0};
            pi = n++;
        }
        if (kbd_fd >= 0) {
            fds[n] = {kbd_fd, POLLIN, 0};
            ki = n++;
        }
        if (tmout < 0 || held)
            tmout = 0;
        // What the line said is on disk before the program sits waiting.
        if (tmout > 0)
            log_flush();
        // A hang-up or an error also counts as readable: the read that
        // follows is what tells the caller the descriptor is finished.
        const short ready = POLLIN | POLLHUP | POLLERR | POLLNVAL;
        if (poll(n ? fds : nullptr, n, tmout) > 0) {
            if (pi >= 0 && (fds[pi].revents & ready))
                ret |= IO_PORT;
            if (ki >= 0 && (fds[ki].revents & ready))
                ret |= IO_KEYBOARD;
        }
        if (held)
            ret |= IO_PORT;
    }

    if (buf)
        ret = take_port(port_fd, held, ret, buf, count, size);
    else if (count)
        *count = 0;
    if (port_fd >= 0)
        line_ctl.idle(port_fd);
    return ret;
}

int read_port_now(int port_fd, char *buf, int *count, int size)
{
    int ret = take_port(port_fd, port_unread_pending(port_fd), IO_PORT, buf, count, size);
    line_ctl.idle(port_fd);
    return ret;
}

int keyboard(int op, int val)
{
    switch (op) {
    case KBD_COMMAND_KEY:
        // keyboard() is the one way in to keyboard control: it sets the key
        // decoder's command key and the emulator's Backspace code for them.
        escape = val;
        return 0;
    case KBD_ERASE_KEY:
        vt_set(val, -1);
        return 0;
    case KBD_READ: {
        int c = getch();
        return c < 0 ? KBD_EOF : c;
    }
    default:
        // KBD_BEGIN, KBD_END, KBD_HOLD, KBD_CONTINUE, KBD_WAITING and any
        // unknown code only mark a moment in the program's life.
        return 0;
    }
}
