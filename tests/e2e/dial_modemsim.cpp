// Dialling from the command line through the simulated modem: velotra -d
// with a dialing directory, what the user sees on the way, and what the
// modem was told.
#include "script_support.h"

using namespace e2e;

namespace {

// The simulated modem behind a link that velotra takes as its port.
struct SimModem : tst::ModemSim {
    explicit SimModem(const std::string &book) : tst::ModemSim(book, Line::Link) {}
    int count(const std::string &what) const
    {
        std::string l = log();
        int n = 0;
        for (size_t p = l.find(what); p != std::string::npos; p = l.find(what, p + 1))
            n++;
        return n;
    }
};

// velotra on the simulator's port, dialling entry "Home" at 5551234.
Config sim_config(SimModem &sim, std::vector<std::string> more_conf)
{
    Entry e;
    e.name = "Home";
    e.number = "5551234";
    more_conf.push_back("pr port " + sim.link);
    Config c = dial_config({e}, {"-d", "Home"}, more_conf);
    auto write_dir = c.before_start;
    c.before_start = [write_dir, &sim](Velotra &v) {
        write_dir(v);
        // The port is the simulator's pty: it must be the user's to open.
        (void)!chown(sim.link.c_str(), v.run_uid, static_cast<gid_t>(-1));
    };
    return c;
}

TEST(DialModemsim, ConnectsAndGoesOnline)
{
    SimModem sim("5551234 CONNECT 2400\n");
    Velotra v(sim_config(sim, {}));
    // The simulator answers at once: on a busy machine the dial window can
    // come and go within one read of the screen.
    v.feed_step = 1;
    ASSERT_TRUE(v.wait_screen("Dialing : Home")) << v.screen->text() << v.err();
    EXPECT_TRUE(v.wait_screen("At : 5551234")) << v.screen->text();
    // The connect line in the terminal window, the dial window gone, and the
    // status line counting online time although the port has no carrier line.
    ASSERT_TRUE(v.pump([&] {
        std::string t = v.screen->text();
        return t.find("CONNECT 2400") != std::string::npos && t.find("Autodial") == std::string::npos &&
               t.find("ONLINE") != std::string::npos;
    })) << v.screen->text();
    EXPECT_TRUE(sim.logged("cmd \"ATDT5551234\""));
    EXPECT_TRUE(sim.logged("dial \"5551234\" -> CONNECT 2400"));

    // Leaving hangs the call up: online means the line is dropped.
    ASSERT_TRUE(v.wait_terminal_mode());
    v.type("\001x");
    EXPECT_TRUE(v.wait_exit()) << v.screen->text();
    EXPECT_TRUE(sim.logged("dtr drop")) << sim.log();
}

TEST(DialModemsim, BusyRetriedThenGivenUp)
{
    SimModem sim("5551234 BUSY\n");
    Velotra v(sim_config(sim, {"pu mretries 2", "pu mrdelay 1"}));
    // The simulator answers at once: on a busy machine the dial window can
    // come and go within one read of the screen.
    v.feed_step = 1;
    ASSERT_TRUE(v.wait_screen("Attempt #1")) << v.screen->text() << v.err();
    ASSERT_TRUE(v.wait_screen("No connection: BUSY.")) << v.screen->text();
    // The countdown line follows the reason; the screen may be caught between the two.
    ASSERT_TRUE(v.wait_screen("Retry in")) << v.screen->text();
    ASSERT_TRUE(v.wait_screen("Attempt #2")) << v.screen->text();
    ASSERT_TRUE(v.wait_screen("No connection: Max retries.")) << v.screen->text();
    EXPECT_TRUE(v.wait_screen("Press any key to continue..")) << v.screen->text();
    EXPECT_EQ(sim.count("cmd \"ATDT5551234\""), 2) << sim.log();

    // A key closes the message and the user is in terminal mode, offline.
    v.type("k");
    ASSERT_TRUE(v.pump([&] { return v.screen->text().find("Autodial") == std::string::npos; }))
        << v.screen->text();
    EXPECT_TRUE(v.screen->text().find("ONLINE") == std::string::npos);
    ASSERT_TRUE(v.wait_terminal_mode());
    v.type("\001x");
    EXPECT_TRUE(v.wait_exit()) << v.screen->text();
}

// Modems report the link's rate; the port runs at its fixed speed: with
// auto-baud on, CONNECT 28800 leaves the line at 19200.
TEST(DialModemsim, AutoBaudKeepsTheLineAtATableSpeed)
{
    SimModem sim("5551234 CONNECT 28800\n");
    Velotra v(sim_config(sim, {"pu mautobaud Yes", "pu baudrate 19200"}));
    v.feed_step = 1;
    ASSERT_TRUE(v.pump([&] {
        std::string t = v.screen->text();
        return t.find("CONNECT 28800") != std::string::npos && t.find("ONLINE") != std::string::npos;
    })) << v.screen->text() << v.err();
    struct termios t;
    ASSERT_EQ(tcgetattr(v.line.slave, &t), 0);
    int fd = open(sim.line.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(tcgetattr(fd, &t), 0);
    close(fd);
    EXPECT_EQ(cfgetospeed(&t), B19200);
    EXPECT_NE(v.screen->text().find(" 19200 8N1"), std::string::npos) << v.screen->text();
    ASSERT_TRUE(v.wait_terminal_mode());
    v.type("\001x");
    EXPECT_TRUE(v.wait_exit()) << v.screen->text();
}

} // namespace
