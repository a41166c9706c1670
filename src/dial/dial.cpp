// The dial engine: the dial window, attempts with their countdowns and
// keys, and the connect alert. What the modem's answers mean is response.cpp's.
#include "dial/dial.h"

#include "config/params.h"
#include "base/options.h"
#include "base/session.h"
#include "base/util.h"
#include "dial/dialdir.h"
#include "dial/modem.h"
#include "dial/response.h"
#include "serial/inputwait.h"
#include "serial/port.h"
#include "serial/sysdep1.h"
#include "window/screen.h"
#include "window/window.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#ifndef KIOCSOUND
#define KIOCSOUND 0x4B2F
#endif

namespace {

void console_tone(int fd, int divisor)
{
    // Not a console (a pty, a pipe, a serial terminal): the request fails and
    // the alert is simply silent.
    (void)ioctl(fd, KIOCSOUND, (unsigned long)divisor);
}

// The dial window; retry_wait writes its messages into it.
WIN *dwin;

// Room for the reason shown when dialling gives up: a parameter's text.
constexpr int REASON_LEN = PARM_LEN;

// A parameter's leading decimal number: blanks skipped, an optional sign,
// digits up to the first non-digit; nothing readable gives 0. Kept within
// a range where the callers' arithmetic cannot overflow.
int parnum(const char *s)
{
    while (*s == ' ' || *s == '\t')
        s++;
    bool neg = false;
    if (*s == '-' || *s == '+')
        neg = *s++ == '-';
    long v = 0;
    while (*s >= '0' && *s <= '9') {
        if (v < 10000000)
            v = v * 10 + (*s - '0');
        s++;
    }
    if (v > 10000000)
        v = 10000000;
    return (int)(neg ? -v : v);
}

// Flushes what the window library holds, then waits up to ms for a key only.
bool key_within(int ms)
{
    wflush();
    return (check_io(-1, 0, ms, nullptr, nullptr) & IO_KEYBOARD) != 0;
}

// Reads a key. When the user's terminal has gone away the program must end
// in order: note it for the core and report it to the caller as Escape.
int read_key()
{
    int c = keyboard(KBD_READ, 0);
    if (c == KBD_EOF) {
        terminal_gone = 1;
        return 27;
    }
    return c;
}

// The next tagged entry of the list after cur, going round to the start;
// cur itself when no other is tagged.
dialent *next_tagged(dialent *cur)
{
    dialent *p = cur->next;
    // The walk is bounded so that an entry outside the list (the manual
    // number) cannot loop for ever.
    for (int n = 0; n <= dial_count; n++) {
        if (p == nullptr)
            p = dial_list;
        if (p == nullptr || p == cur)
            break;
        if (p->flags & DE_TAG)
            return p;
        p = p->next;
    }
    return cur;
}

void send_dial_command(const dialent *d)
{
    const char *pre, *suf;
    switch (d->dial_string) {
    case 0:
        pre = P_MDIALPRE;
        suf = P_MDIALSUF;
        break;
    case 1:
        pre = P_MDIALPRE2;
        suf = P_MDIALSUF2;
        break;
    case 2:
        pre = P_MDIALPRE3;
        suf = P_MDIALSUF3;
        break;
    default:
        // No such dial string: nothing is sent and the attempt times out.
        return;
    }
    mputs(pre, 0);
    mputs(d->number, 0);
    mputs(suf, 0);
}

int end_dial(int result)
{
    keyboard(KBD_HOLD, 0);
    wclose(dwin, 1);
    dwin = nullptr;
    wflush();
    return result;
}

} // namespace

void (*dial_tone)(int fd, int divisor) = console_tone;

int retry_wait(const char *reason, int secs)
{
    WIN *w = dwin;
    if (w) {
        wlocate(w, 1, 5);
        wprintf(w, "    No connection: %s.      \n", reason);
    }

    if (secs < 0) {
        if (w)
            wputs(w, "   Press any key to continue..    ");
        if (key_within(10000))
            read_key();
        return 0;
    }

    if (w)
        wprintf(w, "     Retry in %2d seconds             ", secs);
    int result = 0;
    bool key = false;
    for (int left = secs; left > 0; left--) {
        if (key_within(1000)) {
            key = true;
            result = read_key() == ' ' ? 0 : -1;
            break;
        }
        if (w) {
            wlocate(w, 14, 6);
            wprintf(w, "%2d ", left - 1);
        }
    }
    if (!key) {
        wflush();
        usleep(350000);
    }

    if (w) {
        // Both rows are cleared to their ends: a long reason would otherwise
        // leave its last characters behind.
        wlocate(w, 1, 5);
        wputs(w, "                              ");
        wclreol(w);
        wputs(w, "\n");
        wputs(w, "                        ");
        wclreol(w);
        wflush();
    }
    return result;
}

void connect_alert()
{
    int fd = 0, console = -1;
    const char *term = getenv("TERM");
    const char *display = getenv("DISPLAY");
    if (term && strncmp(term, "xterm", 5) == 0 && display &&
        (strcmp(display, ":0.0") == 0 || strcmp(display, ":0") == 0)) {
        console = open("/dev/console", O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (console >= 0)
            fd = console;
    }

    keyboard(KBD_WAITING, 0);
    bool key = false;
    for (int i = 0; i < 9 && !key; i++) {
        dial_tone(fd, 2000 - 200 * (i % 3));
        key = key_within(160);
    }
    dial_tone(fd, 0);
    if (console >= 0)
        close(console);

    while (!key)
        key = key_within(10000);
    read_key();
}

namespace {

// What ended one attempt's wait for the modem.
enum class Waited {
    next,        // a failure string, the time limit or Space: on to the next attempt
    stop,        // the user stopped dialling
    connected,   // the connect line came
    line_gone,   // the port is gone: no attempt can succeed
};

// One call of dial: what its attempts share.
struct DialRun {
    WIN *w;
    int limit;                 // attempts allowed
    int delay;                 // seconds of countdown between attempts
    char reason[REASON_LEN];   // shown when dialling gives up
    ResponseLine line;         // the modem's response line so far
    int speed = 0;             // from the connect line
};

// The rows of the dial window that name the entry.
void show_entry(WIN *w, const dialent *d)
{
    wlocate(w, 0, 1);
    wprintf(w, " Dialing : %s", d->name);
    wclreol(w);
    wprintf(w, "\n      At : %s", d->number);
    wclreol(w);
}

// One attempt: sends the dial command for d and waits until the modem
// answers, the time runs out or a key is pressed. Only waits, reads and
// draws; what the modem's bytes mean is response_feed's business.
Waited attempt_dial(DialRun &run, const dialent *d, int attempt)
{
    WIN *w = run.w;
    const DialWords words = {P_MCONNECT, {P_MNOCON1, P_MNOCON2, P_MNOCON3, P_MNOCON4}};
    bool more = attempt < run.limit;

    // A limit that is not a positive number of seconds means the default.
    int left = parnum(P_MDIALTIME);
    if (left <= 0)
        left = 45;
    time_t noted = time(nullptr);
    wlocate(w, 0, 3);
    wprintf(w, "    Time : %-3d", left);
    if (run.limit > 1)
        wprintf(w, "     Attempt #%d", attempt);
    wputs(w, "\n\n\n Escape to cancel, space to retry.");
    wflush();
    m_flush(portfd);
    send_dial_command(d);
    run.line = ResponseLine{};

    char rbuf[128];            // bytes of the last port read
    int rlen = 0, rpos = 0;
    while (left > 0) {
        int ready = 0;
        if (rpos >= rlen) {
            int count = 0;
            wflush();
            ready = check_io(portfd, 0, 1000, rbuf, &count);
            if (ready & IO_PORT_DEAD) {
                // The line is gone (device unplugged, hung up for good):
                // give up with that reason instead of waiting on a port
                // that is always "ready".
                strlcopy(run.reason, "No input from port");
                return Waited::line_gone;
            }
            if ((ready & IO_PORT) && count > 0) {
                rlen = count;
                rpos = 0;
            }
        }

        if (ready & IO_KEYBOARD) {
            int c = read_key();
            if (c == 27) {
                mputs(P_MDIALCAN, 0);
                return Waited::stop;
            }
            if (c != ' ')
                return Waited::stop;
            mputs(P_MDIALCAN, 0);
            // A key other than Space during this countdown means stop,
            // as it does in every other countdown.
            if (retry_wait("Cancelled", 4) < 0)
                return Waited::stop;
            m_flush(portfd);
            return Waited::next;
        }

        if (rpos < rlen) {
            ResponseEvent ev = response_feed(run.line, words, rbuf + rpos, static_cast<size_t>(rlen - rpos));
            rpos += static_cast<int>(ev.used);
            if (ev.kind == Response::connect) {
                run.speed = ev.speed;
                // The rest of this read came after the connect line: a
                // banner or a login prompt sent at once. It is the remote
                // system's, for terminal mode to show. A CR's LF ends the
                // same line, whether it came in this read or comes next.
                bool cr = rbuf[rpos - 1] == '\r';
                if (cr && rpos < rlen && rbuf[rpos] == '\n') {
                    rpos++;
                    cr = false;
                }
                port_unread(portfd, rbuf + rpos, static_cast<size_t>(rlen - rpos), cr && rpos == rlen);
                return Waited::connected;
            }
            if (ev.kind == Response::failure) {
                if (run.limit == 1)
                    strlcopy(run.reason, ev.word);
                if (more && retry_wait(ev.word, run.delay) < 0)
                    return Waited::stop;
                return Waited::next;
            }
        }

        time_t now = time(nullptr);
        if (now != noted) {
            if (now > noted) {
                left -= (int)(now - noted) < left ? (int)(now - noted) : left;
                wlocate(w, 11, 3);
                wprintf(w, "%-3d  ", left);
            }
            noted = now;
            if (left == 0) {
                mputs(P_MDIALCAN, 0);
                strlcopy(run.reason, "Timeout");
                if (more && retry_wait("Timeout", run.delay) < 0)
                    return Waited::stop;
            }
        }
    }
    return Waited::next;
}

// The connect line came for d: the message (unless a script follows), the
// alert, the line in the terminal window. Returns the speed.
int connected(DialRun &run, dialent *d)
{
    bogus_dcd = 1;
    if (d->script[0] == 0) {
        wlocate(run.w, 1, 6);
        wputs(run.w, "Connected. Press any key to continue");
        wflush();
        if (P_SOUND[0] == 'Y')
            connect_alert();
        else if (key_within(0))
            read_key();
        if (key_within(0))
            read_key();
    }
    end_dial(run.speed);
    if (us) {
        wputs(us, "\r\n");
        wputs(us, run.line.text);
        wputs(us, "\r\n");
        wflush();
    }
    d->flags &= (unsigned char)~DE_TAG;
    return run.speed;
}

} // namespace

int dial(dialent *d)
{
    if (d == nullptr)
        return -1;
    dwin = wopen(18, 9, 62, 15, BORDER_SINGLE, dialog_attr, menu_fg, menu_bg, 0, 0, 1);
    if (dwin == nullptr)
        return -1;
    DialRun run{};
    run.w = dwin;
    // Text too long for a row (a long failure string in the reason) is cut
    // at the border rather than wrapped, which would scroll the rows away.
    run.w->wrap = 0;
    wtitle(run.w, TITLE_CENTER, "Autodial");
    wcursor(run.w, 0);
    wputs(run.w, "\n");
    wprintf(run.w, " Dialing : %s\n", d->name);
    wprintf(run.w, "      At : %s\n", d->number);
    wredraw(run.w, 1);
    keyboard(KBD_WAITING, 0);

    run.limit = parnum(P_MRETRIES);
    if (run.limit < 1)
        run.limit = 1;
    run.delay = parnum(P_MRDELAY);
    if (run.delay < 0)
        run.delay = 0;
    strlcopy(run.reason, "Max retries");

    dialent *cur = d;
    for (int attempt = 1; attempt <= run.limit && portfd >= 0; attempt++) {
        if (attempt > 1 && (cur->flags & DE_TAG)) {
            cur = next_tagged(cur);
            show_entry(run.w, cur);
        }
        Waited how = attempt_dial(run, cur, attempt);
        if (how == Waited::stop)
            return end_dial(-1);
        if (how == Waited::connected)
            return connected(run, cur);
        if (how == Waited::line_gone)
            break;
    }
    retry_wait(run.reason, -1);
    return end_dial(-1);
}
