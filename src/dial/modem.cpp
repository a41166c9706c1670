// Modem command strings: sending them with their "^" and "~" notation, and
// the init, reset and hang-up sequences.
#include "dial/modem.h"

#include "config/params.h"
#include "base/options.h"
#include "base/session.h"
#include "serial/inputwait.h"
#include "serial/port.h"
#include "serial/portwrite.h"
#include "serial/sysdep1.h"
#include "window/dialogs.h"
#include "window/window.h"

#include <cerrno>
#include <ctime>
#include <unistd.h>

int modem_pause_ms = 1000;

namespace {

// Sleeps the whole pause even when a signal (a window-size change, say)
// interrupts it: the modem's guard times depend on it.
void pause_once()
{
    timespec ts{modem_pause_ms / 1000, (long)(modem_pause_ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) < 0 && errno == EINTR) {
    }
}

// False when the line is not taking output: the rest of the string, pauses
// included, is given up rather than held against a stalled line.
bool send_byte(unsigned char c)
{
    char b = static_cast<char>(c);
    return m_write(&b, 1);
}

} // namespace

void mputs(const char *s, int how)
{
    if (!s)
        return;
    bool taking = true;
    for (; *s && taking; s++) {
        unsigned char c = (unsigned char)*s;
        if (c == '^' && s[1]) {
            unsigned char x = (unsigned char)*++s;
            if (x == '^')
                taking = send_byte('^');
            else if (x == '~' && how == 1)
                pause_once();
            else
                taking = send_byte(x & 31);
        } else if (c == '~' && how == 0) {
            pause_once();
        } else {
            taking = send_byte(c);
        }
    }
}

// A direct session has no modem to talk to: a board would take the strings
// as input, and a DTR drop resets many of them.
void modeminit()
{
    if (direct_line() || P_MINIT[0] == 0)
        return;
    WIN *w = tell("Initializing Modem");
    m_dtrtoggle(portfd);
    mputs(P_MINIT, 0);
    if (w)
        wclose(w, 1);
}

void modemreset()
{
    // A lost line has no modem to reset.
    if (direct_line() || P_MRESET[0] == 0 || portfd < 0)
        return;
    mputs(P_MRESET, 0);
}

void hangup()
{
    if (direct_line() || portfd < 0) {
        bogus_dcd = 0;
        return;
    }
    WIN *w = tell("Hanging up");
    // What the call sent and was not shown yet goes with it.
    port_unread_drop(portfd);
    if (P_MDROPDTR[0] == 'Y') {
        m_dtrtoggle(portfd);
    } else {
        mputs(P_MHANGUP, 0);
        pause_once();
    }
    bogus_dcd = 0;
    if (w)
        wclose(w, 1);
}
