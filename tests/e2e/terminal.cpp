// velotra in a pty talking to a serial line whose far end is the test: what
// the user sees, what reaches the modem, and what is left behind at exit.
#include "terminal_harness.h"

#include <sys/stat.h>

using namespace e2e;

namespace {

constexpr char CTRL_A = '\001';

std::string status_row(Velotra &v) { return v.screen->row(v.screen->rows - 1); }

// Start-up: the init string with its DTR drop and pauses, then the status line.
TEST(Terminal, StartupSendsInitStringAndShowsStatusLine)
{
    Config c;
    c.conf = {"pu mreset ATZ^M"};      // the default init string, pauses and all
    c.init_sent = "";
    Velotra v(c);

    // DTR is dropped first: the line's speed goes to 0 for a while, then back.
    bool dropped = v.pump([&] { return v.line_speed() == B0; }, 5000ms);
    EXPECT_TRUE(dropped) << "no DTR drop seen";
    ASSERT_TRUE(v.wait_modem("\r"));
    auto cr_at = Clock::now();
    ASSERT_TRUE(v.wait_modem("AT S7=45 S0=0 L1 V1 X4 &c1 E1 Q0\r"));
    // "~^M~AT...": one pause before the CR, one between it and AT.
    EXPECT_GE(Clock::now() - cr_at, 800ms);
    EXPECT_EQ(v.modem, "\rAT S7=45 S0=0 L1 V1 X4 &c1 E1 Q0\r");
    EXPECT_EQ(v.line_speed(), B19200);

    ASSERT_TRUE(v.ready()) << v.screen->text();
    std::string s = status_row(v);
    EXPECT_NE(s.find("CTRL-A Z for help"), std::string::npos) << s;
    EXPECT_NE(s.find(" 19200 8N1"), std::string::npos) << s;
    EXPECT_NE(s.find("NOR"), std::string::npos) << s;
    EXPECT_NE(s.find("Velotra 1.71 1995"), std::string::npos) << s;
    EXPECT_NE(s.find("VT102"), std::string::npos) << s;
    EXPECT_NE(s.find("Offline"), std::string::npos) << s;
    EXPECT_EQ(s.substr(20, 11), " 19200 8N1 ") << s;
    EXPECT_EQ(s.substr(66, 8), " Offline") << s;
    // The "Initializing Modem" box is gone again.
    EXPECT_EQ(v.screen->text().find("Initializing"), std::string::npos);
}

// The command key and x: reset string, the line as it was, no lock file, the
// user's terminal modes exactly as before, status 0.
TEST(Terminal, CommandKeyAndXLeavesEverythingAsFound)
{
    Velotra v;
    ASSERT_TRUE(v.ready()) << v.screen->text() << v.err();
    EXPECT_TRUE(tst::file_exists(v.lockfile()));
    std::string lock = tst::read_file(v.lockfile());
    EXPECT_NE(lock.find(" velotra "), std::string::npos) << lock;
    v.modem.clear();

    v.type(std::string(1, CTRL_A) + "x");
    ASSERT_TRUE(v.wait_exit()) << v.screen->text();
    EXPECT_EQ(v.status, 0) << v.err();
    // Offline: no hang-up, only the reset string.
    EXPECT_EQ(v.modem, "ATZ\r");
    EXPECT_FALSE(tst::file_exists(v.lockfile()));
    EXPECT_TRUE(same_modes(v.tty_now(), v.tty_before));
    termios after = v.line_attrs();
    EXPECT_TRUE(same_modes(after, v.line_before));
    EXPECT_EQ(v.err(), "");
}

TEST(Terminal, CommandKeyTwiceSendsItOnceAndOtherLettersAreIgnored)
{
    Velotra v;
    ASSERT_TRUE(v.ready());
    v.modem.clear();
    // Ctrl-A Ctrl-A: one 01 to the host; Ctrl-A z: nothing happens.
    v.type(std::string(2, CTRL_A));
    ASSERT_TRUE(v.wait_modem("\001"));
    v.quiet(100ms);
    ASSERT_TRUE(v.wait_terminal_mode());
    v.type(std::string(1, CTRL_A) + "z");
    v.quiet(100ms);
    ASSERT_TRUE(v.wait_terminal_mode());
    v.type("k");
    ASSERT_TRUE(v.wait_modem("k"));
    EXPECT_EQ(v.modem, "\001k");
    v.type(std::string(1, CTRL_A) + "X");
    ASSERT_TRUE(v.wait_exit());
    EXPECT_EQ(v.status, 0);
}

// Keys reach the modem as the emulated terminal sends them.
TEST(Terminal, KeysArriveAsTheEmulationSendsThem)
{
    Config c;
    c.conf.push_back("pu backspace BS");
    c.macros = "pu pmac3 dir^M\npu pmac10 ten^M\n";
    Velotra v(c);
    ASSERT_TRUE(v.ready());
    v.modem.clear();

    struct Case { const char *what; std::string typed, sent; } cases[] = {
        {"plain", "ab", "ab"},
        {"Return", "\r", "\r"},
        {"cursor up, normal mode", "\033OA", "\033[A"},
        {"cursor left, normal mode", "\033OD", "\033[D"},
        {"Backspace with backspace BS", "\177", "\b"},
        {"F1 without macro", "\033OP", "\033OP"},
        {"F5 without macro", "\033[15~", "\033[16~"},
        {"F3 with macro", "\033OR", "dir\r"},
        {"F10 (termcap \"k;\") with macro", "\033[21~", "ten\r"},
    };
    for (auto &k : cases) {
        SCOPED_TRACE(k.what);
        v.modem.clear();
        v.type(k.typed);
        EXPECT_TRUE(v.wait_modem(k.sent, 3000ms));
        v.quiet(150ms);
        EXPECT_EQ(v.modem, k.sent);
    }

    // The host switches to application cursor keys: the status line says so
    // and the keys change.
    v.host("\033[?1h");
    ASSERT_TRUE(v.pump([&] { return status_row(v).find("APP") != std::string::npos; }, 3000ms))
        << status_row(v);
    v.modem.clear();
    v.type("\033OA");
    EXPECT_TRUE(v.wait_modem("\033OA", 3000ms));
    v.host("\033[?1l");
    ASSERT_TRUE(v.pump([&] { return status_row(v).find("NOR") != std::string::npos; }, 3000ms));

    v.type(std::string(1, CTRL_A) + "x");
    ASSERT_TRUE(v.wait_exit());
}

TEST(Terminal, BackspaceDelAndMacrosOff)
{
    Config c;
    c.conf.push_back("pu macenab No");
    c.macros = "pu pmac3 dir^M\n";
    Velotra v(c);
    ASSERT_TRUE(v.ready());
    v.modem.clear();
    v.type("\177");
    ASSERT_TRUE(v.wait_modem("\177", 3000ms));
    v.type("\033OR");
    ASSERT_TRUE(v.wait_modem("\033OR", 3000ms));
    v.quiet(150ms);
    EXPECT_EQ(v.modem, "\177\033OR");
    v.type(std::string(1, CTRL_A) + "x");
    ASSERT_TRUE(v.wait_exit());
}

// Host output is drawn; mark parity clears the eighth bit on the way in and
// sets it on everything the emulator answers.
TEST(Terminal, HostOutputIsDrawnAndMarkParityWorksBothWays)
{
    Config c;
    c.conf.push_back("pu parity M");
    Velotra v(c);
    ASSERT_TRUE(v.ready());
    v.host("hello\r\nw\xEFrld");   // 0xEF is 'o' with the eighth bit set
    ASSERT_TRUE(v.wait_screen("world")) << v.screen->text();
    EXPECT_EQ(v.screen->row(0).substr(0, 5), "hello");
    EXPECT_EQ(v.screen->row(1).substr(0, 5), "world");
    EXPECT_NE(status_row(v).find("19200 8M1"), std::string::npos) << status_row(v);

    // Device status report: the answer ESC [ 0 n leaves with bit 8 set.
    v.modem.clear();
    v.host("\033[5n");
    ASSERT_TRUE(v.wait_modem("\x9b\xdb\xb0\xee", 3000ms)) << v.modem;
    v.type("q");
    ASSERT_TRUE(v.wait_modem("\xf1", 3000ms));
    v.type(std::string(1, CTRL_A) + "x");
    ASSERT_TRUE(v.wait_exit());
}

TEST(Terminal, RemoteExitSequence)
{
    struct Case { const char *zauto; std::string bytes; bool exits; } cases[] = {
        {"D", "\001\002\003\004", true},
        {"D", "\001\001\002\003\004", false},
        {"D", "text ** and more\001\002\003\004", true},
        {"D", "\001\002*\003\004", false},
        {"d", "\001\002\003\004", false},
    };
    for (auto &k : cases) {
        SCOPED_TRACE(k.zauto);
        Config c;
        c.conf.push_back(std::string("pu zauto ") + k.zauto);
        Velotra v(c);
        ASSERT_TRUE(v.ready());
        v.host("before ");
        ASSERT_TRUE(v.wait_screen("before"));
        v.host(k.bytes);
        if (k.exits) {
            ASSERT_TRUE(v.wait_exit(5000ms));
            EXPECT_EQ(v.status, 0);
            EXPECT_FALSE(tst::file_exists(v.lockfile()));
        } else {
            v.host("after");
            ASSERT_TRUE(v.wait_screen("after"));
            EXPECT_EQ(v.pid > 0, true);
            v.type(std::string(1, CTRL_A) + "x");
            ASSERT_TRUE(v.wait_exit());
        }
    }
}

TEST(Terminal, CommandKeyForms)
{
    struct Case { const char *what; std::vector<std::string> args; std::string conf, keys, shown; } cases[] = {
        {"-m: Alt-x", {"-m"}, "", "\033x", "ALT-Z for help"},
        {"-M: eighth bit", {"-M"}, "", "\xf8", "ALT-Z for help"},
        {"escape-key ^B", {}, "pu escape-key ^B", "\002x", "CTRL-B Z for help"},
    };
    for (auto &k : cases) {
        SCOPED_TRACE(k.what);
        Config c;
        c.args = k.args;
        if (!k.conf.empty())
            c.conf.push_back(k.conf);
        Velotra v(c);
        ASSERT_TRUE(v.ready());
        EXPECT_NE(status_row(v).find(k.shown), std::string::npos) << status_row(v);
        v.modem.clear();
        v.type("\001");                 // Ctrl-A is an ordinary key now
        ASSERT_TRUE(v.wait_modem("\001", 3000ms));
        v.type(k.keys);
        ASSERT_TRUE(v.wait_exit(5000ms)) << v.screen->text();
        EXPECT_EQ(v.status, 0);
        EXPECT_EQ(v.modem, "\001ATZ\r");
    }
}

// With -m a plain ESC is an ordinary key.
TEST(Terminal, MetaEscModeSendsPlainEsc)
{
    Config c;
    c.args = {"-m"};
    Velotra v(c);
    ASSERT_TRUE(v.ready());
    v.modem.clear();
    v.type("\033");
    ASSERT_TRUE(v.wait_modem("\033", 3000ms));
    v.type("\033x");
    ASSERT_TRUE(v.wait_exit());
}

// A call dialled with -d and logged in by its script: the status line shows
// the line online (the script run keeps the timer before terminal mode first
// looks), and the exit hangs up before the reset.
TEST(Terminal, DialledCallIsShownOnlineAndHungUpAtExit)
{
    Config c;
    c.conf.push_back("pu hasdcd No");
    c.conf.push_back("pu sound No");
    c.conf.push_back("pu scriptprog " TOOLS_BIN_DIR "/parleyer");
    c.conf.push_back("pu scriptdir " SOURCE_DIR "/demo");
    c.args = {"-d", "1"};
    c.before_start = [](Velotra &v) {
        std::string dd = v.dir.file("home/.dialdir");
        tst::RunOpts o;
        o.program = SOURCE_DIR "/demo/mkdialdir.sh";
        o.args = {dd};
        ASSERT_EQ(tst::run(o).status, 0);
        if (v.run_uid != getuid()) {
            ASSERT_EQ(chown(dd.c_str(), v.run_uid, static_cast<gid_t>(-1)), 0);
        }
    };
    Velotra v(c);
    // The far end: a modem that connects, then a system asking for a login.
    ASSERT_TRUE(v.wait_modem("ATDT5551000\r", 10000ms)) << v.modem;
    v.host("\r\nCONNECT 19200\r\n");
    ASSERT_TRUE(v.wait_modem("ATDT5551000\r\r", 10000ms)) << v.modem;
    v.host("login: ");
    ASSERT_TRUE(v.wait_modem("guest\r", 10000ms)) << v.modem;
    v.host("Password: ");
    ASSERT_TRUE(v.wait_modem("secret\r", 10000ms)) << v.modem;
    v.host("\r\nWelcome\r\n$ ");
    ASSERT_TRUE(v.pump([&] { return status_row(v).find(" ONLINE 00:00") != std::string::npos; }, 8000ms))
        << v.screen->text();
    ASSERT_TRUE(v.wait_terminal_mode());

    v.modem.clear();
    v.type(std::string(1, CTRL_A) + "x");
    // The hang-up drops DTR (the line's speed goes to 0), then the reset.
    EXPECT_TRUE(v.pump([&] { return v.line_speed() == B0; }, 5000ms)) << "no hang-up";
    ASSERT_TRUE(v.wait_exit());
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.modem, "ATZ\r");
}

TEST(Terminal, NoInitWithDashO)
{
    Config c;
    c.args = {"-o"};
    Velotra v(c);
    ASSERT_TRUE(v.ready());
    v.quiet(300ms);
    EXPECT_EQ(v.modem, "");
    EXPECT_TRUE(tst::file_exists(v.lockfile()));
    v.type(std::string(1, CTRL_A) + "x");
    ASSERT_TRUE(v.wait_exit());
    EXPECT_EQ(v.modem, "ATZ\r");
}

// Other terminal types: the screen is drawn through their own descriptions.
TEST(Terminal, OtherTerminalTypes)
{
    for (const char *term : {"vt100", "linux", "screen", "dumb"}) {
        SCOPED_TRACE(term);
        Config c;
        c.term = term;
        Velotra v(c);
        if (std::string(term) == "dumb") {
            // No cursor motion: refused before anything is drawn.
            ASSERT_TRUE(v.wait_exit());
            EXPECT_EQ(v.status, 1);
            EXPECT_EQ(v.err(), "No cursor motion capability (cm)\n");
            EXPECT_FALSE(tst::file_exists(v.lockfile()));
            EXPECT_TRUE(same_modes(v.tty_now(), v.tty_before));
            continue;
        }
        ASSERT_TRUE(v.ready()) << v.screen->text();
        v.host("one\r\ntwo\r\n\033[1mthree\033[m");
        ASSERT_TRUE(v.wait_screen("three"));
        EXPECT_EQ(v.screen->row(1).substr(0, 3), "two");
        EXPECT_NE(status_row(v).find("Velotra 1.71 1995"), std::string::npos) << status_row(v);
        v.type(std::string(1, CTRL_A) + "x");
        ASSERT_TRUE(v.wait_exit());
        EXPECT_EQ(v.status, 0);
        EXPECT_TRUE(same_modes(v.tty_now(), v.tty_before));
    }
}

TEST(Terminal, ScreenTooSmall)
{
    for (auto size : {std::pair{25, 39}, std::pair{9, 80}}) {
        Config c;
        c.rows = size.first;
        c.cols = size.second;
        Velotra v(c);
        ASSERT_TRUE(v.wait_exit());
        EXPECT_EQ(v.status, 1);
        EXPECT_EQ(v.err(), "Sorry. Your screen is too small.\n");
        EXPECT_FALSE(tst::file_exists(v.lockfile()));
        EXPECT_TRUE(same_modes(v.tty_now(), v.tty_before));
    }
}

// Without a status line the terminal window has every row; on 24 rows the
// status line needs the terminal's own (-z).
TEST(Terminal, StatusLineOnlyWhenItFits)
{
    Config c;
    c.rows = 24;
    Velotra v(c);
    ASSERT_TRUE(v.wait_modem("AT&F\r"));
    v.quiet(300ms);
    EXPECT_EQ(v.screen->text().find("Z for help"), std::string::npos);
    v.host("\033[24;1Hbottom");
    ASSERT_TRUE(v.wait_screen("bottom"));
    EXPECT_EQ(v.screen->row(23).substr(0, 6), "bottom");
    v.type(std::string(1, CTRL_A) + "x");
    ASSERT_TRUE(v.wait_exit());
    EXPECT_EQ(v.status, 0);
}

} // namespace
