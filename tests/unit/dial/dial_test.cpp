// The dial engine against a modem: the simulated Hayes modem for the outcomes
// a real modem gives, and a scripted far end of a pty where the bytes of the
// modem's answer matter (split, very long and binary lines, a line that dies).
// What is checked is what the user sees in the dial window and the terminal
// window, the keys the engine takes, and the bytes that reach the modem.
#include "config/params.h"
#include "core/globals.h"
#include "core/term.h"
#include "dial/dial.h"
#include "dial/dialdir.h"
#include "screen_keys.h"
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
struct Sim {
    tst::TempDir dir{"velotra-dial"};
    pid_t pid = -1;
    int port = -1;

    explicit Sim(const std::string &book)
    {
        tst::write_file(dir.file("book"), book);
        int o[2];
        if (pipe(o) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            dup2(o[1], 1);
            for (int fd = 3; fd < 256; fd++)
                close(fd);
            std::string b = dir.file("book"), l = dir.file("log"), r = dir.file("raw");
            execl(TOOLS_BIN_DIR "/modemsim", "modemsim", "--book", b.c_str(), "--log", l.c_str(),
                  "--raw-log", r.c_str(), (char *)nullptr);
            _exit(127);
        }
        close(o[1]);
        std::string first;
        tst::read_until(o[0], first, 5000ms, [](const std::string &s) { return s.find('\n') != std::string::npos; });
        close(o[0]);
        if (first.find('\n') == std::string::npos)
            return;
        port = open(first.substr(0, first.find('\n')).c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (port >= 0)
            raw_speed(port);
    }
    ~Sim()
    {
        if (port >= 0)
            close(port);
        if (pid > 0) {
            kill(pid, SIGTERM);
            for (int i = 0; i < 200 && waitpid(pid, nullptr, WNOHANG) == 0; i++)
                usleep(10000);
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    // Every byte the modem received, once it has been quiet for a moment.
    std::string raw()
    {
        std::string last = "-";
        for (int i = 0; i < 100; i++) {
            std::string now = tst::file_exists(dir.file("raw")) ? tst::read_file(dir.file("raw")) : "";
            if (now == last)
                return now;
            last = now;
            usleep(50000);
        }
        return last;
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

} // namespace
