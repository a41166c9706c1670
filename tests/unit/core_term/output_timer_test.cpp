// The emulator's output hook (bytes on the line under each parity), the
// command key text of the status line, and the online timer.
#include <gtest/gtest.h>

#include <cstring>
#include <sys/ioctl.h>
#include <string>

#include "config/params.h"
#include "core/options.h"
#include "core/status.h"
#include "core/term.h"
#include "base/util.h"
#include "serial/port.h"
#include "serial/sysdep1.h"
#include "support/pty.h"

using namespace std::chrono_literals;

namespace {

struct LineFixture : ::testing::Test {
    tst::Pty line = tst::open_pty(24, 80, true);
    void SetUp() override
    {
        params_reset();
        portfd = static_cast<short>(line.slave);
    }
    void TearDown() override
    {
        portfd = -1;
        params_reset();
    }
    std::string on_line(size_t n)
    {
        std::string got;
        tst::read_until(line.master, got, 3000ms, [n](const std::string &s) { return s.size() >= n; });
        got += tst::drain(line.master, 100ms);
        return got;
    }
};

TEST_F(LineFixture, OutputHookSendsEveryByteUnderEachParity)
{
    // A long answer (more than one 256-byte slice) must arrive whole; under
    // mark parity with the eighth bit set, otherwise unchanged.
    std::string text(700, 'a');
    text += "xyz";
    struct Case { const char *parity; unsigned char mask; } cases[] = {
        {"M", 0x80}, {"S", 0x00}, {"N", 0x00}, {"E", 0x00},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.parity);
        strlcopy(P_PARITY, c.parity);
        do_output(text.c_str(), static_cast<int>(text.size()));
        std::string got = on_line(text.size());
        ASSERT_EQ(got.size(), text.size());
        for (size_t i = 0; i < text.size(); i++)
            ASSERT_EQ(static_cast<unsigned char>(got[i]), static_cast<unsigned char>(text[i] | c.mask)) << i;
    }
}

TEST_F(LineFixture, OutputHookLengthZeroMeansUpToTheTerminator)
{
    strlcopy(P_PARITY, "N");
    do_output("\033[0n", 0);
    EXPECT_EQ(on_line(4), "\033[0n");
}

TEST(EscKey, NamesTheCommandKey)
{
    struct Case { const char *param; int alt; const char *shown; } cases[] = {
        {"^A", 0, "CTRL-A "},
        {"^B", 0, "CTRL-B "},
        {"^[", 0, "ALT-"},
        {"^A", 1, "ALT-"},
        {"^A", 2, "ALT-"},
        {"Escape (Meta)", 0, "ALT-"},
        {"Meta-8th bit ", 0, "ALT-"},
    };
    for (auto &c : cases) {
        params_reset();
        strlcopy(P_ESCAPE_KEY, c.param);
        alt_override = c.alt;
        EXPECT_STREQ(esc_key(), c.shown) << c.param << " alt " << c.alt;
    }
    alt_override = 0;
    params_reset();
}

time_t fake_now;
time_t fake_clock() { return fake_now; }

struct TimerFixture : ::testing::Test {
    void SetUp() override
    {
        params_reset();
        status_clock = fake_clock;
        online = -1;
        bogus_dcd = 0;
        fake_now = 100000;
    }
    void TearDown() override
    {
        status_clock = [] { return time(nullptr); };
        online = -1;
        bogus_dcd = 0;
        params_reset();
    }
};

TEST_F(TimerFixture, WithoutCarrierLineTheDialersJudgementCounts)
{
    strlcopy(P_HASDCD, "No");
    timer_update();
    EXPECT_EQ(online, -1);

    bogus_dcd = 1;
    timer_update();
    EXPECT_EQ(online, 0);

    // The time advances only once at least a minute has passed, then by the
    // whole elapsed time (a long pause makes it jump, not lag).
    struct Step { time_t after; long online; } steps[] = {
        {59, 0}, {60, 60}, {119, 60}, {3725, 3725},
    };
    for (auto &s : steps) {
        fake_now = 100000 + s.after;
        timer_update();
        EXPECT_EQ(online, s.online) << "after " << s.after << " s";
    }

    bogus_dcd = 0;          // hung up
    timer_update();
    EXPECT_EQ(online, -1);
}

TEST_F(TimerFixture, CarrierAskedAtMostOnceASecond)
{
    // The loop comes by once per batch of a fast line; the modem-control
    // lines are read once a second of it, and at once on another line.
    static int asked, lines;
    LineControl saved = line_ctl;
    line_ctl.get_modem = [](int) {
        asked++;
        return lines;
    };
    strlcopy(P_HASDCD, "Yes");
    portfd = 5;
    lines = TIOCM_CAR;
    for (int i = 0; i < 50; i++)
        timer_update();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(online, 0);

    lines = 0;   // carrier lost: seen in the next second, not before
    timer_update();
    EXPECT_EQ(online, 0);
    fake_now++;
    timer_update();
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(online, -1);

    lines = TIOCM_CAR;
    portfd = 6;
    timer_update();
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(online, 0);
    line_ctl = saved;
    portfd = -1;
}

TEST_F(TimerFixture, WithCarrierLineOnlyTheLineCounts)
{
    // A pty has no modem-control lines: no carrier, whatever the dialer said.
    tst::Pty line = tst::open_pty(24, 80, true);
    portfd = static_cast<short>(line.slave);
    strlcopy(P_HASDCD, "Yes");
    bogus_dcd = 1;
    timer_update();
    EXPECT_EQ(online, -1);
    portfd = -1;
}

} // namespace
