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
    c.also_before_start([&sim](Velotra &v) {
        // The port is the simulator's pty: it must be the user's to open.
        (void)!chown(sim.link.c_str(), v.run_uid, static_cast<gid_t>(-1));
    });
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

// A fast line: the remote system's banner and login prompt come in the same
// read as the connect line. They reach the screen once, under the connect
// line (its CR LF makes one line end, not a blank line), ahead of what comes
// later; the session log holds them once.
TEST(DialModemsim, BannerSentWithTheConnectLineIsShownOnce)
{
    // No greet delay: the prompt leaves in the same write as CONNECT.
    SimModem sim("5551234 CONNECT 115200 login=guest:secret\n");
    tst::TempDir dir{"velotra-banner"};
    std::string log = dir.file("session.log");
    Config c = sim_config(sim, {});
    c.args.push_back("--log");
    c.args.push_back(log);
    c.also_before_start(
        [&dir](Velotra &v) { (void)!chown(dir.path.c_str(), v.run_uid, static_cast<gid_t>(-1)); });
    Velotra v(c);
    v.feed_step = 1;
    ASSERT_TRUE(v.pump([&] { return v.screen->text().find("login: ") != std::string::npos; }))
        << v.screen->text() << v.err();
    ASSERT_TRUE(v.wait_terminal_mode());
    // The prompt is live: what the user types goes to the far end's login.
    v.type("guest\r");
    ASSERT_TRUE(v.wait_screen("Password: ")) << v.screen->text();

    std::string t = v.screen->text();
    auto count = [&t](const std::string &what) {
        int n = 0;
        for (size_t p = t.find(what); p != std::string::npos; p = t.find(what, p + 1))
            n++;
        return n;
    };
    EXPECT_EQ(count("login: "), 1) << t;
    EXPECT_EQ(count("CONNECT 115200"), 1) << t;
    int at = -1;
    for (int r = 0; r < v.screen->rows; r++)
        if (v.screen->row(r).find("CONNECT 115200") != std::string::npos)
            at = r;
    ASSERT_GE(at, 0) << t;
    // The modem's CR LF, then the far end's CR LF and its prompt.
    EXPECT_EQ(v.screen->row(at + 1).find_first_not_of(' '), std::string::npos) << t;
    EXPECT_EQ(v.screen->row(at + 2).rfind("login: guest", 0), 0u) << t;

    v.type("\001x");
    ASSERT_TRUE(v.wait_exit()) << v.screen->text();
    std::string l = tst::read_file(log);
    size_t first = l.find("login: ");
    EXPECT_NE(first, std::string::npos) << l;
    EXPECT_EQ(l.find("login: ", first + 1), std::string::npos) << "logged twice: " << l;
    EXPECT_NE(l.find("CONNECT 115200\r\n\r\nlogin: "), std::string::npos) << l;
}

} // namespace
