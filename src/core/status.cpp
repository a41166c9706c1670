// The terminal window, the one-row status line and the online timer.
#include "core/status.h"

#include <cstdio>
#include <cstdlib>
#include <initializer_list>

#include "config/params.h"
#include "core/commands.h"
#include "core/options.h"
#include "serial/port.h"
#include "core/signals.h"
#include "core/term.h"
#include "serial/sysdep1.h"
#include "emul/vt.h"
#include "window/screen.h"
#include "window/window.h"

long online = -1;

static time_t real_clock() { return time(nullptr); }
time_t (*status_clock)() = real_clock;

static time_t start_time;       // when the carrier came up
static time_t t1;               // time of the last check
// Value of online last shown. It starts at a value online never takes, so
// the first updtime draws the field whatever the state: with -d the line
// may already be online (0) before terminal mode first looks.
static long old_online = -2;

// Status line columns of the fields.
enum { COL_MODE = 20, COL_CURS = 33, COL_VERSION = 39, COL_EMUL = 59, COL_TIME = 66 };

static const char version_text[] = "1.71 1995";

// The one create of the status window: on the terminal's own status line
// (-z) or on the screen's last row, when the status line is enabled and
// there is room for it. Returns the last row left to the terminal window.
static int status_open()
{
    if (P_STATUSLINE[0] != 'e' || !(use_status || LINES > 24))
        return LINES - 1;
    int row = use_status ? LINES : LINES - 1;
    st = wopen(0, row, COLS - 1, row, BORDER_NONE, st_attr, sfcolor, sbcolor, 1, 0, 1);
    if (!st)
        return LINES - 1;
    // The line is 79 columns wide; on a narrower screen it is cut at the
    // last column rather than wrapped, which would scroll the one-row window
    // and leave only the tail of the line.
    st->wrap = 0;
    wredraw(st, 1);
    return use_status ? LINES - 1 : LINES - 2;
}

void ret_csr()
{
    if (!us)
        return;
    wlocate(us, us->cur_x, us->cur_y);
    wflush();
}

void mode_status()
{
    if (!st)
        return;
    wlocate(st, COL_MODE, 0);
    // The speed the line runs at, which a driver may have made different
    // from the one asked for.
    long spd = portfd >= 0 ? m_getspeed(portfd) : -1;
    int stop = start_opts.stopbits == 2 ? 2 : 1;
    if (spd > 0)
        wprintf(st, "%6ld %s%s%d", spd, P_BITS, P_PARITY, stop);
    else
        wprintf(st, "%6.7s %s%s%d", P_BAUDRATE, P_BITS, P_PARITY, stop);
    ret_csr();
}

void time_status()
{
    if (!st)
        return;
    const bool carrier_line = P_HASDCD[0] == 'Y';
    old_online = online;
    wlocate(st, COL_TIME, 0);
    if (online < 0)
        wputs(st, carrier_line ? " Offline     " : " OFFLINE     ");
    else
        wprintf(st, " %s %02ld:%02ld", carrier_line ? "Online" : "ONLINE",
                online / 3600, (online / 60) % 60);
    ret_csr();
}

void curs_status()
{
    if (!st)
        return;
    wlocate(st, COL_CURS, 0);
    wputs(st, cursormode == 1 ? "NOR" : "APP");
    ret_csr();
}

void scriptname(const char *s)
{
    if (!st)
        return;
    wlocate(st, COL_VERSION, 0);
    if (s == nullptr || s[0] == 0)
        wprintf(st, "Velotra %-9.9s", version_text);
    else
        wprintf(st, "script %-10.10s", s);
    ret_csr();
}

static const char *line_note;

// The version field; a session with commands shows its own field there.
static void version_field()
{
    char f[32];
    wlocate(st, COL_VERSION, 0);
    if (session_field(f, sizeof f))
        wprintf(st, "%-17.17s", f);
    else
        wprintf(st, "Velotra %-9.9s", version_text);
}

void line_status(const char *note)
{
    line_note = note;
    if (!st)
        return;
    if (note) {
        wlocate(st, COL_VERSION, 0);
        wprintf(st, "%-17.17s", note);
    } else {
        version_field();
    }
    ret_csr();
}

void session_status()
{
    if (!st || line_note)
        return;
    version_field();
    ret_csr();
}

// The frame's vertical lines are the program's own line drawing: they go
// as the terminal's line-drawing character (or the driver's substitute),
// never as a character of the host's text, which a UTF-8 session or the C
// locale would show as something else.
static void separators()
{
    int attr = st->attr;
    st->attr = static_cast<signed char>(attr | scr_boxattr());
    for (int col : {19, 31, 37, 57, 65}) {
        wlocate(st, col, 0);
        wputc(st, scr_box[1][4]);
    }
    st->attr = static_cast<signed char>(attr);
}

void show_status()
{
    if (!st)
        return;
    st->direct = 0;
    wlocate(st, 0, 0);
    wprintf(st, " %7.7sZ for help                     Velotra %-9.9s           ",
            esc_key(), version_text);
    separators();
    mode_status();
    time_status();
    curs_status();
    if (line_note)
        line_status(line_note);
    else if (session_commands)
        version_field();
    wlocate(st, COL_EMUL, 0);
    if (terminal == VT102)
        wputs(st, "VT102");
    else if (terminal == ANSI)
        wputs(st, "ANSI");
    else if (terminal == VT220)
        wputs(st, "VT220");
    wredraw(st, 1);
    ret_csr();
}

void updtime()
{
    if (online == old_online)
        return;
    old_online = online;
    time_status();
    wflush();
}

// The carrier as last read, and in which second: the modem-control lines
// are asked at most once a second, however often the loop comes by (once
// per batch of a fast line). Another line is asked at once.
static bool dcd_seen;
static int dcd_fd = -1;
static time_t dcd_read = -1;

static bool carrier_now()
{
    time_t now = status_clock();
    if (portfd != dcd_fd || now != dcd_read) {
        dcd_seen = m_getdcd(portfd) != 0;
        dcd_fd = portfd;
        dcd_read = now;
    }
    return dcd_seen;
}

void timer_update()
{
    bool carrier;
    if (P_HASDCD[0] == 'Y')
        carrier = carrier_now();
    else
        carrier = bogus_dcd != 0;

    if (carrier) {
        if (online < 0) {
            start_time = t1 = status_clock();
            online = 0;
            updtime();
        }
    } else {
        online = -1;
        updtime();
    }
    if (online >= 0) {
        t1 = status_clock();
        if (t1 > start_time + online + 59) {
            online = static_cast<long>(t1 - start_time);
            updtime();
        }
    }
}

// keep: the cursor and attribute to give the new terminal window, when the
// caller closed the old one already; otherwise they come from us.
static void make_windows(int type, int do_init, const int *keep)
{
    int x = 0, y = 0, attr = 0;
    bool had_us = false;
    if (keep) {
        x = keep[0];
        y = keep[1];
        attr = keep[2];
        had_us = true;
    }

    status_close(1);
    if (us) {
        x = us->cur_x;
        y = us->cur_y;
        attr = us->attr;
        had_us = true;
        wclose(us, 0);
        us = nullptr;
    }

    int last = status_open();

    num_hist_lines = atoi(P_HISTLINES);
    if (num_hist_lines < 0)
        num_hist_lines = 0;
    if (num_hist_lines > 5000)
        num_hist_lines = 5000;

    us = wopen(0, 0, COLS - 1, last, BORDER_NONE, 0, term_fgcolor(), term_bgcolor(), 1, num_hist_lines, 0);
    if (!us)
        leave("Not enough memory for the terminal window.\n");
    if (had_us) {
        wlocate(us, x, y);
        us->attr = static_cast<signed char>(attr);
    }
    us->autocr = 0;
    terminal = type;

    if (do_init) {
        vt_install(do_output, kb_handler, us);
        vt_init(type, term_fgcolor(), term_bgcolor(), type == VT102 ? 0 : 1);
    } else {
        vt_pinit(us, -1, -1);
    }
    if (st)
        show_status();
}

void status_close(int redraw)
{
    if (!st)
        return;
    wclose(st, redraw);
    tempst = 0;
    st = nullptr;
}

void status_reopen()
{
    if (!st)
        return;
    int temp = tempst;
    status_close(0);
    status_open();
    tempst = temp;
    if (st)
        show_status();
}

void status_hooks_install()
{
    core_hooks.init_emul = init_emul;
    core_hooks.show_status = show_status;
    core_hooks.mode_status = mode_status;
    core_hooks.scriptname = scriptname;
    core_hooks.timer_update = timer_update;
    core_hooks.status_close = status_close;
    core_hooks.status_reopen = status_reopen;
    core_hooks.show_line = show_line_input;
}

void init_emul(int type, int do_init)
{
    make_windows(type, do_init, nullptr);
}

void reinit_emul(int type, int x, int y, int attr)
{
    const int keep[3] = {x, y, attr};
    make_windows(type, 0, keep);
}
