// --charset: what today's hosts send (UTF-8 text, PC art, the colours of
// today's programs) on the user's screen, with libvterm in UTF-8 mode as the
// user's terminal, and once in tmux.
#include "terminal_harness.h"
#include "tmux_support.h"

using namespace e2e;

namespace {

const std::string CLEAR = "\033[2J\033[H";

// A session whose host talks in `charset` on a terminal in a UTF-8 locale
// (or, with utf8 false, in the C locale).
Config charset_config(const std::string &charset, bool utf8 = true)
{
    Config c;
    c.args = {"-o", "--charset", charset};
    c.utf8 = utf8;
    c.env = {utf8 ? "LC_ALL=C.UTF-8" : "LC_ALL=C"};
    return c;
}

// Waits until row y reads exactly `want` (trailing blanks ignored).
bool wait_row(Velotra &v, int y, const std::string &want)
{
    return v.pump([&] {
        std::string r = v.screen->row(y);
        r.erase(r.find_last_not_of(' ') + 1);
        return r == want;
    });
}

TEST(Charset, Utf8TextOnAUtf8Terminal)
{
    Velotra v(charset_config("utf-8"));
    ASSERT_TRUE(v.wait_screen("Offline") && v.wait_terminal_mode()) << v.screen->text() << v.err();
    // Mixed ASCII, two- and three-byte characters, a four-byte emoji (two
    // columns), and a character after each to see where the cursor went.
    v.host(CLEAR + "Gr\xC3\xBC\xC3\x9F" "e \xE2\x9C\x93 \xE2\x97\x8F \xF0\x9F\x98\x80|end");
    EXPECT_TRUE(wait_row(v, 0, "Gr\xC3\xBC\xC3\x9F" "e \xE2\x9C\x93 \xE2\x97\x8F \xF0\x9F\x98\x80|end"))
        << v.screen->row(0);
    EXPECT_EQ(v.screen->cursor().col, 16);

    // Malformed: a lone lead byte cut short by ASCII, stray continuation
    // bytes (155 among them, which is no CSI here), an overlong "/" in two
    // and in three bytes, a surrogate, a byte that starts nothing.
    v.host("\r\n1\xC3" "A\xC2\r\n2\x9B" "2J\r\n3\xC0\xAF|\xE0\x80\xAF|\xED\xA0\x80|\xFF.");
    const std::string R = "\xEF\xBF\xBD";  // U+FFFD
    EXPECT_TRUE(wait_row(v, 1, "1" + R + "A" + R)) << v.screen->row(1);
    EXPECT_TRUE(wait_row(v, 2, "2" + R + "2J")) << v.screen->row(2);
    EXPECT_TRUE(wait_row(v, 3, "3" + R + R + "|" + R + "|" + R + "|" + R + ".")) << v.screen->row(3);

    // A sequence split across two reads is one character; a combining
    // character takes no cell and is dropped.
    v.host("\r\n4\xE2\x9C");
    v.quiet(200ms);
    v.host("\x93" "e\xCC\x81x");
    EXPECT_TRUE(wait_row(v, 4, "4\xE2\x9C\x93" "ex")) << v.screen->row(4);
}

TEST(Charset, WideCharactersAtTheEndOfARow)
{
    Velotra v(charset_config("utf-8"));
    ASSERT_TRUE(v.wait_screen("Offline") && v.wait_terminal_mode()) << v.screen->text() << v.err();
    const std::string zhong = "\xE4\xB8\xAD", wen = "\xE6\x96\x87";  // two columns each
    // Without wrap a wide character on the last column is not drawn; the
    // column keeps what it had and the cursor stays.
    v.host(CLEAR + "\033[?7l\033[1;79Hab\033[1;80H" + zhong + "\033[2;1Hrow2");
    // With wrap it goes to the next row; one that just fits stays.
    v.host("\033[?7h\033[4;79H" + zhong + wen + "x");
    v.host("\033[6;80H" + zhong + "y");
    std::string pad78(78, ' ');
    EXPECT_TRUE(wait_row(v, 6, zhong + "y")) << v.screen->text();
    EXPECT_TRUE(wait_row(v, 5, "")) << v.screen->row(5);
    EXPECT_EQ(v.screen->row(0), pad78 + "ab");
    EXPECT_EQ(v.screen->row(1).substr(0, 4), "row2");
    EXPECT_EQ(v.screen->row(3), pad78 + zhong);
    EXPECT_EQ(v.screen->row(4).substr(0, 4), wen + "x");
    // Overwriting half of a wide character blanks the other half.
    v.host("\033[8;1H" + zhong + wen + "\033[8;2HZ\033[8;3HQ");
    EXPECT_TRUE(wait_row(v, 7, " ZQ")) << v.screen->row(7);
}

TEST(Charset, Utf8OnATerminalWithoutUtf8)
{
    Velotra v(charset_config("utf-8", false));
    ASSERT_TRUE(v.wait_screen("Offline") && v.wait_terminal_mode()) << v.screen->text() << v.err();
    v.host(CLEAR + "Gr\xC3\xBC\xC3\x9F" "e \xE4\xB8\xAD|");
    EXPECT_TRUE(wait_row(v, 0, "Gr??e ??|")) << v.screen->row(0);
}

TEST(Charset, Cp437ArtWithUnicodeBoxCharacters)
{
    const std::string art = "\xC9\xCD\xCD\xBB\r\n\xBA\x82\x81\xBA\r\n\xC8\xCD\xCD\xBC \xB0\xB1\xB2\xDB";
    {
        Velotra v(charset_config("cp437"));
        ASSERT_TRUE(v.wait_screen("Offline") && v.wait_terminal_mode()) << v.screen->text() << v.err();
        v.host(CLEAR + art);
        EXPECT_TRUE(wait_row(v, 2, "\xE2\x95\x9A\xE2\x95\x90\xE2\x95\x90\xE2\x95\x9D \xE2\x96\x91\xE2\x96\x92"
                                   "\xE2\x96\x93\xE2\x96\x88"))
            << v.screen->text();
        EXPECT_EQ(v.screen->row(0).substr(0, 12), "\xE2\x95\x94\xE2\x95\x90\xE2\x95\x90\xE2\x95\x97");
        EXPECT_EQ(v.screen->row(1).substr(0, 10), "\xE2\x95\x91\xC3\xA9\xC3\xBC\xE2\x95\x91");
        // The program's own line drawing is still the terminal's: the box of
        // the command summary shows through the alternate character set.
    }
    // Elsewhere as without the option: the look-alikes.
    Velotra v(charset_config("cp437", false));
    ASSERT_TRUE(v.wait_screen("Offline") && v.wait_terminal_mode()) << v.screen->text() << v.err();
    v.host(CLEAR + art);
    EXPECT_TRUE(wait_row(v, 2, "+==+ ####")) << v.screen->text();
    EXPECT_EQ(v.screen->row(0).substr(0, 4), "+==+");
}

// velotra's own boxes keep the terminal's line-drawing set (a single line:
// the PC art's double line would be another character).
TEST(Charset, OwnBordersKeepTheLineDrawingSet)
{
    Config c = charset_config("cp437");
    c.args = {"--charset", "cp437"};
    Velotra v(c);
    v.feed_step = 64;  // the box is up only while the init string goes out
    ASSERT_TRUE(v.wait_screen("Initializing")) << v.screen->text() << v.err();
    std::string text = v.screen->text();
    EXPECT_NE(text.find("\xE2\x94\x80"), std::string::npos) << text;  // U+2500, the single line
    EXPECT_EQ(text.find("\xE2\x95\x90"), std::string::npos) << text;  // not U+2550, the double
    ASSERT_TRUE(v.ready()) << v.screen->text() << v.err();
}

// The status line's own separators are line drawing in both locales, not
// a character of the host's text ("\xB3" as Latin-1 or "?").
TEST(Charset, StatusLineSeparatorsAreLines)
{
    for (bool utf8 : {true, false}) {
        SCOPED_TRACE(utf8 ? "UTF-8" : "C");
        Config c = charset_config("utf-8", utf8);
        c.args = {"--device", "{line}"};
        Velotra v(c);
        ASSERT_TRUE(v.wait_screen("Z for help")) << v.screen->text() << v.err();
        ASSERT_TRUE(v.wait_terminal_mode());
        v.quiet(200ms);
        for (int col : {19, 31, 37, 57, 65}) {
            VTermScreenCell cell;
            vterm_screen_get_cell(v.screen->scr, VTermPos{24, col}, &cell);
            EXPECT_EQ(cell.chars[0], 0x2502u) << "column " << col << "\n" << v.screen->text();
        }
        v.type("\001x");
        ASSERT_TRUE(v.wait_exit());
    }
}

// The colours of today's programs, in every mode: colours, never blink.
TEST(Charset, ExtendedColoursGiveColoursAndNeverBlink)
{
    for (const char *charset : {"", "utf-8"}) {
        Config c = charset_config(charset);
        c.args = {"-o", "-c", "on"};
        if (*charset) {
            c.args.push_back("--charset");
            c.args.push_back(charset);
        }
        Velotra v(c);
        ASSERT_TRUE(v.wait_screen("Offline") && v.wait_terminal_mode()) << v.screen->text() << v.err();
        v.host(CLEAR + "\033[38;5;208mA\033[0m \033[38:5:208mB\033[0m \033[38;2;255;128;0mC\033[0m "
                       "\033[91mD\033[0m \033[48;5;21mE\033[0mdone");
        ASSERT_TRUE(v.wait_screen("A B C D Edone")) << v.screen->text();
        for (int x = 0; x <= 8; x += 2) {
            VTermScreenCell cell;
            vterm_screen_get_cell(v.screen->scr, VTermPos{0, x}, &cell);
            SCOPED_TRACE(std::string(charset) + " column " + std::to_string(x));
            EXPECT_FALSE(cell.attrs.blink);
            if (x < 8) {
                ASSERT_TRUE(VTERM_COLOR_IS_INDEXED(&cell.fg));
                // Orange is nearest the yellow; bright red is red in bold.
                EXPECT_EQ(cell.fg.indexed.idx, x == 6 ? 1 : 3);
                EXPECT_EQ(cell.attrs.bold, x == 6 ? 1u : 0u);
            } else {
                ASSERT_TRUE(VTERM_COLOR_IS_INDEXED(&cell.bg));
                EXPECT_EQ(cell.bg.indexed.idx, 4);
            }
        }
    }
}

TEST(Charset, BadValueIsRefused)
{
    auto r = tst::run_velotra({"--charset", "latin1"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("--charset"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("utf-8 or cp437"), std::string::npos) << r.err;
}

// The same text in a real terminal.
TEST(Charset, Utf8InTmux)
{
    if (access("/usr/bin/tmux", X_OK) != 0)
        GTEST_SKIP() << "tmux is not installed";
    TmuxDevice dev("velotra-tmux-utf8");
    tst::Pty &line = dev.line;
    Tmux t("velotra-utf8-" + std::to_string(getpid()));
    t.env = {{"LC_ALL", "C.UTF-8"}};
    std::string run = dev.command() + "; sleep 60";
    auto r = t.cmd({"new-session", "-d", "-s", "demo", "-x", "80", "-y", "25", run});
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(t.wait_for("OFFLINE", 15000ms)) << t.pane();
    line.send("\033[2J\033[HGr\xC3\xBC\xC3\x9F" "e \xE2\x9C\x93 \xE4\xB8\xAD\xE6\x96\x87|\xF0\x9F\x98\x80|ok");
    EXPECT_TRUE(t.wait_for("Gr\xC3\xBC\xC3\x9F" "e \xE2\x9C\x93 \xE4\xB8\xAD\xE6\x96\x87|\xF0\x9F\x98\x80|ok",
                           15000ms))
        << t.pane();
    t.keys({"C-a", "x"});
}

} // namespace
