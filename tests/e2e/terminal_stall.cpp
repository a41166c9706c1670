// A user's terminal that stops reading (a stalled ssh session, a terminal
// paused with its scroll lock) while the host goes on sending: the line is
// still read, keys still reach the host, the session goes on, and once the
// terminal reads again it shows exactly what the host drew. Only a hang-up
// ends the session, in order.
#include "terminal_harness.h"

using namespace e2e;

namespace {

constexpr char CTRL_A = '\001';

// Host output that keeps the emulator busy: coloured lines that scroll, a
// cursor jump and an erase now and then. Lines stay short of the last
// column (the emulation starts without wrap; the oracle wraps).
std::string host_text(int from, int lines)
{
    std::string s;
    char buf[160];
    for (int i = from; i < from + lines; i++) {
        snprintf(buf, sizeof buf, "\x1b[3%dm%06d\x1b[0m %.*s\r\n", i % 8, i, 10 + (i * 37) % 60,
                 "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
        s += buf;
        if (i % 97 == 0) {
            snprintf(buf, sizeof buf, "\x1b[%d;%dH\x1b[Kjump %d\x1b[24;1H", 1 + i % 23, 1 + i % 50, i);
            s += buf;
        }
    }
    return s;
}

// Writes bytes as the host without ever waiting on the line: returns how
// many the line took within the deadline (velotra reading it all along).
size_t host_takes(Velotra &v, const std::string &bytes, std::chrono::milliseconds deadline)
{
    size_t off = 0;
    auto end = Clock::now() + deadline;
    while (off < bytes.size() && Clock::now() < end) {
        ssize_t n = write(v.line.master, bytes.data() + off, std::min<size_t>(bytes.size() - off, 4096));
        if (n > 0) {
            off += static_cast<size_t>(n);
            continue;
        }
        v.quiet(5ms);
    }
    return off;
}

struct Stalled {
    std::unique_ptr<Velotra> v;
    std::string sent;  // everything the host sent
};

TEST(TerminalStall, ThirtySecondsWithoutReadingAreSurvived)
{
    // The terminal's descriptor blocking (the usual case) and non-blocking
    // (inherited so from a shell), side by side in one stall.
    Stalled runs[2];
    for (int nb = 0; nb < 2; nb++) {
        Config c;
        c.tty_nonblock = nb == 1;
        runs[nb].v = std::make_unique<Velotra>(c);
    }
    for (auto &r : runs) {
        ASSERT_TRUE(r.v->ready());
        fcntl(r.v->line.master, F_SETFL, fcntl(r.v->line.master, F_GETFL) | O_NONBLOCK);
        r.v->modem.clear();
        r.v->hold_tty = true;
        r.sent = "\x1b[H\x1b[2J";
        r.v->host(r.sent);
    }
    auto stall_start = Clock::now();

    // Far more than the terminal's pty holds: the line takes it all.
    for (auto &r : runs) {
        SCOPED_TRACE(&r - runs);
        std::string bulk = host_text(0, 12000);
        EXPECT_EQ(host_takes(*r.v, bulk, 20s), bulk.size()) << "the line was held back";
        r.sent += bulk;
        // Keys still go to the host.
        r.v->type("k");
        EXPECT_TRUE(r.v->wait_modem("k", 5000ms)) << "keys held back";
    }

    // The rest of the thirty seconds, a line now and then.
    int tick = 0;
    while (Clock::now() - stall_start < 30s) {
        for (auto &r : runs) {
            std::string t = host_text(20000 + tick, 1);
            r.v->host(t);
            r.sent += t;
            r.v->quiet(250ms);
        }
        tick++;
    }
    for (auto &r : runs) {
        SCOPED_TRACE(&r - runs);
        EXPECT_NE(r.v->state(), 'Z') << "velotra ended";
        ASSERT_NE(r.v->pid, -1);
        std::string last = "\x1b[5;10Hthe end of the stall";
        r.v->host(last);
        r.sent += last;
        r.v->hold_tty = false;
    }

    for (auto &r : runs) {
        SCOPED_TRACE(&r - runs);
        Velotra &v = *r.v;
        ASSERT_TRUE(v.wait_screen("the end of the stall", 20000ms)) << v.screen->text();
        v.quiet(500ms);
        // The terminal window shows what the host drew, as another terminal
        // shows the same bytes; the status line is untouched.
        Screen want(v.screen->rows - 1, v.screen->cols);
        want.feed(r.sent);
        for (int y = 0; y < want.rows; y++)
            EXPECT_EQ(v.screen->row(y), want.row(y)) << "row " << y;
        EXPECT_NE(v.screen->row(v.screen->rows - 1).find("Offline"), std::string::npos);
        VTermPos cur = v.screen->cursor();
        EXPECT_EQ(cur.row, 4);
        EXPECT_EQ(cur.col, 29);
    }

    // A hang-up while the terminal is behind still ends the session in
    // order: the modem reset, the lock removed, status 1.
    Velotra &v = *runs[1].v;
    v.hold_tty = true;
    EXPECT_EQ(host_takes(v, host_text(30000, 3000), 20s), host_text(30000, 3000).size());
    v.quiet(200ms);
    expect_orderly_exit_on_hangup(v);

    Velotra &u = *runs[0].v;
    u.type(std::string(1, CTRL_A) + "x");
    ASSERT_TRUE(u.wait_exit());
    EXPECT_EQ(u.status, 0);
}

} // namespace

namespace {

// A terminal that is never read again after a flood (a frozen ssh session):
// Ctrl-A x and SIGTERM each end an installed velotra within a few seconds,
// with the lock removed and the line's settings given back.
TEST(TerminalStall, EveryWayOutEndsBehindATerminalThatStoppedReading)
{
    if (!tst::is_root())
        GTEST_SKIP() << "needs root to make users and a set-group-id copy";
    for (bool by_signal : {false, true}) {
        SCOPED_TRACE(by_signal ? "SIGTERM" : "Ctrl-A x");
        Installed inst;
        Config c;
        c.args = {inst.name};
        inst.apply(c);
        Velotra v(c);
        ASSERT_TRUE(v.ready()) << v.screen->text() << v.err();
        fcntl(v.line.master, F_SETFL, fcntl(v.line.master, F_GETFL) | O_NONBLOCK);
        v.hold_tty = true;
        std::string bulk = host_text(0, 6000);
        EXPECT_EQ(host_takes(v, bulk, 20s), bulk.size());
        v.quiet(500ms);
        auto t0 = Clock::now();
        if (by_signal)
            kill(v.pid, SIGTERM);
        else
            v.type(std::string(1, CTRL_A) + "x");
        ASSERT_TRUE(v.wait_exit(5000ms)) << v.state();
        EXPECT_LT(Clock::now() - t0, 5s);
        EXPECT_EQ(v.status, by_signal ? 1 : 0) << v.err();
        EXPECT_FALSE(tst::file_exists(v.lockfile()));
        EXPECT_TRUE(same_modes(v.line_attrs(), v.line_before));
        // The terminal's own modes are given back as well, even unread.
        EXPECT_TRUE(same_modes(v.tty_now(), v.tty_before));
    }
}

} // namespace
