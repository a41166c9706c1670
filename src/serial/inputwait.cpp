// Waiting on the port and the keyboard at once, and keyboard(): the one
// entry point for reading keys and setting the command key and Backspace code.
#include "serial/inputwait.h"

#include "emul/vt.h"
#include "keys/wkeys.h"
#include "serial/linelog.h"
#include "serial/sysdep1.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>


int check_io(int port_fd, int kbd_fd, int tmout, char *buf, int *count, int size)
{
    int ret = 0;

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
        if (tmout < 0)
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
    }

    if (buf) {
        ssize_t got = 0;
        if (ret & IO_PORT) {
            got = line_ctl.read(port_fd, buf, static_cast<size_t>(size > 1 ? size - 1 : 1));
            if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN))
                ret |= IO_PORT_DEAD;
            else if (got > 0)
                log_bytes(buf, static_cast<size_t>(got));
        }
        buf[got > 0 ? got : 0] = 0;
        if (count)
            *count = (int)got;
    } else if (count) {
        *count = 0;
    }
    if (port_fd >= 0)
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
