// A host that sends much faster than the user reads: many kilobytes in one
// go must come out on the screen complete and in order, the terminal window
// scrolling under an untouched status line. velotra then draws what a burst
// leaves rather than every step of it, which must come to the same screen.
#include "terminal_harness.h"

#include <cstdio>
#include <sys/wait.h>

using namespace e2e;

namespace {

TEST(TerminalBulk, LongHostOutputIsShownCompleteAndInOrder)
{
    Velotra v(Config{});
    ASSERT_TRUE(v.ready());
    std::string status = v.screen->row(v.screen->rows - 1);
    std::string out;
    char line[96];
    for (int i = 0; i < 600; i++) {
        // Lines of varying length, some wrapping past the last column.
        snprintf(line, sizeof line, "line %03d %.*s\r\n", i, 20 + (i * 37) % 75,
                 "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
        out += line;
    }
    out += "the end";
    // In slices the line takes at once, with the screen read in between
    // (the harness has one thread: a blocked write would stop it reading).
    for (size_t i = 0; i < out.size(); i += 2048) {
        v.host(out.substr(i, 2048));
        v.quiet(20ms);
    }
    ASSERT_TRUE(v.wait_screen("the end")) << v.screen->text();

    // Rebuild the bottom of what the host sent as an 80-column screen would
    // show it, and compare it row by row with the terminal window.
    std::vector<std::string> rows;
    std::string cur;
    for (char c : out) {
        if (c == '\r')
            continue;
        if (c == '\n' || cur.size() == 80) {
            rows.push_back(cur);
            cur.clear();
            if (c == '\n')
                continue;
        }
        cur += c;
    }
    rows.push_back(cur);
    int win = v.screen->rows - 1;
    for (int r = 0; r < win; r++) {
        std::string want = rows[rows.size() - (size_t)win + (size_t)r];
        want.resize(80, ' ');
        EXPECT_EQ(v.screen->row(r), want) << "row " << r;
    }
    EXPECT_EQ(v.screen->row(v.screen->rows - 1), status);
    v.type("\001x");
    ASSERT_TRUE(v.wait_exit());
}

// Rows 0..n-1 of two screens, character, colours and reverse video of
// every cell; empty when they agree.
std::string cells_differ(const tst::VScreen &got, const tst::VScreen &want, int n)
{
    for (int y = 0; y < n; y++)
        for (int x = 0; x < want.cols(); x++) {
            tst::VCell a = got.cell(y, x), b = want.cell(y, x);
            // velotra draws the host's default colours as white on black.
            auto fg = [](int c) { return c < 0 ? 7 : c; };
            auto bg = [](int c) { return c < 0 ? 0 : c; };
            if (a.cp != b.cp || fg(a.fg) != fg(b.fg) || bg(a.bg) != bg(b.bg) || a.reverse != b.reverse)
                return "row " + std::to_string(y) + " column " + std::to_string(x) + ": got '" +
                       got.row(y) + "'\nwant '" + want.row(y) + "'";
        }
    return {};
}

std::string numbered(const char *fmt, int from, int to)
{
    std::string s;
    char buf[128];
    for (int i = from; i < to; i++) {
        snprintf(buf, sizeof buf, fmt, i, i);
        s += buf;
    }
    return s;
}

// A host that never pauses keeps the line full; what the user types must
// still go out at once, and the flood must still be shown to its end.
TEST(TerminalBulk, KeysGoOutWhileTheHostFloods)
{
    Velotra v(Config{});
    ASSERT_TRUE(v.ready());
    std::string lines = numbered("\033[3%dmflooding line %d of many\033[0m\r\n", 0, 1000);
    std::string flood;
    while (flood.size() < (32u << 20))
        flood += lines;
    flood += "the end";
    // The host writes as fast as the line takes it, from a process of its
    // own, while the user's terminal is read here.
    pid_t host = fork();
    if (host == 0) {
        for (size_t off = 0; off < flood.size();) {
            ssize_t n = write(v.line.master, flood.data() + off, flood.size() - off);
            if (n <= 0 && errno != EINTR)
                _exit(1);
            if (n > 0)
                off += static_cast<size_t>(n);
        }
        _exit(0);
    }
    ASSERT_GT(host, 0);
    v.quiet(50ms);
    v.type("k");
    bool sent = v.pump([&] { return v.modem.find('k') != std::string::npos; }, 20s);
    bool during = waitpid(host, nullptr, WNOHANG) == 0;
    EXPECT_TRUE(sent) << "the key never reached the line";
    EXPECT_TRUE(during) << "the key went out only after the flood";
    EXPECT_TRUE(v.wait_screen("the end", 60s)) << v.screen->text();
    int st = 0;
    ASSERT_EQ(waitpid(host, &st, 0), host);
    EXPECT_EQ(st, 0);
    v.type("\001x");
    ASSERT_TRUE(v.wait_exit());
}

// Each burst reaches velotra in one piece, on a screen already full of
// text; what the user sees afterwards must be what a terminal shows for the
// same host bytes: scrolls of the whole screen and of regions (with the
// colour the new rows take), past the height, reverse scrolls, inserted
// lines, and more changes of region than are worth replaying one by one.
TEST(TerminalBulk, BurstEndsOnTheScreenTheHostDrew)
{
    const std::string fill = "\033[H\033[2J" + numbered("row %02d text %d\r\n", 0, 22) + "last row";
    std::string many;
    for (int i = 0; i < 12; i++)
        many += "\033[2;9r\033[9;1H\nupper " + std::to_string(i) + "\033[12;20r\033[20;1H\nlower " +
                std::to_string(i) + "\033[0m\033[" + std::to_string(31 + i % 6) + "m";
    struct Case {
        const char *what;
        std::string burst;
        bool as_scrolls = false;  // costs about its own bytes: the screen scrolls, it is not redrawn
    } cases[] = {
        {"a few lines", numbered("\r\nnew line %d of a short burst %d", 0, 5), true},
        {"past the height", numbered("\r\nline %d, a long burst with text %d", 0, 1000)},
        {"coloured region",
         "\033[5;15r\033[15;1H\033[44m" + numbered("\r\nblue %d %d", 0, 12) + "\033[0m\033[r\033[23;1Hbottom"},
        {"region past its height",
         "\033[3;10r\033[10;1H\033[42m" + numbered("\r\ngreen %d %d", 0, 30) + "\033[0m\033[r\033[1;1Htop"},
        {"reverse scroll and inserted lines",
         "\033[1;1H\033M\033M\033Mabove\033[6;1H\033[3Linserted\033[20;1H\033[2Mdeleted" +
             numbered("\033[23;1H\nafter %d %d", 0, 6)},
        {"many regions", many + "\033[0m\033[r"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        Config c;
        c.args = {"-o", "-c", "on"};
        Velotra v(c);
        ASSERT_TRUE(v.ready());
        v.host(fill);
        ASSERT_TRUE(v.wait_screen("last row"));
        v.quiet(100ms);
        size_t before = v.shown.size();
        // Led by attribute resets that draw nothing, so that the first read
        // is a full one and the burst is taken as one.
        std::string pad;
        for (int i = 0; i < 64; i++)
            pad += "\033[0m";
        std::string burst = pad + k.burst + "\033[24;70Hdone.";
        v.host(burst);
        ASSERT_TRUE(v.wait_screen("done.")) << v.screen->text();
        v.quiet(100ms);
        int rows = v.screen->rows - 1;
        tst::VScreen got(v.screen->rows, v.screen->cols), want(rows, v.screen->cols);
        got.feed(v.shown);
        want.feed(fill + burst);
        EXPECT_EQ(cells_differ(got, want, rows), "");
        // A long burst costs a screen's worth, not the burst again.
        if (burst.size() > 2000) {
            EXPECT_LT(v.shown.size() - before, burst.size() / 2) << "bytes on the terminal for the burst";
        }
        if (k.as_scrolls) {
            EXPECT_LT(v.shown.size() - before, k.burst.size() + 64) << "bytes on the terminal for the burst";
        }
        v.type("\001x");
        ASSERT_TRUE(v.wait_exit());
    }
}

} // namespace
