// Terminal mode: everything the line delivers goes through the emulator into
// the terminal window; every key goes to the host as the emulated terminal
// would send it, except the command key and the macros of F1 to F10.
#include "core/term.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "config/params.h"
#include "core/commands.h"
#include "core/hexview.h"
#include "core/longopts.h"
#include "core/maps.h"
#include "core/options.h"
#include "core/signals.h"
#include "core/status.h"
#include "base/util.h"
#include "dial/modem.h"
#include "emul/vt.h"
#include "keys/sysdep2.h"
#include "keys/wkeys.h"
#include "serial/inputwait.h"
#include "serial/linelog.h"
#include "serial/port.h"
#include "serial/portwrite.h"
#include "serial/sysdep1.h"
#include "window/dialogs.h"
#include "window/screen.h"
#include "window/window.h"

int cursormode = 1;

// The user's terminal is in terminal mode's transparent mode; a return from
// suspension must put it back (the screen driver takes window mode).
static volatile int transparent;

void term_resume_modes()
{
    if (transparent)
        setcbreak(2);
}

// The port stopped delivering (end of file or a hard error): it is no longer
// watched, so the loop blocks on the keyboard alone instead of spinning.
static int port_lost;

// Set while a typed key is being sent: its bytes take the output map and,
// with local echo, are shown as well.
static bool key_output;

static void show_host(const char *buf, int count);

static void write_line(const char *s, size_t n)
{
    if (P_PARITY[0] != 'M') {
        m_write(s, n);
        return;
    }
    // Mark parity travels as eight data bits with the top bit set; every byte
    // of the call goes out, in slices of the local buffer.
    char buf[256];
    while (n > 0) {
        size_t k = n < sizeof buf ? n : sizeof buf;
        for (size_t i = 0; i < k; i++)
            buf[i] = static_cast<char>(s[i] | 0x80);
        if (!m_write(buf, k))
            return;
        s += k;
        n -= k;
    }
}

void do_output(const char *s, int len)
{
    size_t n = len > 0 ? static_cast<size_t>(len) : strlen(s);
    if (!key_output || (!map_out && !local_echo)) {
        write_line(s, n);
        return;
    }
    // A key sends a few bytes at most; a long text goes in pieces.
    char mapped[2 * 256];
    while (n > 0) {
        size_t k = n < 256 ? n : 256;
        size_t m = map_apply(map_out, s, k, mapped);
        write_line(mapped, m);
        if (local_echo)
            show_host(mapped, static_cast<int>(m));
        s += k;
        n -= k;
    }
}

void kb_handler(int, int cursor)
{
    cursormode = cursor;
    curs_status();
}

const char *esc_key()
{
    static char buf[16];
    const char *k = P_ESCAPE_KEY;
    if (alt_override == 0 && k[0] == '^' && k[1] != '[' && k[1] != 0)
        snprintf(buf, sizeof buf, "CTRL-%c ", k[1]);
    else
        strlcopy(buf, "ALT-");
    return buf;
}

// Rebuilds screen and windows at the terminal's new size; the emulator keeps
// its state and the terminal window its cursor.
static void resize_windows()
{
    size_changed = 0;
    int x = us ? us->cur_x : 0, y = us ? us->cur_y : 0, attr = us ? us->attr : 0;
    wclose(us, 0);
    us = nullptr;
    status_close(0);
    wclose(stdwin, 0);
    if (win_init(term_fgcolor(), term_bgcolor(), 0) < 0)
        leave("Could not re-initialize window system.");
    reinit_emul(terminal, x, y, attr);
    // Giving the old screen back waited for the terminal; terminal mode's
    // own way of writing goes on.
    scr_nonblocking(1);
    // The screen driver came back in window mode, with the terminal's own
    // flow control: Ctrl-S and Ctrl-Q must go on reaching the host.
    term_resume_modes();
}

int line_reconnect = 1;

using Clock = std::chrono::steady_clock;
static Clock::time_point next_try;     // when to look for the lost line again
static Clock::time_point back_shown;   // when "line back" went up on the status line
static bool back_showing;

// The port read failed for good: tell the user once, stop watching the port.
// The command key still works, so the user can leave in order. Unless told
// otherwise, the descriptor goes (the lock stays) and the same path is tried
// again once a second.
static void port_gone(int count, int err)
{
    port_lost = 1;
    if (!line_reconnect) {
        werror("Lost the serial line %.60s: %.50s", P_PORT,
               count == 0 ? "end of file" : strerror(err));
        return;
    }
    port_release();
    // A call does not outlive its line.
    bogus_dcd = 0;
    timer_update();
    back_showing = false;
    if (st)
        line_status("line lost");
    else
        werror("Lost the serial line %.60s: %.50s", P_PORT,
               count == 0 ? "end of file" : strerror(err));
    next_try = Clock::now() + std::chrono::seconds(1);
}

// Milliseconds to wait for input while the line is lost: until the next
// look for it, so the loop wakes about once a second and not more.
static int lost_wait()
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(next_try - Clock::now()).count();
    return left < 0 ? 0 : left > 1000 ? 1000 : static_cast<int>(left);
}

// Looks for the lost line when it is time; once it opens again with the same
// settings, terminal mode goes on with it.
static void try_line_back()
{
    if (Clock::now() < next_try)
        return;
    if (port_reopen() < 0) {
        next_try = Clock::now() + std::chrono::seconds(1);
        return;
    }
    port_lost = 0;
    timer_update();
    mode_status();
    if (st) {
        line_status("line back");
        back_shown = Clock::now();
        back_showing = true;
    } else {
        werror("%.60s: line back", P_PORT);
    }
}

static bool is_command_key(int c)
{
    if (escape == 128 && c >= 129 && c <= 255)
        return true;
    if (escape != 27 && c == escape)
        return true;
    return c > K_META;
}

// The user's terminal went away: the keyboard reports end of input or a hard
// error, or the screen can no longer be written. Leave in order, as the
// command key and "x" would, so the line is hung up and the lock freed.
static volatile int term_lost;

static void screen_write_failed() { term_lost = 1; }

// Leaving terminal mode: the terminal is brought up to date and from now on
// written the way the rest of the program expects (waiting for it).
static int flush_outside = 1;   // dirflush outside terminal mode

static void end_terminal_output()
{
    dirflush = flush_outside;
    scr_nonblocking(0);
}

static int leave_terminal_mode()
{
    transparent = 0;
    end_terminal_output();
    return 'x';
}

static int terminal_went_away()
{
    terminal_gone = 1;
    leave_within(LEAVE_MS);
    return leave_terminal_mode();
}

void term_watch_screen() { scr_onfail = screen_write_failed; }

// Host bytes (or echoed ones) to the screen: through the input map and the
// emulator, or as hex. In slices, so that a terminal that cannot keep up is
// noticed between them (the screen driver then stops queueing output for it).
static void show_host(const char *buf, int count)
{
    constexpr int SLICE = 512;
    char mapped[2 * SLICE];
    for (int i = 0; i < count; i += SLICE) {
        int n = count - i < SLICE ? count - i : SLICE;
        if (hex_view)
            hex_out(buf + i, n);
        else if (map_in)
            vt_outs(mapped, static_cast<int>(map_apply(map_in, buf + i, static_cast<size_t>(n), mapped)));
        else
            vt_outs(buf + i, n);
        scr_checkpoint();
    }
}

// How a batch of host bytes ended.
enum class HostEnd { more, remote_exit, autostart };

// Where the remote-exit and ZMODEM start matches stand; a sequence may come
// split over batches.
static int exit_pos, zmodem_pos;

// Host bytes to the screen, the parity bit dropped where the line's parity
// is mark or space.
static void show_line_bytes(char *buf, int count)
{
    if (P_PARITY[0] == 'M' || P_PARITY[0] == 'S')
        for (int i = 0; i < count; i++)
            buf[i] = static_cast<char>(buf[i] & 0x7f);
    show_host(buf, count);
}

// Hands one batch of host bytes to the screen. It stops after the
// remote-exit sequence (when exit_on), or before the ZMODEM start sequence
// a receiving program is to answer (when a session command would start it).
static HostEnd host_bytes(char *buf, int count, bool exit_on)
{
    static const unsigned char seq[4] = {1, 2, 3, 4};
    // "**", CAN, "B00": the header a ZMODEM sender opens with.
    static const unsigned char zseq[6] = {'*', '*', 0x18, 'B', '0', '0'};
    const bool zmodem_on = autostart_ready();

    // The matches see the bytes as they came; the emulator gets them up to
    // the end of the remote-exit sequence, or up to the ZMODEM header.
    HostEnd end = HostEnd::more;
    if (exit_on || zmodem_on) {
        // Where no match is under way, nothing before the next byte that
        // starts one (SOH, '*') can matter: the scan skips to it. Where each
        // is next found (count: nowhere; -1: not looked for yet):
        int next_soh = exit_on ? -1 : count, next_star = zmodem_on ? -1 : count;
        auto find = [&](int from, char c) {
            const void *f = memchr(buf + from, c, static_cast<size_t>(count - from));
            return f ? static_cast<int>(static_cast<const char *>(f) - buf) : count;
        };
        for (int i = 0; i < count && end == HostEnd::more; i++) {
            if ((!exit_on || exit_pos == 0) && (!zmodem_on || zmodem_pos == 0)) {
                if (next_soh < i)
                    next_soh = find(i, static_cast<char>(seq[0]));
                if (next_star < i)
                    next_star = find(i, '*');
                i = next_soh < next_star ? next_soh : next_star;
                if (i == count)
                    break;
            }
            unsigned char b = static_cast<unsigned char>(buf[i]);
            if (exit_on) {
                exit_pos = (b == seq[exit_pos]) ? exit_pos + 1 : 0;
                if (exit_pos == 4) {
                    count = i + 1;
                    end = HostEnd::remote_exit;
                }
            }
            if (zmodem_on && end == HostEnd::more) {
                if (b == zseq[zmodem_pos])
                    zmodem_pos++;
                else
                    zmodem_pos = b != '*' ? 0 : zmodem_pos == 2 ? 2 : 1;
                if (zmodem_pos == 6) {
                    zmodem_pos = 0;
                    count = i + 1 - 6 > 0 ? i + 1 - 6 : 0;
                    end = HostEnd::autostart;
                }
            }
        }
    }
    show_line_bytes(buf, count);
    return end;
}

void show_line_input(const char *buf, int n)
{
    char part[512];
    for (int i = 0; i < n; i += static_cast<int>(sizeof part)) {
        int k = n - i < static_cast<int>(sizeof part) ? n - i : static_cast<int>(sizeof part);
        memcpy(part, buf + i, static_cast<size_t>(k));
        show_line_bytes(part, k);
    }
    wflush();
}

// Batches of host bytes drawn into the screen image but not yet written to
// the terminal.
static int unflushed;
static Clock::time_point first_unflushed;
static constexpr int MAX_UNFLUSHED = 32;
static constexpr auto MAX_DELAY = std::chrono::milliseconds(20);

// Frames skipped for a fast host: the history count when the frame began
// (-1 when it was drawn as it went), to count the lines that scrolled
// through it unseen.
static long frame_hist = -1;

static void flush_batches()
{
    if (frame_hist >= 0 && us) {
        long undrawn = us->hist_added - frame_hist - us->height;
        if (undrawn > 0)
            session_skipped(undrawn);
        frame_hist = -1;
    }
    if (unflushed) {
        unflushed = 0;
        wflush();
    }
}

// One read per wake-up takes what the line holds, up to this much, so the
// emulator, the carrier check and the flush run once per few KiB.
static constexpr int BATCH = 16384;

// A read of at least this much means the host sends faster than it is
// read: more was waiting than a small read would have taken.
static constexpr int FAST_READ = 127;

// A read this large means the line holds more as good as certainly: the
// next read goes ahead without first asking whether the line is ready, up
// to DIRECT_READS times before the wait looks at the keyboard again.
static constexpr int FULL_READ = 2048;
static constexpr int DIRECT_READS = 7;

// Reading at once is only for a line that cannot block, as the port is
// while terminal mode has it (a program it was lent to has given it back).
// Looked at once per descriptor and per entry into terminal mode.
static int nonblocking_fd = -1;

static bool never_blocks(int fd)
{
    static bool known = false;
    if (fd != nonblocking_fd) {
        int fl = fcntl(fd, F_GETFL);
        known = fl >= 0 && (fl & O_NONBLOCK);
        nonblocking_fd = fd;
    }
    return known;
}

// While the terminal has not taken all that was drawn, the loop waits for
// it to take more as well as for the line and the keyboard (check_io then
// only looks at what is ready).
static void wait_terminal(int tmout)
{
    pollfd p[3] = {{scr_outfd, POLLOUT, 0}, {0, POLLIN, 0}, {port_lost ? -1 : portfd, POLLIN, 0}};
    // Keys the decoder holds and line input given back are ready already.
    bool ready = io_pending || (!port_lost && port_unread_pending(portfd));
    if (poll(p, 3, ready ? 0 : tmout) > 0 && p[0].revents)
        wflush();
}

// The remote exit works where the line leads to a modem and zauto names a
// letter; a device's binary output must not end a direct session.
static bool remote_exit_on()
{
    return !direct_line() && P_ZAUTO[0] >= 'A' && P_ZAUTO[0] <= 'Z';
}

int term_pump(int tmout)
{
    static char buf[BATCH + 1];
    int count = 0;
    if (size_changed)
        resize_windows();
    int ready = check_io(port_lost ? -1 : portfd, 0, tmout, buf, &count, sizeof buf);
    int err = errno;
    log_report();
    timer_update();
    session_tick();
    if (port_lost && line_reconnect)
        try_line_back();
    if (ready & IO_PORT_DEAD) {
        port_gone(count, err);
    } else if ((ready & IO_PORT) && count > 0) {
        HostEnd e = host_bytes(buf, count, remote_exit_on());
        if (e == HostEnd::remote_exit)
            return 'x';
        if (e == HostEnd::autostart)
            return CMD_AUTOSTART;
    }
    wflush();
    return (ready & IO_KEYBOARD) ? 1 : 0;
}

int do_terminal()
{
    char buf[BATCH + 1];
    int count = 0;
    int direct_reads = 0;

    // Terminal mode flushes once per read from the port, not after every
    // operation; leaving it puts back what was in force.
    flush_outside = dirflush;
    exit_pos = 0;
    dirflush = 0;
    for (;;) {
        // Top of terminal mode, entered again after a control character was
        // typed after the command key.
        updtime();
        if (tempst)
            status_close(1);
        const bool zauto = remote_exit_on();
        nonblocking_fd = -1;
        setcbreak(2);
        transparent = 1;
        keyboard(KBD_CONTINUE, 0);
        // The line is never held back for the terminal.
        scr_nonblocking(1);

        for (;;) {
            if (size_changed)
                resize_windows();
            timer_update();
            session_tick();
            if (term_lost)
                return terminal_went_away();

            // While the host keeps sending, the screen is brought up to date
            // only before the loop would wait, or once a few batches (or a
            // few milliseconds) have piled up: one write of several batches
            // instead of one small write per batch.
            int tmout = unflushed ? 0 : port_lost && line_reconnect ? lost_wait() : 1000;
            if (scr_backlog()) {
                wait_terminal(tmout);
                tmout = 0;
            }
            int ready;
            if (count >= FULL_READ && direct_reads < DIRECT_READS && !port_lost && !io_pending &&
                never_blocks(portfd)) {
                direct_reads++;
                ready = read_port_now(portfd, buf, &count, sizeof buf);
                // Drained after all: as a wait that found nothing, the
                // batches go out now and the next turn waits.
                if (count < 0 && !(ready & IO_PORT_DEAD))
                    ready = 0;
            } else {
                direct_reads = 0;
                ready = check_io(port_lost ? -1 : portfd, 0, tmout, buf, &count, sizeof buf);
            }
            int err = errno;
            log_report();
            if (port_lost && line_reconnect)
                try_line_back();
            else if (back_showing && Clock::now() - back_shown >= std::chrono::seconds(2)) {
                back_showing = false;
                line_status(nullptr);
            }
            if (unflushed && ready == 0) {
                flush_batches();
                continue;
            }

            if (ready & IO_PORT_DEAD) {
                flush_batches();
                port_gone(count, err);
            } else if ((ready & IO_PORT) && count > 0) {
                if (count >= FAST_READ) {
                    // The host is sending faster than it is read: draw
                    // what the batches leave, not every step on the way.
                    scr_defer();
                    if (frame_hist < 0 && us)
                        frame_hist = us->hist_added;
                }
                HostEnd end = host_bytes(buf, count, zauto);
                if (end == HostEnd::remote_exit) {
                    flush_batches();
                    return leave_terminal_mode();
                }
                if (end == HostEnd::autostart) {
                    flush_batches();
                    keyboard(KBD_HOLD, 0);
                    transparent = 0;
                    setcbreak(1);
                    end_terminal_output();
                    return CMD_AUTOSTART;
                }
                if (unflushed++ == 0)
                    first_unflushed = Clock::now();
                if (unflushed >= MAX_UNFLUSHED || Clock::now() - first_unflushed >= MAX_DELAY)
                    flush_batches();
            }

            if (!(ready & IO_KEYBOARD))
                continue;
            flush_batches();

            int c = keyboard(KBD_READ, 0);
            if (c == KBD_EOF)
                return terminal_went_away();

            // Nothing takes keys while the line is lost; they are not kept
            // for a line that comes back.
            if (port_lost && line_reconnect && !is_command_key(c))
                continue;
            if (!is_command_key(c)) {
                if (c >= K_F1 && c <= K_F10 && P_MACENAB[0] == 'Y' && mmacs[c - K_F1].value[0]) {
                    mputs(mmacs[c - K_F1].value, 1);
                } else {
                    key_output = true;
                    vt_send(c);
                    key_output = false;
                }
                continue;
            }

            keyboard(KBD_HOLD, 0);
            transparent = 0;
            setcbreak(1);
            if (c == escape) {
                c = keyboard(KBD_READ, 0);
                if (c == KBD_EOF)
                    return terminal_went_away();
            }
            if (c > K_META)
                c -= K_META;
            if (c > 128)
                c -= 128;
            if (c > 32) {
                // Leaving: from here on a terminal that stopped reading has
                // its bounded time to take the screen, this last flush too.
                if (c == 'x' || c == 'X')
                    leave_within(LEAVE_MS);
                end_terminal_output();
                m_flush(0);
                return c;
            }
            // A control character, such as the command key typed twice,
            // goes to the host.
            if (!port_lost || !line_reconnect)
                vt_send(c);
            break;
        }
    }
}
