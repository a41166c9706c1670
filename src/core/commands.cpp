// Session commands: the table, the help window, the line controls, the
// toggles and the session's field on the status line.
#include "core/commands.h"

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <sys/ioctl.h>

#include "config/params.h"
#include "core/hexview.h"
#include "core/longopts.h"
#include "core/maps.h"
#include "core/scrollback.h"
#include "core/startup.h"
#include "core/status.h"
#include "core/term.h"
#include "base/util.h"
#include "exec/transfer.h"
#include "serial/inputwait.h"
#include "serial/linelog.h"
#include "serial/port.h"
#include "serial/sysdep1.h"
#include "window/overlay.h"
#include "window/window.h"

// Set by commands_start from the option or for a direct line. While it is 0, autostart_ready and
// session_field answer false and session_tick does nothing.
int session_commands = 0;
int local_echo = 0;
int pulse_ms = 100;

namespace {

using Clock = std::chrono::steady_clock;

bool autostart_off;
int dtr_up = -1;    // -1 until first needed: then read from the line, or taken as up
int rts_up = -1;

// The session field's transient texts.
const char *marker;
// An empty note counts as none; any other text is shown until note_until passes.
char note[24];
Clock::time_point note_until;
long skipped;
Clock::time_point skipped_until;
// session_tick compares the new field with this and redraws only on a difference.
char drawn[32];     // the field as last drawn
Clock::time_point next_look;

// Fills both states together from one reading, so testing dtr_up alone is enough. After that they
// follow what the toggles and pulses set; the line is not read again for them.
void know_lines()
{
    if (dtr_up >= 0)
        return;
    int bits = m_modemlines(portfd);
    // A negative result means the lines cannot be read; taking them as up makes the first toggle
    // lower the line.
    dtr_up = bits < 0 ? 1 : (bits & TIOCM_DTR) != 0;
    rts_up = bits < 0 ? 1 : (bits & TIOCM_RTS) != 0;
}

void refresh_field()
{
    // This draw does not record what it showed, so drawn is emptied and the next look redraws any
    // field that is not empty.
    drawn[0] = 0;
    session_status();
}

const char *on_off(int v) { return v ? "on" : "off"; }
const char *echo_state() { return on_off(local_echo); }
const char *hex_state() { return on_off(hex_view); }
const char *map_state() { return map_in ? map_names(map_in) : "none"; }
const char *log_state()
{
    int on = log_is_on();
    // A log never opened cannot be switched on, nor one whose writes failed.
    if (log_stopped())
        return "stopped";
    return log_active() ? on_off(on) : "no --log";
}
const char *dtr_state()
{
    know_lines();
    return on_off(dtr_up);
}
const char *rts_state()
{
    know_lines();
    return on_off(rts_up);
}

// Declared ahead because the table names cmd_help, while its body walks the table.
int cmd_help(int);
int cmd_scrollback(int) { return scrollback_view(); }
int cmd_break(int)
{
    cmd_send_break();
    return 0;
}
int cmd_dtr(int)
{
    cmd_toggle_line(true);
    return 0;
}
int cmd_rts(int)
{
    cmd_toggle_line(false);
    return 0;
}
int cmd_pulse_dtr(int)
{
    cmd_pulse_line(true);
    return 0;
}
int cmd_pulse_rts(int)
{
    cmd_pulse_line(false);
    return 0;
}
int cmd_echo(int)
{
    local_echo = !local_echo;
    session_note(local_echo ? "echo on" : "echo off");
    return 0;
}
int cmd_hex(int)
{
    hex_set(!hex_view);
    session_note(hex_view ? "hex on" : "hex off");
    return 0;
}
int cmd_map(int)
{
    map_in = map_in_next(map_in);
    char t[24];
    std::snprintf(t, sizeof t, "map %s", map_state());
    session_note(t);
    return 0;
}
int cmd_log(int)
{
    int r = log_toggle();
    // -2 has to be tested before the other negative results, or a stopped log would be reported as
    // never given.
    session_note(r == -2 ? "log stopped" : r < 0 ? "no --log given" : r ? "log on" : "log off");
    return 0;
}
// The result goes back through run_command, which acts on 'x' and CMD_AUTOSTART and turns the rest
// into 0.
int cmd_send(int) { return transfer_run('U'); }
int cmd_receive(int) { return transfer_run('D'); }
int cmd_leave(int) { return 'x'; }

// Each character of the first string is a key of its own, so "b[" gives scrollback two keys. The
// first matching row wins, so a character belongs in one row only. Row order is also the order of
// the help window and of commands_help.
constexpr Command command_table[] = {
    {"z", "help", "this window", cmd_help, nullptr},
    {"b[", "scrollback", "what scrolled off (q or Esc back)", cmd_scrollback, nullptr},
    {"k", "break", "send a BREAK", cmd_break, nullptr},
    {"d", "dtr", "DTR up or down", cmd_dtr, dtr_state},
    {"r", "rts", "RTS up or down", cmd_rts, rts_state},
    {"D", "dtr pulse", "DTR low for the pulse (reset)", cmd_pulse_dtr, nullptr},
    {"R", "rts pulse", "RTS low for the pulse (reset)", cmd_pulse_rts, nullptr},
    {"e", "echo", "local echo", cmd_echo, echo_state},
    {"h", "hex", "hex view of received bytes", cmd_hex, hex_state},
    {"m", "map", "input map: none, lfcrlf, crcrlf", cmd_map, map_state},
    {"l", "log", "session log on or off", cmd_log, log_state},
    {"s", "send", "send a file", cmd_send, nullptr},
    {"v", "receive", "receive a file", cmd_receive, nullptr},
    {"x", "leave", "end the session", cmd_leave, nullptr},
};

// The keys of a row as shown: "b [".
void key_text(const Command &c, char *buf, size_t n)
{
    size_t k = 0;
    // One pass may write a space and a key, and the NUL follows: k + 2 < n leaves room for all
    // three.
    for (const char *p = c.keys; *p && k + 2 < n; p++) {
        if (k)
            buf[k++] = ' ';
        buf[k++] = *p;
    }
    buf[k] = 0;
}

// 'B' becomes 'b' and finds scrollback, while 'D' finds the pulse and 'd' the toggle. Null means
// no such command.
const Command *find_command(int c)
{
    // Letters in either case, except D and R, which are commands of their own.
    if (c >= 'A' && c <= 'Z' && c != 'D' && c != 'R')
        c = std::tolower(c);
    // strchr also matches a string's closing NUL, so without c > 0 a zero would pick the first
    // row, help.
    for (const Command &cmd : command_table)
        if (c > 0 && c < 128 && std::strchr(cmd.keys, c))
            return &cmd;
    return nullptr;
}

// The help window: drawn over the terminal window while host output goes
// on arriving beneath it; any key closes it.
int cmd_help(int)
{
    if (!us)
        return 0;
    constexpr int W = 62;
    const int n = static_cast<int>(sizeof command_table / sizeof command_table[0]);
    // The 14 rows need 18 lines: the top border with the title, the commands, the ^A line, the
    // pulse line and the bottom border.
    const int h = n + 4;
    int l = (COLS - W) / 2, t = (LINES - h) / 2;
    if (l < 1)
        l = 1;
    if (t < 1)
        t = 1;
    int attr = ATTR_NORMAL;
    scolor color = us->color;
    ovl_begin(us);
    ovl_box(l, t, l + W - 1, t + h - 1, attr, color);
    char line[128];
    char key[16];
    std::snprintf(line, sizeof line, " Session commands, after %s", esc_key());
    ovl_text(l, t, line, W, attr, color);
    int y = t + 1;
    for (const Command &c : command_table) {
        key_text(c, key, sizeof key);
        // States are read once, when the window is drawn; they do not change while it stays open.
        std::snprintf(line, sizeof line, "  %-4s %-10s %-32s %s", key, c.name, c.help, c.state ? c.state() : "");
        ovl_text(l, y++, line, W, attr, color);
    }
    std::snprintf(line, sizeof line, "  %-4s %-10s %s", "^A", "", "the command key itself to the host");
    ovl_text(l, y++, line, W, attr, color);
    std::snprintf(line, sizeof line, " DTR/RTS pulse %d ms. Any key closes this window.", pulse_ms);
    ovl_text(l, y++, line, W, attr, color);
    wflush();

    int r;
    // A result of 0 just waits on. Every other result leaves the loop and passes ovl_end before
    // returning, so the overlay is closed on each way out.
    while ((r = term_pump(1000)) == 0) {
    }
    ovl_end(us);
    if (r == 1) {
        // The closing key is consumed here so that it does not stay waiting as input; end of input
        // ends the session.
        if (keyboard(KBD_READ, 0) == KBD_EOF)
            return 'x';
        return 0;
    }
    return r;
}

} // namespace

// Call it after the configuration is loaded: the history default depends on the changed bits the
// files leave. It sets no flag itself, so 5000 does not count as a user's change.
void commands_start(const StartOptions &opt)
{
    session_commands = opt.commands || direct_line();
    if (opt.pulse_ms > 0)
        pulse_ms = opt.pulse_ms;
    map_in = opt.map_in;
    map_out = opt.map_out;
    autostart_off = opt.no_autostart;
    // A board's boot log is worth keeping: a direct session keeps the most
    // history unless the configuration says otherwise.
    if (direct_line() && !(mpars[PI_HISTLINES].flags & (GLOBAL_CHANGED | USER_CHANGED)))
        strlcopy(P_HISTLINES, "5000");
}

// Returns 'x' to end the session and 0 to go on, whatever else the command returned.
int run_command(int c)
{
    // An autostart is no key: the transfer runs first and its result is then looked up like one.
    // An 'x' finds the leave row and ends the session, while 0 finds nothing.
    while (c == CMD_AUTOSTART) {
        char letter = P_ZAUTO[0];
        c = transfer_autostart(letter);
    }
    const Command *cmd = find_command(c);
    if (!cmd)
        return 0;
    int r = cmd->run(c);
    // A command can itself come back with an autostart, as help does when term_pump reports one;
    // it is run from here.
    if (r == CMD_AUTOSTART)
        return run_command(r);
    return r == 'x' ? 'x' : 0;
}

void commands_help(FILE *fp)
{
    char key[16];
    for (const Command &c : command_table) {
        key_text(c, key, sizeof key);
        std::fprintf(fp, "  %-4s %-11s: %s\n", key, c.name, c.help);
    }
}

bool autostart_ready()
{
    if (!session_commands || autostart_off)
        return false;
    // The same first letter of "zauto" that run_command hands to the transfer must have a download
    // entry.
    return protocol_download_entry(P_ZAUTO[0]) >= 0;
}

// The first text that applies wins: marker, note, skipped count, toggles, modem lines. False
// leaves the field to the caller; size must be at least 1.
bool session_field(char *buf, int size)
{
    if (!session_commands)
        return false;
    auto now = Clock::now();
    buf[0] = 0;
    if (marker) {
        strlcopy(buf, marker, static_cast<size_t>(size));
        return true;
    }
    // The answer to a key the user just pressed comes before the count of
    // lines skipped.
    if (note[0] && now < note_until) {
        strlcopy(buf, note, static_cast<size_t>(size));
        return true;
    }
    if (skipped && now < skipped_until) {
        std::snprintf(buf, static_cast<size_t>(size), "skipped %ld", skipped);
        return true;
    }
    // The toggles in force, then the modem lines where they can be read.
    auto add = [&](const char *w) {
        size_t len = std::strlen(buf);
        // Appends at the present end with a space between words, so hex and echo give "hex echo";
        // snprintf cuts what does not fit.
        std::snprintf(buf + len, static_cast<size_t>(size) - len, "%s%s", len ? " " : "", w);
    };
    if (hex_view)
        add("hex");
    if (local_echo)
        add("echo");
    if (map_in)
        add(map_names(map_in));
    if (log_is_on())
        add("log");
    if (buf[0])
        return true;
    // Nothing to tell: the version stands there as in any session.
    int bits = m_modemlines(portfd);
    if (bits < 0)
        return false;
    // Capitals mean a raised line: with only DTR and RTS up the field reads "DTR RTS cts dcd".
    std::snprintf(buf, static_cast<size_t>(size), "%s %s %s %s", bits & TIOCM_DTR ? "DTR" : "dtr",
                  bits & TIOCM_RTS ? "RTS" : "rts", bits & TIOCM_CTS ? "CTS" : "cts",
                  bits & TIOCM_CAR ? "DCD" : "dcd");
    return true;
}

void session_tick()
{
    if (!session_commands || !st)
        return;
    auto now = Clock::now();
    if (now < next_look)
        return;
    // Notes and markers are drawn at once by refresh_field; this pace governs how soon their
    // expiry, a new count or a changed modem line is noticed.
    next_look = now + std::chrono::milliseconds(marker || skipped ? 250 : 1000);
    char f[32];
    session_field(f, sizeof f);
    if (std::strcmp(f, drawn) != 0) {
        session_status();
        strlcopy(drawn, f);
    }
}

void session_note(const char *text)
{
    // A newer note replaces the older one and starts its own two seconds.
    strlcopy(note, text);
    note_until = Clock::now() + std::chrono::seconds(2);
    refresh_field();
}

void session_skipped(long lines)
{
    auto now = Clock::now();
    // Counts add up while the last one is still showing: 40 lines and then 25 a second later read
    // "skipped 65". After two quiet seconds the count starts afresh. Drawing is left to
    // session_tick.
    if (now >= skipped_until)
        skipped = 0;
    skipped += lines;
    skipped_until = now + std::chrono::seconds(2);
}

void session_marker(const char *text)
{
    // Only the pointer is kept, so the text must outlive its display; null takes the marker away.
    marker = text;
    refresh_field();
}

void cmd_send_break()
{
    m_sendbreak(portfd);
    session_note("BREAK sent");
}

void cmd_toggle_line(bool dtr)
{
    // Needed before the flip: the states start at -1, which is no line state to invert.
    know_lines();
    int &up = dtr ? dtr_up : rts_up;
    up = !up;
    if (dtr)
        m_setdtr(portfd, up);
    else
        m_setrtsline(portfd, up);
    char t[24];
    std::snprintf(t, sizeof t, "%s %s", dtr ? "DTR" : "RTS", up ? "on" : "off");
    session_note(t);
}

void cmd_pulse_line(bool dtr)
{
    // Both states must be known before one is set below. Otherwise a first DTR pulse would set
    // dtr_up alone, and know_lines would then never fill rts_up.
    know_lines();
    auto set = dtr ? m_setdtr : m_setrtsline;
    set(portfd, false);
    // The nanosecond part must stay below one second, hence the split: 1500 ms becomes 1 s and
    // 500000000 ns.
    timespec ts{pulse_ms / 1000, (pulse_ms % 1000) * 1000000L};
    // An interrupted sleep leaves the remaining time in ts, so a signal neither shortens the pulse
    // nor starts it over. The line ends up high even if it was low before.
    while (nanosleep(&ts, &ts) < 0 && errno == EINTR) {
    }
    set(portfd, true);
    (dtr ? dtr_up : rts_up) = 1;
    session_note(dtr ? "DTR pulsed" : "RTS pulsed");
}

// Tells the state as first read or last set by a command, not a fresh reading of the line.
int line_dtr_up()
{
    know_lines();
    return dtr_up;
}

int line_rts_up()
{
    know_lines();
    return rts_up;
}
