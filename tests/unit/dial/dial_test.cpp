// The dial engine against a modem: the simulated Hayes modem for the outcomes
// a real modem gives, and a scripted far end of a pty where the bytes of the
// modem's answer matter (split, very long and binary lines, a line that dies).
// What is checked is what the user sees in the dial window and the terminal
// window, the keys the engine takes, and the bytes that reach the modem.
#include "config/params.h"
#include "core/status.h"
#include "core/term.h"
#include "dial/dial.h"
#include "dial/dialdir.h"
#include "dial/dirscreen.h"
#include "screen_keys.h"
#include "serial/port.h"
#include "base/privs.h"
#include "support/modemsim.h"
#include "support/pty.h"
#include "support/run.h"
#include "window/window.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using dialt::UserAtScreen;

namespace {

// The console tone as the program makes it; tests that listen put it back.
void (*const real_tone)(int, int) = dial_tone;

// Screen rows and columns of the dial window's inner area.
constexpr int WROW = 9, WCOL = 18, WLAST = 62;

std::string win_row(const std::string &shot, int r) { return UserAtScreen::cut(shot, WROW + r, WCOL, WLAST); }

// Any shot whose dial-window row r starts with text.
bool row_seen(const UserAtScreen &u, int r, const std::string &text)
{
    for (auto &s : u.shots())
        if (win_row(s, r).compare(0, text.size(), text) == 0)
            return true;
    return false;
}

void raw_speed(int fd)
{
    termios t{};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    cfsetispeed(&t, B9600);
    cfsetospeed(&t, B9600);
    tcsetattr(fd, TCSANOW, &t);
}

// The simulated modem, with a phone book; its slave is the program's port.
struct Sim : tst::ModemSim {
    int port = -1;

    explicit Sim(const std::string &book) : tst::ModemSim(book)
    {
        if (!line.empty())
            port = open(line.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (port >= 0)
            raw_speed(port);
    }
    ~Sim()
    {
        if (port >= 0)
            close(port);
    }
};

// A far end the test scripts: once the dial command's CR has arrived it
// sends the answer in pieces, with a pause between them.
struct FarEnd {
    tst::Pty pty = tst::open_pty(24, 80, true);
    std::thread th;
    std::string got;   // what the program sent, read until the answer was given

    FarEnd() { raw_speed(pty.slave); }
    void answer(std::vector<std::string> pieces, bool hang_up = false)
    {
        th = std::thread([this, pieces, hang_up] {
            tst::read_until(pty.master, got, 5000ms,
                            [](const std::string &s) { return s.find('\r') != std::string::npos; });
            for (auto &p : pieces) {
                std::this_thread::sleep_for(30ms);
                pty.send(p);
            }
            if (hang_up) {
                std::this_thread::sleep_for(30ms);
                close(pty.master);
                pty.master = -1;
                pty.close_slave();
            }
        });
    }
    ~FarEnd()
    {
        if (th.joinable())
            th.join();
    }
};

class Dial : public ::testing::Test {
protected:
    std::unique_ptr<UserAtScreen> user;

    void SetUp() override
    {
        params_reset();
        strcpy(P_MDIALTIME, "5");
        strcpy(P_MRDELAY, "0");
        strcpy(P_MRETRIES, "1");
        strcpy(P_SOUND, "No");
        dial_reset();
        bogus_dcd = 0;
        terminal_gone = 0;
        user = std::make_unique<UserAtScreen>();
        ASSERT_TRUE(user->ok());
        us = wopen(0, 0, 79, 23, BORDER_NONE, 0, WHITE, BLACK, 1, 0, 1);
        ASSERT_NE(us, nullptr);
    }
    void TearDown() override
    {
        if (us)
            wclose(us, 0);
        us = nullptr;
        user.reset();
        portfd = -1;
        dial_reset();
        bogus_dcd = 0;
        terminal_gone = 0;
        params_reset();
    }

    // Appends an entry to the directory list.
    dialent *entry(const char *name, const char *number, int dial_string = 0, bool tagged = false)
    {
        dialent *d = dial_new();
        strcpy(d->name, name);
        strcpy(d->number, number);
        d->dial_string = (signed char)dial_string;
        if (tagged)
            d->flags |= DE_TAG;
        dialent **p = &dial_list;
        while (*p)
            p = &(*p)->next;
        *p = d;
        dial_count++;
        return d;
    }
};

// The outcomes a modem gives, each dialled once: what the user is shown, what
// dial returns and exactly what the modem received.
TEST_F(Dial, OutcomesAgainstTheModem)
{
    struct Case {
        const char *book;      // the number's line in the phone book
        const char *dialtime;
        int result;
        const char *shown;     // final message, or the connect line
        const char *sent;      // bytes the modem received
    };
    const Case cases[] = {
        {"BUSY", "5", -1, "No connection: BUSY.", "ATDT5551234\r"},
        {"VOICE", "5", -1, "No connection: VOICE.", "ATDT5551234\r"},
        {"NO CARRIER", "5", -1, "No connection: NO CARRIER.", "ATDT5551234\r"},
        {"NO DIALTONE", "5", -1, "No connection: NO DIALTONE.", "ATDT5551234\r"},
        {"CONNECT 2400", "5", 2400, "CONNECT 2400", "ATDT5551234\r"},
        {"CONNECT", "5", 0, "CONNECT", "ATDT5551234\r"},
        // No answer at all: the attempt runs out and the modem is told to
        // stop dialling.
        {"SILENT", "1", -1, "No connection: Timeout.", "ATDT5551234\r\r"},
        // A connect line that never ends is not a connection.
        {"CONNECT 9600 noeol", "2", -1, "No connection: Timeout.", "ATDT5551234\r\r"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.book);
        TearDown();
        SetUp();
        Sim sim(std::string("5551234 ") + c.book + "\n");
        ASSERT_GE(sim.port, 0);
        portfd = (short)sim.port;
        strcpy(P_MDIALTIME, c.dialtime);
        dialent *d = entry("Home BBS", "5551234");
        if (c.result < 0)
            user->when("Press any key", "k");

        int r = dial(d);
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(sim.raw(), c.sent);
        EXPECT_TRUE(row_seen(*user, 1, " Dialing : Home BBS"));
        EXPECT_TRUE(row_seen(*user, 2, "      At : 5551234"));
        EXPECT_TRUE(row_seen(*user, 6, " Escape to cancel, space to retry."));
        EXPECT_FALSE(user->ever_showed("Retry in"));
        EXPECT_FALSE(user->ever_showed("Attempt #"));
        const std::string &last = user->shots().back();
        if (c.result < 0) {
            EXPECT_TRUE(user->ever_showed(c.shown));
            if (!strcmp(c.dialtime, "1")) {
                EXPECT_TRUE(row_seen(*user, 3, "    Time : 1    "));
                EXPECT_TRUE(row_seen(*user, 3, "    Time : 0    "));
            }
            EXPECT_TRUE(row_seen(*user, 5, "     No connection: "));
            EXPECT_TRUE(row_seen(*user, 6, "   Press any key to continue.."));
            EXPECT_EQ(bogus_dcd, 0);
            EXPECT_EQ(user->unread_keys(), "");
        } else {
            EXPECT_TRUE(row_seen(*user, 6, " Connected. Press any key to continue"));
            // The connect line lands in the terminal window once the dial
            // window is gone.
            EXPECT_EQ(UserAtScreen::cut(last, 1, 0, 79).substr(0, strlen(c.shown) + 1),
                      std::string(c.shown) + " ");
            EXPECT_EQ(last.find("Autodial"), std::string::npos);
            EXPECT_EQ(bogus_dcd, 1);
        }
    }
}

// Retries: a countdown between attempts, the attempt number shown, and the
// reason given at the end as it then stands.
TEST_F(Dial, RetriesAndTheFinalReason)
{
    struct Case {
        const char *book, *retries, *delay, *dialtime;
        const char *countdown;   // the countdown as first shown, or "" for none
        const char *reason;
        std::string sent;
    };
    const std::string cmd = "ATDT5551234\r";
    const Case cases[] = {
        {"BUSY", "3", "1", "5", "Retry in  1 seconds", "Max retries", cmd + cmd + cmd},
        // A negative delay counts down nothing, but still starts again.
        {"BUSY", "2", "-3", "5", "Retry in  0 seconds", "Max retries", cmd + cmd},
        // Every time-out leaves "Timeout" as the reason.
        {"SILENT", "2", "0", "1", "Retry in  0 seconds", "Timeout", cmd + "\r" + cmd + "\r"},
        // A long reason is wiped whole before the next attempt.
        {"NO DIALTONE", "2", "0", "5", "Retry in  0 seconds", "Max retries", cmd + cmd},
        // Below one attempt is one attempt.
        {"BUSY", "0", "1", "5", "", "BUSY", cmd},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.book) + " retries " + c.retries + " delay " + c.delay);
        TearDown();
        SetUp();
        Sim sim(std::string("5551234 ") + c.book + "\n");
        ASSERT_GE(sim.port, 0);
        portfd = (short)sim.port;
        strcpy(P_MRETRIES, c.retries);
        strcpy(P_MRDELAY, c.delay);
        strcpy(P_MDIALTIME, c.dialtime);
        user->when("Press any key", "k");

        EXPECT_EQ(dial(entry("Home BBS", "5551234")), -1);
        EXPECT_EQ(sim.raw(), c.sent);
        if (*c.countdown) {
            // Counted down to nothing.
            EXPECT_TRUE(row_seen(*user, 6, std::string("     ") + c.countdown));
            EXPECT_TRUE(row_seen(*user, 6, "     Retry in  0 seconds"));
            int n = atoi(c.retries);
            for (int i = 1; i <= n; i++)
                EXPECT_TRUE(user->ever_showed("Attempt #" + std::to_string(i))) << i;
            EXPECT_FALSE(user->ever_showed("Attempt #" + std::to_string(n + 1)));
        } else {
            EXPECT_FALSE(user->ever_showed("Retry in"));
            EXPECT_FALSE(user->ever_showed("Attempt #"));
        }
        EXPECT_TRUE(row_seen(*user, 5, std::string("     No connection: ") + c.reason + "."));
        EXPECT_TRUE(user->unanswered().empty());
        for (auto &shot : user->shots())
            if (shot.find("Attempt #2") != std::string::npos && shot.find("No connection") == std::string::npos) {
                EXPECT_EQ(win_row(shot, 5), std::string(45, ' '));
            }
    }
}

// Two tagged entries around an untagged one: attempts go round the tagged
// ones in list order, and the window names the entry being dialled.
TEST_F(Dial, RotatesThroughTaggedEntries)
{
    Sim sim("default BUSY\n");
    ASSERT_GE(sim.port, 0);
    portfd = (short)sim.port;
    strcpy(P_MRETRIES, "3");
    dialent *a = entry("A long entry name", "5551001", 0, true);
    entry("Untagged", "5551002");
    dialent *c = entry("C", "5551003", 1, true);
    user->when("Press any key", "k");

    EXPECT_EQ(dial(a), -1);
    EXPECT_EQ(sim.raw(), "ATDT5551001\rATDP5551003\rATDT5551001\r");
    const std::string blank(45, ' ');
    auto padded = [&](const std::string &t) { return t + blank.substr(t.size()); };
    EXPECT_TRUE(row_seen(*user, 1, padded(" Dialing : C")));
    EXPECT_TRUE(row_seen(*user, 2, padded("      At : 5551003")));
    EXPECT_EQ(win_row(user->last_with("Press any key"), 1), padded(" Dialing : A long entry name"));
    EXPECT_FALSE(user->ever_showed("Untagged"));
    // Nothing connected: the marks stay.
    EXPECT_TRUE(a->flags & DE_TAG);
    EXPECT_TRUE(c->flags & DE_TAG);
}

// Keys while the modem dials and during the countdown that follows Space.
TEST_F(Dial, KeysDuringTheWaitAndTheCountdown)
{
    struct Case {
        const char *name;
        const char *book;
        std::vector<std::pair<std::string, std::string>> answers;  // screen text, keys
        std::string sent;
        bool second_attempt;
    };
    const std::string cmd = "ATDT5551234\r";
    const Case cases[] = {
        // Space cancels this attempt; Space in the countdown goes straight on;
        // a plain key then ends it all without a word to the modem.
        {"space, space, other", "SILENT", {{"Attempt #1", " "}, {"Retry in  4", " "}, {"Attempt #2", "q"}},
         cmd + "\r" + cmd, true},
        // Any other key in the countdown ends dialling.
        {"space, other", "SILENT", {{"Attempt #1", " "}, {"Retry in  4", "x"}}, cmd + "\r", false},
        // Escape stops the modem and ends at once.
        {"escape", "SILENT", {{"Attempt #1", "\x1b"}}, cmd + "\r", false},
        {"other", "SILENT", {{"Attempt #1", "z"}}, cmd, false},
        // The countdown after a failure answers the same keys.
        {"busy, space", "BUSY", {{"Retry in  9", " "}, {"Attempt #2", "q"}}, cmd + cmd, true},
        {"busy, other", "BUSY", {{"Retry in  9", "x"}}, cmd, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        Sim sim(std::string("5551234 ") + c.book + "\n");
        ASSERT_GE(sim.port, 0);
        portfd = (short)sim.port;
        strcpy(P_MRETRIES, "3");
        strcpy(P_MRDELAY, "9");
        strcpy(P_MDIALTIME, "45");
        for (auto &a : c.answers)
            user->when(a.first, a.second);

        EXPECT_EQ(dial(entry("Home BBS", "5551234")), -1);
        EXPECT_EQ(sim.raw(), c.sent);
        EXPECT_TRUE(user->unanswered().empty());
        EXPECT_EQ(user->ever_showed("Attempt #2"), c.second_attempt);
        if (c.answers.size() > 1 && c.book[0] == 'S') {
            EXPECT_TRUE(row_seen(*user, 5, "     No connection: Cancelled."));
        }
        // Ending from the keyboard gives no final message.
        EXPECT_FALSE(user->ever_showed("Press any key"));
        EXPECT_EQ(user->shots().back().find("Autodial"), std::string::npos);
    }
}

// After a connection: the message and the keys it waits for, depending on
// the entry's script and the alert; the tag mark goes.
TEST_F(Dial, AfterTheConnection)
{
    static std::vector<std::pair<int, int>> tones;
    struct Case {
        const char *name;
        const char *script, *sound;
        bool late_key;            // no key until the alert has played out
        bool message;
        std::vector<int> divisors;
    };
    const Case cases[] = {
        {"script", "login.scr", "Yes", true, false, {}},
        {"no script, quiet", "", "No", false, true, {}},
        {"alert answered at once", "", "Yes", false, true, {2000, 0}},
        {"alert played out", "", "Yes", true, true,
         {2000, 1800, 1600, 2000, 1800, 1600, 2000, 1800, 1600, 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        tones.clear();
        dial_tone = [](int fd, int div) { tones.push_back({fd, div}); };
        Sim sim("5551234 CONNECT 2400\n");
        ASSERT_GE(sim.port, 0);
        portfd = (short)sim.port;
        strcpy(P_SOUND, c.sound);
        dialent *d = entry("Home BBS", "5551234", 0, true);
        strcpy(d->script, c.script);
        // A key typed later than the alert lasts; with a script it must be
        // left for whoever reads next.
        std::thread late;
        if (c.late_key)
            late = std::thread([this] {
                std::this_thread::sleep_for(2000ms);
                user->type("k");
            });
        else if (c.sound[0] == 'Y' && !c.script[0])
            user->when("Connected.", "k");

        EXPECT_EQ(dial(d), 2400);
        if (late.joinable())
            late.join();
        dial_tone = real_tone;
        EXPECT_EQ(user->ever_showed("Connected. Press any key to continue"), c.message);
        std::vector<int> divs;
        for (auto &t : tones) {
            EXPECT_EQ(t.first, 0);   // not a console session: descriptor 0
            divs.push_back(t.second);
        }
        EXPECT_EQ(divs, c.divisors);
        EXPECT_EQ(user->unread_keys(), c.script[0] ? "k" : "");  // read only when asked for
        EXPECT_FALSE(d->flags & DE_TAG);
        EXPECT_EQ(bogus_dcd, 1);
        EXPECT_EQ(UserAtScreen::cut(user->shots().back(), 1, 0, 13), "CONNECT 2400  ");
    }
}

// Where the alert's tones go: the console for an X session on display 0
// (when it can be opened), else the keyboard's descriptor. The alert always
// ends with the key that was pressed.
TEST_F(Dial, ConnectAlertPicksTheConsole)
{
    static std::vector<std::pair<int, int>> tones;
    struct Case {
        const char *term, *display;   // null: unset
        bool console;
    };
    const Case cases[] = {
        {"xterm", ":0", true},       {"xterm-256color", ":0.0", true}, {"xterm", ":1", false},
        {"vt100", ":0", false},      {"xterm", nullptr, false},         {nullptr, ":0", false},
    };
    const char *d0 = getenv("DISPLAY");
    const std::string old_display = d0 ? d0 : "";
    int probe = open("/dev/console", O_WRONLY | O_NOCTTY | O_CLOEXEC);
    const bool console_opens = probe >= 0;
    if (probe >= 0)
        close(probe);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.term ? c.term : "(unset)") + " " + (c.display ? c.display : "(unset)"));
        TearDown();
        SetUp();
        // The screen is up; only the alert reads these.
        c.term ? setenv("TERM", c.term, 1) : unsetenv("TERM");
        c.display ? setenv("DISPLAY", c.display, 1) : unsetenv("DISPLAY");
        tones.clear();
        dial_tone = [](int fd, int div) {
            tones.push_back({fd, div});
            if (div != 0)
                dialt::UserAtScreen::type_now("k");
        };
        connect_alert();
        dial_tone = real_tone;
        d0 ? setenv("DISPLAY", old_display.c_str(), 1) : unsetenv("DISPLAY");
        ASSERT_EQ(tones.size(), 2u);
        EXPECT_EQ(tones[0].second, 2000);
        EXPECT_EQ(tones[1].second, 0);
        EXPECT_EQ(tones[0].first, tones[1].first);
        if (c.console && console_opens) {
            EXPECT_GT(tones[0].first, 2);
            EXPECT_EQ(fcntl(tones[0].first, F_GETFD), -1);   // closed again
        } else {
            EXPECT_EQ(tones[0].first, 0);
        }
        EXPECT_EQ(user->unread_keys(), "");
    }
}

// The dial command for each dial string; an unknown one sends nothing.
TEST_F(Dial, DialStrings)
{
    const std::pair<int, std::string> cases[] = {
        {0, "ATDT555-1234\r"},
        {1, "ATDP555-1234\r"},
        {2, "ATX1DT555-1234;X4D\r"},
        {3, ""},
        {-1, ""},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.first);
        TearDown();
        SetUp();
        tst::Pty line = tst::open_pty(24, 80, true);
        raw_speed(line.slave);
        portfd = (short)line.slave;
        user->when("Escape to cancel", "q");
        EXPECT_EQ(dial(entry("x", "555-1234", c.first)), -1);
        EXPECT_EQ(tst::drain(line.master), c.second);
    }
}

// Modem lines as they really come: in pieces, very long, with binary bytes,
// and a failure word recognised before its line ends.
TEST_F(Dial, ModemLinesInPiecesLongAndBinary)
{
    struct Case {
        const char *name;
        std::vector<std::string> pieces;
        int result;
        std::string shown;   // the connect line in the terminal window, or the reason
    };
    const std::string junk = std::string("\x1b[2J\xff\x01\x00\x80", 8);
    const Case cases[] = {
        {"split", {"\r\nCONN", "ECT 96", "00\r\n"}, 9600, "CONNECT 9600"},
        {"line feed alone ends a line", {"\nCONNECT 38400/ARQ\n"}, 38400, "CONNECT 38400/ARQ"},
        {"long lines are cut", {"\r\n" + std::string(300, 'x') + "\r\n", "CONNECT 14400" + std::string(200, 'y') + "\r\n"},
         14400, "CONNECT 14400" + std::string(127 - 13, 'y')},
        {"binary before the answer", {"\r\n" + junk + "\r\n", "NO CARRIER\r\n"}, -1, "NO CARRIER"},
        {"failure before the line end", {"\r\nBU", "SY"}, -1, "BUSY"},
        {"connect word inside a line", {"\r\nNOT CONNECT 2400\r\n", "VOICE"}, -1, "VOICE"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        FarEnd far;
        portfd = (short)far.pty.slave;
        far.answer(c.pieces);
        user->when("Press any key", "k");
        EXPECT_EQ(dial(entry("x", "1")), c.result);
        if (c.result >= 0) {
            // The terminal window is 80 columns wide: a long line wraps.
            const std::string &last = user->shots().back();
            std::string text = UserAtScreen::cut(last, 1, 0, 79) + UserAtScreen::cut(last, 2, 0, 79);
            EXPECT_EQ(text.substr(0, c.shown.size() + 1), c.shown + " ");
        } else {
            EXPECT_TRUE(row_seen(*user, 5, "     No connection: " + c.shown + "."));
        }
    }
}

// A failure string too long for the window is cut at its border; the rows
// above stay where they are.
TEST_F(Dial, LongReasonKeepsTheWindowInPlace)
{
    const std::string fail = "NO CARRIER TODAY, THE LINE IS DEAD AND WILL STAY SO";
    strcpy(P_MNOCON1, fail.c_str());
    FarEnd far;
    portfd = (short)far.pty.slave;
    far.answer({"\r\n" + fail + "\r\n"});
    user->when("Press any key", "k");
    EXPECT_EQ(dial(entry("Far away", "1")), -1);
    std::string shot = user->last_with("Press any key");
    EXPECT_EQ(win_row(shot, 1).substr(0, 20), " Dialing : Far away ");
    EXPECT_EQ(win_row(shot, 2).substr(0, 13), "      At : 1 ");
    EXPECT_EQ(win_row(shot, 5).substr(0, 44), ("     No connection: " + fail).substr(0, 44));
    EXPECT_EQ(win_row(shot, 6).substr(0, 34), "   Press any key to continue..    ");
}

// The line dies while the modem dials: no spinning and no more attempts; the
// user is told why.
TEST_F(Dial, LineLostWhileDialling)
{
    FarEnd far;
    portfd = (short)far.pty.slave;
    strcpy(P_MRETRIES, "3");
    strcpy(P_MDIALTIME, "45");
    far.answer({}, true);
    user->when("Press any key", "k");
    EXPECT_EQ(dial(entry("x", "1")), -1);
    EXPECT_TRUE(row_seen(*user, 5, "     No connection: No input from port."));
    EXPECT_FALSE(user->ever_showed("Attempt #2"));
    EXPECT_EQ(far.got, "ATDT1\r");
}

// The user's terminal goes away: dialling stops, the modem is told, and the
// program learns that it must leave.
TEST_F(Dial, KeyboardGoneEndsDialling)
{
    Sim sim("5551234 SILENT\n");
    ASSERT_GE(sim.port, 0);
    portfd = (short)sim.port;
    strcpy(P_MRETRIES, "3");
    strcpy(P_MDIALTIME, "45");
    user->hang_up_keyboard();
    EXPECT_EQ(dial(entry("x", "5551234")), -1);
    EXPECT_EQ(sim.raw(), "ATDT5551234\r\r");
    EXPECT_EQ(terminal_gone, 1);
    EXPECT_FALSE(user->ever_showed("Attempt #2"));
}

// Without the manual entry (memory ran out when the directory was read)
// Manual only rings the bell: no number is asked for, nothing is dialled.
TEST_F(Dial, ManualWithoutItsEntryOnlyRingsTheBell)
{
    tst::TempDir home("velotra-dialhome");
    std::snprintf(home_dir, sizeof home_dir, "%s", home.path.c_str());
    ASSERT_EQ(readdialdir(), 0);
    dial_free(dial_manual);
    dial_manual = nullptr;
    user->when("Manual", "m5\r\033");
    dialdir();
    EXPECT_FALSE(user->ever_showed("Enter number"));
    EXPECT_EQ(user->unread_keys(), "");
}

// Reading the time limit: 0 or no number means 45 seconds; one attempt
// shows no attempt number.
TEST_F(Dial, TimeLimitShown)
{
    const std::pair<const char *, const char *> cases[] = {
        {"0", "    Time : 45 "}, {"abc", "    Time : 45 "}, {" 7s", "    Time : 7  "}, {"-5", "    Time : 45 "},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.first);
        TearDown();
        SetUp();
        tst::Pty line = tst::open_pty(24, 80, true);
        raw_speed(line.slave);
        portfd = (short)line.slave;
        strcpy(P_MDIALTIME, c.first);
        user->when("Escape to cancel", "q");
        EXPECT_EQ(dial(entry("x", "1")), -1);
        EXPECT_TRUE(row_seen(*user, 3, std::string(c.second) + "   "));
        EXPECT_FALSE(user->ever_showed("Attempt #"));
    }
}

} // namespace
