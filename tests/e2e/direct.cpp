// Direct sessions: velotra --device on a board, a router console or a USB
// adapter rather than a modem. A pty pair stands in for the device; the test
// reads its settings through the master.
#include "terminal_harness.h"

#include <grp.h>

#include <sys/file.h>
#include <sys/stat.h>

#include "support/linespeed2.h"
#include "support/users.h"

using namespace e2e;

namespace {

// Terminal mode runs with the status line up (a direct session has no
// carrier line, hence the capitals).
bool session_up(Velotra &v)
{
    return v.wait_screen("OFFLINE") && v.wait_terminal_mode();
}

// Whether another program could take a flock(2) on the device now, as
// serial programs do before they touch a port.
bool others_may_flock(const std::string &path)
{
    tst::RunOpts o;
    o.program = "/usr/bin/flock";
    o.args = {"--nonblock", path, "true"};
    return tst::run(o).status == 0;
}

// Settings a modem configuration leaves on a line: flow control, hang-up on
// close and two stop bits, at 9600.
void modem_line(Velotra &v)
{
    struct termios t = v.line_attrs();
    t.c_cflag |= CRTSCTS | HUPCL | CSTOPB;
    t.c_iflag |= IXON;
    cfsetspeed(&t, B9600);
    tcsetattr(v.line.slave, TCSANOW, &t);
    v.line_before = v.line_attrs();
}

// A setgid install whose configuration names another port, and a user with
// an adapter of their own: the whole session, start to end.
TEST(Direct, SessionOnADeviceTheUserMayOpen)
{
    if (!tst::is_root())
        GTEST_SKIP() << "needs root to make the test user and the setgid copy";
    Installed inst;
    Config c;
    c.args = {inst.name, "--device", "{line}"};
    c.conf.push_back("pu rtscts Yes");
    c.conf.push_back("pu xonxoff Yes");
    c.conf.push_back("pu zauto D");
    c.before_start = [&](Velotra &v) {
        if (chown(v.line.slave_path.c_str(), inst.user.uid, inst.user.gid) != 0)
            ADD_FAILURE() << "chown";
        modem_line(v);
    };
    inst.apply(c, "pr port /dev/ttyS63\n");
    Velotra v(c);
    ASSERT_TRUE(session_up(v)) << v.screen->text() << v.err();
    EXPECT_EQ(v.err(), "");
    EXPECT_NE(v.screen->row(24).find("115200 8N1"), std::string::npos) << v.screen->row(24);

    // 115200 8N1 (a pty always shows 8 bits without parity), no flow
    // control either way, no hang-up on close.
    struct termios t = v.line_attrs();
    EXPECT_EQ(cfgetospeed(&t), B115200);
    EXPECT_EQ(t.c_cflag & (CRTSCTS | CSTOPB | HUPCL), 0u);
    EXPECT_EQ(t.c_iflag & (IXON | IXOFF), 0u);
    EXPECT_FALSE(others_may_flock(v.line.slave_path));

    // Binary output from the board is shown, not taken as the remote exit.
    v.host("\x01\x02\x03\x04still here");
    EXPECT_TRUE(v.wait_screen("still here"));
    EXPECT_FALSE(v.wait_exit(500ms)) << "the session goes on";

    v.type("\001x");
    ASSERT_TRUE(v.wait_exit());
    EXPECT_EQ(v.status, 0) << v.err();
    EXPECT_EQ(v.modem, "") << "no modem string at start or exit";
    // The line as it was, except that closing it did not drop DTR.
    struct termios after = v.line_attrs();
    EXPECT_FALSE(after.c_cflag & HUPCL);
    after.c_cflag |= HUPCL;
    EXPECT_TRUE(same_modes(after, v.line_before));
    EXPECT_FALSE(tst::file_exists(v.lockfile()));
    EXPECT_TRUE(others_may_flock(v.line.slave_path));
}

// Under the program's ids --device reaches a device the user could not open
// only when the configuration names it anyway.
TEST(Direct, DeviceTheUserMayNotOpen)
{
    if (!tst::is_root())
        GTEST_SKIP() << "needs root to make the test user and the setgid copy";
    Installed inst;
    for (bool configured : {false, true}) {
        SCOPED_TRACE(configured);
        Config c;
        c.args = {inst.name, "--device", "{line}"};
        c.before_start = modem_line;
        inst.apply(c, configured ? "" : "pr port /dev/ttyS63\n");
        Velotra v(c);
        if (configured) {
            ASSERT_TRUE(session_up(v)) << v.screen->text() << v.err();
            v.type("\001x");
            ASSERT_TRUE(v.wait_exit());
            EXPECT_EQ(v.status, 0);
            continue;
        }
        ASSERT_TRUE(v.wait_exit());
        EXPECT_EQ(v.status, 1);
        EXPECT_EQ(v.err(), "velotra: you may not use " + v.line.slave_path + " (it belongs to group " +
                               getgrgid(inst.group)->gr_name + "; ask to be added to that group)\n");
        // Refused before anything was opened or locked.
        EXPECT_TRUE(same_modes(v.line_attrs(), v.line_before));
        EXPECT_FALSE(tst::file_exists(v.lockfile()));
        EXPECT_EQ(v.modem, "");
    }
}

// Speeds beyond 115200 are set, read back as set, and shown; so are the
// framing and flow control asked for. Without --device the options change
// the configured session.
TEST(Direct, SpeedsModeAndFlow)
{
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> conf;
        long bps;
        const char *shown;
        tcflag_t cflags;   // of CRTSCTS and CSTOPB
        bool ixon;
    } const cases[] = {
        {{"--device", "{line}", "--speed", "921600"}, {}, 921600, "921600 8N1", 0, false},
        {{"--device={line}", "--speed=1500000", "--mode=8n2"}, {}, 1500000, "1500000 8N2", CSTOPB, false},
        {{"--device", "{line}", "--speed", "1234567", "--flow", "rtscts"}, {}, 1234567, "1234567 8N1", CRTSCTS,
         false},
        {{"-o", "--speed", "460800", "--mode", "7E2", "--flow", "xonxoff"}, {}, 460800, "460800 7E2", CSTOPB, true},
        // A speed text naming no speed leaves the line's, which is what shows.
        {{"-o"}, {"pu baudrate fast", "pu rtscts No"}, 9600, "  9600 8N1", CSTOPB, false},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.shown);
        Config c;
        c.args = k.args;
        c.conf.insert(c.conf.end(), k.conf.begin(), k.conf.end());
        c.before_start = modem_line;
        Velotra v(c);
        ASSERT_TRUE(v.wait_screen(k.shown)) << v.screen->text() << v.err();
        ASSERT_TRUE(v.wait_terminal_mode());
        EXPECT_EQ(tst::termios2_speed(v.line.master), k.bps);
        struct termios t = v.line_attrs();
        EXPECT_EQ(t.c_cflag & (CRTSCTS | CSTOPB), k.cflags);
        EXPECT_EQ((t.c_iflag & IXON) != 0, k.ixon);
        v.type("\001x");
        ASSERT_TRUE(v.wait_exit());
        EXPECT_EQ(v.status, 0) << v.err();
        // The speed the line had comes back.
        EXPECT_EQ(tst::termios2_speed(v.line.master), 9600);
    }
}

// Another program holding a flock(2) on the device has the port: velotra
// says so and leaves the line and the lock directory as they were.
TEST(Direct, DeviceFlockedByAnotherProgramIsBusy)
{
    for (bool direct : {false, true}) {
        SCOPED_TRACE(direct);
        Config c;
        if (direct)
            c.args = {"--device", "{line}"};
        int holder = -1;
        c.before_start = [&](Velotra &v) {
            modem_line(v);
            holder = open(v.line.slave_path.c_str(), O_RDONLY | O_NOCTTY);
            if (holder < 0 || flock(holder, LOCK_EX | LOCK_NB) != 0)
                ADD_FAILURE() << "cannot flock the line";
        };
        Velotra v(c);
        ASSERT_TRUE(v.wait_exit());
        close(holder);
        EXPECT_EQ(v.status, 1);
        EXPECT_EQ(v.err(), "Quorx is busy now, try back later!\nlocked by another program\n");
        EXPECT_TRUE(same_modes(v.line_attrs(), v.line_before));
        EXPECT_EQ(v.modem, "");
        EXPECT_FALSE(tst::file_exists(v.lockfile()));
    }
}

} // namespace
