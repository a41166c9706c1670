// Waiting on the port and the keyboard, and keyboard control. The port is a
// pseudo-terminal (its far end plays the modem); the keyboard is a pipe.
#include "emul/vt.h"
#include "keys/wkeys.h"
#include "serial/inputwait.h"
#include "serial/sysdep1.h"
#include "support/pty.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

int kbd_fd_for_test = -1;

long ms_since(Clock::time_point t0)
{
    return (long)std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
}

bool readable(int fd, int ms = 2000)
{
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, ms) == 1;
}

// Reads and drops whatever fd holds now.
void discard(int fd)
{
    char b[512];
    while (readable(fd, 50) && read(fd, b, sizeof b) > 0) {
    }
}

struct Keyboard {
    int rd = -1, wr = -1;
    Keyboard()
    {
        int p[2];
        if (pipe(p) == 0) {
            rd = p[0];
            wr = p[1];
        }
    }
    ~Keyboard()
    {
        if (rd >= 0)
            close(rd);
        if (wr >= 0)
            close(wr);
    }
    void type(const std::string &s) { ASSERT_EQ(write(wr, s.data(), s.size()), (ssize_t)s.size()); }
};

class CheckIo : public ::testing::Test {
protected:
    tst::Pty line = tst::open_pty(24, 80, true);
    int port = line.slave;  // the program's side of the line
    Keyboard kbd;
    char buf[128];
    int count = 99;

    void SetUp() override { io_pending = 0; }
    void TearDown() override { io_pending = 0; }

    void modem_sends(const std::string &s)
    {
        line.send(s);
        ASSERT_TRUE(readable(port));
    }
    void key(const std::string &s)
    {
        kbd.type(s);
        ASSERT_TRUE(readable(kbd.rd));
    }
};

TEST_F(CheckIo, ReportsWhichSideIsReadyAndReadsThePort)
{
    struct Case {
        const char *what;
        std::string from_modem, typed;
        bool watch_port, watch_kbd;
        int result;
        std::string read;
    };
    const Case cases[] = {
        {"nothing: the time-out", "", "", true, true, 0, ""},
        {"port", "CONNECT\r\n", "", true, true, IO_PORT, "CONNECT\r\n"},
        {"keyboard", "", "k", true, true, IO_KEYBOARD, ""},
        {"both", "OK\r\n", "k", true, true, IO_PORT | IO_KEYBOARD, "OK\r\n"},
        {"keyboard-only wait, key", "RING", "k", false, true, IO_KEYBOARD, ""},
        {"keyboard-only wait, port data", "RING", "", false, true, 0, ""},
        {"port-only wait, key typed", "", "k", true, false, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.from_modem.empty())
            modem_sends(c.from_modem);
        if (!c.typed.empty())
            key(c.typed);
        std::memset(buf, 'Z', sizeof buf);
        count = 99;
        int r = check_io(c.watch_port ? port : -1, c.watch_kbd ? kbd.rd : -1, 200, buf, &count);
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(std::string(buf), c.read);
        EXPECT_EQ(count, (int)c.read.size());
        discard(port);
        discard(kbd.rd);
    }
}

TEST_F(CheckIo, PendingKeysAnswerAtOnceAndLeaveThePortUnread)
{
    // The keyboard is descriptor 0 here; nothing is typed on it: the bytes
    // the key decoder holds are what counts.
    int saved = dup(0);
    ASSERT_EQ(dup2(kbd.rd, 0), 0);
    modem_sends("NO CARRIER\r\n");
    io_pending = 1;
    auto t0 = Clock::now();
    int r = check_io(port, 0, 5000, buf, &count);
    long took = ms_since(t0);
    io_pending = 0;
    EXPECT_EQ(r, IO_KEYBOARD);
    EXPECT_LT(took, 2500) << "waited instead of answering at once";
    EXPECT_EQ(count, 0);
    EXPECT_STREQ(buf, "");

    // The port's bytes are still there for the next call.
    r = check_io(port, 0, 1000, buf, &count);
    dup2(saved, 0);
    close(saved);
    EXPECT_EQ(r, IO_PORT);
    EXPECT_STREQ(buf, "NO CARRIER\r\n");
}

TEST_F(CheckIo, LongInputArrivesAtMost127BytesPerCall)
{
    std::string sent;
    for (int i = 0; i < 300; i++)
        sent += (char)('!' + i % 90);
    line.send(sent);
    // Let the whole burst reach the port side before the first call.
    int queued = 0;
    for (int i = 0; i < 200 && queued < 300; i++) {
        ioctl(port, FIONREAD, &queued);
        usleep(10000);
    }
    ASSERT_EQ(queued, 300);
    std::string got;
    std::vector<int> counts;
    while (got.size() < sent.size() && counts.size() < 10) {
        std::memset(buf, 'Z', sizeof buf);
        ASSERT_EQ(check_io(port, -1, 1000, buf, &count), IO_PORT);
        ASSERT_GT(count, 0);
        EXPECT_LE(count, 127);
        EXPECT_EQ(buf[count], 0) << "not terminated after the bytes read";
        got.append(buf, (size_t)count);
        counts.push_back(count);
    }
    EXPECT_EQ(got, sent);
    EXPECT_EQ(counts.front(), 127);  // 300 bytes were waiting
}

TEST_F(CheckIo, TimeoutIsInMilliseconds)
{
    auto t0 = Clock::now();
    EXPECT_EQ(check_io(port, kbd.rd, 1500, buf, &count), 0);
    long took = ms_since(t0);
    EXPECT_GE(took, 1450);
    EXPECT_LT(took, 3000);
    EXPECT_EQ(count, 0);
}

// The far end went away (modem unplugged, line hung up): the port stays
// readable for ever, so the caller is told rather than left spinning.
TEST_F(CheckIo, DeadPortIsReportedApartFromData)
{
    modem_sends("bye");
    EXPECT_EQ(check_io(port, kbd.rd, 1000, buf, &count), IO_PORT);
    EXPECT_STREQ(buf, "bye");

    close(line.master);
    line.master = -1;
    for (int i = 0; i < 2; i++) {
        count = 99;
        int r = check_io(port, kbd.rd, 1000, buf, &count);
        EXPECT_EQ(r, IO_PORT | IO_PORT_DEAD);
        EXPECT_LE(count, 0);
        EXPECT_STREQ(buf, "");
    }
}

// A line that has just filled a read is read again without the wait: what
// it holds comes at once; a drained line gives nothing, without blocking
// and without counting as gone; given-back bytes still come first; a line
// that went away is told.
TEST_F(CheckIo, ReadingAtOnceTakesWhatTheLineHolds)
{
    int fl = fcntl(port, F_GETFL);
    ASSERT_EQ(fcntl(port, F_SETFL, fl | O_NONBLOCK), 0);  // as terminal mode keeps the port

    modem_sends("ready");
    EXPECT_EQ(read_port_now(port, buf, &count, sizeof buf), IO_PORT);
    EXPECT_STREQ(buf, "ready");
    EXPECT_EQ(count, 5);

    auto t0 = Clock::now();
    count = 99;
    EXPECT_EQ(read_port_now(port, buf, &count, sizeof buf), IO_PORT);
    EXPECT_LT(ms_since(t0), 500) << "blocked on a drained line";
    EXPECT_LE(count, 0);
    EXPECT_STREQ(buf, "");

    modem_sends("after");
    port_unread(port, "first ", 6, false);
    EXPECT_EQ(read_port_now(port, buf, &count, sizeof buf), IO_PORT);
    EXPECT_STREQ(buf, "first ");
    EXPECT_EQ(read_port_now(port, buf, &count, sizeof buf), IO_PORT);
    EXPECT_STREQ(buf, "after");

    close(line.master);
    line.master = -1;
    EXPECT_EQ(read_port_now(port, buf, &count, sizeof buf), IO_PORT | IO_PORT_DEAD);
    EXPECT_STREQ(buf, "");
}

// What the dialer read past the connect line is given back: the next call
// returns it first, at once, and the line's own bytes follow in order.
TEST_F(CheckIo, GivenBackBytesComeFirstWithoutWaiting)
{
    modem_sends("more");
    port_unread(port, "Welcome\r\n", 9, false);
    port_unread(port, "login: ", 7, false);
    auto t0 = Clock::now();
    // A small buffer takes them over two calls.
    EXPECT_EQ(check_io(port, kbd.rd, 5000, buf, &count, 10), IO_PORT);
    EXPECT_STREQ(buf, "Welcome\r\n");
    EXPECT_EQ(check_io(port, kbd.rd, 5000, buf, &count), IO_PORT);
    EXPECT_STREQ(buf, "login: ");
    EXPECT_EQ(count, 7);
    EXPECT_LT(ms_since(t0), 2500) << "waited with bytes in hand";
    EXPECT_EQ(check_io(port, kbd.rd, 1000, buf, &count), IO_PORT);
    EXPECT_STREQ(buf, "more");
    EXPECT_EQ(check_io(port, kbd.rd, 200, buf, &count), 0);
}

// The connect line's CR was the last byte read: its LF, first in the next
// read, is not shown as a line of its own. Only that one LF.
TEST_F(CheckIo, LfOwedToAConnectLineIsDroppedOnce)
{
    port_unread(port, "", 0, true);
    EXPECT_EQ(check_io(port, kbd.rd, 200, buf, &count), 0);
    modem_sends("\nlogin: ");
    EXPECT_EQ(check_io(port, kbd.rd, 1000, buf, &count), IO_PORT);
    EXPECT_STREQ(buf, "login: ");
    modem_sends("\n$ ");
    EXPECT_EQ(check_io(port, kbd.rd, 1000, buf, &count), IO_PORT);
    EXPECT_STREQ(buf, "\n$ ");

    // Anything else first is kept whole.
    port_unread(port, "", 0, true);
    modem_sends("Hi\n");
    EXPECT_EQ(check_io(port, kbd.rd, 1000, buf, &count), IO_PORT);
    EXPECT_STREQ(buf, "Hi\n");
}

// Flushing the line, hanging up or opening/closing a port discards what was
// given back, as it discards what the line held; a flush of another
// descriptor (the keyboard) does not.
TEST_F(CheckIo, FlushHangUpAndPortChangeDiscardGivenBackBytes)
{
    struct Case {
        const char *what;
        void (*act)(int port);
        bool kept;
    };
    const Case cases[] = {
        {"keyboard flushed", [](int) { m_flush(kbd_fd_for_test); }, true},
        {"port flushed", [](int p) { m_flush(p); }, false},
        {"port opened or closed", [](int) { m_forget_lines(); }, false},
        {"hung up", [](int p) { m_dtrtoggle(p); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        kbd_fd_for_test = kbd.rd;
        port_unread(port, "banner", 6, true);
        c.act(port);
        modem_sends("\nnext");
        EXPECT_EQ(check_io(port, kbd.rd, 1000, buf, &count), IO_PORT);
        EXPECT_STREQ(buf, c.kept ? "banner" : "\nnext");
        discard(port);
        port_unread_drop();
    }
}

std::string sent_to_host;
void capture(const char *text, int len) { sent_to_host.append(text, len ? (size_t)len : std::strlen(text)); }

// What the Backspace key sends to the host now.
std::string backspace_bytes()
{
    sent_to_host.clear();
    vt_send(8);
    return sent_to_host;
}

TEST(Keyboard, SetsCommandKeyAndBackspaceCodeOnly)
{
    vt_install(capture, nullptr, nullptr);
    vt_set(8, 0);
    escape = 1;
    for (int op : {KBD_HOLD, KBD_CONTINUE, KBD_WAITING, KBD_BEGIN, KBD_END, 0, 14, 99, -3, 4242}) {
        SCOPED_TRACE(op);
        EXPECT_EQ(keyboard(op, 27), 0);
        EXPECT_EQ(escape, 1);
        EXPECT_EQ(backspace_bytes(), "\b");
    }

    EXPECT_EQ(keyboard(KBD_COMMAND_KEY, 27), 0);
    EXPECT_EQ(escape, 27);
    EXPECT_EQ(backspace_bytes(), "\b");

    for (bool echo : {false, true}) {
        vt_set(8, echo);
        EXPECT_EQ(keyboard(KBD_ERASE_KEY, 127), 0);
        EXPECT_EQ(vt_state.local_echo, echo);
    }
    vt_set(-1, 0);
    EXPECT_EQ(backspace_bytes(), "\x7f");
    EXPECT_EQ(escape, 27);
    escape = 1;
    vt_set(8, 0);
}

// Keys come back as the decoder's codes; a keyboard that is gone gives
// KBD_EOF every time instead of blocking or inventing keys.
TEST(Keyboard, ReadsKeysAndReportsEndOfInput)
{
    setenv("TERM", "vt100", 1);  // its cursor-up key sends ESC O A
    Keyboard kbd;
    int saved = dup(0);
    ASSERT_EQ(dup2(kbd.rd, 0), 0);
    kbd.type("a\033OA");
    escape = 1;
    EXPECT_EQ(keyboard(KBD_READ, 0), 'a');
    EXPECT_EQ(keyboard(KBD_READ, 0), K_UP);
    close(kbd.wr);
    kbd.wr = -1;
    EXPECT_EQ(keyboard(KBD_READ, 0), KBD_EOF);
    EXPECT_EQ(keyboard(KBD_READ, 0), KBD_EOF);
    dup2(saved, 0);
    close(saved);
}

} // namespace
