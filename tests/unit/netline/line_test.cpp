// A network line in this process, through the program's own line operations
// (open_term, check_io, m_write, m_setdtr, ...): against the recording
// com-port server for the exact commands, and against ser2net for payload.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "config/params.h"
#include "base/options.h"
#include "base/util.h"
#include "serial/inputwait.h"
#include "serial/netline.h"
#include "serial/port.h"
#include "serial/portwrite.h"
#include "base/privs.h"
#include "serial/sysdep1.h"
#include "support/pty.h"
#include "support/rfc2217_server.h"
#include "support/ser2net.h"
#include "window/dialogs.h"

#include "bytes.h"

namespace {

using netbytes::b;
using netbytes::all_bytes;

using namespace std::chrono_literals;

// Runs the program's line operations in this process against a server on the local machine. The
// open helper puts a URL in P_PORT and calls open_term, which leaves the descriptor in portfd;
// pump then reads through check_io, collecting data in payload and noting a lost line in dead.
// What the server received is checked on its side, mostly with srv.wait. Parameters, start_opts
// and portfd are shared by the whole process, so SetUp and TearDown put them in a known state
// around each test.
class NetLineOps : public ::testing::Test {
protected:
    std::string payload;   // what check_io delivered
    int dead = 0;

    void SetUp() override
    {
        // Has to come before the copies below, or it would reset the settings they make.
        params_reset();
        strlcopy(P_BAUDRATE, "9600");
        strlcopy(P_BITS, "8");
        strlcopy(P_PARITY, "N");
        strlcopy(P_RTSCTS, "No");
        strlcopy(P_XONXOFF, "No");
        start_opts.stopbits = 1;
        real_uid = getuid();
        real_gid = getgid();
        eff_uid = geteuid();
        eff_gid = getegid();
        werror_wait_ms = 0;
    }
    void TearDown() override
    {
        // TearDown also runs after a failed ASSERT, so a test that stops halfway still gives up
        // its line.
        port_close();
        start_opts.stopbits = 0;
        params_reset();
    }

    void open(const std::string &url)
    {
        strlcopy(P_PORT, url.c_str());
        ASSERT_EQ(open_term(1), 0);
        ASSERT_GE(portfd, 0);
    }

    // Reads the line through check_io until pred holds or 8 s pass.
    bool pump(const std::function<bool()> &pred)
    {
        auto end = std::chrono::steady_clock::now() + 8s;
        // The condition is tested before reading, so one that already holds returns without
        // touching the line. After a timeout or a dead line it is tested one last time, and that
        // result is returned.
        while (!pred()) {
            if (std::chrono::steady_clock::now() > end || dead)
                return pred();
            char buf[128];
            int count = 0;
            int r = check_io(portfd, -1, 20, buf, &count);
            if (r & IO_PORT_DEAD)
                dead = 1;
            else if (count > 0)
                payload.append(buf, static_cast<size_t>(count));
        }
        return true;
    }
};

TEST_F(NetLineOps, ModemLinesBreakFlushAndSpeedAsComPortCommands)
{
    tst::ComPortServer srv;
    open("rfc2217://127.0.0.1:" + std::to_string(srv.port()));
    // The settings of the open, once the server agreed to com-port control.
    ASSERT_TRUE(pump([&] { return srv.subnegs().size() >= 5 && m_getspeed(portfd) == 9600; }));
    // 9600 is 0x2580, sent as four bytes with the highest first. The recorded strings start at
    // option 44, without the 255 250 and 255 240 around them.
    EXPECT_EQ(srv.subnegs()[0], b({44, 1, 0, 0, 0x25, 0x80}));
    // Marks where the commands of the open end, so that the comparison below sees just those
    // caused by the calls that follow.
    size_t n0 = srv.subnegs().size();
    EXPECT_EQ(m_modemlines(portfd), -1) << "nothing known yet";

    m_setdtr(portfd, false);
    m_setrtsline(portfd, true);
    m_sendbreak(portfd);
    m_flush(portfd);
    ASSERT_TRUE(srv.wait([&] { return srv.subnegs().size() >= n0 + 5; }));
    std::vector<std::string> got = srv.subnegs();
    got.erase(got.begin(), got.begin() + static_cast<long>(n0));
    // Four calls give five commands, because a break is one command to start it (5) and one to end
    // it (6). Before it come DTR off (9) and RTS on (11), after it the purge of both buffers (12,
    // 3).
    std::vector<std::string> want = {b({44, 5, 9}), b({44, 5, 11}), b({44, 5, 5}), b({44, 5, 6}),
                                     b({44, 12, 3})};
    EXPECT_EQ(got, want);

    // The server's modem state is the line's, beside what we set.
    srv.send_raw(b({255, 250, 44, 107, 0xb0, 255, 240}) + "z");
    // The z follows the notification on the wire, so once it is delivered the modem state has been
    // taken in as well.
    ASSERT_TRUE(pump([&] { return payload == "z"; })) << payload;
    int lines = m_modemlines(portfd);
    // 0xb0 is carrier (0x80), DSR (0x20) and CTS (0x10), with ring (0x40) clear. RTS is present
    // and DTR absent because of our own calls above.
    EXPECT_EQ(lines & (TIOCM_CAR | TIOCM_DSR | TIOCM_CTS | TIOCM_RNG | TIOCM_DTR | TIOCM_RTS),
              TIOCM_CAR | TIOCM_DSR | TIOCM_CTS | TIOCM_RTS);
    EXPECT_EQ(m_getdcd(portfd), 1);
}

TEST_F(NetLineOps, TelnetAndTcpLinesHaveNoModemLines)
{
    for (const char *scheme : {"telnet", "tcp"}) {
        SCOPED_TRACE(scheme);
        tst::ComPortServer srv;
        open(std::string(scheme) + "://127.0.0.1:" + std::to_string(srv.port()));
        m_setdtr(portfd, false);
        m_sendbreak(portfd);
        // Written last on purpose: when x arrives, anything the two calls before it had sent would
        // have arrived too.
        m_write("x", 1);
        ASSERT_TRUE(srv.wait([&] { return srv.payload() == "x"; }));
        EXPECT_TRUE(srv.subnegs().empty());
        EXPECT_EQ(m_modemlines(portfd), -1);
        EXPECT_EQ(m_getspeed(portfd), -1);
        if (std::string(scheme) == "tcp") {
            EXPECT_EQ(srv.raw(), "x") << "raw bytes only";
        }
        // The loop opens a second line in the same test, and TearDown closes only the last one.
        port_close();
    }
}

TEST_F(NetLineOps, LostConnectionIsReopenedWithItsSettings)
{
    tst::ComPortServer srv;
    open("rfc2217://127.0.0.1:" + std::to_string(srv.port()));
    ASSERT_TRUE(pump([&] { return srv.subnegs().size() >= 5; }));
    srv.drop_client();
    ASSERT_TRUE(pump([&] { return dead != 0; }));
    port_release();
    EXPECT_EQ(portfd, -1);
    ASSERT_EQ(port_reopen(), 0);
    ASSERT_TRUE(srv.wait([&] { return srv.connections() == 2; }));
    // pump gives up at once while this is set, so it must be cleared before the new connection can
    // be read.
    dead = 0;
    // The server's record runs on across connections: five commands from the first open and five
    // more for the reopened line.
    ASSERT_TRUE(pump([&] { return srv.subnegs().size() >= 10; }));
    m_write("again", 5);
    EXPECT_TRUE(srv.wait([&] { return srv.payload().find("again") != std::string::npos; }));
}

TEST_F(NetLineOps, ALentLineCarriesPayloadOnly)
{
    tst::ComPortServer srv;
    open("rfc2217://127.0.0.1:" + std::to_string(srv.port()));
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    int lent = line_lend(portfd);
    ASSERT_GE(lent, 0);
    ASSERT_NE(lent, portfd);
    pid_t child = fork();
    if (child == 0) {
        // A program on the line: says something, then reports what it heard.
        const std::string say = "x\xffy";
        if (write(lent, say.data(), say.size()) != 3)
            _exit(1);
        // The child stops after three data bytes, which is exactly what the server's p, doubled
        // 255 and q should come to. It leaves through _exit, so the test framework's cleanup does
        // not run twice.
        std::string heard;
        char c;
        while (heard.size() < 3 && read(lent, &c, 1) == 1)
            heard += c;
        (void)!write(out[1], heard.data(), heard.size());
        _exit(0);
    }
    // With the parent's copy of the write end closed, the read below meets end of file, not an
    // endless wait, if the child reported nothing.
    close(out[1]);
    line_lend_run();
    ASSERT_TRUE(srv.wait([&] { return srv.payload().find("x\xffy") != std::string::npos; })) << srv.payload();
    // The child wrote a single 255; the doubling was added on the way to the server.
    EXPECT_NE(srv.raw().find("x\xff\xffy"), std::string::npos);
    srv.send_raw(b({'p', 255, 255, 255, 250, 44, 107, 0x80, 255, 240, 255, 253, 1, 'q'}));
    int st = 0;
    waitpid(child, &st, 0);
    // Ends the loan only after waitpid, since the child needs the line until it has heard its
    // three bytes.
    line_lend_end();
    char buf[16];
    ssize_t n = read(out[0], buf, sizeof buf);
    close(out[0]);
    EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "p\xffq");
    // The telnet talk was answered by us meanwhile.
    EXPECT_TRUE(srv.wait([&] { return srv.raw().find(b({255, 252, 1})) != std::string::npos; }));
}

TEST_F(NetLineOps, EveryByteValueBothWaysThroughSer2net)
{
    if (!tst::Ser2net::installed())
        GTEST_SKIP() << "ser2net is not installed";
    tst::Ser2net s;
    ASSERT_TRUE(s.start());
    open(s.url());
    std::string data = all_bytes() + all_bytes();
    ASSERT_TRUE(m_write(data.data(), data.size()));
    std::string got;
    tst::read_until(s.dev.master, got, 8000ms, [&](const std::string &g) { return g.size() >= data.size(); });
    EXPECT_TRUE(got == data) << got.size();

    s.dev.send(data);
    // Waits for the full 512 bytes; the exact comparison that follows then catches changed,
    // reordered or surplus ones.
    ASSERT_TRUE(pump([&] { return payload.size() >= data.size(); })) << payload.size();
    EXPECT_TRUE(payload == data);
}

} // namespace
