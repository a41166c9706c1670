// Session commands without a screen: the line controls through the line's
// operations (a recording stand-in, since a pty has no modem lines or
// BREAK), the byte maps, and the words a transfer ends with.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <sys/ioctl.h>
#include <vector>

#include "core/commands.h"
#include "core/maps.h"
#include "exec/transfer.h"
#include "serial/port.h"
#include "serial/sysdep1.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Op {
    std::string what;   // "DTR", "RTS", "BREAK"
    bool on;
    int fd;
    Clock::time_point when;
};
std::vector<Op> ops;
int lines_now;

// A line that records what is done to it and reports lines_now.
LineControl recorder()
{
    LineControl r = line_ctl;
    r.get_modem = [](int) { return lines_now; };
    r.set_modem = [](int fd, int bits, bool on) {
        ops.push_back({bits == TIOCM_DTR ? "DTR" : bits == TIOCM_RTS ? "RTS" : "?", on, fd, Clock::now()});
    };
    r.send_break = [](int fd) { ops.push_back({"BREAK", true, fd, Clock::now()}); };
    return r;
}

TEST(LineControls, BreakTogglesAndPulsesGoThroughTheLineOperations)
{
    LineControl saved = line_ctl;
    line_ctl = recorder();
    portfd = 7;
    // DTR up, RTS down as the line reports them.
    lines_now = TIOCM_DTR | TIOCM_CAR;
    ops.clear();

    cmd_send_break();
    cmd_toggle_line(true);    // DTR was up: down
    cmd_toggle_line(true);    // and up again
    cmd_toggle_line(false);   // RTS was down: up
    ASSERT_EQ(ops.size(), 4u);
    EXPECT_EQ(ops[0].what, "BREAK");
    EXPECT_EQ(ops[1].what, "DTR");
    EXPECT_FALSE(ops[1].on);
    EXPECT_EQ(ops[2].what, "DTR");
    EXPECT_TRUE(ops[2].on);
    EXPECT_EQ(ops[3].what, "RTS");
    EXPECT_TRUE(ops[3].on);
    for (const Op &o : ops)
        EXPECT_EQ(o.fd, 7);
    EXPECT_EQ(line_dtr_up(), 1);
    EXPECT_EQ(line_rts_up(), 1);

    // A pulse drops the line for at least the pulse length, then raises it.
    for (bool dtr : {true, false}) {
        ops.clear();
        pulse_ms = 60;
        cmd_pulse_line(dtr);
        ASSERT_EQ(ops.size(), 2u);
        EXPECT_EQ(ops[0].what, dtr ? "DTR" : "RTS");
        EXPECT_FALSE(ops[0].on);
        EXPECT_EQ(ops[1].what, ops[0].what);
        EXPECT_TRUE(ops[1].on);
        EXPECT_GE(ops[1].when - ops[0].when, std::chrono::milliseconds(60));
    }
    EXPECT_EQ(line_dtr_up(), 1);

    line_ctl = saved;
    portfd = -1;
}

TEST(Maps, EachMapOnBytesOfBothKinds)
{
    struct Case {
        const char *spec;
        std::string in, out;
    } cases[] = {
        {"none", "a\r\nb\x7f\b", "a\r\nb\x7f\b"},
        {"lfcrlf", "a\nb\r\n", "a\r\nb\r\r\n"},
        {"crcrlf", "a\rb\n", "a\r\nb\n"},
        {"crlf", "a\rb\r\n", "a\nb\n\n"},
        {"del2bs", "x\x7fy\b", "x\by\b"},
        {"bs2del", "x\by\x7f", "x\x7fy\x7f"},
        {"crcrlf,del2bs", "\r\x7f", "\r\n\b"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.spec);
        int bits = -1;
        ASSERT_EQ(map_parse(c.spec, &bits), 0);
        std::string out(2 * c.in.size(), '\0');
        out.resize(map_apply(bits, c.in.data(), c.in.size(), out.data()));
        EXPECT_EQ(out, c.out);
    }
    int bits = 0;
    for (const char *bad : {"", "lf", "crlf,", "crlf,bogus", "CRLF"})
        EXPECT_EQ(map_parse(bad, &bits), -1) << bad;
    // The command steps through the input maps and back to none.
    EXPECT_EQ(map_in_next(0), MAP_LFCRLF);
    EXPECT_EQ(map_in_next(MAP_LFCRLF), MAP_CRCRLF);
    EXPECT_EQ(map_in_next(MAP_CRCRLF), 0);
    EXPECT_STREQ(map_names(MAP_LFCRLF | MAP_DEL2BS), "lfcrlf,del2bs");
}

TEST(Transfer, HowItEnded)
{
    EXPECT_STREQ(transfer_result(0, false), "Transfer complete");
    EXPECT_STREQ(transfer_result(3, false), "Transfer failed: status 3");
    EXPECT_STREQ(transfer_result(9 << 8, false), "Transfer failed: signal 9");
    EXPECT_STREQ(transfer_result(9 << 8, true), "Transfer aborted");
}

} // namespace
