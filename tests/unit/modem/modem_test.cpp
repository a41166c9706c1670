// Modem strings as the modem sees them: the bytes that arrive, one write per
// byte, where the pauses fall, and the DTR drop (speed 0 seen from the far
// end of a pty standing in for the serial line).
#include "config/params.h"
#include "core/status.h"
#include "dial/modem.h"
#include "serial/port.h"
#include "support/pty.h"
#include "support/vterm_screen.h"
#include "window/dialogs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double ms_between(Clock::time_point a, Clock::time_point b)
{
    return std::chrono::duration<double, std::milli>(b - a).count();
}

// The far end of the line, watched from a thread while the code under test
// blocks in its pauses. Records every arrival with its time, and DTR drops.
class Watcher {
public:
    // packets: the port is a packet socket, so each write arrives on its own.
    Watcher(int far_end, bool packets, int tty_master = -1)
        : fd_(far_end), packets_(packets), master_(tty_master)
    {
        t0_ = Clock::now();
        th_ = std::thread([this] { loop(); });
    }
    ~Watcher() { stop(); }

    void stop()
    {
        if (th_.joinable()) {
            end_ = Clock::now();
            // Let bytes already written arrive.
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            done_ = true;
            th_.join();
        }
    }

    struct Event {
        Clock::time_point t;
        std::string bytes;  // empty for a DTR event
        bool dtr_down = false, dtr_up = false;
    };
    std::vector<Event> events;

    std::string bytes() const
    {
        std::string s;
        for (auto &e : events)
            s += e.bytes;
        return s;
    }
    // Every write was of one byte.
    bool one_byte_writes() const
    {
        for (auto &e : events)
            if (!e.dtr_down && !e.dtr_up && e.bytes.size() != 1)
                return false;
        return true;
    }
    // The bytes with a "|" for every pause of pause_ms between them (a gap
    // of about n pauses gives n bars; the start and the end count too).
    std::string timeline(int pause_ms) const
    {
        std::string s;
        Clock::time_point last = t0_;
        auto bars = [&](Clock::time_point t) {
            long n = std::lround(ms_between(last, t) / pause_ms);
            s.append((size_t)std::max(0L, n), '|');
            last = t;
        };
        for (auto &e : events) {
            bars(e.t);
            if (e.dtr_down)
                s += "[DTR drop]";
            else if (e.dtr_up)
                s += "[DTR up]";
            else
                s += e.bytes;
        }
        bars(end_);
        return s;
    }
    bool saw_dtr_drop() const
    {
        for (auto &e : events)
            if (e.dtr_down)
                return true;
        return false;
    }

private:
    void loop()
    {
        bool down = false;
        while (!done_) {
            if (master_ >= 0) {
                termios t{};
                if (tcgetattr(master_, &t) == 0) {
                    bool now_down = cfgetospeed(&t) == B0;
                    if (now_down != down)
                        events.push_back({Clock::now(), "", now_down, !now_down});
                    down = now_down;
                }
            }
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 2) == 1 && (p.revents & POLLIN)) {
                char b[256];
                ssize_t n = packets_ ? recv(fd_, b, sizeof b, 0) : read(fd_, b, sizeof b);
                if (n > 0)
                    events.push_back({Clock::now(), std::string(b, (size_t)n)});
            }
        }
    }

    int fd_;
    bool packets_;
    int master_;
    Clock::time_point t0_, end_;
    std::atomic<bool> done_{false};
    std::thread th_;
};

class ModemStrings : public ::testing::Test {
protected:
    int sv[2] = {-1, -1};
    void SetUp() override
    {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, sv), 0);
        portfd = (short)sv[0];
        modem_pause_ms = 150;
    }
    void TearDown() override
    {
        modem_pause_ms = 1000;
        portfd = -1;
        close(sv[0]);
        close(sv[1]);
    }
};

TEST_F(ModemStrings, EscapesAndPausesInBothModes)
{
    struct Case {
        const char *text;
        int mode;
        std::string line;  // bytes as they arrive, "|" for each one-second pause
    };
    const Case cases[] = {
        {"AT^M", 0, "AT\r"},
        {"~AT~", 0, "|AT|"},
        {"^^^", 0, "^^"},  // a pair, then a lone trailing caret
        {"^~", 0, "\x1e"},
        {"^[^@^?^m^a", 0, std::string("\x1b\0\x1f\r\x01", 5)},
        {"x^", 0, "x^"},
        {"", 0, ""},
        {"~AT", 1, "~AT"},
        {"A^~B", 1, "A|B"},
        {"^^~^M", 1, "^~\r"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << '"' << c.text << "\" mode " << c.mode);
        Watcher w(sv[1], true);
        mputs(c.text, c.mode);
        w.stop();
        EXPECT_EQ(w.timeline(modem_pause_ms), c.line);
        EXPECT_TRUE(w.one_byte_writes());
    }
}

TEST_F(ModemStrings, TildeIsOneSecond)
{
    modem_pause_ms = 1000;
    Watcher w(sv[1], true);
    auto t0 = Clock::now();
    mputs("~A", 0);
    w.stop();
    ASSERT_EQ(w.bytes(), "A");
    double gap = ms_between(t0, w.events[0].t);
    EXPECT_GE(gap, 950);
    EXPECT_LT(gap, 2000);
}

// The line as the modem sees it: a pty whose master is the modem's end.
class ModemLine : public ::testing::Test {
protected:
    tst::Pty line = tst::open_pty(24, 80, true);
    void SetUp() override
    {
        params_reset();
        werror_wait_ms = 0;
        termios t{};
        ASSERT_EQ(tcgetattr(line.slave, &t), 0);
        cfsetspeed(&t, B19200);
        ASSERT_EQ(tcsetattr(line.slave, TCSANOW, &t), 0);
        portfd = (short)line.slave;
        modem_pause_ms = 150;
    }
    void TearDown() override
    {
        modem_pause_ms = 1000;
        portfd = -1;
        params_reset();
    }
    speed_t speed_now()
    {
        termios t{};
        tcgetattr(line.master, &t);
        return cfgetospeed(&t);
    }
};

TEST_F(ModemLine, InitDropsDtrThenSendsTheInitString)
{
    // The message window is seen on the user's screen and gone afterwards.
    tst::ScreenRig rig("vt100", 24, 80);
    ASSERT_TRUE(rig.ok()) << rig.err();

    std::snprintf(P_MINIT, PARM_LEN, "~AT Z^M");
    Watcher w(line.master, false, line.master);
    modeminit();
    w.stop();
    EXPECT_EQ(w.timeline(modem_pause_ms).substr(0, 10), "[DTR drop]");
    // DTR is back up before the modem is spoken to.
    std::string t = w.timeline(modem_pause_ms);
    auto up = t.find("[DTR up]");
    ASSERT_NE(up, std::string::npos) << t;
    EXPECT_EQ(t.substr(up + 8), "|AT Z\r");
    EXPECT_EQ(speed_now(), B19200);

    EXPECT_NE(rig.all_bytes().find("Initializing Modem"), std::string::npos);
    EXPECT_FALSE(rig.vt().contains("Initializing Modem"));
}

TEST_F(ModemLine, EmptyStringsDoNothing)
{
    tst::ScreenRig rig("vt100", 24, 80);
    ASSERT_TRUE(rig.ok()) << rig.err();
    rig.take_bytes();
    P_MINIT[0] = 0;
    P_MRESET[0] = 0;
    Watcher w(line.master, false, line.master);
    auto t0 = Clock::now();
    modeminit();
    modemreset();
    double took = ms_between(t0, Clock::now());
    w.stop();
    EXPECT_TRUE(w.events.empty()) << w.timeline(modem_pause_ms);
    EXPECT_LT(took, 500) << "a DTR drop takes a second";
    EXPECT_EQ(rig.take_bytes(), "");
}

TEST_F(ModemLine, ResetSendsTheResetString)
{
    Watcher w(line.master, false, line.master);
    modemreset();  // default "^M~ATZ^M~"
    w.stop();
    EXPECT_EQ(w.timeline(modem_pause_ms), "\r|ATZ\r|");
}

TEST_F(ModemLine, HangupByDtrOrByTheHangupString)
{
    tst::ScreenRig rig("vt100", 24, 80);
    ASSERT_TRUE(rig.ok()) << rig.err();

    bogus_dcd = 1;
    {
        Watcher w(line.master, false, line.master);
        hangup();  // mdropdtr "Yes"
        w.stop();
        std::string t = w.timeline(modem_pause_ms);
        EXPECT_EQ(t.substr(0, 10), "[DTR drop]") << t;
        EXPECT_NE(t.find("[DTR up]"), std::string::npos) << t;
        EXPECT_EQ(w.bytes(), "");
    }
    EXPECT_EQ(bogus_dcd, 0);
    EXPECT_EQ(speed_now(), B19200);
    EXPECT_NE(rig.all_bytes().find("Hanging up"), std::string::npos);
    EXPECT_FALSE(rig.vt().contains("Hanging up"));

    // Without DTR: guard time, escape to command mode, guard time, ATH, and
    // one more second for the modem to drop the call.
    bogus_dcd = 1;
    std::snprintf(P_MDROPDTR, PARM_LEN, "No ");
    {
        Watcher w(line.master, false, line.master);
        hangup();
        w.stop();
        EXPECT_EQ(w.timeline(modem_pause_ms), "||+++||ATH\r|");
        EXPECT_FALSE(w.saw_dtr_drop());
    }
    EXPECT_EQ(bogus_dcd, 0);

    // An empty hang-up string still waits its second.
    P_MHANGUP[0] = 0;
    {
        Watcher w(line.master, false, line.master);
        hangup();
        w.stop();
        EXPECT_EQ(w.timeline(modem_pause_ms), "|");
    }
}

} // namespace
