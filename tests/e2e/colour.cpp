// The host's colours end to end: a direct session shows them as exactly as
// the user's terminal can. The same host bytes go down the line to the real
// binary and straight into a reference libvterm; cell by cell, the user's
// screen (libvterm fed velotra's output) must show the reference's colours
// exactly on a true-colour terminal, their nearest of the 256 on a
// 256-colour one, their nearest of 16 (bright as bold) on an xterm, and none
// on a vt100. Then what tmux shows of the default colours, the blank that
// inserting and deleting characters brings in, and combining marks.
#include "terminal_harness.h"
#include "tmux_support.h"

#include "support/casefile.h"
#include "support/vterm_screen.h"
#include "window/screen.h"

#include <chrono>
#include <thread>

using namespace e2e;
using namespace std::chrono_literals;

namespace {

// The colour of cell (y, x) exactly, in the terms of the driver's pairs.
unsigned colour_at(const Screen &s, int y, int x, bool fg)
{
    VTermScreenCell c;
    vterm_screen_get_cell(s.scr, VTermPos{y, x}, &c);
    VTermColor &k = fg ? c.fg : c.bg;
    if (fg ? VTERM_COLOR_IS_DEFAULT_FG(&k) : VTERM_COLOR_IS_DEFAULT_BG(&k))
        return SC_DEFAULT;
    if (VTERM_COLOR_IS_INDEXED(&k))
        return scr_palette(k.indexed.idx);
    return scr_rgb(k.rgb.red, k.rgb.green, k.rgb.blue);
}

VTermScreenCell cell_at(const Screen &s, int y, int x)
{
    VTermScreenCell c;
    vterm_screen_get_cell(s.scr, VTermPos{y, x}, &c);
    return c;
}

// A boot log as today's build systems colour it: the eight colours and
// their bright forms, the 256 of the palette in both notations, RGB
// colours, default colours in the middle of a line, erasing in colour,
// italic and strikethrough, and the underline colour (dropped).
std::string coloured_log()
{
    std::string s = "\033[H\033[2J";
    for (int i = 0; i < 8; i++)
        s += "\033[3" + std::to_string(i) + ";4" + std::to_string(7 - i) + "mc" + std::to_string(i) +
             "\033[9" + std::to_string(i) + ";10" + std::to_string(i) + "mB";
    s += "\033[0m plain\r\n";
    for (int n = 16; n < 256; n += 9)
        s += "\033[38;5;" + std::to_string(n) + "m#\033[48:5:" + std::to_string(255 - n) + "m=";
    s += "\033[m\r\n";
    for (int r = 0; r < 256; r += 37)
        s += "\033[38;2;" + std::to_string(r) + ";" + std::to_string(255 - r) + ";128m*\033[48:2:" +
             std::to_string(r / 2) + ":40:" + std::to_string(200 - r / 2) + "m.";
    s += "\033[0m\r\n";
    s += "\033[1;33m[  OK  ]\033[39m Started \033[49munit\033[0m done\r\n";
    s += "\033[38;5;208mWARNING\033[m \033[48;5;236m grey \033[K\033[m\r\n";
    s += "\033[3mitalic\033[23m \033[9mgone\033[29m \033[4;58:5:1mline\033[59;24m end\r\n";
    s += "\033[44m\033[2Kblue row\033[m\r\nEND-OF-LOG";
    return s;
}

struct Kind {
    const char *term;
    const char *colorterm;  // COLORTERM, or null
    int colors;             // what the terminal shows (ScrCaps::colors)
};

class ColourKinds : public ::testing::TestWithParam<Kind> {};

TEST_P(ColourKinds, HostColoursAsTheTerminalShowsThem)
{
    const Kind k = GetParam();
    Config c;
    c.args = {"--device", "{line}"};
    c.term = k.term;
    c.utf8 = true;
    c.env = {"LC_ALL=C.UTF-8"};
    if (k.colorterm)
        c.env.push_back(std::string("COLORTERM=") + k.colorterm);
    Velotra v(c);
    ASSERT_TRUE(v.wait_screen("OFFLINE") && v.wait_terminal_mode()) << v.screen->text() << v.err();

    std::string log = coloured_log();
    Screen host(24, 80, true);
    host.feed(log);
    v.host(log);
    ASSERT_TRUE(v.pump([&] { return v.screen->row(7).find("END-OF-LOG") == 0; })) << v.screen->text();

    int bad = 0;
    for (int y = 0; y < 8 && bad < 5; y++)
        for (int x = 0; x < 80 && bad < 5; x++) {
            VTermScreenCell want = cell_at(host, y, x), got = cell_at(*v.screen, y, x);
            bool bright = false;
            unsigned wf = colour_at(host, y, x, true), wb = colour_at(host, y, x, false);
            unsigned ef = k.colors ? tst::shown_colour(wf, k.colors, true, &bright) : SC_DEFAULT;
            unsigned eb = k.colors ? tst::shown_colour(wb, k.colors, false) : SC_DEFAULT;
            unsigned gf = colour_at(*v.screen, y, x, true), gb = colour_at(*v.screen, y, x, false);
            bool blank = want.chars[0] == 0 || want.chars[0] == ' ';
            bool same = want.chars[0] == got.chars[0] || (blank && (got.chars[0] == 0 || got.chars[0] == ' '));
            same = same && gb == eb && (blank || gf == ef);
            if (!blank && k.colors) {
                same = same && got.attrs.italic == want.attrs.italic && got.attrs.strike == want.attrs.strike;
                same = same && (got.attrs.bold != 0) == (want.attrs.bold || bright);
            }
            if (!same) {
                bad++;
                ADD_FAILURE() << k.term << " row " << y << " column " << x << ": want U+" << std::hex
                              << want.chars[0] << " fg " << ef << " bg " << eb << " (host " << wf << "/" << wb
                              << "), shown U+" << got.chars[0] << " fg " << gf << " bg " << gb << "\n"
                              << v.screen->text();
            }
        }
}

INSTANTIATE_TEST_SUITE_P(Terminals, ColourKinds,
                         ::testing::Values(Kind{"xterm-256color", "truecolor", 1 << 24},
                                           Kind{"xterm-256color", nullptr, 256}, Kind{"xterm", nullptr, 8},
                                           Kind{"vt100", nullptr, 0}),
                         [](const auto &i) {
                             return std::string(i.param.colorterm ? "truecolor" : i.param.term == std::string("xterm-256color") ? "xterm256" : i.param.term);
                         });

// -c off is still obeyed in a direct session.
TEST(Colour, OffWhenAskedInADirectSession)
{
    Config c;
    c.args = {"--device", "{line}", "-c", "off"};
    c.term = "xterm-256color";
    Velotra v(c);
    ASSERT_TRUE(v.wait_screen("OFFLINE") && v.wait_terminal_mode()) << v.screen->text() << v.err();
    v.host("\033[31;42mred\033[m\r\nEND");
    ASSERT_TRUE(v.pump([&] { return v.screen->row(1).find("END") == 0; })) << v.screen->text();
    EXPECT_EQ(colour_at(*v.screen, 0, 0, true), SC_DEFAULT);
    EXPECT_EQ(colour_at(*v.screen, 0, 0, false), SC_DEFAULT);
}

// A rendition in force while characters are deleted and inserted: the
// blanks that come in are plain (as on a VT102; the reference libvterm
// gives them the rendition, so it is not asked here), whether the host's
// bytes come in one burst or one at a time, and the screen's image agrees
// (a later repaint, here the help window opened and closed over them, draws
// the same).
TEST(Colour, InsertedAndDeletedBlanksArePlain)
{
    std::string s = "\033[H\033[2Jabcdefghij\033[1;3H\033[7;4m\033[2P\033[1;3H\033[3@XY\033[m\r\nEND";
    Screen host(24, 80, true);
    host.feed(s);
    for (bool burst : {true, false}) {
        Config c;
        c.args = {"--device", "{line}"};
        Velotra v(c);
        ASSERT_TRUE(v.wait_screen("OFFLINE") && v.wait_terminal_mode()) << v.screen->text() << v.err();
        if (burst) {
            v.host(s);
        } else {
            for (char ch : s) {
                v.host(std::string(1, ch));
                std::this_thread::sleep_for(1ms);
            }
        }
        ASSERT_TRUE(v.pump([&] { return v.screen->row(1).find("END") == 0; })) << v.screen->text();
        v.type("\001z");
        ASSERT_TRUE(v.pump([&] { return v.screen->text().find("Session commands") != std::string::npos; }))
            << v.screen->text();
        v.type("q");
        ASSERT_TRUE(v.pump([&] { return v.screen->text().find("Session commands") == std::string::npos; }))
            << v.screen->text();
        const char *how = burst ? "burst" : "byte by byte";
        EXPECT_EQ(v.screen->row(0), host.row(0)) << how;
        // "abXY efghij": X and Y reversed (reverse alone in colour), the
        // blank and the rest plain.
        for (int x = 0; x < 12; x++) {
            VTermScreenCell got = cell_at(*v.screen, 0, x);
            EXPECT_EQ(got.attrs.reverse, x == 2 || x == 3) << how << ", column " << x;
            EXPECT_EQ(got.attrs.underline, 0) << how << ", column " << x;
        }
    }
}

// "café" written with a combining acute accent shows as "café": the mark
// stays with its "e", also when the row is drawn again.
TEST(Colour, CombiningMarkStaysWithItsCharacter)
{
    Config c;
    c.args = {"--device", "{line}"};
    c.utf8 = true;
    c.env = {"LC_ALL=C.UTF-8"};
    Velotra v(c);
    ASSERT_TRUE(v.wait_screen("OFFLINE") && v.wait_terminal_mode()) << v.screen->text() << v.err();
    v.host("cafe\xCC\x81 au lait, na\xC3\xAFve, x\xCC\x81\xCC\xA3\xCC\x84!\r\nEND");
    ASSERT_TRUE(v.pump([&] { return v.screen->row(1).find("END") == 0; })) << v.screen->text();
    auto check = [&](const char *when) {
        VTermScreenCell e = cell_at(*v.screen, 0, 3);
        EXPECT_EQ(e.chars[0], (uint32_t)'e') << when;
        EXPECT_EQ(e.chars[1], 0x301u) << when;
        EXPECT_EQ(cell_at(*v.screen, 0, 4).chars[0], (uint32_t)' ') << when;
        // Two marks are kept with a character; a third is dropped.
        VTermScreenCell x = cell_at(*v.screen, 0, 21);
        EXPECT_EQ(x.chars[0], (uint32_t)'x') << when;
        EXPECT_EQ(x.chars[1], 0x301u) << when;
        EXPECT_EQ(x.chars[2], 0x323u) << when;
        EXPECT_EQ(cell_at(*v.screen, 0, 22).chars[0], (uint32_t)'!') << when;
    };
    check("as written");
    v.type("\001z");
    ASSERT_TRUE(v.pump([&] { return v.screen->text().find("Session commands") != std::string::npos; }));
    v.type("q");
    ASSERT_TRUE(v.pump([&] { return v.screen->text().find("Session commands") == std::string::npos; }));
    check("drawn again");
}

// In a real terminal: SGR 49 gives back the terminal's own background (tmux
// shows no background colour there), while the host's 256 and RGB colours
// arrive exactly.
TEST(Colour, TmuxKeepsDefaultAndExactColours)
{
    if (access("/usr/bin/tmux", X_OK) != 0)
        GTEST_SKIP() << "tmux is not installed";
    TmuxDevice dev("velotra-colour");
    std::string run = dev.command("TERM=xterm-256color COLORTERM=truecolor LC_ALL=C.UTF-8") + "; sleep 60";
    Tmux t("velotra-colour-" + std::to_string(getpid()));
    auto r = t.cmd({"-f", "/dev/null", "new-session", "-d", "-s", "demo", "-x", "80", "-y", "25", run});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(t.wait_for("OFFLINE", 10s)) << t.pane();
    dev.line.send("\033[H\033[2J\033[44mblue\033[49mplain\033[38;5;208morange\033[38;2;1;2;3mrgb\033[0mEND\r\n");
    ASSERT_TRUE(t.wait_for("END", 10s)) << t.pane();
    std::string e = t.cmd({"capture-pane", "-p", "-e", "-t", "demo", "-S", "0", "-E", "0"}).out;
    // tmux writes what is in force before each piece of text.
    size_t blue = e.find("blue"), plain = e.find("plain"), orange = e.find("orange"), rgb = e.find("rgb");
    ASSERT_TRUE(blue != std::string::npos && plain != std::string::npos && orange != std::string::npos &&
                rgb != std::string::npos)
        << e;
    EXPECT_NE(e.substr(0, blue).find("44"), std::string::npos) << tst::printable(e);
    std::string before_plain = e.substr(blue, plain - blue);
    EXPECT_NE(before_plain.find("49"), std::string::npos) << tst::printable(e);
    EXPECT_EQ(before_plain.find("40"), std::string::npos) << "no black painted: " << tst::printable(e);
    EXPECT_NE(e.substr(plain, orange - plain).find("38;5;208"), std::string::npos) << tst::printable(e);
    EXPECT_NE(e.substr(orange, rgb - orange).find("38;2;1;2;3"), std::string::npos) << tst::printable(e);
}

} // namespace
